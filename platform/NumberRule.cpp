/*
 * Parses one signed 32-bit integer by the shared rule. Leading spaces and a sign are stripped,
 * then the rest goes to the hexadecimal or the decimal reader according to its prefix. Both
 * readers refuse any stray character, so trailing text makes the result empty.
 */
#include "NumberRule.h"

namespace nelvo::platform {
namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::size_t hexPrefixLength(std::string_view s)
{
    if (s.starts_with("0x") || s.starts_with("0X")) return 2;
    if (s.starts_with('$') || s.starts_with('x') || s.starts_with('X')) return 1;
    return 0;
}

std::optional<std::uint32_t> parseHex(std::string_view digits)
{
    // At most eight digits, so the shifts never lose bits: "FFFFFFFF" is 0xFFFFFFFF, and a ninth
    // digit is refused even when it is a leading zero.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

std::optional<std::int32_t> parseDecimal(std::string_view digits, bool negative)
{
    if (digits.empty()) return std::nullopt;
    // The negative limit is one larger so that "-2147483648" fits, and checking after each digit
    // keeps the 64-bit sum from growing past it.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

std::optional<std::int32_t> parseInteger(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // "-$1" gives pattern 1, bits 0xFFFFFFFF and result -1; "$FFFFFFFF" also gives -1.
    if (const std::size_t prefix = hexPrefixLength(text); prefix > 0) {
        const auto pattern = parseHex(text.substr(prefix));
        if (!pattern) return std::nullopt;
        // Two's-complement negation in unsigned arithmetic: no overflow on 0x80000000.
        const std::uint32_t bits = negative ? 0u - *pattern : *pattern;
        return static_cast<std::int32_t>(bits);
    }
    return parseDecimal(text, negative);
}

} // namespace nelvo::platform
