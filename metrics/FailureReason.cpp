/*
 * Maps an IP status code to one of the five failure kinds, and each kind to the text of its metric
 * label.
 */
#include "metrics/FailureReason.h"

#include "platform/EchoService.h"

namespace nelvo::metrics {

FailureReason failureReason(std::uint32_t ipStatus)
{
    namespace s = platform::IpStatus;
    switch (ipStatus) {
    case s::RequestTimedOut:
        return FailureReason::Timeout;
    case s::DestNetUnreachable:
    // Net, host, protocol and port unreachable all count as one kind.
    case s::DestHostUnreachable:
    case s::DestProtUnreachable:
    case s::DestPortUnreachable:
        return FailureReason::Unreachable;
    case s::TtlExpiredTransit:
    case s::TtlExpiredReassembly:
        return FailureReason::TtlExpired;
    case s::PacketTooBig:
        return FailureReason::TooBig;
    default:
        return FailureReason::Other;
    }
}

std::string_view reasonLabel(FailureReason reason)
{
    switch (reason) {
    case FailureReason::Timeout:
        return "timeout";
    case FailureReason::Unreachable:
        return "unreachable";
    case FailureReason::TtlExpired:
        return "ttl_expired";
    case FailureReason::TooBig:
        return "too_big";
    case FailureReason::Other:
        // Other leaves the switch for the shared return, so a value outside the enum also reads as
        // other.
        break;
    }
    return "other";
}

} // namespace nelvo::metrics
