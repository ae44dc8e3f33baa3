/*
 * Opens the ICMP sockets the echo service uses, preferring an unprivileged ping (datagram) socket
 * and falling back to a raw one, and turns each failed socket() into a readable reason plus a
 * suggested fix. openWithoutDrop tries the kinds the choice allows, in order, and gathers their
 * reasons. openRaw raises CAP_NET_RAW in the effective set only around a retried socket() call.
 * The public openers then call dropAfterOpening once over everything they opened. If that drop
 * fails, every opened socket is closed and its explanation replaced, so a caller gets a descriptor
 * only after capabilities were dropped.
 */
#include "platform/echo/IcmpSocket.h"

#include "platform/echo/Icmp6Options.h"
#include "platform/echo/Privileges.h"

#include <sys/capability.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <initializer_list>

namespace nelvo::platform {
namespace {

std::string readFirstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // Tabs become spaces so the file's value reads as plain text inside a one-line message; a
    // missing or unreadable file leaves the line empty.
    std::ranges::replace(line, '\t', ' ');
    return line;
}

std::string executablePath()
{
    char buffer[PATH_MAX];
    // readlink does not terminate the buffer, so the string takes its length from n; a failure or
    // empty result falls back to a placeholder for the command.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("<program>");
}

bool setNetRawEffective(bool on)
{
    cap_t caps = ::cap_get_proc();
    if (!caps)
        return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    // The flag can be raised only when CAP_NET_RAW is already in the permitted set; otherwise this
    // returns false and openRaw keeps its first error.
    bool ok = ::cap_get_flag(caps, CAP_NET_RAW, CAP_PERMITTED, &permitted) == 0 && permitted == CAP_SET;
    if (ok) {
        const cap_value_t wanted[] = {CAP_NET_RAW};
        ok = ::cap_set_flag(caps, CAP_EFFECTIVE, 1, wanted, on ? CAP_SET : CAP_CLEAR) == 0
            && ::cap_set_proc(caps) == 0;
    }
    ::cap_free(caps);
    return ok;
}

using Family = IpAddress::Family;

int domainOf(Family family)
{
    return family == Family::V6 ? AF_INET6 : AF_INET;
}

int protocolOf(Family family)
{
    return family == Family::V6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
}

int openRaw(Family family, int& error)
{
    const int domain = domainOf(family);
    const int protocol = protocolOf(family);
    int fd = ::socket(domain, SOCK_RAW | SOCK_CLOEXEC, protocol);
    // The retry happens only on a permission error and only if the capability could be raised.
    // errno is saved across the lowering, so the error reported is the one socket() gave.
    if (fd < 0 && (errno == EPERM || errno == EACCES) && setNetRawEffective(true)) {
        fd = ::socket(domain, SOCK_RAW | SOCK_CLOEXEC, protocol);
        const int saved = errno;
        setNetRawEffective(false);
        errno = saved;
    }
    error = fd < 0 ? errno : 0;
    // A raw ICMPv6 socket sees every ICMPv6 message of the host (neighbour
    // discovery, router adverts): let through only what we read.
    if (fd >= 0 && family == Family::V6) {
        // On a non-zero result from the filter call, the socket is closed and that result becomes
        // the error, so the caller sees a failure rather than an unfiltered socket.
        error = icmp6::setEchoFilter(fd);
        if (error != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    return fd;
}

int openPing(Family family, int& error)
{
    const int fd = ::socket(domainOf(family), SOCK_DGRAM | SOCK_CLOEXEC, protocolOf(family));
    error = fd < 0 ? errno : 0;
    return fd;
}

bool isPermissionError(int error)
{
    return error == EPERM || error == EACCES;
}

std::string fixHint()
{
    // The path comes from /proc/self/exe, so the suggested setcap names the running binary.
    return "nelvo: to fix, run: sudo setcap cap_net_raw+p " + executablePath()
        + "  (or open ping sockets: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\")";
}

} // namespace

std::string explainPingSocketError(int error, Family family)
{
    switch (error) {
    case EACCES:
    case EPERM:
        // The same sysctl admits groups to ICMPv6 ping sockets.
        return "ping socket refused: your group " + std::to_string(::getgid())
            + " is outside net.ipv4.ping_group_range (\"" + readFirstLine("/proc/sys/net/ipv4/ping_group_range") + "\")";
    case EAFNOSUPPORT:
        if (family == Family::V6)
            return "ping socket unavailable: IPv6 is disabled on this system";
        // For IPv4, an unsupported family is reported like a missing protocol: the kernel has no
        // unprivileged ICMP sockets.
        [[fallthrough]];
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
        return "ping socket unavailable: this kernel has no unprivileged ICMP sockets";
    case EMFILE:
    case ENFILE:
        return "ping socket: too many open files";
    case ENOBUFS:
    case ENOMEM:
        return "ping socket: out of memory";
    default:
        return std::string("ping socket: ") + std::strerror(error);
    }
}

std::string explainRawSocketError(int error, Family family)
{
    switch (error) {
    case EPERM:
    case EACCES:
        return "raw socket refused: it needs the CAP_NET_RAW capability, which this process lacks";
    case EAFNOSUPPORT:
        if (family == Family::V6)
            return "raw socket unavailable: IPv6 is disabled on this system";
        // For IPv4 this reaches the generic strerror message below.
        break;
    case EMFILE:
    case ENFILE:
        return "raw socket: too many open files";
    case ENOBUFS:
    case ENOMEM:
        return "raw socket: out of memory";
    default:
        break;
    }
    return std::string("raw socket: ") + std::strerror(error);
}

namespace {

// Opens one socket without dropping anything; a failure leaves the reasons
// and the fix in the result's explanation.
IcmpSocketResult openWithoutDrop(Family family, IcmpSocketChoice choice)
{
    IcmpSocketResult result;
    std::string reasons;
    bool refused = false; // a fix by capability or sysctl would help
    int error = 0;
    // PingOnly and Auto try the ping socket first. RawOnly skips it, leaving reasons empty so the
    // raw reason is not prefixed with "; ".
    if (choice != IcmpSocketChoice::RawOnly) {
        result.fd = openPing(family, error);
        result.kind = IcmpSocketKind::Ping;
        if (result.fd < 0) {
            reasons = explainPingSocketError(error, family);
            refused = isPermissionError(error);
        }
    }
    // Raw is tried only when ping failed or was skipped, and never under PingOnly. Example: Auto
    // with ping refused by EACCES and raw refused by EPERM gives both reasons joined by "; " and
    // refused true, so the fix line is added.
    if (result.fd < 0 && choice != IcmpSocketChoice::PingOnly) {
        result.fd = openRaw(family, error);
        result.kind = IcmpSocketKind::Raw;
        if (result.fd < 0) {
            reasons += (reasons.empty() ? "" : "; ") + explainRawSocketError(error, family);
            refused = refused || isPermissionError(error);
        }
    }
    if (result.fd < 0) {
        const char* what = family == Family::V6 ? "an ICMPv6" : "an ICMP";
        result.explanation = std::string("nelvo: cannot open ") + what + " socket: " + reasons + "\n";
        // IPv4 has always named the fix; for IPv6 it helps only when a
        // permission was missing, not on a system without IPv6.
        if (family != Family::V6 || refused)
            result.explanation += fixHint() + "\n";
    }
    return result;
}

// Dropped whether or not a socket opened: a copy granted cap_net_raw that
// cannot ping must not keep the capability either. When the drop fails, no
// socket is handed over: keeping privileges we were not meant to keep is
// worse than not pinging.
void dropAfterOpening(std::initializer_list<IcmpSocketResult*> results)
{
    std::string dropError;
    if (dropCapabilities(dropError))
        return;
    // A result without a socket just gains the drop error. A result holding one loses it, and its
    // explanation is replaced, not appended.
    for (IcmpSocketResult* result : results) {
        if (result->fd < 0) {
            result->explanation += "nelvo: cannot drop capabilities: " + dropError + "\n";
            continue;
        }
        ::close(result->fd);
        result->fd = -1;
        result->explanation = "nelvo: cannot drop capabilities after opening the ICMP socket: " + dropError + "\n";
    }
}

} // namespace

IcmpSocketResult openIcmpSocket(IcmpSocketChoice choice)
{
    return openIcmpSocket(Family::V4, choice);
}

IcmpSocketResult openIcmpSocket(Family family, IcmpSocketChoice choice)
{
    IcmpSocketResult result = openWithoutDrop(family, choice);
    // The drop runs after the open even when it failed, matching the rule above dropAfterOpening.
    dropAfterOpening({&result});
    return result;
}

IcmpSocketPair openIcmpSockets(IcmpSocketChoice choice)
{
    IcmpSocketPair pair{openWithoutDrop(Family::V4, choice), openWithoutDrop(Family::V6, choice)};
    // Both families are opened before the single drop, so the second open still has the capability
    // the first may have needed.
    dropAfterOpening({&pair.v4, &pair.v6});
    return pair;
}

} // namespace nelvo::platform
