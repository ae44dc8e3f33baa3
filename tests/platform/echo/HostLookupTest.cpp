#include "platform/echo/LinuxEchoService.h"
#include "support/DnsSandbox.h"

#include <arpa/inet.h>

#include <string>

#include <gtest/gtest.h>

// Its own program: the loopback tests drop every capability of their
// process once a raw socket is open, and the sandbox below needs one to
// create its namespaces.

namespace nelvo::platform {
namespace {

TEST(HostLookup, FindsLocalhost)
{
    LinuxEchoService service;
    const auto local = service.getHostByName("localhost");
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, IpAddress::v4(inet_addr("127.0.0.1")));
    EXPECT_EQ(service.lastLookupError(), 0u);
}

TEST(HostLookup, RefusesANameWithAZeroByte)
{
    using namespace std::string_literals;
    for (const std::string& name : {"127.0.0.1\0junk"s, "localhost\0"s, "\0localhost"s}) {
        LinuxEchoService service;
        EXPECT_FALSE(service.getHostByName(name).has_value()) << "looked up by its prefix";
        EXPECT_EQ(service.lastLookupError(), 11001u);
    }
}

// A missing name would be sent to the machine's resolver, so this lookup runs
// in a network namespace of the test's own, against a stub DNS server.
TEST(HostLookup, ReportsAnUnknownName)
{
    nelvo::test::runInDnsSandbox([](nelvo::test::DnsStub& dns) {
        LinuxEchoService service;
        EXPECT_FALSE(service.getHostByName("no-such-host.invalid").has_value());
        EXPECT_EQ(service.lastLookupError(), 11001u); // not 11002: the server said "no such name"
        EXPECT_GT(dns.answered(), 0) << "the answer did not come from a DNS server";
    });
}

} // namespace
} // namespace nelvo::platform
