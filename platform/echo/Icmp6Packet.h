#pragma once

// ICMPv6 echo packets: building requests and recognising what comes back.
// Both socket kinds deliver the ICMPv6 message alone (an IPv6 socket never
// hands over the IPv6 header); the sender comes from recvmsg() and the hop
// limit from its ancillary data. Pure functions over byte ranges, like their
// IPv4 counterparts.

#include "platform/echo/IcmpPacket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nelvo::platform::icmp6 {

inline constexpr std::size_t HeaderSize = 8;
inline constexpr std::size_t Ipv6HeaderSize = 40;
inline constexpr std::uint8_t NextHeaderIcmp6 = 58;

inline constexpr std::uint8_t TypeDestUnreachable = 1;
inline constexpr std::uint8_t TypePacketTooBig = 2;
inline constexpr std::uint8_t TypeTimeExceeded = 3;
inline constexpr std::uint8_t TypeParamProblem = 4;
inline constexpr std::uint8_t TypeEchoRequest = 128;
inline constexpr std::uint8_t TypeEchoReply = 129;

// The 16 bytes of an IPv6 address, as in an in6_addr.
using Address = std::array<std::uint8_t, 16>;

// What identifies the request we are waiting for.
struct EchoMatch {
    std::uint16_t identifier = 0; // host order
    std::uint16_t sequence = 0;   // host order
    Address destination{};
    std::span<const std::uint8_t> data;
    // Ping sockets put the socket's own identifier into the request and
    // deliver only replies that carry it.
    bool checkIdentifier = true;
};

struct ParsedPacket {
    icmp::PacketKind kind = icmp::PacketKind::Ignored;
    std::uint32_t status = 0;   // IP status code when kind == Error
    Address source{};           // who answered, or which router sent the error
    std::size_t dataOffset = 0; // echoed data within the message (Reply)
    std::size_t dataSize = 0;
    std::uint32_t mtu = 0;      // the next hop's MTU of a "packet too big" error
};

// Writes an echo request (header + data) into `out`, which must hold
// HeaderSize + data.size() bytes; returns the bytes written, or 0 when `out`
// is too small. The checksum covers the source address, which only the
// kernel knows: it stays 0 here and the kernel fills it in on both kinds.
std::size_t buildEchoRequest(std::span<std::uint8_t> out, std::uint16_t identifier, std::uint16_t sequence,
                             std::span<const std::uint8_t> data);

// One received ICMPv6 message from `source`. An echo reply counts whatever
// address it comes from (another address of a multi-homed host, a NAT) when
// its identifier, sequence and data are ours; an error counts only when it
// quotes our request to our destination. Errors arrive as data on a raw
// socket only: a ping socket hands them to the error queue.
[[nodiscard]] ParsedPacket parseMessage(std::span<const std::uint8_t> message, const Address& source,
                                        const EchoMatch& match, bool fromRawSocket);

// Whether `quoted` starts with the ICMPv6 header of our request: what a
// socket's error queue hands back with an error.
[[nodiscard]] bool quotesOurEchoHeader(std::span<const std::uint8_t> quoted, const EchoMatch& match);

// The IP status code for an ICMPv6 error type and code; 0 for anything that
// does not end an echo (informational messages, unknown types).
[[nodiscard]] std::uint32_t statusForIcmp6Error(std::uint8_t type, std::uint8_t code);

} // namespace nelvo::platform::icmp6
