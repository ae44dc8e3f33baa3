#include "platform/echo/IcmpSocket.h"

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

namespace nelvo::platform {
namespace {

std::string readFirstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::ranges::replace(line, '\t', ' ');
    return line;
}

std::string executablePath()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("<program>");
}

bool setNetRawEffective(bool on)
{
    cap_t caps = ::cap_get_proc();
    if (!caps)
        return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    bool ok = ::cap_get_flag(caps, CAP_NET_RAW, CAP_PERMITTED, &permitted) == 0 && permitted == CAP_SET;
    if (ok) {
        const cap_value_t wanted[] = {CAP_NET_RAW};
        ok = ::cap_set_flag(caps, CAP_EFFECTIVE, 1, wanted, on ? CAP_SET : CAP_CLEAR) == 0
            && ::cap_set_proc(caps) == 0;
    }
    ::cap_free(caps);
    return ok;
}

int openRaw(int& error)
{
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0 && (errno == EPERM || errno == EACCES) && setNetRawEffective(true)) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        const int saved = errno;
        setNetRawEffective(false);
        errno = saved;
    }
    error = fd < 0 ? errno : 0;
    return fd;
}

int openPing(int& error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    error = fd < 0 ? errno : 0;
    return fd;
}

std::string fixHint()
{
    return "nelvo: to fix, run: sudo setcap cap_net_raw+p " + executablePath()
        + "  (or open ping sockets: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\")";
}

} // namespace

std::string explainPingSocketError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "ping socket refused: your group " + std::to_string(::getgid())
            + " is outside net.ipv4.ping_group_range (\"" + readFirstLine("/proc/sys/net/ipv4/ping_group_range") + "\")";
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
    case EAFNOSUPPORT:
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

std::string explainRawSocketError(int error)
{
    switch (error) {
    case EPERM:
    case EACCES:
        return "raw socket refused: it needs the CAP_NET_RAW capability, which this process lacks";
    case EMFILE:
    case ENFILE:
        return "raw socket: too many open files";
    case ENOBUFS:
    case ENOMEM:
        return "raw socket: out of memory";
    default:
        return std::string("raw socket: ") + std::strerror(error);
    }
}

IcmpSocketResult openIcmpSocket(IcmpSocketChoice choice)
{
    IcmpSocketResult result;
    std::string reasons;
    int error = 0;
    if (choice != IcmpSocketChoice::RawOnly) {
        result.fd = openPing(error);
        result.kind = IcmpSocketKind::Ping;
        if (result.fd < 0)
            reasons = explainPingSocketError(error);
    }
    if (result.fd < 0 && choice != IcmpSocketChoice::PingOnly) {
        result.fd = openRaw(error);
        result.kind = IcmpSocketKind::Raw;
        if (result.fd < 0)
            reasons += (reasons.empty() ? "" : "; ") + explainRawSocketError(error);
    }
    // Dropped whether or not a socket opened: a copy granted cap_net_raw that
    // cannot ping must not keep the capability either.
    std::string dropError;
    const bool dropped = dropCapabilities(dropError);
    if (result.fd < 0) {
        result.explanation = "nelvo: cannot open an ICMP socket: " + reasons + "\n" + fixHint() + "\n";
        if (!dropped)
            result.explanation += "nelvo: cannot drop capabilities: " + dropError + "\n";
        return result;
    }
    if (!dropped) {
        // Keeping privileges we were not meant to keep is worse than not pinging.
        ::close(result.fd);
        result.fd = -1;
        result.explanation = "nelvo: cannot drop capabilities after opening the ICMP socket: " + dropError + "\n";
    }
    return result;
}

} // namespace nelvo::platform
