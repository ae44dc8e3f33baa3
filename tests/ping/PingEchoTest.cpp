// Real echo requests to 127.0.0.1 through the system's echo service. Needs
// root, the raw-socket capability or open ping sockets; skips otherwise.
#include "PingAndWait.h"
#include "ping/Ping.h"
#include "platform/echo/SystemEchoService.h"
#include "platform/lookup/SystemLookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace nelvo::ping {
namespace {

using ::testing::ElementsAre;
using test::pingAndWait;
using test::waitFor;

// One component for the whole suite: the echo service gives up its
// capabilities once its socket is open, so a second one could not open.
class PingEchoTest : public ::testing::Test {
protected:
    // Created once in SetUpTestSuite and reused by every test; it stays null when construction
    // threw, and then SetUp skips each test.
    static inline std::unique_ptr<TPing> shared;
    // The text of the construction failure, repeated in every skip message.
    static inline std::string failure;
    // Borrowed from shared for one test; it never owns the component.
    TPing* ping = nullptr;

    static void SetUpTestSuite()
    {
        // Only TICMPException is caught, since that is how the constructor reports that no ICMP
        // socket could be opened; any other exception escapes the suite set-up.
        try {
            shared = std::make_unique<TPing>(nullptr, platform::makeSystemEchoService(), platform::makeSystemLookup());
        } catch (const TICMPException& e) {
            failure = e.what();
        }
    }
    // Ends the component at the end of the suite rather than at static destruction.
    static void TearDownTestSuite() { shared.reset(); }

    // The component outlives each test, so every handler and setting a test may change is reset
    // here; otherwise a handler capturing a finished test's locals would stay installed.
    void SetUp() override
    {
        if (!shared)
            GTEST_SKIP() << "no ICMP socket (" << failure
                         << "): run as root, grant cap_net_raw or open net.ipv4.ping_group_range";
        ping = shared.get();
        ping->OnDnsLookupDone = nullptr;
        ping->OnEchoReply = nullptr;
        ping->setTimeout(1000);
        ping->setSize(56);
    }
};

TEST_F(PingEchoTest, LoopbackAnswersWithItsData)
{
    // Sizes from 0 to well above the default check that the reply carries back exactly as much
    // data as was sent.
    for (const std::int32_t size : {0, 16, 56, 1024}) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::vector<std::int32_t> statuses;
        ping->OnEchoReply = [&](TPing*, TICMP*, std::int32_t status) { statuses.push_back(status); };
        ping->setSize(size);
        ping->setAddress("127.0.0.1");
        ASSERT_EQ(pingAndWait(*ping), 1) << ping->LastErrorText();
        EXPECT_THAT(statuses, ElementsAre(1));
        const auto reply = ping->LastReply();
        // The reply record's Status is checked apart from the event's status; success here is 0.
        EXPECT_EQ(reply.Status, 0u);
        EXPECT_EQ(reply.Address, ::inet_addr("127.0.0.1"));
        EXPECT_EQ(reply.DataSize, size);
        // Bounded by the 1000 ms time-out set in SetUp.
        EXPECT_LT(reply.RoundTripTime, 1000u);
        EXPECT_EQ(ping->HostAddressText(), "127.0.0.1");
    }
}

TEST_F(PingEchoTest, ALookedUpNameIsPingedAtItsAddress)
{
    std::vector<std::uint16_t> done;
    // The handler pings from inside the lookup event, so the component must accept a new request
    // while it is still reporting the lookup.
    ping->OnDnsLookupDone = [&](TPing* sender, std::uint16_t error) {
        done.push_back(error);
        if (error == 0) {
            sender->setAddress(sender->DnsLookupResult());
            sender->Ping();
        }
    };
    std::vector<std::int32_t> statuses;
    ping->OnEchoReply = [&](TPing*, TICMP*, std::int32_t status) { statuses.push_back(status); };
    // "127.1" is a short numeric IPv4 form, so the lookup answers inside DnsLookup and done can be
    // checked without waiting.
    ping->DnsLookup("127.1");
    EXPECT_THAT(done, ElementsAre(0));
    // Only the echo reply needs the event loop; the lookup has already answered.
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    EXPECT_THAT(statuses, ElementsAre(1));
    // address() holds the lookup's full result, not the short text that was looked up.
    EXPECT_EQ(ping->address(), "127.0.0.1");
}

TEST_F(PingEchoTest, TheRequesterResolvesLocalhostItself)
{
    // A name, set without any DnsLookup call: the echo service resolves it itself.
    ping->setAddress("localhost");
    EXPECT_EQ(pingAndWait(*ping), 1) << ping->LastErrorText();
    EXPECT_EQ(ping->HostAddressText(), "127.0.0.1");
}

} // namespace
} // namespace nelvo::ping
