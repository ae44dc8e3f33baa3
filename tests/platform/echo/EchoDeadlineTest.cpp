// When requests time out: each at its own deadline, never before it, whatever
// other requests start, end or are cancelled meanwhile. The requests go to
// 127.0.0.1 on a raw socket that a filter keeps from receiving anything, so
// every one of them waits out its time-out.
#include "platform/echo/LinuxEchoService.h"
#include "support/WaitFor.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nelvo::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Opened once for the whole program, before any echo service could drop
// CAP_NET_RAW; -1 without the right to.
int deafSocket()
{
    static const int fd = [] {
        const int s = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        sock_filter dropAll{BPF_RET | BPF_K, 0, 0, 0};
        sock_fprog program{1, &dropAll};
        if (s >= 0 && ::setsockopt(s, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }();
    return fd;
}

struct Ended {
    std::uint32_t status = 0;
    Clock::duration after{};                // from the test's start to the outcome
    std::chrono::nanoseconds waited{};      // what the outcome says it waited since its send
};

class EchoDeadline : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (deafSocket() < 0)
            GTEST_SKIP() << "needs a raw ICMP socket: run as root or grant cap_net_raw";
        service.emplace(
            [](IpAddress::Family family) {
                return family == IpAddress::Family::V4
                    ? IcmpSocketResult{.fd = ::dup(deafSocket()), .kind = IcmpSocketKind::Raw, .explanation = {}}
                    : IcmpSocketResult{.fd = -1, .kind = IcmpSocketKind::Raw, .explanation = "no IPv6 here\n"};
            },
            [](const std::string&) {});
        handle = service->createFile();
        ASSERT_NE(handle, InvalidEchoHandle);
        start = Clock::now();
    }

    // Starts a request that times out after `timeoutMs`; its outcome goes to `ended[index]`.
    EchoRequestId send(std::size_t index, std::uint32_t timeoutMs)
    {
        ended.resize(std::max(ended.size(), index + 1));
        const EchoRequest request{.destination = IpAddress::v4(inet_addr("127.0.0.1")),
                                  .data = std::vector<std::uint8_t>(16, 'x'),
                                  .timeoutMs = timeoutMs};
        return service->startEcho(handle, request, [this, index](const EchoResult& r) {
            ended[index] = Ended{r.status, Clock::now() - start, std::chrono::nanoseconds(r.waitedNs)};
            order.push_back(index);
        });
    }

    bool allEnded(std::size_t count)
    {
        return test::waitFor([&] { return order.size() == count; }, std::chrono::seconds(10));
    }

    std::optional<LinuxEchoService> service;
    EchoHandle handle = InvalidEchoHandle;
    Clock::time_point start;
    std::vector<std::optional<Ended>> ended;
    std::vector<std::size_t> order;
};

TEST_F(EchoDeadline, ALaterRequestWithAShorterTimeOutEndsFirst)
{
    send(0, 800);
    send(1, 150);
    send(2, 400);
    ASSERT_TRUE(allEnded(3));
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 0}));
    const std::uint32_t timeouts[] = {800, 150, 400};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ended[i]->status, IpStatus::RequestTimedOut) << i;
        EXPECT_GE(ended[i]->after, milliseconds(timeouts[i])) << i << " ended before its time-out";
        // The graph places a request at its send by this figure.
        EXPECT_GE(ended[i]->waited, milliseconds(timeouts[i])) << i;
        EXPECT_LE(ended[i]->waited, ended[i]->after) << i << " waited since before it was sent";
    }
}

// A deadline that is no longer anyone's neither hastens nor holds the next
// request's.
TEST_F(EchoDeadline, ACancelledRequestLeavesTheNextOneItsOwnTimeOut)
{
    const struct {
        const char* name;
        std::uint32_t cancelled;
        std::uint32_t next;
    } cases[] = {
        {"the cancelled one would have ended first", 100, 500},
        {"the cancelled one would have ended last", 3000, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ended.clear();
        order.clear();
        start = Clock::now();
        service->cancelEcho(send(0, c.cancelled));
        send(1, c.next);
        ASSERT_TRUE(allEnded(1));
        EXPECT_EQ(order, std::vector<std::size_t>{1});
        EXPECT_EQ(ended[1]->status, IpStatus::RequestTimedOut);
        EXPECT_GE(ended[1]->after, milliseconds(c.next)) << "ended before its time-out";
        if (c.cancelled > c.next) {
            EXPECT_LT(ended[1]->after, milliseconds(c.cancelled)) << "held by the cancelled request's deadline";
        }
    }
}

} // namespace
} // namespace nelvo::platform
