#include "FakeEchoService.h"
#include "ping/Icmp.h"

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

const std::string Banner = "Pinging from Tamsic code written by Q. Xandor";

std::uint32_t ip(const char* dotted)
{
    return ::inet_addr(dotted);
}

class IcmpTest : public ::testing::Test {
protected:
    std::shared_ptr<EchoScript> script = std::make_shared<EchoScript>();
    std::unique_ptr<TICMP> makeIcmp() { return std::make_unique<TICMP>(std::make_unique<FakeEchoService>(script)); }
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
    EXPECT_THAT(script->calls, ElementsAre("startup 257", "loadLibrary", "findEntries", "createFile"));
}

TEST_F(IcmpTest, DestructionReleasesInReverseOrder)
{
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
    GetParam().breakStep(*script);
    try {
        makeIcmp();
        FAIL() << "construction succeeded";
    } catch (const TICMPException& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(script->calls, GetParam().calls);
}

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
    std::uint32_t replySize;
};

class IcmpRequestTest : public IcmpTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(IcmpRequestTest, CarriesTheBannerAndSizesTheBuffers)
{
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    icmp->setSize(GetParam().size);
    icmp->Ping();
    ASSERT_EQ(script->sends, 1);
    EXPECT_EQ(script->requestData, GetParam().data);
    EXPECT_EQ(script->requestSize, GetParam().data.size());
    EXPECT_EQ(script->replySize, GetParam().replySize);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, IcmpRequestTest,
    ::testing::Values(RequestCase{"Empty", 0, "", 28}, RequestCase{"ShortBannerStart", 16, Banner.substr(0, 16), 44},
                      RequestCase{"ExactlyTheBanner", 45, Banner, 73},
                      RequestCase{"BannerThenSpaces", 56, Banner + std::string(11, ' '), 84},
                      // The request length field is 16 bits wide, and the
                      // buffers hold no more than it can carry.
                      RequestCase{"LengthWrapsAt64K", 65536, "", 28},
                      RequestCase{"LowBitsOf70000", 70000, Banner + std::string(4464 - 45, ' '), 4492},
                      RequestCase{"LargestSize", 2147483647, Banner + std::string(65535 - 45, ' '), 65563},
                      RequestCase{"NegativeSendsNothing", -5, "", 28},
                      RequestCase{"MostNegative", -2147483647 - 1, "", 28}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IcmpTest, SendsTheLowBytesOfTtlAndFlagsWithItsTimeout)
{
    auto icmp = makeIcmp();
    icmp->setAddress("192.0.2.7");
    icmp->setTtl(300);
    icmp->setFlags(258);
    icmp->setTimeout(1000);
    icmp->Ping();
    EXPECT_EQ(script->requestOptions.Ttl, 44);
    EXPECT_EQ(script->requestOptions.Flags, 2);
    EXPECT_EQ(script->requestOptions.Tos, 0);
    EXPECT_EQ(script->requestOptions.OptionsSize, 0);
    EXPECT_EQ(script->requestOptions.OptionsData, 0u);
    EXPECT_EQ(script->timeoutMs, 1000u);
    EXPECT_EQ(script->destination, ip("192.0.2.7"));
    EXPECT_EQ(script->sentOn, 7);
}

TEST_F(IcmpTest, ChangesMadeInTheRequestCallbackApplyExceptTheSize)
{
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    icmp->setSize(16);
    std::vector<std::string> order;
    icmp->EchoRequestCallback = [&](TICMP& sender) {
        order.push_back("request sends=" + std::to_string(script->sends));
        sender.setTtl(5);
        sender.setFlags(2);
        sender.setTimeout(250);
        sender.setSize(100);
    };
    icmp->EchoReplyCallback = [&](TICMP&, std::int32_t status) {
        order.push_back("reply sends=" + std::to_string(script->sends) + " status=" + std::to_string(status));
    };
    EXPECT_EQ(icmp->Ping(), 1);
    EXPECT_THAT(order, ElementsAre("request sends=0", "reply sends=1 status=1"));
    EXPECT_EQ(script->requestOptions.Ttl, 5);
    EXPECT_EQ(script->requestOptions.Flags, 2);
    EXPECT_EQ(script->timeoutMs, 250u);
    EXPECT_EQ(script->requestSize, 16);
    EXPECT_EQ(script->replySize, 44u);
}

TEST_F(IcmpTest, KeepsTheReplyHeadAndTheStatusOfTheSend)
{
    platform::IcmpEchoReply head{};
    head.Address = ip("127.0.0.1");
    head.RoundTripTime = 12;
    head.DataSize = 56;
    head.Options.Ttl = 63;
    script->replyHead = head;
    script->replies = 1;
    script->errorAfterSend = 11050; // the service may report a code even with a reply
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    EXPECT_EQ(icmp->Ping(), 1);
    EXPECT_EQ(icmp->LastReply().RoundTripTime, 12u);
    EXPECT_EQ(icmp->LastReply().DataSize, 56);
    EXPECT_EQ(icmp->LastReply().Options.Ttl, 63);
    EXPECT_EQ(icmp->LastError(), 11050u);
}

struct MicrosecondCase {
    const char* name;
    std::uint32_t replies;
    std::uint32_t recordMs;
    std::optional<std::uint32_t> serviceUs;
    std::uint32_t expectedUs;
};

class IcmpMicrosecondTest : public IcmpTest, public ::testing::WithParamInterface<MicrosecondCase> {};

TEST_P(IcmpMicrosecondTest, TakesTheServicesFigureElseTheRecordsMilliseconds)
{
    const MicrosecondCase& c = GetParam();
    platform::IcmpEchoReply head{};
    head.RoundTripTime = c.recordMs;
    script->replyHead = head;
    script->replies = c.replies;
    script->roundTripUs = c.serviceUs;
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    icmp->Ping();
    EXPECT_EQ(icmp->LastRoundTripMicroseconds(), c.expectedUs);
    EXPECT_EQ(icmp->LastReply().RoundTripTime, c.recordMs) << "the record keeps its milliseconds";
}

INSTANTIATE_TEST_SUITE_P(
    , IcmpMicrosecondTest,
    ::testing::Values(MicrosecondCase{"KernelStamp", 1, 0, 87, 87},
                      MicrosecondCase{"KernelStampAboveOneMs", 1, 12, 12'345, 12'345},
                      MicrosecondCase{"NoFinerFigure", 1, 12, std::nullopt, 12'000},
                      MicrosecondCase{"NoReply", 0, 0, 5, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IcmpTest, ATimeOutStillCallsTheReplyCallbackWithZero)
{
    script->replies = 0;
    script->errorAfterSend = platform::IpStatus::RequestTimedOut;
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    std::vector<std::int32_t> statuses;
    icmp->EchoReplyCallback = [&](TICMP&, std::int32_t status) { statuses.push_back(status); };
    EXPECT_EQ(icmp->Ping(), 0);
    EXPECT_THAT(statuses, ElementsAre(0));
    EXPECT_EQ(icmp->LastErrorText(), "Request timed out");
    const platform::IcmpEchoReply zero{};
    EXPECT_EQ(std::memcmp(&icmp->LastReply(), &zero, sizeof zero), 0);
}

TEST_F(IcmpTest, AnExceptionFromACallbackLeavesPingAndTheRequesterUsable)
{
    auto icmp = makeIcmp();
    icmp->setAddress("127.0.0.1");
    icmp->EchoReplyCallback = [](TICMP&, std::int32_t) { throw std::runtime_error("from the handler"); };
    EXPECT_THROW(icmp->Ping(), std::runtime_error);
    icmp->EchoReplyCallback = nullptr;
    icmp->EchoRequestCallback = [](TICMP&) { throw std::runtime_error("from the handler"); };
    EXPECT_THROW(icmp->Ping(), std::runtime_error);
    EXPECT_EQ(script->sends, 1);
    icmp->EchoRequestCallback = nullptr;
    EXPECT_EQ(icmp->Ping(), 1);
}

TEST_F(IcmpTest, ANumericAddressNeedsNoLookup)
{
    auto icmp = makeIcmp();
    icmp->setAddress("10.1");
    icmp->Ping();
    EXPECT_TRUE(script->lookups.empty());
    EXPECT_TRUE(icmp->AddressResolved());
    EXPECT_EQ(icmp->HostAddressText(), "10.0.0.1");
    EXPECT_EQ(script->destination, ip("10.0.0.1"));
}

TEST_F(IcmpTest, ResolvesEachAddressTextOnce)
{
    script->hosts = {{"Router", ip("192.0.2.1")}, {"router", ip("192.0.2.2")}};
    auto icmp = makeIcmp();
    icmp->setAddress("router");
    icmp->Ping();
    icmp->setAddress("router");
    icmp->Ping();
    EXPECT_THAT(script->lookups, ElementsAre("router"));
    EXPECT_EQ(icmp->HostAddressText(), "192.0.2.2");

    // Letter case is part of the text.
    icmp->setAddress("Router");
    EXPECT_FALSE(icmp->AddressResolved());
    icmp->Ping();
    EXPECT_THAT(script->lookups, ElementsAre("router", "Router"));
    EXPECT_EQ(script->destination, ip("192.0.2.1"));
    EXPECT_EQ(script->sends, 3);
}

TEST_F(IcmpTest, AnUnknownNameIsReportedTwiceAndTriedAgainNextTime)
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

    EXPECT_EQ(icmp->Ping(), 0);
    EXPECT_THAT(events, ElementsAre("Unable to resolve nowhere #11001", "Invalid host address #11018"));
    EXPECT_EQ(icmp->LastErrorText(), "Bad Destination");
    EXPECT_EQ(script->sends, 0);

    script->hosts["nowhere"] = ip("192.0.2.9");
    EXPECT_EQ(icmp->Ping(), 1);
    EXPECT_EQ(script->lookups.size(), 2u);
    EXPECT_EQ(icmp->HostAddressText(), "192.0.2.9");
}

TEST_F(IcmpTest, AFailedResolutionKeepsThePreviousAddressText)
{
    auto icmp = makeIcmp();
    icmp->setAddress("192.0.2.5");
    icmp->Ping();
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
    script->hosts = {{"everyone", 0xFFFFFFFFu}};
    auto icmp = makeIcmp();
    platform::IcmpEchoReply head{};
    head.Address = ip("192.0.2.5");
    head.RoundTripTime = 17;
    head.DataSize = 56;
    head.Options.Ttl = 61;
    script->replyHead = head;
    icmp->setAddress("192.0.2.5");
    ASSERT_EQ(icmp->Ping(), 1);

    script->replyHead = platform::IcmpEchoReply{}; // what a send would leave now
    for (const char* address : {"nowhere", "everyone", "255.255.255.255"}) {
        icmp->setAddress(address);
        EXPECT_EQ(icmp->Ping(), 0) << address;
        EXPECT_EQ(icmp->LastError(), 11018u) << address;
        EXPECT_EQ(std::memcmp(&icmp->LastReply(), &head, sizeof head), 0) << address;
    }
    EXPECT_EQ(script->sends, 1);
}

TEST_F(IcmpTest, RefusesTheBroadcastAddressWhateverItsSpelling)
{
    script->hosts = {{"everyone", 0xFFFFFFFFu}, {"255.255.255.255", 0xFFFFFFFFu}};
    auto icmp = makeIcmp();
    std::vector<std::string> messages;
    icmp->DisplayCallback = [&](TICMP&, const std::string& msg) { messages.push_back(msg); };
    for (const char* address : {"everyone", "255.255.255.255"}) {
        icmp->setAddress(address);
        EXPECT_EQ(icmp->Ping(), 0) << address;
        EXPECT_EQ(icmp->LastError(), 11018u) << address;
    }
    EXPECT_THAT(messages, ElementsAre("Invalid host address", "Invalid host address"));
    EXPECT_EQ(script->sends, 0);
}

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
