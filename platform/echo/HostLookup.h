#pragma once

#include "platform/AddressFamily.h"
#include "platform/IpAddress.h"

#include <cstdint>
#include <optional>
#include <string>

namespace nelvo::platform {

// A blocking lookup's answer: the first address, or the socket-library code
// that says why there is none.
struct HostLookup {
    std::optional<IpAddress> address;
    std::uint32_t error = 0;
};

// Looks `name` up with getaddrinfo, in the resolver's order (/etc/gai.conf),
// both families unless `family` chooses one.
[[nodiscard]] HostLookup lookUpHost(const std::string& name, AddressFamily family);

// Windows socket-library code for a getaddrinfo() failure.
[[nodiscard]] std::uint32_t lookupErrorCode(int gaiError);

} // namespace nelvo::platform
