#pragma once

// The receiving half of an echo: reading what waits on an ICMP socket and
// recognising, among it, the answers to the requests still waiting. Never
// blocks: the event loop says when the socket has something.

#include "platform/EchoService.h"
#include "platform/echo/Icmp6Packet.h"
#include "platform/echo/IcmpPacket.h"
#include "platform/echo/IcmpSocket.h"

#include <time.h>

#include <cstdint>
#include <functional>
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

// What one packet told about one request: a reply or an error quoting it.
struct EchoAnswer {
    std::uint32_t status = IpStatus::Success;
    IpAddress from;
    std::int64_t receivedNs = 0;        // the kernel's stamp, CLOCK_REALTIME
    std::span<const std::uint8_t> data; // echoed data, inside the receive buffer
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    std::uint8_t flags = 0;
};

[[nodiscard]] std::int64_t nowNs(clockid_t clock);

// Called for each packet that answers one of the requests: `index` is the
// position of its match in the list given. The answer's data lives until
// the call returns. Returns whether any request is still waiting for its answer.
using AnswerSink = std::function<bool(std::size_t index, const EchoAnswer& answer)>;

// Reads what waits on the socket (a ping socket's error queue first, then
// its data) into `buffer` and hands each answer to one of `pending` to
// `sink`; everything else (late replies, other programs' traffic, damaged
// packets) is skipped. Returns once both queues are empty, or once the sink
// says no request waits any more, as ping does: what is left wakes the
// event loop again and is read then, and a lone reply costs no extra read
// that would only find the queue empty.
void readWaiting(const EchoSocket& socket, std::span<const icmp::EchoMatch> pending,
                 std::span<std::uint8_t> buffer, const AnswerSink& sink);
// The same for an ICMPv6 socket of either kind; both have an error queue.
void readWaiting(const EchoSocket& socket, std::span<const icmp6::EchoMatch> pending,
                 std::span<std::uint8_t> buffer, const AnswerSink& sink);

// Empties the socket's error queue and pending error: an ICMP error that came
// after its request gave up stays pending, and the kernel hands it to the next
// send as that send's failure.
void discardStaleErrors(int fd, std::span<std::uint8_t> buffer);

} // namespace nelvo::platform
