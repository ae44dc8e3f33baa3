/*
 * Builds and renders IpAddress values with the POSIX socket helpers. v4 and v6 fill the 16-byte
 * store, fromSockaddr and parse produce values from kernel structures or text, and text and
 * toSockaddr turn them back. IPv4 keeps its four network-order bytes at the front of the store,
 * with the rest and the scope left at zero, so the defaulted equality compares family, bytes and
 * scope consistently.
 */
#include "platform/IpAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace nelvo::platform {

IpAddress IpAddress::v4(std::uint32_t networkOrder)
{
    IpAddress a;
    a.family_ = Family::V4;
    // memcpy keeps the bytes in network order whatever the host's byte order; no conversion
    // happens here.
    std::memcpy(a.bytes_.data(), &networkOrder, sizeof networkOrder);
    return a;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scope)
{
    IpAddress a;
    a.family_ = Family::V6;
    a.bytes_ = bytes;
    a.scope_ = scope;
    return a;
}

std::optional<IpAddress> IpAddress::fromSockaddr(const sockaddr* address, std::size_t length)
{
    // The family field must be readable before it is checked, and a length too short for the whole
    // structure of that family gives nothing.
    if (!address || length < sizeof(sa_family_t))
        return std::nullopt;
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return v4(in.sin_addr.s_addr);
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
        return v6(bytes, in6.sin6_scope_id);
    }
    return std::nullopt;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text)
{
    // Room for the longest IPv6 text and an interface name; longer is no address.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN + IF_NAMESIZE)
        return std::nullopt;
    const std::string whole(text);
    // An embedded NUL would cut the C string that inet_pton sees, so such text is refused rather
    // than parsed by its prefix.
    if (whole.find('\0') != std::string::npos)
        return std::nullopt;
    in_addr in{};
    // IPv4 is tried first on the whole text. inet_pton takes only four dotted parts, so "10.1"
    // falls through and then fails as IPv6 too.
    if (::inet_pton(AF_INET, whole.c_str(), &in) == 1)
        return v4(in.s_addr);

    const std::size_t percent = whole.find('%');
    const std::string host = whole.substr(0, percent);
    in6_addr in6{};
    if (::inet_pton(AF_INET6, host.c_str(), &in6) != 1)
        return std::nullopt;
    std::uint32_t scope = 0;
    if (percent != std::string::npos) {
        const std::string name = whole.substr(percent + 1);
        // "fe80::1%eth0" gives eth0's index when that interface exists; otherwise, as for
        // "fe80::1%3", the text is read as a decimal index, giving scope 3. An empty or zero
        // scope, or trailing characters after the digits, makes the whole text invalid.
        scope = name.empty() ? 0 : ::if_nametoindex(name.c_str());
        if (scope == 0) {
            // A numeric scope is an interface index.
            char* end = nullptr;
            const unsigned long index = std::strtoul(name.c_str(), &end, 10);
            if (name.empty() || *end != '\0' || index == 0 || index > 0xFFFFFFFFul)
                return std::nullopt;
            scope = static_cast<std::uint32_t>(index);
        }
    }
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6, bytes.size());
    return v6(bytes, scope);
}

std::uint32_t IpAddress::v4() const
{
    std::uint32_t networkOrder = 0;
    if (family_ == Family::V4)
        std::memcpy(&networkOrder, bytes_.data(), sizeof networkOrder);
    return networkOrder;
}

std::string IpAddress::text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    if (family_ == Family::V4) {
        const std::uint32_t a = v4();
        return ::inet_ntop(AF_INET, &a, buffer, sizeof buffer) ? buffer : std::string();
    }
    if (family_ != Family::V6)
        return {};
    // glibc writes the RFC 5952 form: lower case, the first longest run of
    // two or more zero fields compressed, an IPv4-mapped tail dotted.
    std::string out = ::inet_ntop(AF_INET6, bytes_.data(), buffer, sizeof buffer) ? buffer : "";
    // A scope whose interface no longer exists is still shown, as its number.
    if (scope_ != 0) {
        char name[IF_NAMESIZE] = {};
        out += '%';
        out += ::if_indextoname(scope_, name) ? std::string(name) : std::to_string(scope_);
    }
    return out;
}

std::size_t IpAddress::toSockaddr(sockaddr_storage& out) const
{
    // Zeroing the whole storage first leaves the port, flow info and padding at zero for both
    // families.
    out = {};
    if (family_ == Family::V4) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = v4();
        std::memcpy(&out, &in, sizeof in);
        return sizeof in;
    }
    if (family_ == Family::V6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, bytes_.data(), bytes_.size());
        in6.sin6_scope_id = scope_;
        std::memcpy(&out, &in6, sizeof in6);
        return sizeof in6;
    }
    return 0;
}

} // namespace nelvo::platform
