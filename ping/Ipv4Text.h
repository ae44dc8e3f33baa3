#pragma once

#include <cstdint>
#include <string>

namespace nelvo::ping {

// The classic numeric address parse: dotted quads and their short forms
// ("10.1" is 10.0.0.1), decimal, octal or hexadecimal parts. Returns the
// address in network byte order, or all ones when the text is not numeric.
std::uint32_t parseIpv4(const std::string& text);

// Dotted-decimal text of an address in network byte order.
std::string ipv4Text(std::uint32_t networkOrder);

inline constexpr std::uint32_t NoIpv4Address = 0xFFFFFFFFu;

} // namespace nelvo::ping
