#pragma once

// ICMP echo packets: building requests and recognising what comes back.
// Pure functions over byte ranges, free of Qt and of the socket layer, so
// that crafted and fuzzed packets can reach every branch.

#include <cstddef>
#include <cstdint>
#include <span>

namespace nelvo::platform::icmp {

inline constexpr std::size_t IcmpHeaderSize = 8;
inline constexpr std::size_t MinIpHeaderSize = 20;

inline constexpr std::uint8_t TypeEchoReply = 0;
inline constexpr std::uint8_t TypeDestUnreachable = 3;
inline constexpr std::uint8_t TypeSourceQuench = 4;
inline constexpr std::uint8_t TypeEchoRequest = 8;
inline constexpr std::uint8_t TypeTimeExceeded = 11;
inline constexpr std::uint8_t TypeParamProblem = 12;

// What identifies the request we are waiting for.
struct EchoMatch {
    std::uint16_t identifier = 0;      // host order
    std::uint16_t sequence = 0;        // host order
    std::uint32_t destination = 0;     // network order; what an error must quote
    std::span<const std::uint8_t> data;
    // Ping sockets: the kernel puts its own identifier (the socket's port)
    // into the request and delivers only replies carrying it, so the caller
    // may not know the identifier on the wire.
    bool checkIdentifier = true;
};

enum class PacketKind {
    Ignored, // not for us, damaged, or not something we report
    Reply,   // the echo reply to our request
    Error,   // an ICMP error quoting our request
};

struct ParsedPacket {
    PacketKind kind = PacketKind::Ignored;
    std::uint32_t status = 0;       // IP status code when kind == Error
    std::uint32_t source = 0;       // network order: who answered or sent the error
    std::size_t dataOffset = 0;     // echoed data within the parsed bytes (Reply)
    std::size_t dataSize = 0;
    std::uint8_t ttl = 0;           // IP header fields, when the packet had one
    std::uint8_t tos = 0;
    std::uint8_t ipFlags = 0;       // 0x02 = don't fragment
};

// Internet checksum (RFC 1071) over the bytes; 0 when a packet carrying its
// checksum is intact.
[[nodiscard]] std::uint16_t checksum(std::span<const std::uint8_t> bytes);

// Writes an echo request (header + data) into `out`, which must hold
// IcmpHeaderSize + data.size() bytes; returns the number of bytes written,
// or 0 when `out` is too small.
std::size_t buildEchoRequest(std::span<std::uint8_t> out, std::uint16_t identifier,
                             std::uint16_t sequence, std::span<const std::uint8_t> data);

// Both kinds take an echo reply from any address (another address of a
// multi-homed host, a NAT) when its identifier, sequence and data are ours,
// and report who sent it; an error may come from anywhere on the path but
// must quote our request to our destination.
//
// A raw socket delivers the IPv4 header followed by the ICMP message.
[[nodiscard]] ParsedPacket parseIpPacket(std::span<const std::uint8_t> packet, const EchoMatch& match);

// A ping socket delivers the ICMP message alone; `source` is the sender's
// address as the socket gives it (network order).
[[nodiscard]] ParsedPacket parseIcmpMessage(std::span<const std::uint8_t> message, std::uint32_t source,
                                            const EchoMatch& match);

// Whether `quoted` starts with the ICMP header of our request (the part an
// error carries after the offending IP header, or what a ping socket's error
// queue hands back).
[[nodiscard]] bool quotesOurEchoHeader(std::span<const std::uint8_t> quoted, const EchoMatch& match);

// The IP status code for an ICMP error type and code; 0 for anything that
// does not end an echo (redirects, replies, unknown types).
[[nodiscard]] std::uint32_t statusForIcmpError(std::uint8_t type, std::uint8_t code);

} // namespace nelvo::platform::icmp
