#pragma once

// What an entry of a socket's error queue (IP_RECVERR, IPV6_RECVERR) means
// for the echo it answers.

#include <cstdint>

struct sock_extended_err;

namespace nelvo::platform {

struct QueuedErrorStatus {
    std::uint32_t status = 0; // IP status code; 0 when the entry does not end an echo
    std::uint32_t mtu = 0;    // the path's MTU when the packet was too big
};

// Maps an error-queue entry of either family: an ICMP or ICMPv6 error from a
// router (type and code), or a local one (the kernel's errno).
[[nodiscard]] QueuedErrorStatus statusForQueuedError(const sock_extended_err& error);

// The IP status code for a send the kernel refused, or a local error in the
// queue: no route is 11002 or 11003, too big for the link 11009, anything
// else (a network that is down among them) 11050.
[[nodiscard]] std::uint32_t statusForLocalError(int error);

} // namespace nelvo::platform
