// The ping component with the system's name lookup: answers come through the
// real event loop.
#include "FakeEchoService.h"
#include "ping/Ping.h"
#include "platform/lookup/SystemLookup.h"
#include "support/DnsSandbox.h"
#include "support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace nelvo::ping {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::unique_ptr<TPing> makePing()
{
    return std::make_unique<TPing>(nullptr,
                                   std::make_unique<test::FakeEchoService>(std::make_shared<test::EchoScript>()),
                                   platform::makeSystemLookup());
}

TEST(PingLookup, LocalhostAnswersThroughTheEventLoop)
{
    auto ping = makePing();
    std::vector<std::uint16_t> done;
    ping->OnDnsLookupDone = [&](TPing*, std::uint16_t error) { done.push_back(error); };
    ping->DnsLookup("localhost");
    EXPECT_THAT(done, IsEmpty());
    ASSERT_TRUE(nelvo::test::waitFor([&] { return !done.empty(); }));
    EXPECT_THAT(done, ElementsAre(0));
    EXPECT_EQ(ping->DnsLookupResult(), "127.0.0.1");
}

// Lookups of missing names would go to the machine's resolver, so they run
// in a network namespace of the test's own, against a stub DNS server.
TEST(PingLookup, AnInvalidNameAnswersHostNotFound)
{
    nelvo::test::runInDnsSandbox([](nelvo::test::DnsStub& dns) {
        auto ping = makePing();
        std::vector<std::uint16_t> done;
        ping->OnDnsLookupDone = [&](TPing*, std::uint16_t error) { done.push_back(error); };
        ping->DnsLookup("nelvo-test.invalid");
        ASSERT_TRUE(nelvo::test::waitFor([&] { return !done.empty(); }, std::chrono::seconds(20)));
        // Only a server's "no such name" is host not found; "try again" is 11002.
        EXPECT_THAT(done, ElementsAre(11001));
        EXPECT_GT(dns.answered(), 0) << "the answer did not come from a DNS server";
        EXPECT_EQ(ping->DnsLookupResult(), "");
    });
}

TEST(PingLookup, OnlyTheLastOfSupersededLookupsAnswers)
{
    nelvo::test::runInDnsSandbox([](nelvo::test::DnsStub&) {
        auto ping = makePing();
        std::vector<std::uint16_t> done;
        ping->OnDnsLookupDone = [&](TPing*, std::uint16_t error) { done.push_back(error); };
        ping->DnsLookup("nelvo-test.invalid");
        ping->DnsLookup("localhost");
        ASSERT_TRUE(nelvo::test::waitFor([&] { return !done.empty(); }));
        EXPECT_FALSE(nelvo::test::waitFor([&] { return done.size() > 1; }, std::chrono::milliseconds(300)));
        EXPECT_THAT(done, ElementsAre(0));
        EXPECT_EQ(ping->DnsLookupResult(), "127.0.0.1");
    });
}

TEST(PingLookup, NothingAnswersAfterDestruction)
{
    bool raised = false;
    {
        auto ping = makePing();
        ping->OnDnsLookupDone = [&](TPing*, std::uint16_t) { raised = true; };
        ping->DnsLookup("localhost");
    }
    EXPECT_FALSE(nelvo::test::waitFor([&] { return raised; }, std::chrono::milliseconds(500)));
}

} // namespace
} // namespace nelvo::ping
