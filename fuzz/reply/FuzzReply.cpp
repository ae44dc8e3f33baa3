// Whatever arrives on an ICMP socket: the parser must not crash or read past
// the packet, and must take a packet for our reply or for an error about our
// request only when it really is one.
//
// Input: [flags][data length][identifier:2][sequence:2][destination:4][packet...]
// The expected data is the packet's last `data length` bytes, copied apart,
// so that matching replies are within the fuzzer's reach. Flag 0x10 takes
// the packet for ICMPv6, whose destination is the four bytes four times.

#include "platform/echo/Icmp6Packet.h"
#include "platform/echo/IcmpPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace icmp = nelvo::platform::icmp;
namespace icmp6 = nelvo::platform::icmp6;
using Span = std::span<const std::uint8_t>;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::uint16_t read16(Span b, std::size_t at)
{
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

bool sameEcho(Span icmpPart, const icmp::EchoMatch& match, std::uint8_t type)
{
    return icmpPart.size() >= icmp::IcmpHeaderSize && icmpPart[0] == type && icmpPart[1] == 0
        && (!match.checkIdentifier || read16(icmpPart, 4) == match.identifier)
        && read16(icmpPart, 6) == match.sequence;
}

// A reply: an intact echo reply carrying our identifier, sequence and data.
void checkReply(Span icmpPart, const icmp::ParsedPacket& parsed, std::size_t icmpOffset, const icmp::EchoMatch& match)
{
    require(sameEcho(icmpPart, match, icmp::TypeEchoReply));
    require(icmp::checksum(icmpPart) == 0);
    require(parsed.dataOffset == icmpOffset + icmp::IcmpHeaderSize);
    require(parsed.dataSize == match.data.size());
    require(icmpPart.size() - icmp::IcmpHeaderSize == match.data.size());
    require(std::ranges::equal(icmpPart.subspan(icmp::IcmpHeaderSize), match.data));
}

void checkRaw(Span packet, const icmp::ParsedPacket& parsed, const icmp::EchoMatch& match)
{
    require(packet.size() >= 20 && (packet[0] >> 4) == 4 && packet[9] == 1);
    const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    const std::size_t total = read16(packet, 2);
    require(ihl >= 20 && ihl <= total && total <= packet.size());
    const Span icmpPart = packet.subspan(ihl, total - ihl);
    if (parsed.kind == icmp::PacketKind::Reply) {
        // From any address: the one in the header is reported.
        std::uint32_t source;
        std::memcpy(&source, packet.data() + 12, 4);
        require(source == parsed.source);
        checkReply(icmpPart, parsed, ihl, match);
        return;
    }
    // An error quotes a datagram to our destination whose ICMP header is our request.
    require(icmp::statusForIcmpError(icmpPart[0], icmpPart[1]) == parsed.status && parsed.status != 0);
    const Span inner = icmpPart.subspan(icmp::IcmpHeaderSize);
    const std::size_t innerIhl = static_cast<std::size_t>(inner[0] & 0x0F) * 4;
    require(inner.size() >= innerIhl && innerIhl >= 20 && inner[9] == 1);
    std::uint32_t quotedDestination;
    std::memcpy(&quotedDestination, inner.data() + 16, 4);
    require(quotedDestination == match.destination);
    require(sameEcho(inner.subspan(innerIhl), match, icmp::TypeEchoRequest));
}

void checkReply6(Span message, const icmp6::ParsedPacket& parsed, const icmp6::EchoMatch& match)
{
    require(message.size() >= icmp6::HeaderSize && message[0] == icmp6::TypeEchoReply && message[1] == 0);
    require(!match.checkIdentifier || read16(message, 4) == match.identifier);
    require(read16(message, 6) == match.sequence);
    require(parsed.dataOffset == icmp6::HeaderSize && parsed.dataSize == match.data.size());
    require(std::ranges::equal(message.subspan(icmp6::HeaderSize), match.data));
}

// An error quotes an IPv6 datagram to our destination.
void checkError6(Span message, const icmp6::ParsedPacket& parsed, const icmp6::EchoMatch& match)
{
    require(icmp6::statusForIcmp6Error(message[0], message[1]) == parsed.status && parsed.status != 0);
    require(parsed.mtu == 0 || message[0] == icmp6::TypePacketTooBig);
    const Span quoted = message.subspan(icmp6::HeaderSize);
    require(quoted.size() >= icmp6::Ipv6HeaderSize + icmp6::HeaderSize && (quoted[0] >> 4) == 6);
    require(std::equal(match.destination.begin(), match.destination.end(), quoted.begin() + 24));
}

void fuzzIcmp6(std::uint8_t flags, Span packet, const icmp::EchoMatch& v4)
{
    icmp6::EchoMatch match;
    match.identifier = v4.identifier;
    match.sequence = v4.sequence;
    for (std::size_t i = 0; i < match.destination.size(); i += 4)
        std::memcpy(match.destination.data() + i, &v4.destination, 4);
    match.data = v4.data;
    match.checkIdentifier = v4.checkIdentifier;
    icmp6::Address source{};
    if (flags & 8)
        source = match.destination;

    if (flags % 3 == 2) {
        if (icmp6::quotesOurEchoHeader(packet, match))
            require(packet.size() >= icmp6::HeaderSize && packet[0] == icmp6::TypeEchoRequest);
        return;
    }
    const bool raw = flags % 3 == 0;
    const auto parsed = icmp6::parseMessage(packet, source, match, raw);
    if (parsed.kind == icmp::PacketKind::Ignored)
        return;
    require(parsed.source == source);
    if (parsed.kind == icmp::PacketKind::Reply) {
        checkReply6(packet, parsed, match);
        return;
    }
    require(raw);
    checkError6(packet, parsed, match);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 10)
        return 0;
    const std::uint8_t flags = data[0];
    const Span packet(data + 10, size - 10);
    const std::size_t dataLength = std::min<std::size_t>(data[1], packet.size());
    const std::vector<std::uint8_t> expected(packet.end() - static_cast<std::ptrdiff_t>(dataLength), packet.end());

    icmp::EchoMatch match;
    match.identifier = read16(Span(data, size), 2);
    match.sequence = read16(Span(data, size), 4);
    std::memcpy(&match.destination, data + 6, 4);
    match.data = expected;
    match.checkIdentifier = (flags & 2) != 0;

    if (flags & 0x10) {
        fuzzIcmp6(flags, packet, match);
        return 0;
    }
    switch (flags % 3) {
    case 0: {
        const auto parsed = icmp::parseIpPacket(packet, match);
        if (parsed.kind != icmp::PacketKind::Ignored)
            checkRaw(packet, parsed, match);
        break;
    }
    case 1: {
        // The sender is the destination unless a flag picks other bytes for it.
        std::uint32_t source = match.destination;
        if (flags & 8)
            std::memcpy(&source, data + 2, 4);
        const auto parsed = icmp::parseIcmpMessage(packet, source, match);
        require(parsed.kind != icmp::PacketKind::Error);
        require(parsed.kind == icmp::PacketKind::Ignored || parsed.source == source);
        if (parsed.kind == icmp::PacketKind::Reply)
            checkReply(packet, parsed, 0, match);
        break;
    }
    default:
        if (icmp::quotesOurEchoHeader(packet, match))
            require(sameEcho(packet, match, icmp::TypeEchoRequest));
        break;
    }
    return 0;
}
