// ICMPv6 echo over a real path, with the IPv6 sockets and packet code on
// their own: the testbed's namespaces, the test responder on the far side
// and a real router for the kernel's own errors. Each echo runs in a child
// that joins the client namespace, opens a socket as start-up does, sends
// one request it builds and reads what comes back with the parsers.

#include "platform/EchoService.h"
#include "platform/IpAddress.h"
#include "platform/echo/Icmp6Options.h"
#include "platform/echo/Icmp6Packet.h"
#include "platform/echo/IcmpSocket.h"
#include "platform/echo/QueuedError.h"
#include "support/ChildInNetwork.h"
#include "tools/testbed/Process.h"
#include "tools/testbed/Testbed.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace nelvo::tools {
namespace {

using namespace std::chrono_literals;
using platform::IcmpSocketChoice;
using platform::IpAddress;
using Report = test::ChildReport;
namespace icmp6 = platform::icmp6;
namespace IpStatus = platform::IpStatus;

// One echo to send: the target as text, the hop limit, the data length after the ICMPv6 header,
// and whether fragmenting is forbidden. Scenarios give only the leading fields they change.
struct Request {
    std::string target;
    unsigned hopLimit = 64;
    std::size_t dataSize = 32;
    bool dontFragment = false;
};

std::string text(const sockaddr_in6& address)
{
    // Returns "?" when the address cannot be parsed, so a report always has a printable sender.
    const auto parsed = IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return parsed ? parsed->text() : "?";
}

// One entry of the error queue, when it quotes our request.
bool readQueuedError(int fd, const icmp6::EchoMatch& match, Report& report)
{
    std::uint8_t payload[2048];
    iovec iov{payload, sizeof payload};
    alignas(cmsghdr) char control[512];
    sockaddr_in6 target{};
    msghdr msg{};
    msg.msg_name = &target;
    msg.msg_namelen = sizeof target;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // The error queue holds the original request that the ICMPv6 error quoted, not the error
    // message itself. MSG_DONTWAIT keeps an empty queue from blocking. Entries about other
    // requests are taken off the queue and ignored.
    const ssize_t n = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0 || !icmp6::quotesOurEchoHeader({payload, static_cast<std::size_t>(n)}, match))
        return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IPV6 || c->cmsg_type != IPV6_RECVERR)
            continue;
        sock_extended_err error{};
        // Copied out because CMSG_DATA gives no alignment guarantee for the struct.
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        const auto mapped = platform::statusForQueuedError(error);
        // An error the platform maps to no status counts as no match, so the caller keeps waiting.
        if (mapped.status == 0)
            return false;
        sockaddr_in6 offender{};
        // The offender address follows the extended error in the control data. When it is not an
        // IPv6 address, the error was raised on this host and is reported as local.
        std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))), sizeof offender);
        report = {{"kind", "error"},
                  {"status", std::to_string(mapped.status)},
                  {"from", offender.sin6_family == AF_INET6 ? text(offender) : "local"},
                  {"mtu", std::to_string(mapped.mtu)},
                  {"via", "queue"}};
        return true;
    }
    return false;
}

// One message on the socket, when it is our reply or an error about our request.
bool readMessage(int fd, const icmp6::EchoMatch& match, bool raw, Report& report)
{
    // Larger than the biggest scenario's reply, which has 65527 data bytes plus the header.
    std::uint8_t buffer[70000];
    iovec iov{buffer, sizeof buffer};
    alignas(cmsghdr) char control[512];
    sockaddr_in6 source{};
    msghdr msg{};
    msg.msg_name = &source;
    msg.msg_namelen = sizeof source;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0)
        return false;
    icmp6::Address from{};
    std::memcpy(from.data(), &source.sin6_addr, from.size());
    // The parser checks the message against the request and returns Ignored for anything else,
    // such as a reply with a foreign identifier. The raw flag tells it which socket kind read the
    // message.
    const auto parsed = icmp6::parseMessage({buffer, static_cast<std::size_t>(n)}, from, match, raw);
    if (parsed.kind == platform::icmp::PacketKind::Ignored)
        return false;
    // Read from the control data; when it is absent, the report shows "none" instead of a count.
    const auto hops = icmp6::receivedHopLimit(msg);
    report = {{"kind", parsed.kind == platform::icmp::PacketKind::Reply ? "reply" : "error"},
              {"status", std::to_string(parsed.status)},
              {"from", IpAddress::v6(parsed.source).text()},
              {"mtu", std::to_string(parsed.mtu)},
              {"hops", hops ? std::to_string(*hops) : "none"},
              {"via", "data"}};
    return true;
}

// In the client namespace: one echo through a socket of the chosen kind.
Report echoOnce(const Request& request, IcmpSocketChoice choice)
{
    // The same sysctl admits groups to ICMPv6 ping sockets; closed, the
    // opener has to fall back on a raw socket.
    const bool ping = choice == IcmpSocketChoice::PingOnly;
    // "1 0" is an empty range, so no group may open a ping socket.
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << (ping ? "0 2147483647" : "1 0");
    // The opener is always asked for Auto, so the sysctl alone decides which kind it picks, and
    // the next check confirms the pick.
    const auto opened = platform::openIcmpSocket(IpAddress::Family::V6, IcmpSocketChoice::Auto);
    if (opened.fd < 0)
        return {{"kind", "no socket"}, {"why", opened.explanation}};
    const int fd = opened.fd;
    const bool raw = opened.kind == platform::IcmpSocketKind::Raw;
    if (raw == ping)
        return {{"kind", "wrong socket kind"}};
    // A failure in any of the three setters ends the echo with errno's text.
    if (icmp6::enableReceiveInfo(fd) != 0 || icmp6::setHopLimit(fd, request.hopLimit) != 0
        || icmp6::setDontFragment(fd, request.dontFragment) != 0)
        return {{"kind", "cannot configure"}, {"why", std::strerror(errno)}};

    std::vector<std::uint8_t> data(request.dataSize);
    // The data is a repeating alphabet, so i = 27 gives 'b'. The same bytes go to the matcher,
    // which checks the echoed data against them.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>('a' + i % 26);
    std::vector<std::uint8_t> packet(icmp6::HeaderSize + data.size());
    // The identifier is the low 16 bits of the process id; sequence 1 is the only one sent.
    const auto identifier = static_cast<std::uint16_t>(::getpid());
    icmp6::buildEchoRequest(packet, identifier, 1, data);
    const auto target = IpAddress::parse(request.target);
    // On a ping socket the kernel replaces the identifier, so only a raw socket compares it.
    icmp6::EchoMatch match{.identifier = identifier, .sequence = 1, .destination = target->bytes(), .data = data,
                           .checkIdentifier = raw};
    sockaddr_storage to{};
    const std::size_t toLength = target->toSockaddr(to);
    // A send the host itself refuses is reported at once, with the mapped local status and "via"
    // set to send, and no waiting follows.
    if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), static_cast<socklen_t>(toLength)) < 0) {
        return {{"kind", "error"}, {"status", std::to_string(platform::statusForLocalError(errno))},
                {"from", "local"}, {"mtu", "0"}, {"via", "send"}};
    }
    // The wait lasts two seconds overall; if nothing matching arrives, the report stays a timeout.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    Report report{{"kind", "timeout"}};
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        // One millisecond is added so that under a millisecond left does not become a zero,
        // non-blocking poll. An empty or failed poll just tries again until the deadline.
        if (::poll(&pfd, 1, static_cast<int>(left.count()) + 1) <= 0)
            continue;
        // Queued errors are read before data. A message that does not match leaves the report
        // unchanged, so the loop goes on waiting.
        if ((pfd.revents & POLLERR) && readQueuedError(fd, match, report))
            break;
        if ((pfd.revents & POLLIN) && readMessage(fd, match, raw, report))
            break;
    }
    ::close(fd);
    return report;
}

// Which socket kind the run expects the opener to pick.
enum class Kind { Ping, Raw };

struct Scenario {
    const char* name;
    // Extra arguments for the responder. One is started for every scenario, with these placed
    // between its path and the lifetime.
    std::vector<std::string> responder; // empty: none
    Request request;
    const char* kind;                   // reply, error, timeout
    // Compared in decimal with the report's status. The mtu is checked only when nonzero, and from
    // is not checked at all for timeouts.
    std::uint32_t status = 0;
    std::string from;                   // who answered or sent the error
    unsigned mtu = 0;
};

const std::string Server = Testbed::ServerAddress6;
const std::string Router = Testbed::RouterAddress6;

// Fields a scenario omits keep their defaults. {Server} is a 32-byte echo with hop limit 64,
// {Server, 1} lets the router send time exceeded at the first hop, and the narrow case sends 1400
// bytes with fragmenting forbidden.
const Scenario Scenarios[] = {
    {"reply", {}, {Server}, "reply", 0, Server},
    // The largest an ICMPv6 message can carry, in fragments both ways.
    {"largest request", {}, {Server, 64, 65527}, "reply", 0, Server},
    {"reply from the host's other address", {"--from", Testbed::ServerSecondAddress6}, {Server}, "reply", 0, Testbed::ServerSecondAddress6},
    {"corrupt reply", {"--mode", "corrupt"}, {Server}, "timeout", 0, ""},
    {"truncated reply", {"--mode", "truncate"}, {Server}, "timeout", 0, ""},
    {"reply with a foreign identifier first", {"--mode", "foreign-then-real"}, {Server}, "reply", 0, Server},
    {"port unreachable from the host", {"--mode", "unreachable", "--code", "4"}, {Server}, "error", IpStatus::DestPortUnreachable, Server},
    {"time exceeded from the host", {"--mode", "time-exceeded"}, {Server}, "error", IpStatus::TtlExpiredTransit, Server},
    {"parameter problem from the host", {"--mode", "parameter-problem"}, {Server}, "error", IpStatus::ParamProblem, Server},
    {"packet too big from the host", {"--mode", "too-big", "--mtu", "1400"}, {Server}, "error", IpStatus::PacketTooBig, Server, 1400},
    {"hop limit exceeded at the router", {"--mode", "loss"}, {Server, 1}, "error", IpStatus::TtlExpiredTransit, Router},
    {"no route at the router", {"--mode", "loss"}, {Testbed::UnroutedAddress6}, "error", IpStatus::DestNetUnreachable, Router},
    {"packet too big at the router", {"--mode", "loss"}, {Testbed::NarrowAddress6, 64, 1400, true}, "error", IpStatus::PacketTooBig, Router, Testbed::NarrowMtu},
};

class Echo6Network : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network tests need root: they create network namespaces";
        std::string error;
        bed_ = Testbed::create(error);
        ASSERT_TRUE(bed_) << error;
    }

    void startResponder(std::vector<std::string> args)
    {
        // Drops the previous scenario's responder before another starts in the same namespace.
        responder_.reset();
        args.insert(args.begin(), NELVO_TEST_RESPONDER);
        args.insert(args.end(), {"--lifetime", "60"});
        auto child = ChildProcess::start(Testbed::inNamespace(bed_->server(), args));
        ASSERT_TRUE(child.has_value());
        // Waits up to ten seconds for the ready line, so the echo goes out only after the
        // responder has reported ready.
        const auto ready = child->readLine(10s);
        ASSERT_TRUE(ready.has_value()) << "the responder did not start";
        ASSERT_EQ(*ready, "ready");
        responder_ = std::move(child);
    }

    std::unique_ptr<Testbed> bed_;
    std::optional<ChildProcess> responder_;
};

TEST_P(Echo6Network, EachAnswerIsReadAsItShouldBe)
{
    // The choice only tells echoOnce which sysctl setting to write and which socket kind to
    // expect.
    const auto choice = GetParam() == Kind::Ping ? IcmpSocketChoice::PingOnly : IcmpSocketChoice::RawOnly;
    for (const Scenario& s : Scenarios) {
        // A responder that fails to start stops the whole loop, naming the scenario.
        ASSERT_NO_FATAL_FAILURE(startResponder(s.responder)) << s.name;
        std::string error;
        // The echo runs in a child that joins the client namespace. The error string is set when
        // the child itself fails, apart from anything the echo reports.
        Report report = test::runInNetwork(bed_->client(), [&] { return echoOnce(s.request, choice); }, error);
        ASSERT_TRUE(error.empty()) << s.name << ": " << error;
        EXPECT_EQ(report["kind"], s.kind) << s.name << ": " << report["why"];
        // A timeout report carries only its kind, so nothing else is compared.
        if (std::string(s.kind) == "timeout")
            continue;
        EXPECT_EQ(report["status"], std::to_string(s.status)) << s.name;
        EXPECT_EQ(report["from"], s.from) << s.name;
        if (s.mtu != 0) {
            EXPECT_EQ(report["mtu"], std::to_string(s.mtu)) << s.name;
        }
        // One router on the way: the reply left the host with 64.
        if (std::string(s.kind) == "reply") {
            EXPECT_EQ(report["hops"], "63") << s.name;
        }
    }
}

// Each scenario list runs twice, under the names PingSocket and RawSocket.
INSTANTIATE_TEST_SUITE_P(, Echo6Network, ::testing::Values(Kind::Ping, Kind::Raw),
                         [](const auto& info) { return info.param == Kind::Ping ? "PingSocket" : "RawSocket"; });

} // namespace
} // namespace nelvo::tools
