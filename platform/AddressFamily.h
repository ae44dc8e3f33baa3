#pragma once

#include <cstdint>

namespace nelvo::platform {

// Which addresses a name may resolve to: both families in the resolver's
// order, or one family only (the -4 and -6 options).
enum class AddressFamily : std::uint8_t { Any, V4Only, V6Only };

} // namespace nelvo::platform
