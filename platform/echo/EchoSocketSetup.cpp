#include "platform/echo/EchoSocketSetup.h"

#include "platform/echo/Icmp6Options.h"
#include "platform/echo/IcmpPacket.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <random>

namespace nelvo::platform {
namespace {

template <typename T>
bool setOption(int fd, int level, int name, T value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

} // namespace

bool configure(EchoSocket& s)
{
    bool ok = setOption(s.fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    if (s.kind == IcmpSocketKind::Raw) {
        // Let only replies and the errors we report wake us up.
        icmp_filter filter{};
        filter.data = ~((1U << icmp::TypeEchoReply) | (1U << icmp::TypeDestUnreachable)
                        | (1U << icmp::TypeSourceQuench) | (1U << icmp::TypeTimeExceeded)
                        | (1U << icmp::TypeParamProblem));
        ok = ok && setOption(s.fd, SOL_RAW, ICMP_FILTER, filter);
        std::random_device random;
        s.identifier = static_cast<std::uint16_t>(random());
        return ok;
    }
    // A ping socket hears ICMP errors only through its error queue.
    ok = ok && setOption(s.fd, SOL_IP, IP_RECVERR, 1) && setOption(s.fd, SOL_IP, IP_RECVTTL, 1)
        && setOption(s.fd, SOL_IP, IP_RECVTOS, 1);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t len = sizeof any;
    // Binding to port 0 makes the kernel choose the identifier now.
    if (ok && ::bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0
        && ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&any), &len) == 0)
        s.identifier = ntohs(any.sin_port);
    return ok;
}

int applyOptions(EchoSocket& s, const EchoRequest& request)
{
    const int ttl = request.ttl;
    const int pmtu = (request.flags & 0x02) != 0 ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    if (ttl != s.ttl) {
        // The kernel refuses TTL 0 on a socket; a zero TTL means its default.
        if (!setOption(s.fd, SOL_IP, IP_TTL, ttl == 0 ? -1 : ttl))
            return errno;
        s.ttl = ttl;
    }
    if (pmtu != s.pmtuMode) {
        if (!setOption(s.fd, SOL_IP, IP_MTU_DISCOVER, pmtu))
            return errno;
        s.pmtuMode = pmtu;
    }
    return 0;
}

bool configure6(EchoSocket& s)
{
    if (icmp6::enableReceiveInfo(s.fd) != 0)
        return false;
    if (s.kind == IcmpSocketKind::Raw) {
        std::random_device random;
        s.identifier = static_cast<std::uint16_t>(random());
        return icmp6::setEchoFilter(s.fd) == 0;
    }
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    socklen_t len = sizeof any;
    // As for IPv4: binding to port 0 makes the kernel choose the identifier now.
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0
        && ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&any), &len) == 0)
        s.identifier = ntohs(any.sin6_port);
    return true;
}

int applyOptions6(EchoSocket& s, const EchoRequest& request)
{
    const int hops = request.ttl;
    const int dontFragment = (request.flags & 0x02) != 0 ? 1 : 0;
    if (hops != s.ttl) {
        // As for IPv4, a zero TTL means the system's default hop limit.
        const int error = hops == 0 ? (setOption(s.fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, -1) ? 0 : errno)
                                    : icmp6::setHopLimit(s.fd, static_cast<unsigned>(hops));
        if (error != 0)
            return error;
        s.ttl = hops;
    }
    if (dontFragment != s.pmtuMode) {
        if (const int error = icmp6::setDontFragment(s.fd, dontFragment != 0))
            return error;
        s.pmtuMode = dontFragment;
    }
    return 0;
}

ssize_t sendRequest(int fd, std::span<const std::uint8_t> packet, const sockaddr_storage& to, socklen_t length)
{
    ssize_t sent;
    do
        sent = ::sendto(fd, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), length);
    while (sent < 0 && errno == EINTR);
    return sent;
}

} // namespace nelvo::platform
