/*
 * Tests the ICMPv6 echo parser and request builder, and the mapping of Linux queued socket errors
 * to IpStatus values. The helpers build byte-exact echo messages, IPv6 datagrams with optional
 * extension headers, and router errors that quote such datagrams. Each case goes to parseMessage
 * with an EchoMatch that describes our one outstanding request, plus a flag saying whether a raw
 * socket or a ping socket received it. The tests check that a reply is recognised only when its
 * sequence and data match and, for a raw socket, its identifier too. An error is recognised only
 * when it quotes our request. Every constant is file-level and read-only, so the cases share no
 * mutable state.
 */
#include "platform/echo/Icmp6Packet.h"
#include "platform/echo/QueuedError.h"

#include "platform/EchoService.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace nelvo::platform::icmp6 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using icmp::PacketKind;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. A bad literal therefore fails the test but still returns a value.
Address address(const char* text)
{
    Address a{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, a.data()), 1) << text;
    return a;
}

// Target is the address we ping, Router sends the errors, and Us is the source written into every
// datagram we build.
const Address Target = address("2001:db8:1::2");
const Address Other = address("2001:db8:1::3"); // another address of the same host
const Address Router = address("2001:db8::1");
const Address Us = address("2001:db8::2");
constexpr std::uint16_t OurId = 0x1234;
constexpr std::uint16_t OurSeq = 7;
// Twelve payload bytes that a matching reply must echo exactly, neither cut nor extended.
const Bytes OurData = {'P', 'i', 'n', 'g', 'i', 'n', 'g', ' ', 'f', 'r', 'o', 'm'};

// Writes in network (big-endian) order with no bounds check, so the caller must have sized the
// vector: 0x1234 gives b[at] = 0x12 and b[at + 1] = 0x34.
void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// The code byte and the checksum bytes 1 to 3 stay zero. The cases in this file still expect such
// replies to be recognised, so parseMessage does not reject a zero checksum.
Bytes message(std::uint8_t type, std::uint16_t id = OurId, std::uint16_t seq = OurSeq, const Bytes& data = OurData)
{
    Bytes m(HeaderSize + data.size(), 0);
    m[0] = type;
    put16(m, 4, id);
    put16(m, 6, seq);
    std::copy(data.begin(), data.end(), m.begin() + HeaderSize);
    return m;
}

// An IPv6 datagram from us to `destination`: the header, extension headers
// (each given whole, its next-header byte filled in here), then the payload.
Bytes datagram(const Address& destination, const Bytes& payload, std::vector<std::pair<std::uint8_t, Bytes>> extensions = {},
               std::uint8_t last = NextHeaderIcmp6)
{
    // Fills the fixed 40-byte header: version 6 in the top nibble with zero traffic class and flow
    // label, hop limit at byte 7, source at 8 and destination at 24.
    Bytes d(Ipv6HeaderSize, 0);
    d[0] = 0x60;
    d[7] = 64;
    std::copy(Us.begin(), Us.end(), d.begin() + 8);
    std::copy(destination.begin(), destination.end(), d.begin() + 24);
    // nextAt is the byte that must name whatever follows. It starts at offset 6 of the fixed
    // header and then moves to byte 0 of each appended extension header. With one hop-by-hop
    // header: d[6] = 0, the header lands at 40..47, and d[40] = last.
    std::size_t nextAt = 6;
    for (auto& [kind, header] : extensions) {
        d[nextAt] = kind;
        // Taken before the insert, so it points at the first byte of the header about to be
        // appended.
        nextAt = d.size();
        d.insert(d.end(), header.begin(), header.end());
    }
    d[nextAt] = last;
    d.insert(d.end(), payload.begin(), payload.end());
    // The payload length counts everything after the fixed header, extension headers included:
    // ourRequest gives 8 + 12 = 20.
    put16(d, 4, static_cast<std::uint16_t>(d.size() - Ipv6HeaderSize));
    return d;
}

// The datagram the tests treat as sent by us; the error cases quote it.
Bytes ourRequest()
{
    return datagram(Target, message(TypeEchoRequest));
}

// An ICMPv6 error quoting the first `keep` bytes of `quoted`; `word` is the
// field after the checksum (the MTU of "packet too big", the pointer of a
// parameter problem).
Bytes routerError(std::uint8_t type, std::uint8_t code, const Bytes& quoted, std::size_t keep = 1232,
                  std::uint32_t word = 0)
{
    // Returns the ICMPv6 message alone, with no IPv6 header, matching what parseMessage takes; the
    // sender's address is passed to it separately. The 32-bit word is split across bytes 4-7, so
    // 1280 gives bytes 4-5 = 0 and 6-7 = 0x0500.
    Bytes m(HeaderSize, 0);
    m[0] = type;
    m[1] = code;
    put16(m, 4, static_cast<std::uint16_t>(word >> 16));
    put16(m, 6, static_cast<std::uint16_t>(word));
    // The default of 1232 is 1280 minus 40 bytes of IPv6 header and 8 of ICMPv6 header. min() lets
    // any keep past the datagram copy it whole.
    m.insert(m.end(), quoted.begin(), quoted.begin() + static_cast<std::ptrdiff_t>(std::min(keep, quoted.size())));
    return m;
}

// ourMatch(c.raw) checks the identifier only for raw sockets, because a ping socket writes its own
// identifier into the request.
EchoMatch ourMatch(bool checkIdentifier = true)
{
    return EchoMatch{.identifier = OurId,
                     .sequence = OurSeq,
                     .destination = Target,
                     .data = OurData,
                     .checkIdentifier = checkIdentifier};
}

// A header length of 0 means 8 bytes in all: two for next header and length, plus a PadN option of
// type 1 whose length byte 4 covers the four zero pad bytes.
const Bytes HopByHopOptions = {0, 0, 1, 4, 0, 0, 0, 0}; // next, length 0, PadN
// Fragment headers with identification 42 and the more-fragments bit set; the first has offset
// zero. A later fragment does not begin with the ICMPv6 header, so its quote cannot be matched and
// the case expects Ignored.
const Bytes FirstFragment = {0, 0, 0x00, 0x01, 0, 0, 0, 42};
const Bytes LaterFragment = {0, 0, 0x05, 0x01, 0, 0, 0, 42}; // offset 160 bytes

// source is who sent the packet, raw picks the socket kind, and status stays 0 for anything that
// is not a recognised error.
struct Case {
    const char* name;
    Bytes message;
    Address source;
    bool raw;
    PacketKind kind;
    std::uint32_t status = 0;
};

// Replies are matched on identifier, sequence and data, not on source, so an answer from Other
// counts. Errors are matched through the quoted destination and echo header. On a ping socket an
// error read as data is Ignored, since such errors come through the error queue. Setting
// m[HeaderSize] to 0x45 turns the quoted version nibble into 4. A hop-by-hop length byte of 200
// claims (200 + 1) * 8 = 1608 bytes, more than the 1232-byte quote holds.
TEST(Icmp6Message, IsRecognisedOnlyWhenItAnswersOurRequest)
{
    const Case cases[] = {
        {"our reply, raw", message(TypeEchoReply), Target, true, PacketKind::Reply},
        {"our reply, ping socket", message(TypeEchoReply), Target, false, PacketKind::Reply},
        {"reply from another address, raw", message(TypeEchoReply), Other, true, PacketKind::Reply},
        {"reply from another address, ping socket", message(TypeEchoReply), Other, false, PacketKind::Reply},
        {"foreign identifier", message(TypeEchoReply, OurId + 1), Target, true, PacketKind::Ignored},
        {"wrong sequence", message(TypeEchoReply, OurId, OurSeq + 1), Target, true, PacketKind::Ignored},
        {"wrong data", message(TypeEchoReply, OurId, OurSeq, Bytes(OurData.size(), 'x')), Target, true, PacketKind::Ignored},
        {"data cut short", message(TypeEchoReply, OurId, OurSeq, Bytes(OurData.begin(), OurData.end() - 1)), Target, true, PacketKind::Ignored},
        {"data too long", [] { Bytes d = OurData; d.push_back(0); return message(TypeEchoReply, OurId, OurSeq, d); }(), Target, true, PacketKind::Ignored},
        {"non-zero code", [] { Bytes m = message(TypeEchoReply); m[1] = 1; return m; }(), Target, true, PacketKind::Ignored},
        {"an echo request", message(TypeEchoRequest), Target, true, PacketKind::Ignored},
        {"an IPv4 echo reply type", message(0), Target, true, PacketKind::Ignored},
        {"header cut", Bytes(7, 0), Target, true, PacketKind::Ignored},
        {"empty", Bytes{}, Target, true, PacketKind::Ignored},
        {"no route", routerError(TypeDestUnreachable, 0, ourRequest()), Router, true, PacketKind::Error, IpStatus::DestNetUnreachable},
        {"address unreachable", routerError(TypeDestUnreachable, 3, ourRequest()), Router, true, PacketKind::Error, IpStatus::DestHostUnreachable},
        {"hop limit exceeded", routerError(TypeTimeExceeded, 0, ourRequest()), Router, true, PacketKind::Error, IpStatus::TtlExpiredTransit},
        {"packet too big", routerError(TypePacketTooBig, 0, ourRequest(), 1232, 1280), Router, true, PacketKind::Error, IpStatus::PacketTooBig},
        {"parameter problem", routerError(TypeParamProblem, 1, ourRequest(), 1232, 40), Router, true, PacketKind::Error, IpStatus::ParamProblem},
        {"error quoting the header only", routerError(TypeTimeExceeded, 0, ourRequest(), Ipv6HeaderSize + HeaderSize), Router, true, PacketKind::Error, IpStatus::TtlExpiredTransit},
        {"error quoting a hop-by-hop header", routerError(TypeTimeExceeded, 0, datagram(Target, message(TypeEchoRequest), {{0, HopByHopOptions}})), Router, true, PacketKind::Error, IpStatus::TtlExpiredTransit},
        {"error quoting a first fragment", routerError(TypeTimeExceeded, 1, datagram(Target, message(TypeEchoRequest), {{44, FirstFragment}})), Router, true, PacketKind::Error, IpStatus::TtlExpiredReassembly},
        {"error quoting a later fragment", routerError(TypeTimeExceeded, 1, datagram(Target, message(TypeEchoRequest), {{44, LaterFragment}})), Router, true, PacketKind::Ignored},
        {"error on a ping socket's data", routerError(TypeDestUnreachable, 0, ourRequest()), Router, false, PacketKind::Ignored},
        {"error quoting another destination", routerError(TypeDestUnreachable, 0, datagram(Other, message(TypeEchoRequest))), Router, true, PacketKind::Ignored},
        {"error quoting another sequence", routerError(TypeDestUnreachable, 0, datagram(Target, message(TypeEchoRequest, OurId, OurSeq + 1))), Router, true, PacketKind::Ignored},
        {"error quoting our reply", routerError(TypeDestUnreachable, 0, datagram(Target, message(TypeEchoReply))), Router, true, PacketKind::Ignored},
        {"error quoting UDP", routerError(TypeDestUnreachable, 4, datagram(Target, message(TypeEchoRequest), {}, 17)), Router, true, PacketKind::Ignored},
        {"error quoting IPv4", [] { Bytes m = routerError(TypeDestUnreachable, 0, ourRequest()); m[HeaderSize] = 0x45; return m; }(), Router, true, PacketKind::Ignored},
        {"error quote cut before the sequence", routerError(TypeDestUnreachable, 0, ourRequest(), Ipv6HeaderSize + 6), Router, true, PacketKind::Ignored},
        {"error quote cut inside an extension header", routerError(TypeTimeExceeded, 0, datagram(Target, message(TypeEchoRequest), {{0, HopByHopOptions}}), Ipv6HeaderSize + 4), Router, true, PacketKind::Ignored},
        {"extension header longer than the quote", routerError(TypeTimeExceeded, 0, datagram(Target, message(TypeEchoRequest), {{0, Bytes{0, 200, 0, 0, 0, 0, 0, 0}}})), Router, true, PacketKind::Ignored},
        {"redirect quoting us", routerError(137, 0, ourRequest()), Router, true, PacketKind::Ignored},
    };
    for (const Case& c : cases) {
        const ParsedPacket parsed = parseMessage(c.message, c.source, ourMatch(c.raw), c.raw);
        EXPECT_EQ(parsed.kind, c.kind) << c.name;
        EXPECT_EQ(parsed.status, c.status) << c.name;
        // source is compared only for recognised packets. For a reply it is the address that
        // answered, even when that is not Target.
        if (parsed.kind != PacketKind::Ignored) {
            EXPECT_EQ(parsed.source, c.source) << c.name << ": who answered";
        }
    }
}

// dataOffset and dataSize index the buffer given to parseMessage, so slicing that buffer must give
// back OurData exactly.
TEST(Icmp6Message, AReplyGivesWhereItsDataLies)
{
    const Bytes reply = message(TypeEchoReply);
    const ParsedPacket parsed = parseMessage(reply, Other, ourMatch(), true);
    ASSERT_EQ(parsed.kind, PacketKind::Reply);
    EXPECT_EQ(Bytes(reply.begin() + static_cast<std::ptrdiff_t>(parsed.dataOffset),
                    reply.begin() + static_cast<std::ptrdiff_t>(parsed.dataOffset + parsed.dataSize)),
              OurData);
}

// A ping socket puts its own identifier into the request and filters replies.
TEST(Icmp6Message, APingSocketReplyCarriesTheKernelsIdentifier)
{
    // Identifier 4242 differs from OurId, yet with checkIdentifier false and a ping socket the
    // reply still counts.
    EXPECT_EQ(parseMessage(message(TypeEchoReply, 4242), Target, ourMatch(false), false).kind, PacketKind::Reply);
}

TEST(Icmp6Message, PacketTooBigGivesTheMtu)
{
    // The word after the checksum, here 1400, comes back as parsed.mtu.
    const auto parsed = parseMessage(routerError(TypePacketTooBig, 0, ourRequest(), 1232, 1400), Router, ourMatch(), true);
    ASSERT_EQ(parsed.kind, PacketKind::Error);
    EXPECT_EQ(parsed.mtu, 1400u);
}

// The 8-byte header, which carries identifier and sequence, is enough; 7 bytes are not, and the
// quoted data is not needed. The IPv4 echo-request type is rejected.
TEST(Icmp6QuotedHeader, MustBeOurRequest)
{
    const Bytes request = message(TypeEchoRequest);
    EXPECT_TRUE(quotesOurEchoHeader(request, ourMatch()));
    EXPECT_TRUE(quotesOurEchoHeader(Bytes(request.begin(), request.begin() + 8), ourMatch()));
    EXPECT_FALSE(quotesOurEchoHeader(Bytes(request.begin(), request.begin() + 7), ourMatch()));
    EXPECT_FALSE(quotesOurEchoHeader(message(TypeEchoReply), ourMatch()));
    EXPECT_FALSE(quotesOurEchoHeader(message(icmp::TypeEchoRequest), ourMatch()));
    EXPECT_FALSE(quotesOurEchoHeader(message(TypeEchoRequest, OurId, OurSeq + 1), ourMatch()));
}

// Types 1 to 4 map by code. Non-error types and an unknown error type give 0.
TEST(Icmp6ErrorStatus, MapsEachErrorToItsIpStatus)
{
    struct Row {
        const char* name;
        std::uint8_t type, code;
        std::uint32_t status;
    };
    const Row rows[] = {
        {"no route", 1, 0, IpStatus::DestNetUnreachable},
        {"administratively prohibited", 1, 1, IpStatus::DestHostUnreachable},
        {"beyond scope", 1, 2, IpStatus::DestNetUnreachable},
        {"address unreachable", 1, 3, IpStatus::DestHostUnreachable},
        {"port unreachable", 1, 4, IpStatus::DestPortUnreachable},
        {"source address failed policy", 1, 5, IpStatus::DestHostUnreachable},
        {"reject route", 1, 6, IpStatus::DestNetUnreachable},
        {"source routing header", 1, 7, IpStatus::BadRoute},
        {"packet too big", 2, 0, IpStatus::PacketTooBig},
        {"hop limit exceeded", 3, 0, IpStatus::TtlExpiredTransit},
        {"reassembly time exceeded", 3, 1, IpStatus::TtlExpiredReassembly},
        {"erroneous header field", 4, 0, IpStatus::ParamProblem},
        {"unrecognised next header", 4, 1, IpStatus::ParamProblem},
        {"echo request", 128, 0, 0},
        {"echo reply", 129, 0, 0},
        {"redirect", 137, 0, 0},
        {"unknown error type", 5, 0, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(statusForIcmp6Error(row.type, row.code), row.status) << row.name;
}

TEST(Icmp6EchoRequest, CarriesExactlyTheDataAndLeavesTheChecksumToTheKernel)
{
    // The 65527-byte case fills 65527 + 8 = 65535, the largest size a 16-bit length can hold. The
    // buffer has 4 spare bytes pre-set to 0xEE so the test can see any write past n.
    for (const Bytes& data : {Bytes{}, OurData, Bytes(65527, 0xFF)}) {
        Bytes out(HeaderSize + data.size() + 4, 0xEE);
        const std::size_t n = buildEchoRequest(out, 0xBEEF, 0x0102, data);
        ASSERT_EQ(n, HeaderSize + data.size());
        EXPECT_EQ(out[0], TypeEchoRequest);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(out[3], 0);
        EXPECT_EQ(out[4], 0xBE);
        EXPECT_EQ(out[5], 0xEF);
        EXPECT_EQ(out[6], 0x01);
        EXPECT_EQ(out[7], 0x02);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + HeaderSize)) << data.size();
        EXPECT_EQ(out[n], 0xEE) << "wrote past the request";
    }
    // One byte short of 8 + 12 = 20, so the builder returns 0.
    Bytes tooSmall(HeaderSize + OurData.size() - 1);
    EXPECT_EQ(buildEchoRequest(tooSmall, 1, 1, OurData), 0u);
}

} // namespace
} // namespace nelvo::platform::icmp6

namespace nelvo::platform {
namespace {

// Builds the sock_extended_err record that the Linux error queue delivers. ee_info carries the MTU
// for too-big errors.
sock_extended_err queued(std::uint8_t origin, std::uint8_t type, std::uint8_t code, std::uint32_t error = 0,
                         std::uint32_t info = 0)
{
    sock_extended_err e{};
    e.ee_origin = origin;
    e.ee_type = type;
    e.ee_code = code;
    e.ee_errno = error;
    e.ee_info = info;
    return e;
}

// The origin picks the numbering. ICMP6 uses ICMPv6 types, ICMP uses IPv4 ones (3/4 fragmentation
// needed, 11/0 TTL), and local errors have no type, so ee_errno decides. The MTU is expected only
// on too-big rows, and a time stamp maps to 0.
TEST(QueuedError, MapsRouterAndLocalErrorsOfBothFamilies)
{
    struct Row {
        const char* name;
        sock_extended_err error;
        std::uint32_t status;
        std::uint32_t mtu = 0;
    };
    const Row rows[] = {
        {"ICMPv6 no route", queued(SO_EE_ORIGIN_ICMP6, 1, 0, EHOSTUNREACH), IpStatus::DestNetUnreachable},
        {"ICMPv6 address unreachable", queued(SO_EE_ORIGIN_ICMP6, 1, 3, EHOSTUNREACH), IpStatus::DestHostUnreachable},
        {"ICMPv6 port unreachable", queued(SO_EE_ORIGIN_ICMP6, 1, 4, ECONNREFUSED), IpStatus::DestPortUnreachable},
        {"ICMPv6 packet too big", queued(SO_EE_ORIGIN_ICMP6, 2, 0, EMSGSIZE, 1280), IpStatus::PacketTooBig, 1280},
        {"ICMPv6 hop limit", queued(SO_EE_ORIGIN_ICMP6, 3, 0, EHOSTUNREACH), IpStatus::TtlExpiredTransit},
        {"ICMPv6 parameter problem", queued(SO_EE_ORIGIN_ICMP6, 4, 0, EPROTO), IpStatus::ParamProblem},
        {"ICMPv6 echo reply", queued(SO_EE_ORIGIN_ICMP6, 129, 0), 0},
        {"ICMP fragmentation needed", queued(SO_EE_ORIGIN_ICMP, 3, 4, EMSGSIZE, 1400), IpStatus::PacketTooBig, 1400},
        {"ICMP TTL expired", queued(SO_EE_ORIGIN_ICMP, 11, 0, EHOSTUNREACH), IpStatus::TtlExpiredTransit},
        {"local: too big for the link", queued(SO_EE_ORIGIN_LOCAL, 0, 0, EMSGSIZE, 1500), IpStatus::PacketTooBig, 1500},
        {"local: no route", queued(SO_EE_ORIGIN_LOCAL, 0, 0, ENETUNREACH), IpStatus::DestNetUnreachable},
        {"local: host unreachable", queued(SO_EE_ORIGIN_LOCAL, 0, 0, EHOSTUNREACH), IpStatus::DestHostUnreachable},
        {"local: network down", queued(SO_EE_ORIGIN_LOCAL, 0, 0, ENETDOWN), IpStatus::GeneralFailure},
        {"a time stamp", queued(SO_EE_ORIGIN_TIMESTAMPING, 0, 0, ENOMSG), 0},
    };
    for (const auto& row : rows) {
        const QueuedErrorStatus mapped = statusForQueuedError(row.error);
        EXPECT_EQ(mapped.status, row.status) << row.name;
        EXPECT_EQ(mapped.mtu, row.mtu) << row.name;
    }
}

} // namespace
} // namespace nelvo::platform
