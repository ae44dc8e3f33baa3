/*
 * Tests LinuxEchoService against the loopback in both families, mostly through one socket handle
 * shared by the whole suite. Each test starts echoes with startEcho and then waits through
 * test::waitFor until the callbacks fire, checking status, data, stamps and the IP header that
 * went out. A raw listener, opened before the service drops CAP_NET_RAW, watches outgoing
 * requests. The free tests at the end build services with a stubbed socket opener, and call the
 * error-text, error-code and round-trip helpers directly.
 */
#include "platform/echo/LinuxEchoService.h"
#include "platform/echo/QueuedError.h"
#include "platform/echo/SystemEchoService.h"
#include "support/WaitFor.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace nelvo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
const IpAddress Loopback = IpAddress::v4(inet_addr("127.0.0.1"));

// Fills size bytes with A to Z repeated, so byte 26 is 'A' again; distinct sizes give distinct
// payloads that tell replies apart.
Bytes requestOf(std::size_t size)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>('A' + i % 26);
    return data;
}

// Echoes to 127.0.0.1 through whichever ICMP socket this machine allows.
// Opening a socket drops the capabilities, so the suite opens one socket
// and shares it.
class LoopbackEcho : public ::testing::Test {
protected:
    // listener_ stays -1 without root or cap_net_raw, and only the header test needs it.
    static void SetUpTestSuite()
    {
        // Before the service's socket, whose opening drops CAP_NET_RAW.
        listener_ = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        // The first argument, here empty braces, is the socket opener that later tests replace;
        // the reporter drops every explanation, so a refused socket shows only as handle_ staying
        // InvalidEchoHandle.
        service_ = new LinuxEchoService({}, [](const std::string&) {});
        handle_ = service_->createFile();
    }
    // Resets the statics, so a repeated run of the suite starts with no listener and no service.
    static void TearDownTestSuite()
    {
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        delete service_;
        service_ = nullptr;
        handle_ = InvalidEchoHandle;
    }
    void SetUp() override
    {
        if (handle_ == InvalidEchoHandle)
            GTEST_SKIP() << "no ICMP socket: run as root, grant cap_net_raw, or open net.ipv4.ping_group_range";
    }

    static EchoRequest request(const Bytes& data, std::uint32_t timeoutMs = 1000, std::uint8_t ttl = 64,
                               std::uint8_t flags = 0, IpAddress to = Loopback)
    {
        // Defaults: a 1000 ms time-out, TTL 64, no flags, to 127.0.0.1.
        return EchoRequest{.destination = to, .data = data, .ttl = ttl, .flags = flags, .timeoutMs = timeoutMs};
    }

    // Sends one echo and runs the event loop until it answers.
    static EchoResult echo(const EchoRequest& request, EchoHandle handle = handle_)
    {
        // The callback copies the result in; if nothing arrives within 5 s, the failed expectation
        // is recorded and a default-constructed EchoResult comes back.
        std::optional<EchoResult> result;
        service_->startEcho(handle, request, [&result](const EchoResult& r) { result = r; });
        EXPECT_TRUE(test::waitFor([&] { return result.has_value(); }, std::chrono::seconds(5)));
        return result.value_or(EchoResult{});
    }

    // A raw ICMP socket of the test's own: on loopback it also receives the
    // requests, IP header included, as they went out.
    static inline int listener_ = -1;
    static inline LinuxEchoService* service_ = nullptr;
    static inline EchoHandle handle_ = InvalidEchoHandle;
};

TEST_F(LoopbackEcho, TheResultCarriesTheEchoedDataAndTheKernelsStamps)
{
    // 1472 is the most data a 1500-byte frame carries after 20 bytes of IPv4 header and 8 of ICMP
    // header; 0 tests an empty payload, and 9000 and 65000 go past that frame size.
    for (const std::size_t size : {std::size_t{0}, std::size_t{16}, std::size_t{56}, std::size_t{1472}, std::size_t{9000}, std::size_t{65000}}) {
        SCOPED_TRACE(size);
        const Bytes data = requestOf(size);
        const EchoResult result = echo(request(data));
        ASSERT_EQ(result.status, IpStatus::Success);
        EXPECT_EQ(result.from, Loopback);
        EXPECT_EQ(result.data, data);
        EXPECT_EQ(result.ttl, 64);
        EXPECT_GT(result.sentNs, 0);
        EXPECT_GT(result.waitedNs, 0) << "the wait since the send, on the monotonic clock";
        EXPECT_GE(result.receivedNs, result.sentNs);
        EXPECT_LT(result.roundTripMs(), 100u);
        // Both round trips truncate the same two stamps: 1'234'567 ns gives 1234 µs and 1 ms.
        EXPECT_EQ(result.roundTripUs() / 1000, result.roundTripMs()) << "the same round trip, to the microsecond";
    }
}

TEST_F(LoopbackEcho, StartReturnsAtOnceAndTheAnswerComesFromTheEventLoop)
{
    bool answered = false;
    const EchoRequestId id = service_->startEcho(handle_, request(requestOf(16)), [&](const EchoResult& r) {
        answered = true;
        EXPECT_EQ(r.status, IpStatus::Success);
    });
    EXPECT_NE(id, NoEchoRequest);
    // Checked as soon as startEcho returns: the callback waits for the event loop even when the
    // answer could be known at once.
    EXPECT_FALSE(answered) << "never inside startEcho";
    ASSERT_TRUE(test::waitFor([&] { return answered; }));
}

// The kernel stamps the reply as it comes; a thread kept busy past the
// time-out must not turn it into a time-out.
TEST_F(LoopbackEcho, AReplyThatCameBeforeTheDeadlineCountsWhenReadLate)
{
    std::optional<EchoResult> result;
    // A time-out generous enough for a loaded machine to deliver the reply
    // in, and a thread held well past it.
    service_->startEcho(handle_, request(requestOf(16), 500), [&](const EchoResult& r) { result = r; });
    // The reply arrives during the sleep, but nothing reads it until long after the 500 ms
    // deadline; success shows that the deadline is judged from the kernel's receive stamp, not
    // from when the loop reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the event loop does not run
    ASSERT_TRUE(test::waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(result->status, IpStatus::Success);
    EXPECT_LT(result->roundTripMs(), 500u);
}

TEST_F(LoopbackEcho, SeveralRequestsAtOnceEachGetTheirOwnReply)
{
    std::vector<Bytes> sent;
    // Sized before any start and never resized, so the references the callbacks hold into results
    // stay valid; each callback fills only its own index i, which the lambda captured by value.
    std::vector<std::optional<EchoResult>> results(20);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Sizes 8 to 27 make each payload unique, so matching data proves each reply reached its
        // own callback.
        sent.push_back(requestOf(8 + i));
        service_->startEcho(handle_, request(sent.back()), [&results, i](const EchoResult& r) { results[i] = r; });
    }
    ASSERT_TRUE(test::waitFor([&] {
        return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
    }));
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i]->status, IpStatus::Success) << i;
        EXPECT_EQ(results[i]->data, sent[i]) << i;
    }
}

TEST_F(LoopbackEcho, ACancelledRequestNeverAnswers)
{
    int answers = 0;
    // With a 200 ms time-out, an ignored cancellation would fire this callback with either the
    // reply or the time-out.
    const EchoRequestId id = service_->startEcho(handle_, request(requestOf(16), 200), [&](const EchoResult&) { ++answers; });
    service_->cancelEcho(id);
    // A different data length from the cancelled request, so this reply cannot be taken for the
    // first one.
    const EchoResult after = echo(request(requestOf(17), 300)); // runs the loop past the first one's reply and deadline
    EXPECT_EQ(after.status, IpStatus::Success);
    // 400 ms more, past the first request's 200 ms deadline; waitFor has to time out with answers
    // still at zero.
    EXPECT_FALSE(test::waitFor([&] { return answers > 0; }, std::chrono::milliseconds(400)));
}

TEST_F(LoopbackEcho, ARequestThatCannotGoAnswersAGeneralFailureLater)
{
    const struct {
        const char* name;
        EchoHandle handle;
    } rows[] = {{"unknown handle", handle_ + 1000}};
    for (const auto& row : rows) {
        bool answered = false;
        std::optional<EchoResult> result;
        service_->startEcho(row.handle, request(requestOf(8), 100), [&](const EchoResult& r) {
            answered = true;
            result = r;
        });
        // Even a request refused at once answers from the loop, not inside startEcho.
        EXPECT_FALSE(answered) << row.name;
        ASSERT_TRUE(test::waitFor([&] { return answered; })) << row.name;
        EXPECT_EQ(result->status, IpStatus::GeneralFailure) << row.name;
    }
}

bool loopbackHasIpv6()
{
    // A UDP connect sends nothing and only looks up a route, so success means ::1 can be reached;
    // the port just has to be set.
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(9);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return ok;
}

// The same handle speaks ICMPv6 to ::1, with the same stamps and rules.
TEST_F(LoopbackEcho, Ipv6EchoesToTheLoopbackWithTheirDataHopLimitAndStamps)
{
    if (!loopbackHasIpv6())
        GTEST_SKIP() << "no IPv6 on the loopback interface";
    const IpAddress loopback6 = *IpAddress::parse("::1");
    // 65527 is the largest ICMPv6 payload, the 65535-byte IPv6 payload limit less the 8-byte
    // ICMPv6 header; 1452 fills 1500 bytes after 40 of IPv6 header and 8 of ICMPv6.
    for (const std::size_t size : {std::size_t{0}, std::size_t{16}, std::size_t{1452}, std::size_t{9000}, std::size_t{65527}}) {
        SCOPED_TRACE(size);
        const Bytes data = requestOf(size);
        const EchoResult result = echo(request(data, 1000, 64, 0, loopback6));
        ASSERT_EQ(result.status, IpStatus::Success);
        EXPECT_EQ(result.from, loopback6);
        EXPECT_EQ(result.from.text(), "::1");
        EXPECT_EQ(result.data, data);
        EXPECT_EQ(result.ttl, 64) << "the reply's hop limit";
        EXPECT_GE(result.receivedNs, result.sentNs);
        EXPECT_LT(result.roundTripMs(), 100u);
    }
}

TEST_F(LoopbackEcho, Ipv6AndIpv4RequestsInterleavedEachGetTheirReply)
{
    if (!loopbackHasIpv6())
        GTEST_SKIP() << "no IPv6 on the loopback interface";
    std::vector<Bytes> sent;
    std::vector<std::optional<EchoResult>> results(12);
    for (std::size_t i = 0; i < results.size(); ++i) {
        sent.push_back(requestOf(8 + i));
        const IpAddress to = i % 2 == 0 ? *IpAddress::parse("::1") : Loopback;
        service_->startEcho(handle_, request(sent.back(), 1000, 64, 0, to),
                            [&results, i](const EchoResult& r) { results[i] = r; });
    }
    ASSERT_TRUE(test::waitFor([&] {
        return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
    }));
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i]->status, IpStatus::Success) << i;
        EXPECT_EQ(results[i]->data, sent[i]) << i;
        EXPECT_EQ(results[i]->from.isV6(), i % 2 == 0) << i;
    }
}

// With don't-fragment, a request larger than the loopback's MTU is refused
// by the local stack: packet too big, not a time-out.
TEST_F(LoopbackEcho, Ipv6DontFragmentAboveTheMtuIsPacketTooBig)
{
    if (!loopbackHasIpv6())
        GTEST_SKIP() << "no IPv6 on the loopback interface";
    const IpAddress loopback6 = *IpAddress::parse("::1");
    // Flag 0x02 asks for don't-fragment, as the header test below sees on the wire; the same size
    // sent right after without it must succeed.
    EXPECT_EQ(echo(request(requestOf(65527), 1000, 64, 0x02, loopback6)).status, IpStatus::PacketTooBig);
    EXPECT_EQ(echo(request(requestOf(65527), 1000, 64, 0x00, loopback6)).status, IpStatus::Success)
        << "the flag is not kept for the next request";
}

// A ttl of -1 means that no matching request was found.
struct SentHeader {
    int ttl = -1;
    bool dontFragment = false;
};

// The IP header of the last echo request carrying `data` that the listener
// has queued.
SentHeader lastRequestHeader(int listener, const Bytes& data)
{
    SentHeader found;
    std::vector<std::uint8_t> packet(65536);
    // Reads until recv fails, which the non-blocking listener does once its queue is empty, and
    // keeps the last request whose payload starts with data; echo replies fail the type check.
    for (;;) {
        const ssize_t size = ::recv(listener, packet.data(), packet.size(), 0);
        if (size < 0)
            return found;
        // The low nibble of the first byte is the IPv4 header length in 32-bit words: 5 gives 20
        // bytes, so the ICMP type is at byte 20 and the echo data starts at 28.
        const std::size_t headerSize = (packet[0] & 0x0F) * 4u;
        const auto length = static_cast<std::size_t>(size);
        if (length < headerSize + 8 + data.size() || packet[headerSize] != 8) // echo request
            continue;
        if (!std::equal(data.begin(), data.end(), packet.begin() + static_cast<std::ptrdiff_t>(headerSize + 8)))
            continue;
        // The TTL is byte 8 of the IPv4 header; don't-fragment is bit 0x40 of byte 6.
        found.ttl = packet[8];
        found.dontFragment = (packet[6] & 0x40) != 0;
    }
}

// The socket keeps the TTL and the don't-fragment mode it was last given, to
// spare system calls: each echo must still go out with its own.
TEST_F(LoopbackEcho, EachEchoCarriesItsOwnTtlAndDontFragment)
{
    if (listener_ < 0)
        GTEST_SKIP() << "no raw socket to watch the requests with: needs root or cap_net_raw";
    const Bytes data = requestOf(24);
    lastRequestHeader(listener_, data); // drops what earlier tests left

    const struct {
        std::uint8_t ttl;
        std::uint8_t flags;
        bool dontFragment;
    } echoes[] = {{5, 0x02, true}, {9, 0x00, false}, {9, 0x02, true}, {200, 0x02, true}, {200, 0x00, false}, {5, 0x00, false}};
    for (const auto& e : echoes) {
        ASSERT_EQ(echo(request(data, 1000, e.ttl, e.flags)).status, IpStatus::Success) << int(e.ttl);
        const SentHeader sent = lastRequestHeader(listener_, data);
        EXPECT_EQ(sent.ttl, e.ttl);
        EXPECT_EQ(sent.dontFragment, e.dontFragment) << "TTL " << int(e.ttl) << ", flags " << int(e.flags);
    }
}

std::string capabilityLine(const std::string& name)
{
    // The key is matched with its colon, and the rest of the line comes back with its leading tab,
    // hence the "\t" in the expectations.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(name.size() + 1);
    }
    return "missing";
}

// The calling thread only; the real program's threads are checked by the
// system test, which runs it.
TEST_F(LoopbackEcho, OnceTheSocketIsOpenAUserKeepsNothingAndRootItsFileRights)
{
    // CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER.
    const std::string kept = ::geteuid() == 0 ? "000000000000000f" : "0000000000000000";
    EXPECT_EQ(capabilityLine("CapPrm"), "\t" + kept);
    EXPECT_EQ(capabilityLine("CapEff"), "\t" + kept);
    EXPECT_EQ(capabilityLine("CapInh"), "\t0000000000000000");
    EXPECT_EQ(capabilityLine("CapAmb"), "\t0000000000000000");
}

TEST(EchoServiceSetUp, NothingToStartOrLoadOnLinux)
{
    auto service = makeSystemEchoService();
    // On Linux, every set-up step reports success, and startup returns 0.
    EXPECT_EQ(service->startup(257), 0);
    EXPECT_TRUE(service->loadLibrary());
    EXPECT_TRUE(service->findEntries());
}

TEST(EchoServiceSetUp, RefusedSocketGivesInvalidHandleAndExplainsWhy)
{
    std::string reported;
    // The stub refuses every family with fd -1; the explanation reaches the reporter word for
    // word, newline included.
    LinuxEchoService service([](IpAddress::Family) { return IcmpSocketResult{.fd = -1, .kind = IcmpSocketKind::Raw, .explanation = "why and fix\n"}; },
                             [&](const std::string& text) { reported += text; });
    EXPECT_EQ(service.createFile(), InvalidEchoHandle);
    EXPECT_EQ(reported, "why and fix\n");
}

// IPv4 keeps its designed failure; a missing ICMPv6 socket costs IPv6 only.
TEST(EchoServiceSetUp, WithoutAnIpv6SocketOnlyIpv6RequestsFail)
{
    std::string reported;
    LinuxEchoService service(
        [](IpAddress::Family family) {
            // Only IPv6 is refused; IPv4 goes through the real openIcmpSocket, so the test skips
            // where this machine allows no ICMP socket at all.
            return family == IpAddress::Family::V6
                ? IcmpSocketResult{.fd = -1, .kind = IcmpSocketKind::Ping, .explanation = "no IPv6 here\n"}
                : openIcmpSocket(family);
        },
        [&](const std::string& text) { reported += text; });
    const EchoHandle handle = service.createFile();
    if (handle == InvalidEchoHandle)
        GTEST_SKIP() << "no ICMP socket: run as root, grant cap_net_raw, or open net.ipv4.ping_group_range";
    EXPECT_EQ(reported, "") << "nothing said while IPv6 is not asked for";
    std::vector<EchoResult> results;
    const EchoRequest to6{.destination = *IpAddress::parse("::1"), .data = requestOf(8), .timeoutMs = 500};
    // Two IPv6 requests, so the last check can show that the reason is reported once, not once per
    // request.
    for (int i = 0; i < 2; ++i)
        service.startEcho(handle, to6, [&](const EchoResult& r) { results.push_back(r); });
    service.startEcho(handle, EchoRequest{.destination = Loopback, .data = requestOf(8)},
                      [&](const EchoResult& r) { results.push_back(r); });
    ASSERT_TRUE(test::waitFor([&] { return results.size() == 3; }));
    // The test expects both IPv6 failures before the IPv4 reply, which has to come back over the
    // loopback.
    EXPECT_EQ(results[0].status, IpStatus::GeneralFailure);
    EXPECT_EQ(results[1].status, IpStatus::GeneralFailure);
    EXPECT_EQ(results[2].status, IpStatus::Success);
    EXPECT_EQ(reported, "no IPv6 here\n") << "the reason, once";
}

TEST(SocketErrorText, NamesTheCauseAndWhatGovernsIt)
{
    EXPECT_NE(explainPingSocketError(EACCES).find("net.ipv4.ping_group_range"), std::string::npos);
    EXPECT_NE(explainPingSocketError(EPROTONOSUPPORT).find("kernel"), std::string::npos);
    EXPECT_NE(explainRawSocketError(EPERM).find("CAP_NET_RAW"), std::string::npos);
    EXPECT_NE(explainRawSocketError(EMFILE).find("too many open files"), std::string::npos);
}

TEST(ErrorCodes, SendAndLookupFailuresMapToTheirCodes)
{
    EXPECT_EQ(statusForLocalError(ENETUNREACH), IpStatus::DestNetUnreachable);
    EXPECT_EQ(statusForLocalError(EHOSTUNREACH), IpStatus::DestHostUnreachable);
    EXPECT_EQ(statusForLocalError(EMSGSIZE), IpStatus::PacketTooBig);
    // Only the unreachable and message-size errors get codes of their own; EPERM and ENOBUFS both
    // fall back to GeneralFailure.
    EXPECT_EQ(statusForLocalError(EPERM), IpStatus::GeneralFailure);
    EXPECT_EQ(statusForLocalError(ENOBUFS), IpStatus::GeneralFailure);

    // EAI_NONAME and EAI_NODATA share one code, and EAI_FAIL and EAI_MEMORY share another.
    EXPECT_EQ(lookupErrorCode(EAI_NONAME), 11001u);
    EXPECT_EQ(lookupErrorCode(EAI_NODATA), 11001u);
    EXPECT_EQ(lookupErrorCode(EAI_AGAIN), 11002u);
    EXPECT_EQ(lookupErrorCode(EAI_FAIL), 11003u);
    EXPECT_EQ(lookupErrorCode(EAI_MEMORY), 11003u);
    EXPECT_EQ(lookupErrorCode(EAI_ADDRFAMILY), 11004u);
}

TEST(RoundTrip, WholeMillisecondsTruncatedAndNeverNegative)
{
    // A large 64-bit wall-clock stamp; each row's offset is added to it for the receive stamp.
    constexpr std::int64_t sent = 1'765'940'000'123'456'789; // a wall-clock stamp, in ns
    const struct {
        const char* name;
        std::int64_t elapsedNs;
        std::uint32_t ms;
    } rows[] = {
        {"same instant", 0, 0},
        {"just under 1 ms", 999'999, 0},
        {"exactly 1 ms", 1'000'000, 1},
        {"just under 2 ms", 1'999'999, 1},
        {"exactly 2 ms", 2'000'000, 2},
        {"a time-out's worth", 4'000'000'000, 4000},
        {"stamp 1 ns before the send", -1, 0},
        {"clock stepped back 1 s", -1'000'000'000, 0},
    };
    for (const auto& row : rows) {
        EchoResult result;
        result.sentNs = sent;
        result.receivedNs = sent + row.elapsedNs;
        // Truncated, not rounded: 1'999'999 ns gives 1 ms; a receive stamp earlier than the send,
        // by 1 ns or by a clock stepped back, gives 0.
        EXPECT_EQ(result.roundTripMs(), row.ms) << row.name;
    }
}

} // namespace
} // namespace nelvo::platform
