/*
 * Tests IPv4 echo handling. parseIpPacket reads raw-socket input that starts with the IP header,
 * parseIcmpMessage reads ping-socket input that is the ICMP message alone, and the file also
 * covers the quoted-header check, error-to-IpStatus mapping, request building and the Internet
 * checksum. The helpers build checksummed ICMP messages, wrap them in IPv4 headers with optional
 * option words, and make router errors that quote our request inside a datagram from Router. The
 * raw cases run as a parameterised suite. Each case builds its packet from a lambda when the test
 * runs.
 */
#include "platform/echo/IcmpPacket.h"

#include "platform/EchoService.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nelvo::platform::icmp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// inet_addr yields network byte order, and ipDatagram copies it with memcpy, so the addresses
// appear in packets in wire order.
const std::uint32_t Target = inet_addr("192.0.2.9");
const std::uint32_t Router = inet_addr("192.0.2.1");
const std::uint32_t Us = inet_addr("192.0.2.2");
constexpr std::uint16_t OurId = 0x1234;
constexpr std::uint16_t OurSeq = 7;
const Bytes OurData = {'P', 'i', 'n', 'g', 'i', 'n', 'g', ' ', 'f', 'r', 'o', 'm'};

// Big-endian: 0x1234 puts 0x12 at b[at] and 0x34 at b[at + 1].
void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// The checksum is computed last, over the whole message while bytes 2-3 are still zero, so the
// finished message verifies.
Bytes icmpMessage(std::uint8_t type, std::uint16_t id = OurId, std::uint16_t seq = OurSeq, const Bytes& data = OurData)
{
    Bytes m(IcmpHeaderSize + data.size(), 0);
    m[0] = type;
    put16(m, 4, id);
    put16(m, 6, seq);
    std::copy(data.begin(), data.end(), m.begin() + IcmpHeaderSize);
    put16(m, 2, checksum(m));
    return m;
}

// The header is 20 bytes plus 4 per option word, with the options left zero. optionWords 2 gives
// 28 bytes and a first byte of 0x47. The header checksum stays zero, and OurReply is still
// expected to be recognised.
Bytes ipDatagram(std::uint32_t source, std::uint32_t destination, const Bytes& payload,
                 std::uint8_t protocol = 1, std::size_t optionWords = 0)
{
    const std::size_t header = MinIpHeaderSize + optionWords * 4;
    Bytes d(header + payload.size(), 0);
    d[0] = static_cast<std::uint8_t>(0x40 | (header / 4));
    d[1] = 0x10;                           // TOS
    // The total length covers header and payload; OurReply is 20 + 8 + 12 = 40.
    put16(d, 2, static_cast<std::uint16_t>(header + payload.size()));
    // Byte 6 holds the flags in its top three bits, so 0x40 >> 5 = 0x02 is the don't-fragment flag
    // that ipFlags later reports.
    d[6] = 0x40;                           // don't fragment
    d[8] = 57;                             // TTL
    d[9] = protocol;
    std::memcpy(&d[12], &source, 4);
    std::memcpy(&d[16], &destination, 4);
    std::copy(payload.begin(), payload.end(), d.begin() + static_cast<std::ptrdiff_t>(header));
    return d;
}

Bytes ourRequest()
{
    return ipDatagram(Us, Target, icmpMessage(TypeEchoRequest));
}

// An ICMP error from the router quoting `quoted` (an IP datagram) cut to its
// header plus `keep` bytes.
Bytes routerError(std::uint8_t type, std::uint8_t code, const Bytes& quoted, std::size_t keep = 8)
{
    const std::size_t ihl = static_cast<std::size_t>(quoted[0] & 0x0F) * 4;
    // min() lets a keep of 100 copy all 40 bytes of ourRequest.
    const std::size_t kept = std::min(quoted.size(), ihl + keep);
    Bytes m(IcmpHeaderSize + kept, 0);
    m[0] = type;
    m[1] = code;
    std::copy_n(quoted.begin(), kept, m.begin() + IcmpHeaderSize);
    put16(m, 2, checksum(m));
    return ipDatagram(Router, Us, m);
}

// Takes b by value and returns a copy with one byte changed. On byte 0 that sets version and
// header length: 0x65 is version 6, 0x44 is 16 bytes and 0x4F is 60 bytes.
Bytes withByte(Bytes b, std::size_t at, std::uint8_t value)
{
    b[at] = value;
    return b;
}

EchoMatch ourMatch()
{
    return EchoMatch{.identifier = OurId, .sequence = OurSeq, .destination = Target, .data = OurData};
}

// name becomes the gtest parameter name, so it may hold only letters, digits and underscores.
struct RawCase {
    std::string name;
    std::function<Bytes()> packet;
    PacketKind kind;
    std::uint32_t status = 0;
};

class RawPacket : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawPacket, IsRecognisedOnlyWhenItAnswersOurRequest)
{
    const Bytes packet = GetParam().packet();
    const ParsedPacket parsed = parseIpPacket(packet, ourMatch());
    EXPECT_EQ(parsed.kind, GetParam().kind);
    EXPECT_EQ(parsed.status, GetParam().status);
}

// Bytes 20-27 are the ICMP header and 28-39 the data.
const Bytes OurReply = ipDatagram(Target, Us, icmpMessage(TypeEchoReply));

// BadChecksum flips byte 22, the ICMP checksum. NonZeroCode recomputes the checksum so that only
// the code is wrong. LinkPadding passes because the total length, not the buffer size, bounds the
// datagram. DatagramCut falls 3 bytes short of that length. IcmpHeaderCut sets the length to 24 so
// that only the 8-byte ICMP header is short. 0x43 quotes a 12-byte header, and a keep of 6 drops
// the sequence at ICMP bytes 6-7.
const RawCase RawCases[] = {
    {"OurReply", [] { return OurReply; }, PacketKind::Reply},
    {"ReplyWithIpOptions", [] { return ipDatagram(Target, Us, icmpMessage(TypeEchoReply), 1, 2); }, PacketKind::Reply},
    {"ReplyWithLinkPadding", [] { Bytes b = OurReply; b.resize(b.size() + 6, 0); return b; }, PacketKind::Reply},
    {"ForeignIdentifier", [] { return ipDatagram(Target, Us, icmpMessage(TypeEchoReply, OurId + 1)); }, PacketKind::Ignored},
    {"WrongSequence", [] { return ipDatagram(Target, Us, icmpMessage(TypeEchoReply, OurId, OurSeq - 1)); }, PacketKind::Ignored},
    {"WrongData", [] { Bytes d = OurData; d[3] ^= 1; return ipDatagram(Target, Us, icmpMessage(TypeEchoReply, OurId, OurSeq, d)); }, PacketKind::Ignored},
    {"DataCutShort", [] { Bytes d(OurData.begin(), OurData.end() - 1); return ipDatagram(Target, Us, icmpMessage(TypeEchoReply, OurId, OurSeq, d)); }, PacketKind::Ignored},
    {"DataTooLong", [] { Bytes d = OurData; d.push_back(' '); return ipDatagram(Target, Us, icmpMessage(TypeEchoReply, OurId, OurSeq, d)); }, PacketKind::Ignored},
    {"BadChecksum", [] { Bytes b = OurReply; b[22] ^= 0x55; return b; }, PacketKind::Ignored},
    {"NonZeroCode", [] { Bytes m = icmpMessage(TypeEchoReply); m[1] = 1; m[2] = m[3] = 0; put16(m, 2, checksum(m)); return ipDatagram(Target, Us, m); }, PacketKind::Ignored},
    // Another address of a multi-homed host, or a NAT, answering our request.
    {"ReplyFromAnotherAddress", [] { return ipDatagram(Router, Us, icmpMessage(TypeEchoReply)); }, PacketKind::Reply},
    {"ReplyFromAnotherAddressWithOtherData", [] { Bytes d = OurData; d[0] ^= 1; return ipDatagram(Router, Us, icmpMessage(TypeEchoReply, OurId, OurSeq, d)); }, PacketKind::Ignored},
    {"EchoRequestNotReply", [] { return ipDatagram(Target, Us, icmpMessage(TypeEchoRequest)); }, PacketKind::Ignored},
    {"NotIcmpProtocol", [] { return ipDatagram(Target, Us, icmpMessage(TypeEchoReply), 17); }, PacketKind::Ignored},
    {"Empty", [] { return Bytes{}; }, PacketKind::Ignored},
    {"IpHeaderCut", [] { return Bytes(OurReply.begin(), OurReply.begin() + 19); }, PacketKind::Ignored},
    {"IcmpHeaderCut", [] { Bytes b(OurReply.begin(), OurReply.begin() + 24); put16(b, 2, 24); return b; }, PacketKind::Ignored},
    {"DatagramCut", [] { return Bytes(OurReply.begin(), OurReply.end() - 3); }, PacketKind::Ignored},
    {"VersionSix", [] { return withByte(OurReply, 0, 0x65); }, PacketKind::Ignored},
    {"HeaderLengthBelowMinimum", [] { return withByte(OurReply, 0, 0x44); }, PacketKind::Ignored},
    {"HeaderLengthPastPacket", [] { return withByte(Bytes(OurReply.begin(), OurReply.begin() + 40), 0, 0x4F); }, PacketKind::Ignored},
    {"TotalLengthBelowHeader", [] { Bytes b = OurReply; put16(b, 2, 12); return b; }, PacketKind::Ignored},
    {"HostUnreachableQuotingUs", [] { return routerError(TypeDestUnreachable, 1, ourRequest()); }, PacketKind::Error, IpStatus::DestHostUnreachable},
    {"NetUnreachableQuotingUs", [] { return routerError(TypeDestUnreachable, 0, ourRequest()); }, PacketKind::Error, IpStatus::DestNetUnreachable},
    {"TtlExpiredQuotingUs", [] { return routerError(TypeTimeExceeded, 0, ourRequest()); }, PacketKind::Error, IpStatus::TtlExpiredTransit},
    {"ErrorQuotingWholeRequest", [] { return routerError(TypeParamProblem, 0, ourRequest(), 100); }, PacketKind::Error, IpStatus::ParamProblem},
    {"ErrorQuotingRequestWithOptions", [] { return routerError(TypeSourceQuench, 0, ipDatagram(Us, Target, icmpMessage(TypeEchoRequest), 1, 3)); }, PacketKind::Error, IpStatus::SourceQuench},
    {"ErrorQuotingOtherDestination", [] { return routerError(TypeDestUnreachable, 1, ipDatagram(Us, Router, icmpMessage(TypeEchoRequest))); }, PacketKind::Ignored},
    {"ErrorQuotingOtherIdentifier", [] { return routerError(TypeDestUnreachable, 1, ipDatagram(Us, Target, icmpMessage(TypeEchoRequest, 99))); }, PacketKind::Ignored},
    {"ErrorQuotingOtherSequence", [] { return routerError(TypeTimeExceeded, 0, ipDatagram(Us, Target, icmpMessage(TypeEchoRequest, OurId, 8))); }, PacketKind::Ignored},
    {"ErrorQuotingUdp", [] { return routerError(TypeDestUnreachable, 3, ipDatagram(Us, Target, icmpMessage(TypeEchoRequest), 17)); }, PacketKind::Ignored},
    {"ErrorQuoteCutBeforeSequence", [] { return routerError(TypeDestUnreachable, 1, ourRequest(), 6); }, PacketKind::Ignored},
    {"ErrorQuotingBadHeaderLength", [] { return routerError(TypeDestUnreachable, 1, withByte(ourRequest(), 0, 0x43)); }, PacketKind::Ignored},
    {"ErrorQuoteHeaderLengthPastPacket", [] { return routerError(TypeDestUnreachable, 1, withByte(ourRequest(), 0, 0x4F)); }, PacketKind::Ignored},
    {"RedirectQuotingUs", [] { return routerError(5, 1, ourRequest()); }, PacketKind::Ignored},
};

// The empty prefix leaves the case name as the whole parameter suffix.
INSTANTIATE_TEST_SUITE_P(, RawPacket, ::testing::ValuesIn(RawCases),
                         [](const auto& info) { return info.param.name; });

TEST(RawPacketFields, ReplyGivesWhereItsDataLiesAndItsHeaderFields)
{
    // One option word makes a 24-byte header, so the data starts at 24 + 8 = 32.
    const Bytes packet = ipDatagram(Target, Us, icmpMessage(TypeEchoReply), 1, 1);
    const ParsedPacket parsed = parseIpPacket(packet, ourMatch());
    ASSERT_EQ(parsed.kind, PacketKind::Reply);
    EXPECT_EQ(parsed.dataOffset, 24u + IcmpHeaderSize);
    EXPECT_EQ(parsed.dataSize, OurData.size());
    EXPECT_EQ(Bytes(packet.begin() + static_cast<std::ptrdiff_t>(parsed.dataOffset), packet.end()), OurData);
    EXPECT_EQ(parsed.source, Target);
    EXPECT_EQ(parsed.ttl, 57);
    EXPECT_EQ(parsed.tos, 0x10);
    EXPECT_EQ(parsed.ipFlags & 0x02, 0x02);
}

// Sequence and data match, so a reply from an address other than Target is kept and reported with
// its real source.
TEST(RawPacketFields, ReplyNamesTheAddressThatAnswered)
{
    const ParsedPacket parsed = parseIpPacket(ipDatagram(Router, Us, icmpMessage(TypeEchoReply)), ourMatch());
    ASSERT_EQ(parsed.kind, PacketKind::Reply);
    EXPECT_EQ(parsed.source, Router);
}

TEST(RawPacketFields, ErrorNamesTheRouterThatSentIt)
{
    const ParsedPacket parsed = parseIpPacket(routerError(TypeTimeExceeded, 0, ourRequest()), ourMatch());
    ASSERT_EQ(parsed.kind, PacketKind::Error);
    EXPECT_EQ(parsed.source, Router);
}

// With empty match data, only a reply with no data at all matches, and it reports dataSize 0.
TEST(RawPacketFields, EmptyRequestIsAnsweredByAnEmptyReply)
{
    EchoMatch match = ourMatch();
    match.data = {};
    const ParsedPacket parsed = parseIpPacket(ipDatagram(Target, Us, icmpMessage(TypeEchoReply, OurId, OurSeq, {})), match);
    EXPECT_EQ(parsed.kind, PacketKind::Reply);
    EXPECT_EQ(parsed.dataSize, 0u);
}

// A ping socket hands over the ICMP message alone and reports errors through
// its error queue; the kernel has already matched the identifier.
TEST(PingSocketMessage, MatchesSequenceAndDataButNotTheKernelsIdentifier)
{
    // With checkIdentifier false, identifier 4242 still matches. dataOffset is IcmpHeaderSize
    // because there is no IP header, and an error arriving as data is Ignored.
    EchoMatch match = ourMatch();
    match.checkIdentifier = false;
    struct Row {
        const char* name;
        Bytes message;
        PacketKind kind;
        std::uint32_t source = Target;
    };
    const Row rows[] = {
        {"our reply", icmpMessage(TypeEchoReply), PacketKind::Reply},
        {"identifier rewritten by the kernel", icmpMessage(TypeEchoReply, 4242), PacketKind::Reply},
        {"wrong sequence", icmpMessage(TypeEchoReply, OurId, 1), PacketKind::Ignored},
        {"wrong data", icmpMessage(TypeEchoReply, OurId, OurSeq, Bytes(OurData.size(), 'x')), PacketKind::Ignored},
        {"cut header", Bytes(5, 0), PacketKind::Ignored},
        {"error as data", icmpMessage(TypeDestUnreachable), PacketKind::Ignored},
        // The same rule as for a raw socket.
        {"reply from another address", icmpMessage(TypeEchoReply), PacketKind::Reply, Router},
    };
    for (const auto& row : rows) {
        const ParsedPacket parsed = parseIcmpMessage(row.message, row.source, match);
        EXPECT_EQ(parsed.kind, row.kind) << row.name;
        if (parsed.kind == PacketKind::Reply) {
            EXPECT_EQ(parsed.dataOffset, IcmpHeaderSize) << row.name;
            EXPECT_EQ(parsed.source, row.source) << row.name;
        }
    }
}

// Eight bytes suffice because identifier and sequence end at byte 7; a reply type or another
// sequence fails.
TEST(QuotedEchoHeader, MustBeOurRequest)
{
    const Bytes request = icmpMessage(TypeEchoRequest);
    EXPECT_TRUE(quotesOurEchoHeader(request, ourMatch()));
    EXPECT_TRUE(quotesOurEchoHeader(Bytes(request.begin(), request.begin() + 8), ourMatch()));
    EXPECT_FALSE(quotesOurEchoHeader(Bytes(request.begin(), request.begin() + 7), ourMatch()));
    EXPECT_FALSE(quotesOurEchoHeader(icmpMessage(TypeEchoReply), ourMatch()));
    EXPECT_FALSE(quotesOurEchoHeader(icmpMessage(TypeEchoRequest, OurId, OurSeq + 1), ourMatch()));
}

// Only error types map. Echo reply 0, echo request 8, timestamp 13 and redirect 5 give 0.
TEST(IcmpErrorStatus, MapsEachErrorToItsIpStatus)
{
    struct Row {
        std::uint8_t type, code;
        std::uint32_t status;
    };
    const Row rows[] = {
        {3, 0, IpStatus::DestNetUnreachable},  {3, 1, IpStatus::DestHostUnreachable},
        {3, 2, IpStatus::DestProtUnreachable}, {3, 3, IpStatus::DestPortUnreachable},
        {3, 4, IpStatus::PacketTooBig},        {3, 5, IpStatus::BadRoute},
        {3, 6, IpStatus::DestNetUnreachable},  {3, 7, IpStatus::DestHostUnreachable},
        {3, 13, IpStatus::DestHostUnreachable}, {11, 0, IpStatus::TtlExpiredTransit},
        {11, 1, IpStatus::TtlExpiredReassembly}, {12, 0, IpStatus::ParamProblem},
        {4, 0, IpStatus::SourceQuench},        {5, 0, 0}, {0, 0, 0}, {8, 0, 0}, {13, 0, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(statusForIcmpError(row.type, row.code), row.status) << int(row.type) << "/" << int(row.code);
}

TEST(EchoRequest, CarriesExactlyTheDataUnderAValidChecksum)
{
    // Checksumming a finished message, its own checksum included, gives 0. out is cut to n first
    // so that the 0xEE guard bytes stay out of the sum.
    for (const Bytes& data : {Bytes{}, OurData, Bytes(1, 'x'), Bytes(1500, 0xFF)}) {
        Bytes out(IcmpHeaderSize + data.size() + 4, 0xEE);
        const std::size_t n = buildEchoRequest(out, 0xBEEF, 0x0102, data);
        ASSERT_EQ(n, IcmpHeaderSize + data.size());
        out.resize(n);
        EXPECT_EQ(checksum(out), 0) << data.size();
        EXPECT_EQ(out[0], TypeEchoRequest);
        EXPECT_EQ(out[4], 0xBE);
        EXPECT_EQ(out[7], 0x02);
        EXPECT_EQ(Bytes(out.begin() + IcmpHeaderSize, out.end()), data);
    }
    Bytes tooSmall(IcmpHeaderSize + OurData.size() - 1);
    EXPECT_EQ(buildEchoRequest(tooSmall, 1, 1, OurData), 0u);
}

TEST(Checksum, MatchesTheWorkedExampleOfRfc1071)
{
    // Big-endian words with end-around carry: 0x0001 + 0xf203 + 0xf4f5 + 0xf6f7 = 0x2ddf0, which
    // folds to 0xddf0 + 0x2 = 0xddf2 before the complement. A lone odd byte is padded as the high
    // byte, giving 0x0100.
    const Bytes example = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(checksum(example), static_cast<std::uint16_t>(~0xddf2));
    const Bytes odd = {0x01};
    EXPECT_EQ(checksum(odd), static_cast<std::uint16_t>(~0x0100));
}

} // namespace
} // namespace nelvo::platform::icmp
