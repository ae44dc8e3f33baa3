/*
 * Turns a long double into decimal digits plus a point position, then rounds those digits half up
 * as text, so the rounding sees the printed decimal value rather than the binary one.
 * toDecimalDigits produces the input of roundHalfUp, and both use value = 0.digits x 10^exponent
 * with empty digits for zero.
 */
#include "platform/formats/DecimalRounding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nelvo::platform::detail {

DecimalDigits toDecimalDigits(long double value)
{
    DecimalDigits result;
    result.negative = std::signbit(value);
    const long double magnitude = std::fabs(value);
    if (magnitude == 0.0L)
        return result;

    // "d.ddddddddddddddddde+X": 18 significant digits.
    char text[64];
    // The %Le text is "d.ddd...e+X"; dropping the point and adding one to X turns 123
    // ("1.23...e+02") into digits "123" with exponent 3.
    std::snprintf(text, sizeof text, "%.17Le", magnitude);
    const std::string scientific(text);
    const auto e = scientific.find('e');
    result.digits = scientific.substr(0, 1) + scientific.substr(2, e - 2);
    result.exponent = std::atoi(scientific.c_str() + e + 1) + 1;
    while (!result.digits.empty() && result.digits.back() == '0')
        result.digits.pop_back();
    return result;
}

DecimalDigits roundHalfUp(const DecimalDigits& value, int precision, int decimals)
{
    DecimalDigits result;
    result.negative = value.negative;
    if (value.digits.empty())
        return result;

    // keep is the number of leading digits that survive: 12.345 (digits "12345", exponent 2) at
    // precision 3 and 2 decimals gives min(3, 4) = 3, hence 12.3.
    const int keep = std::min(precision, value.exponent + decimals);
    if (keep < 0)
        return result; // far below the last kept place: zero

    const auto kept = static_cast<std::size_t>(keep);
    std::string digits = value.digits.substr(0, std::min(kept, value.digits.size()));
    int exponent = value.exponent;
    // Only the first dropped digit decides; with keep 0 that is the leading digit, so 0.005
    // (digits "5", exponent -2) at two decimals carries into a new place: "1" with exponent -1,
    // that is 0.01.
    const bool roundUp = kept < value.digits.size() && value.digits[kept] >= '5';
    if (roundUp) {
        digits.resize(kept, '0');
        int i = keep - 1;
        while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
            digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i >= 0) {
            ++digits[static_cast<std::size_t>(i)];
        } else {
            // Every kept digit was a 9, or none was kept: one place more.
            digits.insert(digits.begin(), '1');
            ++exponent;
        }
    }
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    if (digits.empty())
        return result;
    result.digits = digits;
    result.exponent = exponent;
    return result;
}

} // namespace nelvo::platform::detail
