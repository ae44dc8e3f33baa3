/*
 * Tests IpAddress parsing and canonical text, conversion to and from socket addresses, and IPv4
 * values kept in network byte order. A table of text cases drives one parameterised test: parsing
 * either fails, when the case's text is null, or gives the listed family and canonical text.
 */
#include "platform/IpAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace nelvo::platform {
namespace {

struct TextCase {
    const char* name;
    const char* input;
    const char* text; // nullptr: not an address
    // Checked only when the case parses; None marks a refused case.
    IpAddress::Family family;
};

class IpAddressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(IpAddressText, ParsesAndWritesTheCanonicalForm)
{
    const TextCase& c = GetParam();
    const auto parsed = IpAddress::parse(c.input);
    // Refused inputs stop here, and their family is not checked.
    if (!c.text) {
        EXPECT_FALSE(parsed.has_value());
        return;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->family(), c.family);
    EXPECT_EQ(parsed->text(), c.text);
}

// Only full dotted IPv4 parses here. IPv6 is lower-cased, leading zeros are dropped, the longest
// zero run is compressed (the first on a tie) and a single zero field is left as it is; a numeric
// scope is written back as the interface name.
INSTANTIATE_TEST_SUITE_P(
    Forms, IpAddressText,
    ::testing::Values(
        TextCase{"dotted", "192.0.2.1", "192.0.2.1", IpAddress::Family::V4},
        TextCase{"broadcast", "255.255.255.255", "255.255.255.255", IpAddress::Family::V4},
        TextCase{"shortIpv4IsNotStandard", "10.1", nullptr, IpAddress::Family::None},
        TextCase{"name", "localhost", nullptr, IpAddress::Family::None},
        TextCase{"empty", "", nullptr, IpAddress::Family::None},
        TextCase{"upperCaseAndZerosCompressed", "2001:DB8:0:0:0:0:0:1", "2001:db8::1", IpAddress::Family::V6},
        TextCase{"leadingZerosDropped", "2001:0db8:0001::0002", "2001:db8:1::2", IpAddress::Family::V6},
        TextCase{"singleZeroFieldKept", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", IpAddress::Family::V6},
        TextCase{"firstOfTwoEqualRunsCompressed", "2001:0:0:1:0:0:0:1", "2001:0:0:1::1", IpAddress::Family::V6},
        TextCase{"longestRunCompressed", "2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::", IpAddress::Family::V6},
        TextCase{"unspecified", "::", "::", IpAddress::Family::V6},
        TextCase{"loopback", "::1", "::1", IpAddress::Family::V6},
        TextCase{"loopbackInterfaceScope", "fe80::1%lo", "fe80::1%lo", IpAddress::Family::V6},
        TextCase{"numericScope", "fe80::1%1", "fe80::1%lo", IpAddress::Family::V6},
        TextCase{"unknownInterface", "fe80::1%nosuchif0", nullptr, IpAddress::Family::None},
        TextCase{"emptyScope", "fe80::1%", nullptr, IpAddress::Family::None},
        TextCase{"tooManyGroups", "1:2:3:4:5:6:7:8:9", nullptr, IpAddress::Family::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IpAddress, RoundTripsThroughSocketAddressesOfBothFamilies)
{
    // The scoped address checks that the scope survives the socket address too.
    for (const char* text : {"192.0.2.7", "2001:db8::7", "fe80::7%lo"}) {
        SCOPED_TRACE(text);
        const IpAddress address = *IpAddress::parse(text);
        sockaddr_storage storage{};
        const std::size_t length = address.toSockaddr(storage);
        ASSERT_GT(length, 0u);
        const auto back = IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&storage), length);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, address);
    }
    // A socket address of a non-IP family is refused.
    sockaddr_storage local{};
    local.ss_family = AF_UNIX;
    EXPECT_FALSE(IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&local), sizeof local).has_value());
    sockaddr_storage none{};
    // A default IpAddress has no family, writes nothing and returns length 0.
    EXPECT_EQ(IpAddress().toSockaddr(none), 0u);
}

TEST(IpAddress, Ipv4KeepsNetworkOrder)
{
    // v4 takes and returns the value in network order, as inet_addr gives it, and text() prints it
    // in dotted order.
    const IpAddress address = IpAddress::v4(::inet_addr("192.0.2.1"));
    EXPECT_EQ(address.v4(), ::inet_addr("192.0.2.1"));
    EXPECT_EQ(address.text(), "192.0.2.1");
    // v4() on an IPv6 address yields 0.
    EXPECT_EQ(IpAddress::parse("2001:db8::1")->v4(), 0u);
    EXPECT_NE(IpAddress::v4(::inet_addr("192.0.2.1")), IpAddress::v4(::inet_addr("192.0.2.2")));
}

} // namespace
} // namespace nelvo::platform
