// Echo requests over a real path: namespaces of our own, the test responder
// on the far side, and a real router for the kernel's own errors.

#include "platform/EchoService.h"
#include "tools/testbed/Process.h"
#include "tools/testbed/Testbed.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nelvo::tools {
namespace {

using namespace std::chrono_literals;
namespace IpStatus = platform::IpStatus;

// One "echo ..." line of the probe, as key=value pairs; a "text=" field runs
// to the end of the line.
struct EchoLine {
    std::map<std::string, std::string> fields;
    unsigned number(const std::string& key) const { return static_cast<unsigned>(std::stoul(fields.at(key))); }
    const std::string& text(const std::string& key) const { return fields.at(key); }
};

std::vector<EchoLine> echoLines(const std::string& output)
{
    std::vector<EchoLine> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("echo ", 0) != 0)
            continue;
        EchoLine parsed;
        const auto text = line.find(" text=");
        if (text != std::string::npos) {
            parsed.fields["text"] = line.substr(text + 6);
            line.erase(text);
        }
        std::istringstream words(line.substr(5));
        for (std::string word; words >> word;) {
            const auto eq = word.find('=');
            parsed.fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        lines.push_back(parsed);
    }
    return lines;
}

enum class SocketKind { Raw, Ping };

class EchoNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network tests need root: they create network namespaces";
        std::string error;
        bed_ = Testbed::create(error);
        ASSERT_TRUE(bed_) << error;
    }

    // Starts the responder in the server namespace and waits until it listens.
    void startResponder(std::vector<std::string> args)
    {
        args.insert(args.begin(), NELVO_TEST_RESPONDER);
        // Real-time, so that its delays hold while other tests load the machine.
        args.insert(args.end(), {"--lifetime", "60", "--realtime", "1"});
        auto child = ChildProcess::start(Testbed::inNamespace(bed_->server(), args));
        ASSERT_TRUE(child.has_value());
        const auto ready = child->readLine(10s);
        ASSERT_TRUE(ready.has_value()) << "the responder did not start";
        ASSERT_EQ(*ready, "ready");
        responder_ = std::move(child);
    }

    // Runs the probe in the client namespace; one line per echo. Real-time
    // like the responder, so that a loaded machine cannot stretch its waits
    // (or the kernel's packet work it does on its way).
    std::vector<EchoLine> probe(SocketKind kind, const std::string& target, std::vector<std::string> args)
    {
        if (target.find(':') != std::string::npos && !ipv6Primed_)
            primeIpv6();
        args.insert(args.begin(), {"chrt", "--fifo", "10", NELVO_ECHO_PROBE, "--socket", kind == SocketKind::Raw ? "raw" : "ping"});
        args.push_back(target);
        auto child = ChildProcess::start(Testbed::inNamespace(bed_->client(), args));
        EXPECT_TRUE(child.has_value());
        if (!child)
            return {};
        std::string output;
        const int status = child->finish(output, 60s);
        EXPECT_EQ(status, 0) << output;
        return echoLines(output);
    }

    // The first IPv6 packet over a new link waits about a second for
    // neighbour discovery; one exchange on each link, made before any echo
    // is timed, keeps that second out of the figures.
    void primeIpv6()
    {
        const std::string client = joined(Testbed::inNamespace(bed_->client(), {"ping", "-6", "-c1", "-W3", "-q", "2001:db8:1::1"}));
        const std::string server = joined(Testbed::inNamespace(bed_->server(), {"ping", "-6", "-c1", "-W3", "-q", "2001:db8:2::1"}));
        const std::string narrow = joined(Testbed::inNamespace(bed_->server(), {"ping", "-6", "-c1", "-W3", "-q", "2001:db8:4::1"}));
        // The namespace names are our own: nothing in this line comes from outside.
        std::string output;
        runCommand({"sh", "-c", client + " & " + server + " & " + narrow + " & wait"}, &output);
        ipv6Primed_ = true;
    }

    static std::string joined(const std::vector<std::string>& argv)
    {
        std::string line;
        for (const std::string& word : argv)
            line += (line.empty() ? "" : " ") + word;
        return line;
    }

    std::unique_ptr<Testbed> bed_;
    std::optional<ChildProcess> responder_;
    bool ipv6Primed_ = false;
};

struct Scenario {
    std::string name;
    std::vector<std::string> responder; // empty: no responder at all
    std::vector<std::string> probe;
    std::string target;
    unsigned replies;
    std::uint32_t status;
    std::string from;        // who answers or reports the error
    unsigned minRtt = 0;     // the responder's delay
};

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

void PrintTo(SocketKind kind, std::ostream* os)
{
    *os << (kind == SocketKind::Raw ? "raw socket" : "ping socket");
}

const std::string Server = Testbed::ServerAddress;
const std::string Router = Testbed::RouterAddress;

// RTT is measured against the responder's own delay: never below it, and
// not far above it on a path of virtual links.
constexpr unsigned RttSlackMs = 50;
// A timed-out echo ends when the prober wakes after its deadline, which on a
// loaded machine may be a while later; a wait stretched by each stray packet
// would overshoot by far more.
constexpr unsigned WakeSlackMs = 150;

const Scenario Scenarios[] = {
    {"Delay5", {"--delay", "5"}, {"--count", "4"}, Server, 1, IpStatus::Success, Server, 5},
    {"Delay50", {"--delay", "50"}, {"--count", "3"}, Server, 1, IpStatus::Success, Server, 50},
    {"Delay400", {"--delay", "400"}, {"--count", "2"}, Server, 1, IpStatus::Success, Server, 400},
    // Each late reply arrives while the next request waits: it must not be
    // taken for that request's reply.
    {"DelayPastTimeout", {"--delay", "450"}, {"--count", "3", "--timeout", "300"}, Server, 0, IpStatus::RequestTimedOut, "0.0.0.0"},
    // Late errors reach the socket between two requests: the next request
    // must still be sent and wait for its own answer.
    {"LateErrorBetweenRequests", {"--mode", "unreachable", "--code", "3", "--delay", "300"},
     {"--count", "3", "--timeout", "150", "--interval", "300"}, Server, 0, IpStatus::RequestTimedOut, "0.0.0.0"},
    {"LateErrorDuringNextRequest", {"--mode", "time-exceeded", "--delay", "250"},
     {"--count", "3", "--timeout", "200"}, Server, 0, IpStatus::RequestTimedOut, "0.0.0.0"},
    {"Loss", {"--mode", "loss"}, {"--count", "2", "--timeout", "200"}, Server, 0, IpStatus::RequestTimedOut, "0.0.0.0"},
    // The second copy of each reply waits in the socket for the next request.
    {"Duplicate", {"--mode", "duplicate"}, {"--count", "4"}, Server, 1, IpStatus::Success, Server},
    {"CorruptedData", {"--mode", "corrupt"}, {"--count", "2", "--timeout", "200"}, Server, 0, IpStatus::RequestTimedOut, "0.0.0.0"},
    {"TruncatedData", {"--mode", "truncate"}, {"--count", "2", "--timeout", "200"}, Server, 0, IpStatus::RequestTimedOut, "0.0.0.0"},
    {"ForeignIdentifierOnly", {"--mode", "foreign"}, {"--count", "2", "--timeout", "200"}, Server, 0, IpStatus::RequestTimedOut, "0.0.0.0"},
    // A stream of strangers must not stretch the wait past the time-out.
    {"StreamOfForeignReplies", {"--mode", "foreign", "--repeat", "60", "--spacing", "10"},
     {"--count", "2", "--timeout", "300"}, Server, 0, IpStatus::RequestTimedOut, "0.0.0.0"},
    // One rule for both socket kinds: a reply counts from any address of
    // the host (or a NAT), and the one that answered is recorded.
    {"ReplyFromAnotherAddress", {"--from", Testbed::ServerSecondAddress}, {"--count", "2"}, Server, 1,
     IpStatus::Success, Testbed::ServerSecondAddress},
    {"ReplyFromTheAddressAsked", {"--from", Testbed::ServerSecondAddress}, {"--count", "2"}, Testbed::ServerSecondAddress, 1,
     IpStatus::Success, Testbed::ServerSecondAddress},
    {"ForeignIdentifierThenOurs", {"--mode", "foreign-then-real", "--delay", "5"}, {"--count", "3"}, Server, 1, IpStatus::Success, Server, 5},
    {"NetUnreachable", {"--mode", "unreachable", "--code", "0"}, {"--count", "2"}, Server, 0, IpStatus::DestNetUnreachable, Server},
    {"HostUnreachable", {"--mode", "unreachable", "--code", "1"}, {"--count", "2"}, Server, 0, IpStatus::DestHostUnreachable, Server},
    {"PortUnreachable", {"--mode", "unreachable", "--code", "3"}, {"--count", "2"}, Server, 0, IpStatus::DestPortUnreachable, Server},
    {"TimeExceeded", {"--mode", "time-exceeded"}, {"--count", "2"}, Server, 0, IpStatus::TtlExpiredTransit, Server},
    {"RouterHasNoRoute", {}, {"--count", "2"}, Testbed::UnroutedAddress, 0, IpStatus::DestNetUnreachable, Router},
    {"TtlOneThroughRouter", {}, {"--count", "2", "--ttl", "1"}, Server, 0, IpStatus::TtlExpiredTransit, Router},
    // The reply comes in time, but the prober is kept from its event loop
    // past the deadline, as a program busy elsewhere is: what the kernel got
    // in time still counts.
    {"ReplySeenOnlyAfterTheDeadline", {"--delay", "5"}, {"--warmup", "--count", "2", "--timeout", "300", "--busy", "900"}, Server, 1,
     IpStatus::Success, Server, 5},
    {"OversizeWithDontFragment", {"--mode", "reply"}, {"--count", "1", "--size", "2000", "--df"}, Server, 0, IpStatus::PacketTooBig, "0.0.0.0"},
    {"OversizeFragmented", {"--mode", "reply"}, {"--count", "2", "--size", "3000"}, Server, 1, IpStatus::Success, Server},
};

const std::string Server6 = Testbed::ServerAddress6;
const std::string Router6 = Testbed::RouterAddress6;

// The same engine over ICMPv6: the responder's answers, and the router's
// own errors for a hop limit, a missing route and a narrower link.
const Scenario Scenarios6[] = {
    {"Delay5", {"--delay", "5"}, {"--count", "4"}, Server6, 1, IpStatus::Success, Server6, 5},
    {"Delay50", {"--delay", "50"}, {"--count", "3"}, Server6, 1, IpStatus::Success, Server6, 50},
    {"DelayPastTimeout", {"--delay", "450"}, {"--count", "3", "--timeout", "300"}, Server6, 0, IpStatus::RequestTimedOut, "::"},
    {"LateErrorDuringNextRequest", {"--mode", "time-exceeded", "--delay", "250"},
     {"--count", "3", "--timeout", "200"}, Server6, 0, IpStatus::RequestTimedOut, "::"},
    {"Loss", {"--mode", "loss"}, {"--count", "2", "--timeout", "200"}, Server6, 0, IpStatus::RequestTimedOut, "::"},
    {"Duplicate", {"--mode", "duplicate"}, {"--count", "4"}, Server6, 1, IpStatus::Success, Server6},
    {"CorruptedData", {"--mode", "corrupt"}, {"--count", "2", "--timeout", "200"}, Server6, 0, IpStatus::RequestTimedOut, "::"},
    {"TruncatedData", {"--mode", "truncate"}, {"--count", "2", "--timeout", "200"}, Server6, 0, IpStatus::RequestTimedOut, "::"},
    {"StreamOfForeignReplies", {"--mode", "foreign", "--repeat", "60", "--spacing", "10"},
     {"--count", "2", "--timeout", "300"}, Server6, 0, IpStatus::RequestTimedOut, "::"},
    {"ForeignIdentifierThenOurs", {"--mode", "foreign-then-real", "--delay", "5"}, {"--count", "3"}, Server6, 1, IpStatus::Success, Server6, 5},
    {"ReplyFromAnotherAddress", {"--from", Testbed::ServerSecondAddress6}, {"--count", "2"}, Server6, 1,
     IpStatus::Success, Testbed::ServerSecondAddress6},
    {"NoRoute", {"--mode", "unreachable", "--code", "0"}, {"--count", "2"}, Server6, 0, IpStatus::DestNetUnreachable, Server6},
    {"AdministrativelyProhibited", {"--mode", "unreachable", "--code", "1"}, {"--count", "2"}, Server6, 0, IpStatus::DestHostUnreachable, Server6},
    {"BeyondScope", {"--mode", "unreachable", "--code", "2"}, {"--count", "2"}, Server6, 0, IpStatus::DestNetUnreachable, Server6},
    {"AddressUnreachable", {"--mode", "unreachable", "--code", "3"}, {"--count", "2"}, Server6, 0, IpStatus::DestHostUnreachable, Server6},
    {"PortUnreachable", {"--mode", "unreachable", "--code", "4"}, {"--count", "2"}, Server6, 0, IpStatus::DestPortUnreachable, Server6},
    {"TimeExceeded", {"--mode", "time-exceeded"}, {"--count", "2"}, Server6, 0, IpStatus::TtlExpiredTransit, Server6},
    {"ParameterProblem", {"--mode", "parameter-problem"}, {"--count", "2"}, Server6, 0, IpStatus::ParamProblem, Server6},
    {"TooBigFromTheHost", {"--mode", "too-big", "--mtu", "1400"}, {"--count", "2"}, Server6, 0, IpStatus::PacketTooBig, Server6},
    {"RouterHasNoRoute", {}, {"--count", "2"}, Testbed::UnroutedAddress6, 0, IpStatus::DestNetUnreachable, Router6},
    {"HopLimitOneThroughRouter", {}, {"--count", "2", "--ttl", "1"}, Server6, 0, IpStatus::TtlExpiredTransit, Router6},
    {"ReplySeenOnlyAfterTheDeadline", {"--delay", "5"}, {"--warmup", "--count", "2", "--timeout", "300", "--busy", "900"},
     Server6, 1, IpStatus::Success, Server6, 5},
    // One echo: the router's error teaches the kernel the path's MTU, and the
    // next request would be refused locally instead.
    {"TooBigAtTheRouter", {"--mode", "loss"}, {"--count", "1", "--size", "1400", "--df"}, Testbed::NarrowAddress6, 0,
     IpStatus::PacketTooBig, Router6},
    {"OversizeWithDontFragment", {"--mode", "reply"}, {"--count", "1", "--size", "2000", "--df"}, Server6, 0, IpStatus::PacketTooBig, "::"},
    {"OversizeFragmented", {"--mode", "reply"}, {"--count", "2", "--size", "3000"}, Server6, 1, IpStatus::Success, Server6},
    {"LargestData", {"--mode", "reply"}, {"--count", "1", "--size", "65527"}, Server6, 1, IpStatus::Success, Server6},
};

unsigned timeoutOf(const Scenario& s)
{
    const auto at = std::find(s.probe.begin(), s.probe.end(), "--timeout");
    return at == s.probe.end() ? 1000u : static_cast<unsigned>(std::stoul(*(at + 1)));
}

class EchoScenario : public EchoNetwork, public ::testing::WithParamInterface<std::tuple<Scenario, SocketKind>> {};

// What every echo of a scenario must show, whichever way it was sent.
void expectOutcome(const EchoLine& line, const Scenario& s)
{
    EXPECT_EQ(line.number("replies"), s.replies);
    EXPECT_EQ(line.number("status"), s.status);
    EXPECT_EQ(line.text("from"), s.from);
    if (s.status == IpStatus::RequestTimedOut) {
        EXPECT_GE(line.number("elapsed"), timeoutOf(s));
        EXPECT_LE(line.number("elapsed"), timeoutOf(s) + WakeSlackMs);
    }
    if (s.replies == 0)
        return;
    EXPECT_GE(line.number("rtt"), s.minRtt);
    EXPECT_LE(line.number("rtt"), s.minRtt + RttSlackMs);
}

template <std::size_t N>
const Scenario& scenarioNamed(const std::string& name, const Scenario (&table)[N])
{
    const auto at = std::find_if(std::begin(table), std::end(table), [&](const Scenario& s) { return s.name == name; });
    if (at == std::end(table))
        throw std::invalid_argument("no echo scenario named " + name);
    return *at;
}

TEST_P(EchoScenario, EachRequestEndsAsTheFarSideMadeIt)
{
    const auto& [s, kind] = GetParam();
    if (!s.responder.empty()) {
        ASSERT_NO_FATAL_FAILURE(startResponder(s.responder));
    }
    const std::vector<EchoLine> lines = probe(kind, s.target, s.probe);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("echo " + std::to_string(i + 1));
        expectOutcome(lines[i], s);
        // Nothing foreign, damaged or late is ever taken for our reply.
        if (s.replies > 0) {
            EXPECT_EQ(lines[i].number("data_ok"), 1u);
        }
    }
}

std::string scenarioName(const ::testing::TestParamInfo<std::tuple<Scenario, SocketKind>>& info)
{
    return std::get<0>(info.param).name + (std::get<1>(info.param) == SocketKind::Raw ? "_Raw" : "_Ping");
}

INSTANTIATE_TEST_SUITE_P(, EchoScenario,
    ::testing::Combine(::testing::ValuesIn(Scenarios), ::testing::Values(SocketKind::Raw, SocketKind::Ping)), scenarioName);
INSTANTIATE_TEST_SUITE_P(Ipv6, EchoScenario,
    ::testing::Combine(::testing::ValuesIn(Scenarios6), ::testing::Values(SocketKind::Raw, SocketKind::Ping)), scenarioName);

// The monitor's echo requester over the same paths: it sends its own banner
// data, and what the user reads is its count and its error text.
struct RequesterCase {
    std::string scenario;
    std::string text; // LastErrorText() after each echo
    bool v6 = false;  // a scenario of the IPv6 table
};

void PrintTo(const RequesterCase& c, std::ostream* os)
{
    *os << c.scenario;
}

const RequesterCase RequesterCases[] = {
    {"Delay50", "No error"},
    {"DelayPastTimeout", "Request timed out"},
    {"Loss", "Request timed out"},
    {"ForeignIdentifierOnly", "Request timed out"},
    {"HostUnreachable", "Destination host unreachable"},
    {"RouterHasNoRoute", "Destination network unreachable"},
    {"TtlOneThroughRouter", "TTL expired in transit"},
    {"OversizeWithDontFragment", "Packet too big"},
    {"Delay50", "No error", true},
    {"Loss", "Request timed out", true},
    {"AdministrativelyProhibited", "Destination host unreachable", true},
    {"RouterHasNoRoute", "Destination network unreachable", true},
    {"HopLimitOneThroughRouter", "TTL expired in transit", true},
    {"ParameterProblem", "Parameter problem", true},
    {"TooBigAtTheRouter", "Packet too big", true},
};

class RequesterScenario : public EchoNetwork, public ::testing::WithParamInterface<std::tuple<RequesterCase, SocketKind>> {};

TEST_P(RequesterScenario, CountAndErrorTextMatchTheFarSide)
{
    const auto& [c, kind] = GetParam();
    const Scenario& s = c.v6 ? scenarioNamed(c.scenario, Scenarios6) : scenarioNamed(c.scenario, Scenarios);
    if (!s.responder.empty()) {
        ASSERT_NO_FATAL_FAILURE(startResponder(s.responder));
    }
    std::vector<std::string> args = s.probe;
    // Room for the whole banner and some padding; a scenario's own size comes later and wins.
    args.insert(args.begin(), {"--requester", "--size", "56"});
    const std::vector<EchoLine> lines = probe(kind, s.target, args);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("echo " + std::to_string(i + 1));
        expectOutcome(lines[i], s);
        EXPECT_EQ(lines[i].text("text"), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(, RequesterScenario,
    ::testing::Combine(::testing::ValuesIn(RequesterCases), ::testing::Values(SocketKind::Raw, SocketKind::Ping)),
    [](const auto& info) {
        const RequesterCase& c = std::get<0>(info.param);
        return c.scenario + (c.v6 ? "_Ipv6" : "") + (std::get<1>(info.param) == SocketKind::Raw ? "_Raw" : "_Ping");
    });

TEST_F(EchoNetwork, ReplyCarriesTheTtlItArrivedWith)
{
    ASSERT_NO_FATAL_FAILURE(startResponder({}));
    for (const SocketKind kind : {SocketKind::Raw, SocketKind::Ping}) {
        const auto lines = probe(kind, Server, {"--count", "1"});
        ASSERT_EQ(lines.size(), 1u);
        // Sent with 64 by the server's kernel, one hop through the router.
        EXPECT_EQ(lines[0].number("ttl"), 63u);
        const auto lines6 = probe(kind, Server6, {"--count", "1"});
        ASSERT_EQ(lines6.size(), 1u);
        EXPECT_EQ(lines6[0].number("ttl"), 63u) << "the hop limit, likewise";
    }
}

} // namespace
} // namespace nelvo::tools
