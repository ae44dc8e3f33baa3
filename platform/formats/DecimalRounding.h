#pragma once

#include <string>

namespace nelvo::platform::detail {

// A decimal number as significant digits and the position of the decimal
// point: value = 0.digits x 10^exponent. Empty digits mean zero.
struct DecimalDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// The 18 significant digits that an extended float carries, taken first so
// that the later rounding works on the decimal value (2.675 rounds to 2.68),
// as the regional number formats do.
DecimalDigits toDecimalDigits(long double value);

// Rounds half up to `precision` significant digits and at most `decimals`
// digits after the point; trailing zeros are dropped.
DecimalDigits roundHalfUp(const DecimalDigits& value, int precision, int decimals);

} // namespace nelvo::platform::detail
