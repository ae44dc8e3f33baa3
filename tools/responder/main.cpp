// Test responder: answers ICMP and ICMPv6 echo requests the way a test asks
// for, in a network namespace whose kernel ignores them
// (net.ipv4.icmp_echo_ignore_all=1, net.ipv6.icmp.echo_ignore_all=1).
//
//   nelvo_test_responder [--delay MS] [--mode MODE] [--code N] [--mtu N] [--repeat N --spacing MS]
//                        [--lifetime S] [--realtime 1] [--from ADDRESS]...
//
// MODE: reply (default), loss, duplicate, corrupt, truncate, foreign,
// foreign-then-real, unreachable (code N, default 1), time-exceeded; for
// IPv6 also too-big (claiming MTU N, default 1280) and parameter-problem.
// --repeat sends each answer N times, --spacing MS apart (a stream of them).
// --realtime 1 runs it under SCHED_FIFO with the finest timer slack, so that
// its delays hold on a busy machine (for the benchmark).
// --from sends every answer of that address's family from it instead of the
// address the request went to (a host answering from another of its
// addresses); give it once per family.
// Prints "ready" once it listens; ends on SIGTERM or after the lifetime.
// Without IPv6 in the namespace it answers IPv4 alone.

#include "platform/echo/IcmpPacket.h"
#include "tools/responder/Responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace nelvo::tools::responder {
namespace {

namespace icmp = nelvo::platform::icmp;

volatile sig_atomic_t stopRequested = 0;

void onTerminate(int)
{
    stopRequested = 1;
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--delay")
            o.delayMs = std::atoi(value);
        else if (key == "--mode")
            o.mode = value;
        else if (key == "--code")
            o.code = std::atoi(value);
        else if (key == "--lifetime")
            o.lifetimeS = std::atoi(value);
        else if (key == "--repeat")
            o.repeat = std::max(1, std::atoi(value));
        else if (key == "--spacing")
            o.spacingMs = std::atoi(value);
        else if (key == "--mtu")
            o.mtu = std::atoi(value);
        else if (key == "--from")
            (std::strchr(value, ':') ? o.from6 : o.from4) = value;
        else if (key == "--realtime")
            o.realtime = std::atoi(value) != 0;
        else
            return false;
    }
    return argc % 2 == 1;
}

void setChecksum(Bytes& packet)
{
    packet[2] = packet[3] = 0;
    const std::uint16_t sum = icmp::checksum(packet);
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum & 0xFF);
}

Bytes echoReply(const std::uint8_t* request, std::size_t length)
{
    Bytes reply(request, request + length);
    reply[0] = icmp::TypeEchoReply;
    setChecksum(reply);
    return reply;
}

// An ICMP error quoting the request's IP header and the first 8 bytes after it.
Bytes quotingError(std::uint8_t type, std::uint8_t code, const std::uint8_t* ip, std::size_t ipHeader)
{
    const std::size_t quoted = ipHeader + icmp::IcmpHeaderSize;
    Bytes error(icmp::IcmpHeaderSize + quoted, 0);
    error[0] = type;
    error[1] = code;
    std::memcpy(error.data() + icmp::IcmpHeaderSize, ip, quoted);
    setChecksum(error);
    return error;
}

// What to send, and when, for one request; `ip` holds the whole datagram.
std::vector<Bytes> answersFor(const Options& o, const std::uint8_t* ip, std::size_t ipHeader, std::size_t total)
{
    const std::uint8_t* request = ip + ipHeader;
    const std::size_t length = total - ipHeader;
    const Bytes reply = echoReply(request, length);
    if (o.mode == "loss")
        return {};
    if (o.mode == "duplicate")
        return {reply, reply};
    if (o.mode == "corrupt") {
        Bytes bad = reply;
        if (bad.size() > icmp::IcmpHeaderSize)
            bad.back() ^= 0xFF;
        setChecksum(bad);
        return {bad};
    }
    if (o.mode == "truncate") {
        Bytes cut(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(icmp::IcmpHeaderSize + (length - icmp::IcmpHeaderSize) / 2));
        setChecksum(cut);
        return {cut};
    }
    if (o.mode == "foreign" || o.mode == "foreign-then-real") {
        Bytes foreign = reply;
        foreign[4] ^= 0x5A;
        foreign[5] ^= 0xA5;
        setChecksum(foreign);
        return o.mode == "foreign" ? std::vector<Bytes>{foreign} : std::vector<Bytes>{foreign, reply};
    }
    if (o.mode == "unreachable")
        return {quotingError(icmp::TypeDestUnreachable, static_cast<std::uint8_t>(o.code), ip, ipHeader)};
    if (o.mode == "time-exceeded")
        return {quotingError(icmp::TypeTimeExceeded, 0, ip, ipHeader)};
    return {reply};
}

void receive(int fd, const Options& o, std::vector<Outgoing>& queue)
{
    std::uint8_t buffer[65536];
    sockaddr_in from{};
    iovec iov{buffer, sizeof buffer};
    alignas(cmsghdr) char control[128];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(icmp::MinIpHeaderSize))
        return;
    const std::size_t ipHeader = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
    const auto total = static_cast<std::size_t>(n);
    if (ipHeader < icmp::MinIpHeaderSize || total < ipHeader + icmp::IcmpHeaderSize
        || buffer[ipHeader] != icmp::TypeEchoRequest)
        return;
    Outgoing shape;
    std::memcpy(&shape.to, &from, sizeof from);
    enqueue(o, arrival(msg), answersFor(o, buffer, ipHeader, total), shape, queue);
}

void sendDue(int fd, int fd6, std::vector<Outgoing>& queue)
{
    const auto now = Clock::now();
    // Kept in order of time due, so what is due sits at the front.
    while (!queue.empty() && queue.front().due <= now) {
        const Outgoing& answer = queue.front();
        if (answer.to.sin6_family == AF_INET6) {
            if (!send6(fd6, answer))
                std::perror("nelvo_test_responder: sendmsg (IPv6)");
        } else {
            sockaddr_in to{};
            std::memcpy(&to, &answer.to, sizeof to);
            if (::sendto(fd, answer.icmp.data(), answer.icmp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
                std::perror("nelvo_test_responder: sendto");
        }
        queue.erase(queue.begin());
    }
}

timespec waitUntil(Clock::time_point when)
{
    const auto left = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now()).count());
    return {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
}

void becomeRealtime()
{
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = 10;
    if (::sched_setscheduler(0, SCHED_FIFO, &param) != 0)
        std::perror("nelvo_test_responder: SCHED_FIFO");
    ::mlockall(MCL_CURRENT | MCL_FUTURE);
}

int openSender(const std::string& address)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_aton(address.c_str(), &local.sin_addr) == 0) {
        std::fprintf(stderr, "nelvo_test_responder: not an IPv4 address: %s\n", address.c_str());
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("nelvo_test_responder: socket for --from");
        return -1;
    }
    return fd;
}

} // namespace

// When the request reached this host, on the steady clock: the kernel's
// receive stamp (wall clock) carried over, so that our own wake-up latency
// does not add to the delay.
Clock::time_point arrival(msghdr& msg)
{
    const auto now = Clock::now();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        timespec wall{};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        const auto age = std::chrono::seconds(wall.tv_sec - stamp.tv_sec) + std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
        if (age.count() >= 0 && age < std::chrono::seconds(1))
            return now - std::chrono::duration_cast<Clock::duration>(age);
    }
    return now;
}

void enqueue(const Options& o, Clock::time_point arrived, const std::vector<Bytes>& answers, const Outgoing& shape,
             std::vector<Outgoing>& queue)
{
    const auto first = arrived + std::chrono::milliseconds(o.delayMs);
    for (int i = 0; i < o.repeat; ++i) {
        const auto due = first + std::chrono::milliseconds(i * o.spacingMs);
        for (const auto& answer : answers) {
            // Kept in order of time due; equal times keep their order of making.
            const auto at = std::upper_bound(queue.begin(), queue.end(), due,
                                             [](auto when, const Outgoing& o) { return when < o.due; });
            Outgoing out = shape;
            out.due = due;
            out.icmp = answer;
            queue.insert(at, std::move(out));
        }
    }
}

} // namespace nelvo::tools::responder

int main(int argc, char** argv)
{
    using namespace nelvo::tools::responder;
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--delay MS] [--mode MODE] [--code N] [--mtu N] [--repeat N --spacing MS] "
                             "[--lifetime S] [--realtime 1] [--from ADDRESS]...\n", argv[0]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = onTerminate;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        std::perror("nelvo_test_responder: raw ICMP socket (needs CAP_NET_RAW)");
        return 1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // A raw socket bound to an address sends from it, but would then hear
    // only requests to it: a second socket sends.
    const int out = options.from4.empty() ? fd : openSender(options.from4);
    if (out < 0)
        return 1;
    const int fd6 = openIcmp6(options);
    if (fd6 < 0 && !options.from6.empty())
        return 1;
    if (options.realtime)
        becomeRealtime();
    std::printf("ready\n");
    std::fflush(stdout);

    const auto end = Clock::now() + std::chrono::seconds(options.lifetimeS);
    std::vector<Outgoing> queue;
    while (!stopRequested && Clock::now() < end) {
        const auto next = queue.empty() ? end : std::min(end, queue.front().due);
        pollfd pfd[2] = {{fd, POLLIN, 0}, {fd6, POLLIN, 0}}; // a negative fd is skipped
        const timespec wait = waitUntil(next);
        if (::ppoll(pfd, 2, &wait, nullptr) > 0) {
            if (pfd[0].revents & POLLIN)
                receive(fd, options, queue);
            if (pfd[1].revents & POLLIN)
                receive6(fd6, options, queue);
        }
        sendDue(out, fd6, queue);
    }
    if (fd6 >= 0)
        ::close(fd6);
    if (out != fd)
        ::close(out);
    ::close(fd);
    return 0;
}
