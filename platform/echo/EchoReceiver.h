#pragma once

// The receiving half of an echo: waiting on an ICMP socket for the answer to
// one request, and the socket state that this needs.

#include "platform/EchoService.h"
#include "platform/echo/IcmpPacket.h"
#include "platform/echo/IcmpSocket.h"

#include <time.h>

#include <cstdint>
#include <span>

namespace nelvo::platform {

// One open ICMP socket of the echo service.
struct EchoSocket {
    int fd = -1;
    IcmpSocketKind kind = IcmpSocketKind::Ping;
    std::uint16_t identifier = 0; // host order; for a ping socket, the kernel's
    std::uint16_t sequence = 0;   // of the last request
    int ttl = -1;                 // last values set on the socket, to spare syscalls
    int pmtuMode = -1;
};

// Everything a finished echo writes into the reply record.
struct EchoOutcome {
    std::uint32_t status = IpStatus::RequestTimedOut; // until something answers
    std::uint32_t address = 0;    // network order
    std::int64_t receivedNs = 0;  // CLOCK_REALTIME, 0 = nothing received
    std::span<const std::uint8_t> data; // echoed data, inside the receive buffer
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    std::uint8_t flags = 0;
};

[[nodiscard]] std::int64_t nowNs(clockid_t clock);

// Waits until `deadline` (CLOCK_MONOTONIC, ns) for the reply to the request
// described by `match`, or for an ICMP error quoting it, and skips everything
// else. Packets are received into `buffer`, which `out.data` then points into.
void awaitAnswer(const EchoSocket& socket, const icmp::EchoMatch& match, std::span<std::uint8_t> buffer,
                 std::int64_t deadline, EchoOutcome& out);

// Empties the socket's error queue and pending error (see the caller).
void discardStaleErrors(int fd, std::span<std::uint8_t> buffer);

} // namespace nelvo::platform
