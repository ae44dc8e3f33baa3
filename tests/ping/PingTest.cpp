/*
 * Tests the ping component with fake echo and lookup services, so every answer arrives by hand and
 * synchronously, with no event loop. The fixture builds one component over two shared scripts.
 * Tests call the lookup script's answer() to deliver a result, then check the events the component
 * raised and what it left in DnsLookupResult. Echo requests go through pingAndWait, and the echo
 * script records what was sent. The fake numbers lookups 10, 20, and so on in the order they
 * start, which is why the tests answer those ids.
 */
#include "FakeEchoService.h"
#include "FakeLookup.h"
#include "PingAndWait.h"
#include "ping/Ping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <stdexcept>

namespace nelvo::ping {
namespace {

using test::EchoScript;
using test::FakeEchoService;
using test::FakeLookup;
using test::LookupScript;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PingTest : public ::testing::Test {
protected:
    // Shared with the fakes so a test can script answers and read their records after the
    // component has taken ownership of the fakes.
    std::shared_ptr<EchoScript> echo = std::make_shared<EchoScript>();
    std::shared_ptr<LookupScript> lookup = std::make_shared<LookupScript>();
    // Declared after echo and lookup because members are built in declaration order and makePing
    // reads both.
    std::unique_ptr<TPing> ping = makePing();
    // Each error code the lookup event reported, in order; 0 is success.
    std::vector<std::uint16_t> done;
    // DnsLookupResult as seen inside each event, which shows the result is set before the handler
    // runs.
    std::vector<std::string> resultsSeen;

    // Builds a component over the current scripts; a test that replaces echo or lookup must call
    // it again for the change to take effect.
    std::unique_ptr<TPing> makePing()
    {
        return std::make_unique<TPing>(nullptr, std::make_unique<FakeEchoService>(echo),
                                       std::make_unique<FakeLookup>(lookup));
    }

    void SetUp() override
    {
        // Installed for every test; tests that need other behaviour replace it.
        ping->OnDnsLookupDone = [this](TPing* sender, std::uint16_t error) {
            EXPECT_EQ(sender, ping.get());
            done.push_back(error);
            resultsSeen.push_back(sender->DnsLookupResult());
        };
    }
};

TEST_F(PingTest, HasTheRequesterDefaults)
{
    EXPECT_EQ(ping->size(), 56);
    EXPECT_EQ(ping->timeout(), 4000);
    EXPECT_EQ(ping->ttl(), 64);
    EXPECT_EQ(ping->flags(), 0);
    // Compares the whole reply record byte for byte with a value-initialised one before any ping.
    const platform::IcmpEchoReply zero{};
    const auto reply = ping->LastReply();
    EXPECT_EQ(std::memcmp(&reply, &zero, sizeof zero), 0);
}

// The fake echo service hands back the invalid handle, so the constructor throws; the checks after
// the catch show that the parts built first were still torn down: cleanup was the echo service's
// last call and the lookup was destroyed.
TEST_F(PingTest, ARequesterFailureLeavesConstruction)
{
    auto failing = std::make_shared<EchoScript>();
    failing->handle = platform::InvalidEchoHandle;
    auto lookupScript = std::make_shared<LookupScript>();
    try {
        TPing broken(nullptr, std::make_unique<FakeEchoService>(failing), std::make_unique<FakeLookup>(lookupScript));
        FAIL() << "construction succeeded";
    } catch (const TICMPException& e) {
        EXPECT_STREQ(e.what(), "Unable to get ping handle");
    }
    EXPECT_EQ(failing->calls.back(), "cleanup");
    EXPECT_TRUE(lookupScript->destroyed);
}

// Each row answers inside DnsLookup: the event has fired once by the time the call returns. Short
// and hex IPv4 forms are accepted, for example 10.1 fills out to 10.0.0.1. IPv6 comes back in its
// short lower-case form, with the scope kept.
TEST_F(PingTest, NumericAddressesAnswerInsideDnsLookup)
{
    struct Row {
        const char* host;
        const char* result;
    };
    const Row rows[] = {{"192.168.1.1", "192.168.1.1"}, {"10.1", "10.0.0.1"}, {"0x7f.1", "127.0.0.1"},
                        {"3232235777", "192.168.1.1"}, {"2001:DB8:1:0:0:0:0:2", "2001:db8:1::2"},
                        {"::1", "::1"}, {"fe80::1%lo", "fe80::1%lo"}};
    for (const auto& row : rows) {
        // Cleared for each row because the fixture's handler keeps appending.
        done.clear();
        resultsSeen.clear();
        ping->DnsLookup(row.host);
        EXPECT_THAT(done, ElementsAre(0)) << row.host;
        EXPECT_THAT(resultsSeen, ElementsAre(row.result)) << row.host;
        EXPECT_EQ(ping->DnsLookupResult(), row.result) << row.host;
    }
    // No row reached the asynchronous lookup.
    EXPECT_THAT(lookup->started, IsEmpty());
}

TEST_F(PingTest, ANameAnswersLaterWithTheFirstAddress)
{
    // A name starts the fake's lookup and returns at once: no event, an empty result, and a
    // request pending until it is answered.
    ping->DnsLookup("example.test");
    EXPECT_THAT(lookup->started, ElementsAre("example.test"));
    EXPECT_THAT(done, IsEmpty());
    EXPECT_EQ(ping->DnsLookupResult(), "");
    EXPECT_TRUE(ping->DnsLookupPending());

    // Of the two addresses in the answer to request 10, only the first becomes the result.
    lookup->answer(10, 0, {::inet_addr("192.0.2.4"), ::inet_addr("192.0.2.5")});
    EXPECT_THAT(done, ElementsAre(0));
    EXPECT_THAT(resultsSeen, ElementsAre("192.0.2.4"));
    EXPECT_FALSE(ping->DnsLookupPending());

    // A second answer for the same request is not a second completion.
    lookup->answer(10, 0, {::inet_addr("192.0.2.6")});
    EXPECT_THAT(done, ElementsAre(0));
    EXPECT_EQ(ping->DnsLookupResult(), "192.0.2.4");
}

TEST_F(PingTest, AnIpv6AddressFromTheLookupIsGivenInItsShortText)
{
    ping->DnsLookup("six.test");
    // The first address is IPv6; the component takes it even though an IPv4 address follows.
    lookup->answer(10, {*platform::IpAddress::parse("2001:db8:0:0:0:0:0:7"), platform::IpAddress::v4(::inet_addr("192.0.2.4"))});
    EXPECT_THAT(done, ElementsAre(0));
    EXPECT_EQ(ping->DnsLookupResult(), "2001:db8::7") << "the resolver's first address, whatever its family";
}

// -4 and -6: a name is looked up for that family alone; a numeric address of
// the other family fails as a name without such an address would.
TEST_F(PingTest, TheChosenFamilyGoesToTheLookupAndFiltersNumericAddresses)
{
    using platform::AddressFamily;
    const struct {
        const char* name;
        const char* host;
        AddressFamily family;
        std::vector<std::uint16_t> done; // empty: the lookup was started
        const char* result;
    } rows[] = {
        {"IPv6 literal, -6", "2001:db8:1::2", AddressFamily::V6Only, {0}, "2001:db8:1::2"},
        {"IPv6 literal, -4", "2001:db8:1::2", AddressFamily::V4Only, {platform::LookupError::NoData}, ""},
        {"IPv4 literal, -6", "192.0.2.1", AddressFamily::V6Only, {platform::LookupError::NoData}, ""},
        {"IPv4 literal, -4", "192.0.2.1", AddressFamily::V4Only, {0}, "192.0.2.1"},
        {"name, -6", "name.test", AddressFamily::V6Only, {}, ""},
        {"name, -4", "name.test", AddressFamily::V4Only, {}, ""},
        {"name, either", "name.test", AddressFamily::Any, {}, ""},
    };
    for (const auto& row : rows) {
        done.clear();
        // Cleared so that only this row's request family is checked.
        lookup->families.clear();
        ping->setAddressFamily(row.family);
        // Name rows leave their lookup unanswered; the next row's call supersedes it silently, so
        // no stray event lands in done.
        ping->DnsLookup(row.host);
        EXPECT_EQ(done, row.done) << row.name;
        EXPECT_EQ(ping->DnsLookupResult(), row.result) << row.name;
        if (row.done.empty()) {
            EXPECT_THAT(lookup->families, ElementsAre(row.family)) << row.name;
        }
    }
}

TEST_F(PingTest, AFailedLookupReportsItsCodeAndLeavesNoResult)
{
    struct Row {
        const char* name;
        std::uint16_t error;
        std::vector<std::uint32_t> addresses;
        std::uint16_t reported;
    };
    // A success code with no addresses is reported as 11004, and an error code wins even when
    // addresses came with it.
    const Row rows[] = {{"HostNotFound", 11001, {}, 11001},
                        {"TryAgain", 11002, {}, 11002},
                        {"SuccessWithoutIpv4", 0, {}, 11004},
                        {"ErrorWinsOverAddresses", 11001, {::inet_addr("192.0.2.1")}, 11001}};
    for (const auto& row : rows) {
        done.clear();
        ping->DnsLookup("10.0.0.1"); // leaves a result behind that the lookup must clear
        // Cleared again to drop the event the numeric lookup raised at once.
        done.clear();
        ping->DnsLookup("name.test");
        // The name lookup just started has id started.size() times 10: 10 on the first row, 20 on
        // the second, and so on.
        lookup->answer(static_cast<platform::IAsyncLookup::RequestId>(lookup->started.size()) * 10, row.error,
                       row.addresses);
        EXPECT_THAT(done, ElementsAre(row.reported)) << row.name;
        EXPECT_EQ(ping->DnsLookupResult(), "") << row.name;
    }
}

TEST_F(PingTest, ANewLookupSupersedesThePendingOneSilently)
{
    // The second call cancels request 10 without an event; the late answer to 10 is ignored and
    // only request 20's answer completes.
    ping->DnsLookup("first.test");
    ping->DnsLookup("second.test");
    EXPECT_THAT(lookup->cancelled, ElementsAre(10));
    EXPECT_THAT(done, IsEmpty());

    lookup->answer(10, 0, {::inet_addr("192.0.2.1")}); // arrives anyway
    EXPECT_THAT(done, IsEmpty());
    EXPECT_EQ(ping->DnsLookupResult(), "");

    lookup->answer(20, 0, {::inet_addr("192.0.2.2")});
    EXPECT_THAT(done, ElementsAre(0));
    EXPECT_EQ(ping->DnsLookupResult(), "192.0.2.2");
}

TEST_F(PingTest, ANumericLookupSupersedesAPendingName)
{
    // Even when the fake refuses the cancel, the numeric lookup replaces the pending one: its
    // event fires at once, and the late answer to 10 neither raises a second event nor changes the
    // result.
    lookup->cancelOk = false; // outcome of this cancel does not matter
    ping->DnsLookup("slow.test");
    ping->DnsLookup("192.0.2.8");
    EXPECT_THAT(lookup->cancelled, ElementsAre(10));
    lookup->answer(10, 0, {::inet_addr("192.0.2.1")});
    EXPECT_THAT(done, ElementsAre(0));
    EXPECT_EQ(ping->DnsLookupResult(), "192.0.2.8");
}

TEST_F(PingTest, AnswersForNoPendingRequestChangeNothing)
{
    // Answers to ids never started, including 0, and to an id other than the pending one are
    // dropped, and the pending lookup stays pending.
    lookup->answer(10, 0, {::inet_addr("192.0.2.1")});
    lookup->answer(0, 0, {::inet_addr("192.0.2.1")});
    ping->DnsLookup("pending.test");
    lookup->answer(99, 0, {::inet_addr("192.0.2.1")});
    EXPECT_THAT(done, IsEmpty());
    EXPECT_EQ(ping->DnsLookupResult(), "");
    EXPECT_TRUE(ping->DnsLookupPending());
}

TEST_F(PingTest, CancelReportsAnInterruptedLookup)
{
    // Cancelling a pending lookup raises the event once, with code 10004; a later answer to the
    // cancelled id is ignored.
    ping->CancelDnsLookup(); // nothing pending: nothing happens
    EXPECT_THAT(done, IsEmpty());
    EXPECT_THAT(lookup->cancelled, IsEmpty());

    ping->DnsLookup("name.test");
    ping->CancelDnsLookup();
    EXPECT_THAT(lookup->cancelled, ElementsAre(10));
    EXPECT_THAT(done, ElementsAre(10004));
    EXPECT_FALSE(ping->DnsLookupPending());
    lookup->answer(10, 0, {::inet_addr("192.0.2.1")});
    EXPECT_THAT(done, ElementsAre(10004));
}

TEST_F(PingTest, ARefusedCancelRaisesAndKeepsTheLookupPending)
{
    ping->DnsLookup("name.test");
    // With the cancel refused, CancelDnsLookup throws with the fake's error code in its message,
    // raises no event and keeps the lookup pending, so its eventual answer is still delivered.
    lookup->cancelOk = false;
    lookup->error = 10022;
    try {
        ping->CancelDnsLookup();
        FAIL() << "cancel succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "WSACancelAsyncRequest failed, error #10022");
    }
    EXPECT_THAT(done, IsEmpty());
    EXPECT_TRUE(ping->DnsLookupPending());
    lookup->answer(10, 11001);
    EXPECT_THAT(done, ElementsAre(11001));
}

TEST_F(PingTest, ALookupThatCannotStartRaisesAndLeavesNothingPending)
{
    // The numeric lookup leaves a result behind; a start that fails must clear it, throw with the
    // host and error code, and leave nothing pending.
    ping->DnsLookup("10.0.0.1");
    done.clear();
    lookup->startOk = false;
    lookup->error = 10055;
    try {
        ping->DnsLookup("name.test");
        FAIL() << "lookup started";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "name.test: can't start DNS lookup, error #10055");
    }
    EXPECT_THAT(done, IsEmpty());
    EXPECT_FALSE(ping->DnsLookupPending());
    EXPECT_EQ(ping->DnsLookupResult(), "");
}

TEST_F(PingTest, WithoutALookupServiceANameCannotStart)
{
    // No lookup service: names throw, while numeric text still answers because it never needs the
    // service.
    TPing bare(nullptr, std::make_unique<FakeEchoService>(std::make_shared<EchoScript>()), nullptr);
    EXPECT_THROW(bare.DnsLookup("name.test"), std::runtime_error);
    bool answered = false;
    bare.OnDnsLookupDone = [&](TPing*, std::uint16_t error) { answered = error == 0; };
    bare.DnsLookup("127.0.0.1");
    EXPECT_TRUE(answered);
}

TEST_F(PingTest, DestructionCancelsAPendingLookupWithoutAnEvent)
{
    // A pending lookup is cancelled on destruction whether or not the fake accepts the cancel; no
    // event is raised and both fakes are torn down. Fresh scripts are made before makePing so each
    // pass checks its own records.
    for (const bool cancelOk : {true, false}) {
        SCOPED_TRACE(cancelOk ? "cancel accepted" : "cancel refused");
        lookup = std::make_shared<LookupScript>();
        echo = std::make_shared<EchoScript>();
        lookup->cancelOk = cancelOk;
        auto doomed = makePing();
        bool raised = false;
        doomed->OnDnsLookupDone = [&](TPing*, std::uint16_t) { raised = true; };
        doomed->DnsLookup("name.test");
        // Destroyed here, while the handler's captures are still alive.
        doomed.reset();
        EXPECT_FALSE(raised);
        EXPECT_THAT(lookup->cancelled, ElementsAre(10));
        EXPECT_TRUE(lookup->destroyed);
        EXPECT_EQ(echo->calls.back(), "cleanup");
    }
}

TEST_F(PingTest, ForwardsTheRequesterCallbacksAsEvents)
{
    std::vector<std::string> events;
    ping->OnEchoRequest = [&](TPing* sender, TICMP* icmp) {
        EXPECT_EQ(sender, ping.get());
        EXPECT_EQ(icmp->ttl(), sender->ttl());
        events.push_back("request");
    };
    ping->OnEchoReply = [&](TPing* sender, TICMP*, std::int32_t status) {
        EXPECT_EQ(sender, ping.get());
        events.push_back("reply " + std::to_string(status));
    };
    ping->OnDisplay = [&](TPing* sender, TICMP* icmp, const std::string& msg) {
        EXPECT_EQ(sender, ping.get());
        EXPECT_EQ(icmp->address(), sender->address());
        events.push_back(msg);
    };
    // One ping succeeds, then one goes to a name the fake echo service cannot resolve; that
    // failure raises neither a request nor a reply event, only two display messages, sets the
    // error text and keeps the host address of the earlier success.
    ping->setAddress("192.0.2.3");
    EXPECT_EQ(test::pingAndWait(*ping), 1);
    ping->setAddress("unknown.test");
    // No completion callback; the failure is reported before Ping returns, as the events checked
    // right after show.
    ping->Ping();
    EXPECT_THAT(events, ElementsAre("request", "reply 1", "Unable to resolve unknown.test", "Invalid host address"));
    EXPECT_EQ(ping->LastErrorText(), "Bad Destination");
    EXPECT_EQ(ping->HostAddressText(), "192.0.2.3");
}

TEST_F(PingTest, SettingsReachTheRequest)
{
    ping->setSize(16);
    ping->setTimeout(1000);
    // Reaches the request as 44, that is 300 minus 256, so only the low byte is sent.
    ping->setTtl(300);
    ping->setFlags(2);
    ping->setAddress("192.0.2.3");
    test::pingAndWait(*ping);
    ping->setAddress("192.0.2.3"); // the same text keeps its resolution
    test::pingAndWait(*ping);
    EXPECT_EQ(echo->requestData.size(), 16u);
    EXPECT_EQ(echo->timeoutMs, 1000u);
    EXPECT_EQ(echo->requestTtl, 44);
    EXPECT_EQ(echo->requestFlags, 2);
    // Two sends and no lookups at the echo service show the repeated address was not resolved
    // again.
    EXPECT_EQ(echo->sends, 2);
    EXPECT_THAT(echo->lookups, IsEmpty());
}

TEST_F(PingTest, AHandlerMayStartTheNextLookupFromItsOwnEvent)
{
    int calls = 0;
    // The first answer (error 11002) fires this handler, which starts request 20; that lookup must
    // stay pending after the event returns and then complete normally.
    ping->OnDnsLookupDone = [&](TPing* sender, std::uint16_t) {
        if (++calls == 1)
            sender->DnsLookup("again.test");
    };
    ping->DnsLookup("first.test");
    lookup->answer(10, 11002);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ping->DnsLookupPending());
    lookup->answer(20, 0, {::inet_addr("192.0.2.1")});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ping->DnsLookupResult(), "192.0.2.1");
}

} // namespace
} // namespace nelvo::ping
