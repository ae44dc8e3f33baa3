/*
 * Turns an error-queue entry into the IP status code an echo ends with, and keeps the path MTU
 * when the entry reports a packet too big. ICMP and ICMPv6 entries go to each family's own
 * type-and-code mapping. Local entries go through statusForLocalError, which also serves a send
 * the kernel refused outright.
 */
#include "platform/echo/QueuedError.h"

#include "platform/EchoService.h"
#include "platform/echo/Icmp6Packet.h"
#include "platform/echo/IcmpPacket.h"

#include <linux/errqueue.h>

#include <cerrno>

namespace nelvo::platform {

QueuedErrorStatus statusForQueuedError(const sock_extended_err& error)
{
    QueuedErrorStatus result;
    switch (error.ee_origin) {
    case SO_EE_ORIGIN_ICMP:
        result.status = icmp::statusForIcmpError(error.ee_type, error.ee_code);
        // Fragmentation needed: the kernel puts the next hop's MTU in ee_info.
        if (error.ee_type == icmp::TypeDestUnreachable && error.ee_code == 4)
            result.mtu = error.ee_info;
        break;
    case SO_EE_ORIGIN_ICMP6:
        result.status = icmp6::statusForIcmp6Error(error.ee_type, error.ee_code);
        if (error.ee_type == icmp6::TypePacketTooBig)
            result.mtu = error.ee_info;
        break;
    case SO_EE_ORIGIN_LOCAL:
        // For a local entry, ee_errno holds the kernel's errno; an EMSGSIZE entry also carries the
        // MTU in ee_info, as the router cases do.
        result.status = statusForLocalError(static_cast<int>(error.ee_errno));
        if (error.ee_errno == EMSGSIZE)
            result.mtu = error.ee_info;
        break;
    default: // time stamps, zero-copy notices: not about delivery
        break;
    }
    // An origin not handled above leaves both fields at 0, which tells the caller the entry does
    // not end the echo.
    return result;
}

std::uint32_t statusForLocalError(int error)
{
    switch (error) {
    case ENETUNREACH:
        return IpStatus::DestNetUnreachable;
    case EHOSTUNREACH:
        return IpStatus::DestHostUnreachable;
    case EMSGSIZE:
        return IpStatus::PacketTooBig;
    default:
        return IpStatus::GeneralFailure;
    }
}

} // namespace nelvo::platform
