/*
 * Builds ICMP echo requests and recognises replies and errors that belong to one request. Input is
 * either a whole IPv4 datagram from a raw socket or a bare ICMP message from a ping socket.
 * parseIpPacket checks the IP header and passes the ICMP part to parseIcmp. parseIcmp sends echo
 * replies to parseReply and, for raw sockets only, other types to parseQuotingError, which reads
 * the quoted IP header and applies quotesOurEchoHeader. A ParsedPacket starts as Ignored, so any
 * failed check leaves it empty; the functions keep no state.
 */
#include "platform/echo/IcmpPacket.h"

#include "platform/EchoService.h"

#include <algorithm>
#include <cstring>

namespace nelvo::platform::icmp {
namespace {

std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at)
{
    // Big-endian read; the caller must make sure that at + 1 is inside the span.
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void write16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

// Addresses stay in network order: the bytes are copied as they stand.
std::uint32_t readAddress(std::span<const std::uint8_t> b, std::size_t at)
{
    std::uint32_t v = 0;
    // The bytes keep network order, so whatever they are compared with must be in network order
    // too.
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

struct IpHeader {
    std::size_t headerLength = 0;
    std::size_t totalLength = 0; // bytes of this datagram actually present
    std::uint8_t protocol = 0;
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    std::uint8_t flags = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
};

// Checks version and header length against what was received. The length
// field may claim less than arrived (link padding) but never more; a quoted
// header may be cut short, so `allowCut` accepts a datagram shorter than its
// length field.
bool readIpHeader(std::span<const std::uint8_t> b, bool allowCut, IpHeader& out)
{
    if (b.size() < MinIpHeaderSize || (b[0] >> 4) != 4)
        return false;
    // IHL counts 32-bit words: a low nibble of 5 gives 20 bytes and 15 gives 60.
    const std::size_t ihl = static_cast<std::size_t>(b[0] & 0x0F) * 4;
    if (ihl < MinIpHeaderSize || ihl > b.size())
        return false;
    const std::size_t total = read16(b, 2);
    if (total < ihl)
        return false;
    // A received datagram, where allowCut is false, is rejected when its length field claims more
    // bytes than arrived.
    if (total > b.size() && !allowCut)
        return false;
    out.headerLength = ihl;
    // The clamp keeps a cut quote inside the bytes present: a length field of 1500 with 48 bytes
    // received gives 48.
    out.totalLength = std::min(total, b.size());
    out.tos = b[1];
    // Takes the top three bits of byte 6, the IP flags, so don't-fragment alone reads as 2.
    out.flags = static_cast<std::uint8_t>(b[6] >> 5);
    out.ttl = b[8];
    out.protocol = b[9];
    out.source = readAddress(b, 12);
    out.destination = readAddress(b, 16);
    return true;
}

bool identifiesUs(std::span<const std::uint8_t> icmp, const EchoMatch& match)
{
    if (match.checkIdentifier && read16(icmp, 4) != match.identifier)
        return false;
    return read16(icmp, 6) == match.sequence;
}

bool echoedDataMatches(std::span<const std::uint8_t> echoed, const EchoMatch& match)
{
    return std::ranges::equal(echoed, match.data);
}

ParsedPacket parseReply(std::span<const std::uint8_t> icmp, const EchoMatch& match)
{
    ParsedPacket result;
    if (icmp[1] != 0 || !identifiesUs(icmp, match))
        return result;
    // Summing the whole message, stored checksum included, gives 0 when it is intact; this is the
    // same sum buildEchoRequest writes.
    if (checksum(icmp) != 0 || !echoedDataMatches(icmp.subspan(IcmpHeaderSize), match))
        return result;
    result.kind = PacketKind::Reply;
    result.dataOffset = IcmpHeaderSize;
    // The data matched match.data exactly, so this always equals match.data.size().
    result.dataSize = icmp.size() - IcmpHeaderSize;
    return result;
}

// An error from a raw socket: the ICMP error header, then the IP header and
// at least the first 8 bytes of the datagram that caused it.
ParsedPacket parseQuotingError(std::span<const std::uint8_t> icmp, const EchoMatch& match)
{
    ParsedPacket result;
    // Non-error types get status 0 and are dropped before the quoted header is read.
    const std::uint32_t status = statusForIcmpError(icmp[0], icmp[1]);
    if (status == 0)
        return result;
    IpHeader quoted;
    const auto inner = icmp.subspan(IcmpHeaderSize);
    // Protocol 1 is ICMP. The destination must be ours, so an error about traffic to another host
    // is not taken as ours even when its identifier and sequence happen to match.
    if (!readIpHeader(inner, true, quoted) || quoted.protocol != 1 || quoted.destination != match.destination)
        return result;
    // readIpHeader guarantees headerLength <= totalLength, so this span is valid. It holds the
    // quoted ICMP header, which may be cut to 8 bytes.
    const auto quotedIcmp = inner.subspan(quoted.headerLength, quoted.totalLength - quoted.headerLength);
    if (!quotesOurEchoHeader(quotedIcmp, match))
        return result;
    result.kind = PacketKind::Error;
    result.status = status;
    return result;
}

// The echo reply and error types are told apart by type; anything else on
// the socket (requests, timestamps, redirects) is ignored.
ParsedPacket parseIcmp(std::span<const std::uint8_t> icmp, const EchoMatch& match, bool fromRawSocket)
{
    if (icmp.size() < IcmpHeaderSize)
        return {};
    // Replies are accepted on both socket kinds.
    if (icmp[0] == TypeEchoReply)
        return parseReply(icmp, match);
    // A ping socket reports errors through its error queue, never as data.
    if (!fromRawSocket)
        return {};
    return parseQuotingError(icmp, match);
}

} // namespace

std::uint16_t checksum(std::span<const std::uint8_t> bytes)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
    // Adds 16-bit big-endian words; an odd last byte counts as the high byte of a word padded with
    // zero.
    for (; i + 1 < bytes.size(); i += 2)
        sum += read16(bytes, i);
    if (i < bytes.size())
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    // Folds the carries back in: 0x1FFFE becomes 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::size_t buildEchoRequest(std::span<std::uint8_t> out, std::uint16_t identifier,
                             std::uint16_t sequence, std::span<const std::uint8_t> data)
{
    const std::size_t size = IcmpHeaderSize + data.size();
    if (out.size() < size)
        return 0;
    const auto packet = out.first(size);
    packet[0] = TypeEchoRequest;
    packet[1] = 0;
    // The checksum field must be zero while the sum is taken; it is written at the end.
    write16(packet, 2, 0);
    write16(packet, 4, identifier);
    write16(packet, 6, sequence);
    std::ranges::copy(data, packet.begin() + IcmpHeaderSize);
    write16(packet, 2, checksum(packet));
    return size;
}

ParsedPacket parseIpPacket(std::span<const std::uint8_t> packet, const EchoMatch& match)
{
    IpHeader ip;
    if (!readIpHeader(packet, false, ip) || ip.protocol != 1)
        return {};
    // true here because only a raw socket delivers the IP header.
    ParsedPacket result = parseIcmp(packet.subspan(ip.headerLength, ip.totalLength - ip.headerLength), match, true);
    // The offset is moved from the ICMP message into the whole datagram: with a 20-byte IP header,
    // the data starts at 28. The fields below are set even when the result is Ignored.
    result.dataOffset += ip.headerLength;
    result.source = ip.source;
    result.ttl = ip.ttl;
    result.tos = ip.tos;
    result.ipFlags = ip.flags;
    return result;
}

ParsedPacket parseIcmpMessage(std::span<const std::uint8_t> message, std::uint32_t source, const EchoMatch& match)
{
    // The message has no IP header, so ttl, tos and ipFlags keep their defaults here.
    ParsedPacket result = parseIcmp(message, match, false);
    result.source = source;
    return result;
}

bool quotesOurEchoHeader(std::span<const std::uint8_t> quoted, const EchoMatch& match)
{
    return quoted.size() >= IcmpHeaderSize && quoted[0] == TypeEchoRequest && quoted[1] == 0
        && identifiesUs(quoted, match);
}

std::uint32_t statusForIcmpError(std::uint8_t type, std::uint8_t code)
{
    switch (type) {
    case TypeDestUnreachable:
        switch (code) {
        // Destination unreachable codes 0, 6, 9 and 11 concern the network rather than the host.
        case 0: case 6: case 9: case 11:
            return IpStatus::DestNetUnreachable;
        case 2:
            return IpStatus::DestProtUnreachable;
        case 3:
            return IpStatus::DestPortUnreachable;
        case 4:
            // Code 4 is "fragmentation needed" with don't-fragment set.
            return IpStatus::PacketTooBig;
        case 5:
            return IpStatus::BadRoute;
        default: // host unknown, isolated, prohibited, precedence...
            return IpStatus::DestHostUnreachable;
        }
    case TypeTimeExceeded:
        // Code 1 is fragment reassembly time exceeded; every other code counts as the TTL running
        // out in transit.
        return code == 1 ? IpStatus::TtlExpiredReassembly : IpStatus::TtlExpiredTransit;
    case TypeParamProblem:
        return IpStatus::ParamProblem;
    case TypeSourceQuench:
        return IpStatus::SourceQuench;
    default:
        return 0;
    }
}

} // namespace nelvo::platform::icmp
