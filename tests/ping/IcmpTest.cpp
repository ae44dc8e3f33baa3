/*
 * Tests TICMP, the echo requester, against FakeEchoService through a shared EchoScript. Each test
 * builds a requester, sets address, size, TTL, flags or timeout, pings, then checks what the fake
 * recorded and what the requester reports. Construction is checked step by step, including which
 * steps are undone when one of them fails. Requests are checked for their payload, low-byte TTL
 * and flags, and timeout; answers are checked for the reply record, the outcome and the error
 * text. Setting hold on the script exposes the state between send and answer, and name resolution
 * is checked for caching by exact text and for refusing broadcast or unspecified addresses.
 */
#include "FakeEchoService.h"
#include "ping/Icmp.h"
#include "PingAndWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace nelvo::ping {
namespace {

using test::EchoScript;
using test::FakeEchoService;
using ::testing::ElementsAre;

// Payload text of every request: the first 45 bytes of a request come from it, and any size past
// 45 is padded with spaces.
const std::string Banner = "Pinging from Tamsic code written by Q. Xandor";

// Builds every expected address the same way, from inet_addr's value, so comparisons match the
// requester's own conversion.
platform::IpAddress ip(const char* dotted)
{
    return platform::IpAddress::v4(::inet_addr(dotted));
}

class IcmpTest : public ::testing::Test {
protected:
    std::shared_ptr<EchoScript> script = std::make_shared<EchoScript>();
    std::unique_ptr<TICMP> makeIcmp() { return std::make_unique<TICMP>(std::make_unique<FakeEchoService>(script)); }
    // Returns pingAndWait's result, which these tests expect to be 1 for an answer and 0 for a
    // time-out or an error from a router.
    static std::int32_t ping(TICMP& icmp) { return test::pingAndWait(icmp); }
};

TEST_F(IcmpTest, StartsWithItsDefaults)
{
    auto icmp = makeIcmp();
    EXPECT_EQ(icmp->size(), 56);
    EXPECT_EQ(icmp->timeout(), 4000);
    EXPECT_EQ(icmp->ttl(), 64);
    EXPECT_EQ(icmp->flags(), 0);
    EXPECT_EQ(icmp->LastError(), 0u);
    EXPECT_EQ(icmp->LastErrorText(), "No error");
    EXPECT_FALSE(icmp->AddressResolved());
    const platform::IcmpEchoReply zero{};
    EXPECT_EQ(std::memcmp(&icmp->LastReply(), &zero, sizeof zero), 0);
    // Construction runs these four steps in this order, and with the script's defaults each one
    // succeeds.
    EXPECT_THAT(script->calls, ElementsAre("startup 257", "loadLibrary", "findEntries", "createFile"));
}

TEST_F(IcmpTest, DestructionReleasesInReverseOrder)
{
    // Teardown undoes the four steps in reverse: the handle from createFile, then the library,
    // then the socket layer.
    makeIcmp().reset();
    EXPECT_THAT(script->calls, ElementsAre("startup 257", "loadLibrary", "findEntries", "createFile", "closeHandle 7",
                                           "freeLibrary", "cleanup"));
}

struct ConstructionFailure {
    const char* name;
    void (*breakStep)(EchoScript&);
    const char* message;
    std::vector<std::string> calls;
};

class IcmpConstructionTest : public IcmpTest, public ::testing::WithParamInterface<ConstructionFailure> {};

TEST_P(IcmpConstructionTest, RaisesItsMessageAndReleasesWhatWasBuilt)
{
    // Each case makes exactly one step fail, then expects that step's message and the release of
    // just the steps already built, always ending with cleanup.
    GetParam().breakStep(*script);
    try {
        makeIcmp();
        FAIL() << "construction succeeded";
    } catch (const TICMPException& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(script->calls, GetParam().calls);
}

// When createFile fails there is no handle to close, so only freeLibrary and cleanup follow; when
// loadLibrary fails, only cleanup follows.
INSTANTIATE_TEST_SUITE_P(
    Steps, IcmpConstructionTest,
    ::testing::Values(
        ConstructionFailure{"SocketLibrary", [](EchoScript& s) { s.startupResult = 10091; },
                            "Error initialising Winsock", {"startup 257", "cleanup"}},
        ConstructionFailure{"EchoService", [](EchoScript& s) { s.loadLibraryOk = false; },
                            "Unable to register icmp.dll", {"startup 257", "loadLibrary", "cleanup"}},
        ConstructionFailure{"EntryPoints", [](EchoScript& s) { s.findEntriesOk = false; },
                            "Error loading dll functions",
                            {"startup 257", "loadLibrary", "findEntries", "freeLibrary", "cleanup"}},
        ConstructionFailure{"Handle", [](EchoScript& s) { s.handle = platform::InvalidEchoHandle; },
                            "Unable to get ping handle",
                            {"startup 257", "loadLibrary", "findEntries", "createFile", "freeLibrary", "cleanup"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RequestCase {
    const char* name;
    std::int32_t size;
    std::string data; // what the request carries
};

class IcmpRequestTest : public IcmpTest, public ::testing::WithParamInterface<RequestCase> {};

// The size sets how many payload bytes the request carries, taken from Banner and then padded with
// spaces.
TEST_P(IcmpRequestTest, CarriesTheBanner)
{
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    icmp->setSize(GetParam().size);
    ping(*icmp);
    ASSERT_EQ(script->sends, 1);
    EXPECT_EQ(script->requestData, GetParam().data);
}

// Worked cases: 16 gives the first 16 bytes of Banner; 56 gives Banner plus 11 spaces; 65536 keeps
// low bits of 0 and sends nothing; 70000 keeps 4464, which is Banner plus 4419 spaces; 2147483647
// keeps 65535; negative sizes send nothing.
INSTANTIATE_TEST_SUITE_P(
    Sizes, IcmpRequestTest,
    ::testing::Values(RequestCase{"Empty", 0, ""}, RequestCase{"ShortBannerStart", 16, Banner.substr(0, 16)},
                      RequestCase{"ExactlyTheBanner", 45, Banner},
                      RequestCase{"BannerThenSpaces", 56, Banner + std::string(11, ' ')},
                      // The request length field is 16 bits wide, and the
                      // request holds no more than it can carry.
                      RequestCase{"LengthWrapsAt64K", 65536, ""},
                      RequestCase{"LowBitsOf70000", 70000, Banner + std::string(4464 - 45, ' ')},
                      RequestCase{"LargestSize", 2147483647, Banner + std::string(65535 - 45, ' ')},
                      RequestCase{"NegativeSendsNothing", -5, ""},
                      RequestCase{"MostNegative", -2147483647 - 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// TTL 300 is sent as its low byte, 300 - 256 = 44, and flags 258 as 258 - 256 = 2; the timeout
// passes unchanged and the request goes out on the handle from createFile.
TEST_F(IcmpTest, SendsTheLowBytesOfTtlAndFlagsWithItsTimeout)
{
    auto icmp = makeIcmp();
    icmp->setAddress("192.0.2.7");
    icmp->setTtl(300);
    icmp->setFlags(258);
    icmp->setTimeout(1000);
    ping(*icmp);
    EXPECT_EQ(script->requestTtl, 44);
    EXPECT_EQ(script->requestFlags, 2);
    EXPECT_EQ(script->timeoutMs, 1000u);
    EXPECT_EQ(script->destination, ip("192.0.2.7"));
    EXPECT_EQ(script->sentOn, 7);
}

// With hold set the answer waits, so the order of events is visible: the request callback runs
// before the send, Ping returns while waiting, and delivery runs the reply callback, then the
// continuation.
TEST_F(IcmpTest, PingReturnsAtOnceAndReportsTheOutcomeLaterThenRunsTheContinuation)
{
    script->hold = true;
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    icmp->setSize(16);
    std::vector<std::string> order;
    // TTL, flags and timeout set here apply to this very request, as the checks after delivery
    // show.
    icmp->EchoRequestCallback = [&](TICMP& sender) {
        order.push_back("request sends=" + std::to_string(script->sends));
        sender.setTtl(5);
        sender.setFlags(2);
        sender.setTimeout(250);
        sender.setSize(100); // the request's size was taken before
    };
    icmp->EchoReplyCallback = [&](TICMP&, std::int32_t status) {
        order.push_back("reply status=" + std::to_string(status));
    };
    icmp->Ping([&] { order.push_back("continuation"); });
    EXPECT_THAT(order, ElementsAre("request sends=0"));
    EXPECT_TRUE(icmp->Waiting());

    script->deliverHeld();
    EXPECT_THAT(order, ElementsAre("request sends=0", "reply status=1", "continuation"));
    EXPECT_FALSE(icmp->Waiting());
    EXPECT_EQ(script->requestTtl, 5);
    EXPECT_EQ(script->requestFlags, 2);
    EXPECT_EQ(script->timeoutMs, 250u);
    EXPECT_EQ(script->requestData.size(), 16u);
}

// A second Ping while the first is still waiting neither sends nor runs its continuation; only the
// first answer is reported.
TEST_F(IcmpTest, APingWhileARequestWaitsSendsAndReportsNothing)
{
    script->hold = true;
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    int replies = 0;
    int continuations = 0;
    icmp->EchoReplyCallback = [&](TICMP&, std::int32_t) { ++replies; };
    icmp->Ping([&] { ++continuations; });
    icmp->Ping([&] { ++continuations; });
    EXPECT_EQ(script->sends, 1);
    script->deliverHeld();
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(continuations, 1);
}

// Destroying the requester with an answer held cancels request id 1, the fake's first id, which
// also removes that answer from held.
TEST_F(IcmpTest, ARequestStillWaitingIsCancelledWithTheRequester)
{
    script->hold = true;
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    icmp->Ping();
    icmp.reset();
    EXPECT_THAT(script->cancelled, ElementsAre(1u));
    EXPECT_TRUE(script->held.empty());
}

// With a 12,345,678 ns round trip, the record's RoundTripTime truncates to 12 ms and the outcome
// keeps 12,345 us; status 0 and LastError 0 mark the success.
TEST_F(IcmpTest, BuildsTheReplyRecordAndTheOutcomeFromTheServicesResult)
{
    script->replyTtl = 63;
    script->roundTripNs = 12'345'678;
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    icmp->setSize(56);
    ASSERT_EQ(ping(*icmp), 1);
    const platform::IcmpEchoReply& record = icmp->LastReply();
    EXPECT_EQ(record.Address, ip("127.0.0.1").v4());
    EXPECT_EQ(record.Status, 0u);
    EXPECT_EQ(record.RoundTripTime, 12u);
    EXPECT_EQ(record.DataSize, 56);
    EXPECT_EQ(record.Data, 28u);
    EXPECT_EQ(record.Options.Ttl, 63);
    const EchoOutcome& outcome = icmp->LastOutcome();
    EXPECT_EQ(outcome.roundTripUs, 12'345u);
    EXPECT_EQ(outcome.roundTripMs(), 12u);
    EXPECT_EQ(outcome.host, ip("127.0.0.1"));
    EXPECT_EQ(outcome.sentNs, FakeEchoService::SentNs);
    EXPECT_EQ(icmp->LastError(), 0u);
}

struct RoundTripCase {
    const char* name;
    std::int64_t roundTripNs;
    std::uint32_t ms;
    std::uint32_t us;
};

class IcmpRoundTripTest : public IcmpTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Milliseconds and microseconds are each truncated straight from nanoseconds: 87,999 ns gives 87
// us and 0 ms, 11,999,999 ns gives 11,999 us and 11 ms, and a negative round trip gives 0 for
// both.
TEST_P(IcmpRoundTripTest, TruncatesTheKernelsStampsOnce)
{
    script->roundTripNs = GetParam().roundTripNs;
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    ASSERT_EQ(ping(*icmp), 1);
    EXPECT_EQ(icmp->LastReply().RoundTripTime, GetParam().ms);
    EXPECT_EQ(icmp->LastOutcome().roundTripUs, GetParam().us);
}

// The empty prefix leaves the case names to stand alone.
INSTANTIATE_TEST_SUITE_P(
    , IcmpRoundTripTest,
    ::testing::Values(RoundTripCase{"UnderAMillisecond", 87'999, 0, 87},
                      RoundTripCase{"JustUnderTwelve", 11'999'999, 11, 11'999},
                      RoundTripCase{"StampBeforeTheSend", -5'000, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A timed-out request reports status 0 to the reply callback and leaves the reply's round trip and
// data size at zero.
TEST_F(IcmpTest, ATimeOutStillCallsTheReplyCallbackWithZero)
{
    script->status = platform::IpStatus::RequestTimedOut;
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    std::vector<std::int32_t> statuses;
    icmp->EchoReplyCallback = [&](TICMP&, std::int32_t status) { statuses.push_back(status); };
    EXPECT_EQ(ping(*icmp), 0);
    EXPECT_THAT(statuses, ElementsAre(0));
    EXPECT_EQ(icmp->LastErrorText(), "Request timed out");
    EXPECT_EQ(icmp->LastReply().RoundTripTime, 0u);
    EXPECT_EQ(icmp->LastReply().DataSize, 0u);
    EXPECT_EQ(icmp->LastOutcome().roundTripUs, 0u);
}

// A router's answer counts as an error: Ping gives 0, the outcome names the router in from and
// keeps the pinged address in host.
TEST_F(IcmpTest, AnErrorFromARouterNamesItAndCountsNoReply)
{
    script->status = platform::IpStatus::TtlExpiredTransit;
    script->from = ip("192.0.2.254");
    auto icmp = makeIcmp();
    icmp->setAddress("192.0.2.7");
    EXPECT_EQ(ping(*icmp), 0);
    EXPECT_EQ(icmp->LastErrorText(), "TTL expired in transit");
    EXPECT_EQ(icmp->LastOutcome().from, ip("192.0.2.254"));
    EXPECT_EQ(icmp->LastOutcome().host, ip("192.0.2.7"));
}

// A throwing request callback ends Ping before the send and leaves nothing waiting; a throwing
// reply callback still lets the continuation run and the wait end, and the requester then pings
// normally.
TEST_F(IcmpTest, AnExceptionFromACallbackLeavesThePingAndTheRequesterUsable)
{
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    icmp->EchoRequestCallback = [](TICMP&) { throw std::runtime_error("from the handler"); };
    EXPECT_THROW(icmp->Ping(), std::runtime_error);
    EXPECT_EQ(script->sends, 0);
    EXPECT_FALSE(icmp->Waiting());
    icmp->EchoRequestCallback = nullptr;

    // The reply's exception still lets the handler that sent the request finish.
    script->hold = true;
    icmp->EchoReplyCallback = [](TICMP&, std::int32_t) { throw std::runtime_error("from the handler"); };
    bool continued = false;
    icmp->Ping([&] { continued = true; });
    EXPECT_THROW(script->deliverHeld(), std::runtime_error);
    EXPECT_TRUE(continued);
    EXPECT_FALSE(icmp->Waiting());

    icmp->EchoReplyCallback = nullptr;
    script->hold = false;
    EXPECT_EQ(ping(*icmp), 1);
}

TEST_F(IcmpTest, ANumericAddressNeedsNoLookup)
{
    auto icmp = makeIcmp();
    icmp->setAddress("10.1");
    ping(*icmp);
    EXPECT_TRUE(script->lookups.empty());
    EXPECT_TRUE(icmp->AddressResolved());
    EXPECT_EQ(icmp->HostAddressText(), "10.0.0.1");
    EXPECT_EQ(script->destination, ip("10.0.0.1"));
}

// The last resolved text is remembered, so pinging router again looks nothing up; Router differs
// in case, so it is looked up anew and resolves to its own entry.
TEST_F(IcmpTest, ResolvesEachAddressTextOnce)
{
    script->hosts = {{"Router", ip("192.0.2.1")}, {"router", ip("192.0.2.2")}};
    auto icmp = makeIcmp();
    icmp->setAddress("router");
    ping(*icmp);
    icmp->setAddress("router");
    ping(*icmp);
    EXPECT_THAT(script->lookups, ElementsAre("router"));
    EXPECT_EQ(icmp->HostAddressText(), "192.0.2.2");

    // Letter case is part of the text.
    icmp->setAddress("Router");
    EXPECT_FALSE(icmp->AddressResolved());
    ping(*icmp);
    EXPECT_THAT(script->lookups, ElementsAre("router", "Router"));
    EXPECT_EQ(script->destination, ip("192.0.2.1"));
    EXPECT_EQ(script->sends, 3);
}

// The family set on the requester is passed to the lookup, and the IPv6 answer becomes the
// destination.
TEST_F(IcmpTest, ANameResolvesToAnIpv6AddressInTheChosenFamily)
{
    const platform::IpAddress six = *platform::IpAddress::parse("2001:db8:1::2");
    script->hosts = {{"six.test", six}};
    auto icmp = makeIcmp();
    icmp->setAddressFamily(platform::AddressFamily::V6Only);
    icmp->setAddress("six.test");
    ping(*icmp);
    EXPECT_THAT(script->lookupFamilies, ElementsAre(platform::AddressFamily::V6Only));
    EXPECT_EQ(script->destination, six);
    EXPECT_EQ(icmp->HostAddressText(), "2001:db8:1::2");
}

// An unknown name gives two display messages before Ping returns: first the lookup's error (11001
// from the script), then 11018, Bad Destination. The continuation still runs and nothing is sent;
// once the name exists, the next Ping looks it up again and succeeds.
TEST_F(IcmpTest, AnUnknownNameIsReportedTwiceBeforePingReturnsAndTriedAgainNextTime)
{
    script->lookupError = 11001;
    auto icmp = makeIcmp();
    icmp->setAddress("nowhere");
    std::vector<std::string> events;
    icmp->DisplayCallback = [&](TICMP& sender, const std::string& msg) {
        events.push_back(msg + " #" + std::to_string(sender.LastError()));
    };
    icmp->EchoRequestCallback = [&](TICMP&) { events.push_back("request"); };
    icmp->EchoReplyCallback = [&](TICMP&, std::int32_t) { events.push_back("reply"); };

    icmp->Ping([&] { events.push_back("continuation"); });
    EXPECT_THAT(events, ElementsAre("Unable to resolve nowhere #11001", "Invalid host address #11018", "continuation"));
    EXPECT_EQ(icmp->LastErrorText(), "Bad Destination");
    EXPECT_EQ(script->sends, 0);
    EXPECT_FALSE(icmp->Waiting());

    script->hosts["nowhere"] = ip("192.0.2.9");
    icmp->DisplayCallback = nullptr;
    icmp->EchoRequestCallback = nullptr;
    icmp->EchoReplyCallback = nullptr;
    EXPECT_EQ(ping(*icmp), 1);
    EXPECT_EQ(script->lookups.size(), 2u);
    EXPECT_EQ(icmp->HostAddressText(), "192.0.2.9");
}

// After a failed lookup the address text stays the last good one, HostAddress reads 0xFFFFFFFF,
// and nothing more is sent.
TEST_F(IcmpTest, AFailedResolutionKeepsThePreviousAddressText)
{
    auto icmp = makeIcmp();
    icmp->setAddress("192.0.2.5");
    ping(*icmp);
    icmp->setAddress("nowhere");
    icmp->Ping();
    EXPECT_EQ(icmp->HostAddressText(), "192.0.2.5");
    EXPECT_EQ(icmp->HostAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(script->sends, 1);
}

// "Invalid host address" ends the Ping before the send: the reply of the last
// echo that was sent stays as it was, whichever way the address failed.
TEST_F(IcmpTest, InvalidHostAddressLeavesTheLastReplyAsItWas)
{
    // A name resolving to the broadcast address, so refusal is also checked after resolution.
    script->hosts = {{"everyone", ip("255.255.255.255")}};
    auto icmp = makeIcmp();
    icmp->setAddress("192.0.2.5");
    ASSERT_EQ(ping(*icmp), 1);
    const platform::IcmpEchoReply head = icmp->LastReply();

    // Covers an unknown name, broadcast by name and by number, the IPv6 unspecified address and an
    // IPv6 multicast address; each fails with 11018 and sends nothing.
    for (const char* address : {"nowhere", "everyone", "255.255.255.255", "::", "ff02::1"}) {
        icmp->setAddress(address);
        icmp->Ping();
        EXPECT_EQ(icmp->LastError(), 11018u) << address;
        EXPECT_EQ(std::memcmp(&icmp->LastReply(), &head, sizeof head), 0) << address;
    }
    EXPECT_EQ(script->sends, 1);
}

// Broadcast is refused by resolved name and by dotted text alike, each with one Invalid host
// address message and no send.
TEST_F(IcmpTest, RefusesTheBroadcastAddressWhateverItsSpelling)
{
    script->hosts = {{"everyone", ip("255.255.255.255")}, {"255.255.255.255", ip("255.255.255.255")}};
    auto icmp = makeIcmp();
    std::vector<std::string> messages;
    icmp->DisplayCallback = [&](TICMP&, const std::string& msg) { messages.push_back(msg); };
    for (const char* address : {"everyone", "255.255.255.255"}) {
        icmp->setAddress(address);
        icmp->Ping();
        EXPECT_EQ(icmp->LastError(), 11018u) << address;
    }
    EXPECT_THAT(messages, ElementsAre("Invalid host address", "Invalid host address"));
    EXPECT_EQ(script->sends, 0);
}

// Known codes map to fixed texts; any other code, including ones just outside the known range and
// ones above 2^31, prints as ICMP error # followed by its unsigned decimal value.
TEST(IcmpErrorText, NamesEveryStatusCode)
{
    struct Row {
        std::uint32_t code;
        const char* text;
    };
    const Row rows[] = {
        {0, "No error"},
        {11001, "Buffer too small"},
        {11002, "Destination network unreachable"},
        {11003, "Destination host unreachable"},
        {11004, "Destination protocol unreachable"},
        {11005, "Destination port unreachable"},
        {11006, "No resources"},
        {11007, "Bad option"},
        {11008, "Hardware error"},
        {11009, "Packet too big"},
        {11010, "Request timed out"},
        {11011, "Bad request"},
        {11012, "Bad route"},
        {11013, "TTL expired in transit"},
        {11014, "TTL expired in reassembly"},
        {11015, "Parameter problem"},
        {11016, "Source quench"},
        {11017, "Option too big"},
        {11018, "Bad Destination"},
        {11019, "Address deleted"},
        {11020, "Spec MTU change"},
        {11021, "MTU change"},
        {11050, "General failure"},
        {11255, "Pending"},
        {5, "ICMP error #5"},
        {11022, "ICMP error #11022"},
        {11000, "ICMP error #11000"},
        {0x80000001u, "ICMP error #2147483649"},
        {0xFFFFFFFFu, "ICMP error #4294967295"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(icmpErrorText(row.code), row.text) << "code " << row.code;
}

} // namespace
} // namespace nelvo::ping
