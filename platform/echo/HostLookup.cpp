#include "platform/echo/HostLookup.h"

#include <netdb.h>
#include <sys/socket.h>

namespace nelvo::platform {

std::uint32_t lookupErrorCode(int gaiError)
{
    switch (gaiError) {
    case EAI_NONAME:
    case EAI_NODATA:
        return 11001; // host not found
    case EAI_AGAIN:
        return 11002; // try again
    case EAI_ADDRFAMILY:
        return 11004; // the name has no address of the wanted family
    default:
        return 11003; // non-recoverable
    }
}

HostLookup lookUpHost(const std::string& name, AddressFamily family)
{
    // getaddrinfo would stop at a zero byte and look up what precedes it;
    // no host is named with one.
    if (name.find('\0') != std::string::npos) {
        return {std::nullopt, 11001}; // host not found
    }
    addrinfo hints{};
    // Both families in the resolver's order (/etc/gai.conf), as ping does,
    // unless the user chose one.
    hints.ai_family = family == AddressFamily::V4Only ? AF_INET : family == AddressFamily::V6Only ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        return {std::nullopt, lookupErrorCode(rc)};
    }
    std::optional<IpAddress> address;
    for (const addrinfo* a = found; a && !address; a = a->ai_next) {
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6)
            address = IpAddress::fromSockaddr(a->ai_addr, a->ai_addrlen);
    }
    ::freeaddrinfo(found);
    return {address, address ? 0u : 11004u};
}

} // namespace nelvo::platform
