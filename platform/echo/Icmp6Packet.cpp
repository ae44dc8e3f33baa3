#include "platform/echo/Icmp6Packet.h"

#include "platform/EchoService.h"

#include <algorithm>

namespace nelvo::platform::icmp6 {
namespace {

std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at)
{
    return (std::uint32_t{read16(b, at)} << 16) | read16(b, at + 2);
}

void write16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

bool identifiesUs(std::span<const std::uint8_t> header, const EchoMatch& match)
{
    if (match.checkIdentifier && read16(header, 4) != match.identifier)
        return false;
    return read16(header, 6) == match.sequence;
}

ParsedPacket parseReply(std::span<const std::uint8_t> message, const EchoMatch& match)
{
    ParsedPacket result;
    if (message[1] != 0 || !identifiesUs(message, match))
        return result;
    // The kernel has checked the checksum on both socket kinds; a reply
    // that echoes other data is still not ours.
    if (!std::ranges::equal(message.subspan(HeaderSize), match.data))
        return result;
    result.kind = icmp::PacketKind::Reply;
    result.dataOffset = HeaderSize;
    result.dataSize = message.size() - HeaderSize;
    return result;
}

// Extension headers that may stand between the quoted IPv6 header and our
// ICMPv6 header: hop-by-hop and destination options, routing, and the
// fragment header of a request the kernel had to split.
constexpr std::uint8_t HopByHop = 0;
constexpr std::uint8_t Routing = 43;
constexpr std::uint8_t Fragment = 44;
constexpr std::uint8_t DestinationOptions = 60;

// The part of `packet` (a quoted IPv6 datagram, possibly cut short) that
// follows its headers when it carries ICMPv6; empty otherwise.
std::span<const std::uint8_t> quotedIcmp6(std::span<const std::uint8_t> packet, const EchoMatch& match)
{
    if (packet.size() < Ipv6HeaderSize || (packet[0] >> 4) != 6)
        return {};
    if (!std::equal(match.destination.begin(), match.destination.end(), packet.begin() + 24))
        return {};
    std::uint8_t next = packet[6];
    std::size_t at = Ipv6HeaderSize;
    // A bounded walk: each step moves forward by at least 8 bytes.
    while (next != NextHeaderIcmp6) {
        if (packet.size() < at + 8)
            return {};
        std::size_t length = 0;
        if (next == HopByHop || next == Routing || next == DestinationOptions)
            length = (static_cast<std::size_t>(packet[at + 1]) + 1) * 8;
        else if (next == Fragment && (read16(packet, at + 2) & 0xFFF8) == 0)
            length = 8; // only the first fragment holds our ICMPv6 header
        else
            return {};
        next = packet[at];
        at += length;
    }
    return at <= packet.size() ? packet.subspan(at) : std::span<const std::uint8_t>{};
}

// An error from a raw socket: the ICMPv6 error header, then as much of the
// datagram that caused it as fits.
ParsedPacket parseQuotingError(std::span<const std::uint8_t> message, const EchoMatch& match)
{
    ParsedPacket result;
    const std::uint32_t status = statusForIcmp6Error(message[0], message[1]);
    if (status == 0 || !quotesOurEchoHeader(quotedIcmp6(message.subspan(HeaderSize), match), match))
        return result;
    result.kind = icmp::PacketKind::Error;
    result.status = status;
    if (message[0] == TypePacketTooBig)
        result.mtu = read32(message, 4);
    return result;
}

} // namespace

std::size_t buildEchoRequest(std::span<std::uint8_t> out, std::uint16_t identifier, std::uint16_t sequence,
                             std::span<const std::uint8_t> data)
{
    const std::size_t size = HeaderSize + data.size();
    if (out.size() < size)
        return 0;
    const auto packet = out.first(size);
    packet[0] = TypeEchoRequest;
    packet[1] = 0;
    write16(packet, 2, 0);
    write16(packet, 4, identifier);
    write16(packet, 6, sequence);
    std::ranges::copy(data, packet.begin() + HeaderSize);
    return size;
}

ParsedPacket parseMessage(std::span<const std::uint8_t> message, const Address& source, const EchoMatch& match,
                          bool fromRawSocket)
{
    if (message.size() < HeaderSize)
        return {};
    ParsedPacket result;
    if (message[0] == TypeEchoReply)
        result = parseReply(message, match);
    else if (fromRawSocket)
        result = parseQuotingError(message, match);
    if (result.kind != icmp::PacketKind::Ignored)
        result.source = source;
    return result;
}

bool quotesOurEchoHeader(std::span<const std::uint8_t> quoted, const EchoMatch& match)
{
    return quoted.size() >= HeaderSize && quoted[0] == TypeEchoRequest && quoted[1] == 0
        && identifiesUs(quoted, match);
}

std::uint32_t statusForIcmp6Error(std::uint8_t type, std::uint8_t code)
{
    switch (type) {
    case TypeDestUnreachable:
        switch (code) {
        case 0: // no route to destination
        case 2: // beyond the scope of the source address
        case 6: // reject route
            return IpStatus::DestNetUnreachable;
        case 4:
            return IpStatus::DestPortUnreachable;
        case 7: // error in the source routing header
            return IpStatus::BadRoute;
        default: // administratively prohibited, address unreachable, policy...
            return IpStatus::DestHostUnreachable;
        }
    case TypePacketTooBig:
        return IpStatus::PacketTooBig;
    case TypeTimeExceeded:
        return code == 1 ? IpStatus::TtlExpiredReassembly : IpStatus::TtlExpiredTransit;
    case TypeParamProblem:
        return IpStatus::ParamProblem;
    default:
        return 0;
    }
}

} // namespace nelvo::platform::icmp6
