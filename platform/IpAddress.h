#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace nelvo::platform {

// One host address, IPv4 or IPv6, as a plain value: what the lookup finds,
// what a request is sent to, who answered. Its text is the one users see in
// the list, the log, the caption and the graph.
class IpAddress {
public:
    enum class Family : std::uint8_t { None, V4, V6 };

    IpAddress() = default;
    // `networkOrder` as it sits in a sockaddr_in.
    [[nodiscard]] static IpAddress v4(std::uint32_t networkOrder);
    // The 16 bytes of an in6_addr; `scope` is the interface of a link-local address.
    [[nodiscard]] static IpAddress v6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scope = 0);
    // A socket address of either family; nothing for any other.
    [[nodiscard]] static std::optional<IpAddress> fromSockaddr(const sockaddr* address, std::size_t length);
    // A numeric address in the standard text forms only: dotted-decimal IPv4
    // (four parts) or IPv6, with an optional "%interface" scope. Names and the
    // classic short IPv4 forms are not parsed here.
    [[nodiscard]] static std::optional<IpAddress> parse(std::string_view text);

    Family family() const { return family_; }
    bool isNull() const { return family_ == Family::None; }
    bool isV4() const { return family_ == Family::V4; }
    bool isV6() const { return family_ == Family::V6; }

    // IPv4 in network byte order; 0 for any other family.
    std::uint32_t v4() const;
    // IPv6 bytes (IPv4 keeps its four bytes at the front).
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    std::uint32_t scope() const { return scope_; }

    // Dotted-decimal IPv4; the compressed IPv6 form of RFC 5952 with its
    // "%interface" scope when it has one; empty for no address.
    std::string text() const;

    // Fills a socket address of the right family; returns its length (0 for no address).
    std::size_t toSockaddr(sockaddr_storage& out) const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
    std::uint32_t scope_ = 0;
    Family family_ = Family::None;
};

} // namespace nelvo::platform
