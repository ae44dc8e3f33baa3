/*
 * Tests RegionalFormats, built from a QLocale, by comparing percent() and deviation() of long
 * double values with French texts, and timeText() with expected texts for several locales. The
 * number table shows a rounding rule: half up to three significant digits, but no finer than one
 * decimal for percent and two for deviation, then padded with zeros to that many decimals. Values
 * that reach 1000 after rounding are written with an exponent, such as "1E3" and "1,23E3". The
 * decimal separator is checked to come from the locale, and the time texts follow each locale's
 * long time format without its zone.
 */
#include "platform/formats/RegionalFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace nelvo::platform {
namespace {

// Fixed locales, so the expected texts do not depend on the machine's locale.
const QLocale French(QLocale::French, QLocale::France);
const QLocale American(QLocale::English, QLocale::UnitedStates);

struct NumberCase {
    const char* name;
    // long double keeps inputs such as 2.675L or sqrt(50) in the precision the rounding cases are
    // about.
    long double value;
    const char* percent;
    const char* deviation;
};

class NumberFormatTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberFormatTest, RoundsHalfUpToThreeSignificantDigits)
{
    const RegionalFormats formats(French);
    EXPECT_EQ(formats.percent(GetParam().value), QString::fromUtf8(GetParam().percent));
    EXPECT_EQ(formats.deviation(GetParam().value), QString::fromUtf8(GetParam().deviation));
}

// E.g. 12.3456 rounds to three significant digits, 12.3, then is padded to "12,30"; 0.04 stays
// "0,04" as deviation but is "0,0" at one decimal; 99.96 carries to "100,0"; 999.6 rounds to 1000
// and becomes "1E3". 2.675 is stored in binary a little below the half, yet must give "2,68".
INSTANTIATE_TEST_SUITE_P(
    French, NumberFormatTest,
    ::testing::Values(NumberCase{"Zero", 0.0L, "0,0", "0,00"},
                      NumberCase{"Half", 50.0L, "50,0", "50,00"},
                      NumberCase{"OneThird", 1.0L / 3 * 100, "33,3", "33,30"},
                      NumberCase{"TwoThirds", 2.0L / 3 * 100, "66,7", "66,70"},
                      NumberCase{"OnePerThousand", 1.0L / 1000 * 100, "0,1", "0,10"},
                      NumberCase{"Hundred", 100.0L, "100,0", "100,00"},
                      NumberCase{"HalfUpOneDecimal", 6.25L, "6,3", "6,25"},
                      NumberCase{"HalfUpTwoDecimals", 0.125L, "0,1", "0,13"},
                      NumberCase{"SmallPercent", 0.04L, "0,0", "0,04"},
                      NumberCase{"HalfOfLastPlace", 0.05L, "0,1", "0,05"},
                      NumberCase{"DecimalHalfBelowInBinary", 2.675L, "2,7", "2,68"},
                      NumberCase{"SevenOhSeven", std::sqrt(50.0L), "7,1", "7,07"},
                      NumberCase{"ThreeDigitsKept", 12.3456L, "12,3", "12,30"},
                      NumberCase{"NoDecimalLeft", 123.4L, "123,0", "123,00"},
                      NumberCase{"TinyDeviation", 0.004L, "0,0", "0,00"},
                      NumberCase{"CarryIntoNewDigit", 99.96L, "100,0", "100,00"},
                      NumberCase{"CarryPastPrecision", 999.6L, "1E3", "1E3"},
                      NumberCase{"AboveFixedRange", 1234.5L, "1,23E3", "1,23E3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegionalFormatsTest, DecimalSeparatorComesFromTheLocale)
{
    const RegionalFormats formats(American);
    // 100/3 gives 33.33…, written with the American "." instead of the French ",".
    EXPECT_EQ(formats.percent(100.0L / 3), QStringLiteral("33.3"));
    EXPECT_EQ(formats.deviation(std::sqrt(50.0L)), QStringLiteral("7.07"));
}

struct TimeCase {
    const char* name;
    QLocale locale;
    QTime time;
    const char* expected;
};

class TimeTextTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeTextTest, FollowsTheLongTimeFormatWithoutZone)
{
    // Each case builds its own RegionalFormats from the row's locale.
    EXPECT_EQ(RegionalFormats(GetParam().locale).timeText(GetParam().time), QString::fromUtf8(GetParam().expected));
}

// The texts keep each locale's hour style, separators and AM/PM marker placement, while the
// Chinese long format's zone is left out.
INSTANTIATE_TEST_SUITE_P(
    Locales, TimeTextTest,
    ::testing::Values(TimeCase{"FrenchAfternoon", French, QTime(14, 3, 27), "14:03:27"},
                      TimeCase{"FrenchMorning", French, QTime(9, 5, 7), "09:05:07"},
                      TimeCase{"AmericanAfternoon", American, QTime(14, 3, 27), "2:03:27 PM"},
                      TimeCase{"AmericanMidnight", American, QTime(0, 5, 7), "12:05:07 AM"},
                      TimeCase{"AmericanNoon", American, QTime(12, 0, 0), "12:00:00 PM"},
                      TimeCase{"FinnishDots", QLocale(QLocale::Finnish, QLocale::Finland), QTime(9, 5, 7), "9.05.07"},
                      TimeCase{"ChineseZoneFirst", QLocale(QLocale::Chinese, QLocale::China), QTime(14, 3, 27), "14:03:27"},
                      TimeCase{"KoreanMarkerFirst", QLocale(QLocale::Korean, QLocale::SouthKorea), QTime(14, 3, 27),
                               "오후 2:03:27"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nelvo::platform
