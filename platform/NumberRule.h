#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nelvo::platform {

// The integer rule shared by the spin edits and the settings file: optional
// leading spaces, an optional sign, then decimal digits within the signed
// 32-bit range, or one of the prefixes "$", "x", "X", "0x", "0X" followed by
// one to eight hexadecimal digits (a 32-bit two's-complement pattern, negated
// after a "-"). Nothing may follow, not even a space.
std::optional<std::int32_t> parseInteger(std::string_view text);

} // namespace nelvo::platform
