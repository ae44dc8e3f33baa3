#include "platform/echo/LinuxEchoService.h"
#include "support/DnsSandbox.h"

#include <arpa/inet.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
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
    const auto local = service.getHostByName("localhost", AddressFamily::V4Only);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, IpAddress::v4(inet_addr("127.0.0.1")));
    EXPECT_EQ(service.lastLookupError(), 0u);
}

TEST(HostLookup, RefusesANameWithAZeroByte)
{
    using namespace std::string_literals;
    for (const std::string& name : {"127.0.0.1\0junk"s, "localhost\0"s, "\0localhost"s}) {
        LinuxEchoService service;
        EXPECT_FALSE(service.getHostByName(name, AddressFamily::Any).has_value()) << "looked up by its prefix";
        EXPECT_EQ(service.lastLookupError(), 11001u);
    }
}

// A missing name would be sent to the machine's resolver, so this lookup runs
// in a network namespace of the test's own, against a stub DNS server.
TEST(HostLookup, ReportsAnUnknownName)
{
    nelvo::test::runInDnsSandbox([](nelvo::test::DnsStub& dns) {
        LinuxEchoService service;
        EXPECT_FALSE(service.getHostByName("no-such-host.invalid", AddressFamily::Any).has_value());
        EXPECT_EQ(service.lastLookupError(), 11001u); // not 11002: the server said "no such name"
        EXPECT_GT(dns.answered(), 0) << "the answer did not come from a DNS server";
    });
}

// Puts `text` in place of a system file for the rest of the sandboxed child.
void replaceFile(const char* path, const std::string& text)
{
    char name[] = "/tmp/nelvo-lookup-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(name) << text;
    ASSERT_EQ(::mount(name, path, nullptr, MS_BIND, nullptr), 0) << path;
}

const char* const TestHosts = "2001:db8:1::2 six-only.test\n192.0.2.7 four-only.test\n"
                               "192.0.2.8 both.test\n2001:db8:1::8 both.test\n";

struct LookupRow {
    const char* name;
    const char* host;
    AddressFamily family;
    std::optional<std::string> found;
};

void expectLookups(std::initializer_list<LookupRow> rows)
{
    for (const auto& row : rows) {
        LinuxEchoService service;
        const auto found = service.getHostByName(row.host, row.family);
        EXPECT_EQ(found ? std::optional(found->text()) : std::nullopt, row.found) << row.name;
        EXPECT_EQ(service.lastLookupError() == 0, row.found.has_value()) << row.name;
    }
}

// Names from the sandbox's own hosts file: one with an IPv6 address only, one
// with an IPv4 address only, one with both.
TEST(HostLookup, KeepsTheChosenFamily)
{
    nelvo::test::runInDnsSandbox([](nelvo::test::DnsStub&) {
        replaceFile("/etc/hosts", TestHosts);
        expectLookups({
            {"IPv6 only, any family", "six-only.test", AddressFamily::Any, "2001:db8:1::2"},
            {"IPv6 only, -6", "six-only.test", AddressFamily::V6Only, "2001:db8:1::2"},
            {"IPv6 only, -4", "six-only.test", AddressFamily::V4Only, std::nullopt},
            {"IPv4 only, -6", "four-only.test", AddressFamily::V6Only, std::nullopt},
            {"IPv4 only, any family", "four-only.test", AddressFamily::Any, "192.0.2.7"},
            {"both, -4", "both.test", AddressFamily::V4Only, "192.0.2.8"},
            {"both, -6", "both.test", AddressFamily::V6Only, "2001:db8:1::8"},
        });
    });
}

// Which family comes first for a name with both is the resolver's choice,
// set by gai.conf. The C library reads that file once per process, so each
// choice has a sandbox of its own.
TEST(HostLookup, TheResolverPreferringIpv4GivesIpv4First)
{
    nelvo::test::runInDnsSandbox([](nelvo::test::DnsStub&) {
        replaceFile("/etc/hosts", TestHosts);
        replaceFile("/etc/gai.conf", "precedence ::ffff:0:0/96 100\nprecedence ::/0 10\n");
        expectLookups({{"both, any family", "both.test", AddressFamily::Any, "192.0.2.8"}});
    });
}

TEST(HostLookup, TheResolverPreferringIpv6GivesIpv6First)
{
    nelvo::test::runInDnsSandbox([](nelvo::test::DnsStub&) {
        replaceFile("/etc/hosts", TestHosts);
        replaceFile("/etc/gai.conf", "precedence ::/0 100\nprecedence ::ffff:0:0/96 10\n");
        expectLookups({{"both, any family", "both.test", AddressFamily::Any, "2001:db8:1::8"}});
    });
}

} // namespace
} // namespace nelvo::platform
