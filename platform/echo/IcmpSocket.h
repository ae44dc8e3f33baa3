#pragma once

#include "platform/IpAddress.h"

#include <iosfwd>
#include <string>

namespace nelvo::platform {

enum class IcmpSocketKind {
    Ping, // SOCK_DGRAM: unprivileged, the kernel owns the identifier
    Raw,  // SOCK_RAW: needs CAP_NET_RAW, sees every ICMP packet (IPv4: with its IP header)
};

// Which kinds an opener may try. Auto tries the unprivileged one first.
enum class IcmpSocketChoice { Auto, PingOnly, RawOnly };

struct IcmpSocketResult {
    int fd = -1;
    IcmpSocketKind kind = IcmpSocketKind::Ping;
    // When no socket could be opened: the reasons and the fix, one or two
    // lines meant for standard error.
    std::string explanation;
};

// One socket of each family, as start-up opens them.
struct IcmpSocketPair {
    IcmpSocketResult v4;
    IcmpSocketResult v6;
};

// Opens an ICMP socket for IPv4. A raw socket gets CAP_NET_RAW raised in the
// effective set only around socket(); then, socket or not, the capabilities
// are dropped as dropCapabilities() does (a user keeps none, root its file
// rights), so a copy granted cap_net_raw keeps nothing it does not need.
// That drop covers the calling thread only: see StartupSocket. Never changes
// user ids.
[[nodiscard]] IcmpSocketResult openIcmpSocket(IcmpSocketChoice choice = IcmpSocketChoice::Auto);
// The same for one family: ICMP for IPv4, ICMPv6 for IPv6. A raw ICMPv6
// socket comes with its ICMP6_FILTER set (see setEchoFilter).
[[nodiscard]] IcmpSocketResult openIcmpSocket(IpAddress::Family family,
                                              IcmpSocketChoice choice = IcmpSocketChoice::Auto);
// Both families, then a single drop: at most one raw socket per family.
[[nodiscard]] IcmpSocketPair openIcmpSockets(IcmpSocketChoice choice = IcmpSocketChoice::Auto);

// iputils-style reasons for a failed socket() of each kind; exposed for tests.
[[nodiscard]] std::string explainPingSocketError(int error, IpAddress::Family family = IpAddress::Family::V4);
[[nodiscard]] std::string explainRawSocketError(int error, IpAddress::Family family = IpAddress::Family::V4);

} // namespace nelvo::platform
