#pragma once

// Settings of an ICMPv6 socket, either kind. Each returns 0 or the errno of
// the setsockopt() that failed.

#include <optional>

struct msghdr;

namespace nelvo::platform::icmp6 {

// What a receive needs to hear: errors from routers and the local stack in
// the error queue (IPV6_RECVERR), the hop limit of each reply
// (IPV6_RECVHOPLIMIT), and the kernel's receive stamp (SO_TIMESTAMPNS).
[[nodiscard]] int enableReceiveInfo(int fd);

// The hop limit of the requests that follow (IPV6_UNICAST_HOPS), from the
// low 8 bits of the configured TTL.
[[nodiscard]] int setHopLimit(int fd, unsigned ttl);

// IPv6 routers never fragment; this keeps the sender from fragmenting too
// (IPV6_DONTFRAG), so a request larger than the path's MTU fails with
// "packet too big" instead of travelling in pieces.
[[nodiscard]] int setDontFragment(int fd, bool on);

// A raw ICMPv6 socket's filter (ICMP6_FILTER): echo replies and the four
// error types, nothing else.
[[nodiscard]] int setEchoFilter(int fd);

// The hop limit a reply arrived with, from the ancillary data of recvmsg()
// after enableReceiveInfo(); nothing when absent.
[[nodiscard]] std::optional<int> receivedHopLimit(const msghdr& message);

} // namespace nelvo::platform::icmp6
