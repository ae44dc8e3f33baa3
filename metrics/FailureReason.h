#pragma once

#include <cstdint>
#include <string_view>

namespace nelvo::metrics {

// Why a request failed, in the few kinds a dashboard tells apart.
enum class FailureReason { Timeout, Unreachable, TtlExpired, TooBig, Other };

inline constexpr FailureReason AllFailureReasons[] = {FailureReason::Timeout, FailureReason::Unreachable,
                                                      FailureReason::TtlExpired, FailureReason::TooBig,
                                                      FailureReason::Other};

// The kind of an IP status code; 0 (an engine message) and every code
// without a kind of its own are Other.
FailureReason failureReason(std::uint32_t ipStatus);

// The `reason` label's value: timeout, unreachable, ttl_expired, too_big, other.
std::string_view reasonLabel(FailureReason reason);

} // namespace nelvo::metrics
