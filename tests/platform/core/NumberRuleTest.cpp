/*
 * Table tests of parseInteger: an optional sign, then decimal digits or hexadecimal after a $, x,
 * X, 0x or 0X prefix. Leading blanks are allowed, but nothing may follow the digits. Each named
 * case runs as its own test.
 */
#include "platform/NumberRule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using nelvo::platform::parseInteger;

namespace {

struct NumberCase {
    const char* name;
    std::string text;
    std::optional<std::int32_t> expected;
};

class NumberRuleTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberRuleTest, Parses)
{
    EXPECT_EQ(parseInteger(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// Hex takes up to 32 bits before the sign applies, so eight Fs give -1 and -$80000000 gives
// INT32_MIN, while nine digits are refused. Decimal allows -2147483648 but refuses 2147483648.
const NumberCase kCases[] = {
    {"Plain", "12", 12},
    {"LeadingBlanks", "  12", 12},
    {"TrailingBlankRefused", "12 ", std::nullopt},
    {"TrailingLetterRefused", "12s", std::nullopt},
    {"Empty", "", std::nullopt},
    {"BlanksOnly", "   ", std::nullopt},
    {"SignOnly", "-", std::nullopt},
    {"Plus", "+7", 7},
    {"Minus", "-3", -3},
    {"LeadingZeros", "007", 7},
    {"MaxInt", "2147483647", 2147483647},
    {"MinInt", "-2147483648", INT32_MIN},
    {"AboveMaxInt", "2147483648", std::nullopt},
    {"ElevenDigits", "12345678901", std::nullopt},
    {"DollarHex", "$A", 10},
    {"LowerX", "x0a", 10},
    {"UpperX", "X1F", 31},
    {"ZeroX", "0x0A", 10},
    {"ZeroUpperX", "0XfF", 255},
    {"EightFsIsMinusOne", "$FFFFFFFF", -1},
    {"NegatedHex", "-$10", -16},
    {"NegatedMinHex", "-$80000000", INT32_MIN},
    {"NineHexDigitsRefused", "$123456789", std::nullopt},
    {"PrefixWithoutDigits", "0x", std::nullopt},
    {"BadHexDigit", "$G", std::nullopt},
    {"SignAfterPrefixRefused", "$-1", std::nullopt},
    {"BlankAfterSignRefused", "- 1", std::nullopt},
    {"DoubleSignRefused", "--1", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, NumberRuleTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
