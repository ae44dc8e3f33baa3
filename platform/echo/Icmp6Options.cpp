/*
 * Turns the ICMPv6 socket options the echo service needs into setsockopt calls, and reads the
 * reply's hop limit back out of a received message's ancillary data. Each setter returns 0 or the
 * errno of the call that failed. receivedHopLimit only finds a value after enableReceiveInfo has
 * turned on IPV6_RECVHOPLIMIT for the same socket.
 */
#include "platform/echo/Icmp6Options.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace nelvo::platform::icmp6 {
namespace {

int setInt(int fd, int level, int name, int value)
{
    // errno is read right after the failed setsockopt, before any other call can overwrite it.
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

} // namespace

int enableReceiveInfo(int fd)
{
    // Stops at the first refusal, so the options after it stay unset on the socket.
    if (const int error = setInt(fd, IPPROTO_IPV6, IPV6_RECVERR, 1))
        return error;
    if (const int error = setInt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1))
        return error;
    return setInt(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
}

int setHopLimit(int fd, unsigned ttl)
{
    // Only the low 8 bits are kept, so a configured TTL of 300 becomes a hop limit of 44.
    return setInt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, static_cast<int>(ttl & 0xFF));
}

int setDontFragment(int fd, bool on)
{
    return setInt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, on ? 1 : 0);
}

int setEchoFilter(int fd)
{
    icmp6_filter filter{};
    // Everything is blocked first and then the five listed types are let through, so any other
    // ICMPv6 type never reaches this socket.
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (const int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED,
                           ICMP6_PARAM_PROB})
        ICMP6_FILTER_SETPASS(type, &filter);
    return ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0 ? 0 : errno;
}

std::optional<int> receivedHopLimit(const msghdr& message)
{
    // CMSG_NXTHDR takes a non-const header but only reads it.
    auto& header = const_cast<msghdr&>(message);
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        // The length check makes sure a whole int is there before copying, and memcpy avoids
        // reading through a possibly misaligned pointer.
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int hops = 0;
            std::memcpy(&hops, CMSG_DATA(c), sizeof hops);
            return hops;
        }
    }
    return std::nullopt;
}

} // namespace nelvo::platform::icmp6
