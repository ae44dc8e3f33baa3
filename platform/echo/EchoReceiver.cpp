#include "platform/echo/EchoReceiver.h"

#include "platform/echo/LinuxEchoService.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace nelvo::platform {
namespace {

using icmp::EchoMatch;
using icmp::PacketKind;
using icmp::ParsedPacket;

std::int64_t toNs(const timespec& ts)
{
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// What the control messages of one received packet tell.
struct Ancillary {
    std::int64_t stampNs = 0;
    int ttl = -1;
    int tos = -1;
    bool haveError = false;
    sock_extended_err error{};
    sockaddr_in offender{};
};

Ancillary readAncillary(msghdr& msg)
{
    Ancillary a;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        const auto* payload = CMSG_DATA(c);
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, payload, sizeof ts);
            a.stampNs = toNs(ts);
        } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TTL) {
            std::memcpy(&a.ttl, payload, sizeof a.ttl);
        } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TOS) {
            a.tos = *payload;
        } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) {
            a.haveError = true;
            std::memcpy(&a.error, payload, sizeof a.error);
            // The offender's address follows the record (SO_EE_OFFENDER).
            if (c->cmsg_len >= CMSG_LEN(sizeof a.error + sizeof a.offender))
                std::memcpy(&a.offender, payload + sizeof a.error, sizeof a.offender);
        }
    }
    return a;
}


// One recvmsg() into a caller's buffer, with room for the control messages.
// The header points into the object itself, so it is neither copied nor moved.
class ReceivedMessage {
public:
    ReceivedMessage(int fd, std::span<std::uint8_t> buffer, int flags)
        : iov_{buffer.data(), buffer.size()}
    {
        header_.msg_name = &peer_;
        header_.msg_namelen = sizeof peer_;
        header_.msg_iov = &iov_;
        header_.msg_iovlen = 1;
        header_.msg_control = control_;
        header_.msg_controllen = sizeof control_;
        size_ = ::recvmsg(fd, &header_, flags | MSG_DONTWAIT);
        // EINTR leaves the queue as it was: the caller reads again.
        queueEmpty_ = size_ < 0 && errno != EINTR;
    }
    ReceivedMessage(const ReceivedMessage&) = delete;
    ReceivedMessage& operator=(const ReceivedMessage&) = delete;

    ssize_t size() const { return size_; }
    bool queueEmpty() const { return queueEmpty_; }
    bool truncated() const { return (header_.msg_flags & MSG_TRUNC) != 0; }
    const sockaddr_in& peer() const { return peer_; }
    msghdr& header() { return header_; }

private:
    sockaddr_in peer_{};
    iovec iov_;
    alignas(cmsghdr) char control_[512];
    msghdr header_{};
    ssize_t size_ = -1;
    bool queueEmpty_ = false;
};

// Reads one packet from the socket's data queue; fills `out` and returns true
// when it answers or fails our request.
bool readData(const EchoSocket& s, const EchoMatch& match, std::span<std::uint8_t> buffer,
              EchoOutcome& out, bool& queueEmpty)
{
    ReceivedMessage msg(s.fd, buffer, 0);
    queueEmpty = msg.queueEmpty();
    const ssize_t n = msg.size();
    if (n < 0 || msg.truncated())
        return false;
    const sockaddr_in& from = msg.peer();
    const auto bytes = buffer.first(static_cast<std::size_t>(n));
    const ParsedPacket p = s.kind == IcmpSocketKind::Raw ? icmp::parseIpPacket(bytes, match)
                                                         : icmp::parseIcmpMessage(bytes, from.sin_addr.s_addr, match);
    if (p.kind == PacketKind::Ignored)
        return false;
    const Ancillary a = readAncillary(msg.header());
    out.status = p.kind == PacketKind::Reply ? IpStatus::Success : p.status;
    out.address = p.source;
    out.receivedNs = a.stampNs != 0 ? a.stampNs : nowNs(CLOCK_REALTIME);
    out.data = bytes.subspan(p.dataOffset, p.dataSize);
    out.ttl = s.kind == IcmpSocketKind::Raw ? p.ttl : static_cast<std::uint8_t>(a.ttl < 0 ? 0 : a.ttl);
    out.tos = s.kind == IcmpSocketKind::Raw ? p.tos : static_cast<std::uint8_t>(a.tos < 0 ? 0 : a.tos);
    out.flags = static_cast<std::uint8_t>(p.ipFlags & 0x02);
    return true;
}

// Reads one entry of a ping socket's error queue: an ICMP error (or a local
// one) about the request it quotes.
bool readErrorQueue(const EchoSocket& s, const EchoMatch& match, std::span<std::uint8_t> buffer,
                    EchoOutcome& out, bool& queueEmpty)
{
    ReceivedMessage msg(s.fd, buffer, MSG_ERRQUEUE);
    queueEmpty = msg.queueEmpty();
    const ssize_t n = msg.size();
    if (n < 0)
        return false;
    const sockaddr_in& target = msg.peer();
    const Ancillary a = readAncillary(msg.header());
    if (!a.haveError || target.sin_addr.s_addr != match.destination
        || !icmp::quotesOurEchoHeader(buffer.first(static_cast<std::size_t>(n)), match))
        return false;
    std::uint32_t status = 0;
    if (a.error.ee_origin == SO_EE_ORIGIN_ICMP)
        status = icmp::statusForIcmpError(a.error.ee_type, a.error.ee_code);
    else if (a.error.ee_origin == SO_EE_ORIGIN_LOCAL)
        status = sendErrorStatus(static_cast<int>(a.error.ee_errno));
    if (status == 0)
        return false;
    out.status = status;
    out.address = a.offender.sin_family == AF_INET ? a.offender.sin_addr.s_addr : 0;
    out.receivedNs = a.stampNs != 0 ? a.stampNs : nowNs(CLOCK_REALTIME);
    return true;
}

bool drainErrorQueue(const EchoSocket& s, const EchoMatch& match, std::span<std::uint8_t> buffer,
                     EchoOutcome& out)
{
    bool empty = false;
    while (!empty) {
        if (readErrorQueue(s, match, buffer, out, empty))
            return true;
    }
    // A pending socket error with nothing queued: clear it, or poll would
    // report it again at once until the deadline.
    int ignored = 0;
    socklen_t len = sizeof ignored;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &ignored, &len);
    return false;
}

bool drainData(const EchoSocket& s, const EchoMatch& match, std::span<std::uint8_t> buffer,
               EchoOutcome& out)
{
    bool empty = false;
    while (!empty) {
        if (readData(s, match, buffer, out, empty))
            return true;
    }
    return false;
}

} // namespace

std::int64_t nowNs(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return toNs(ts);
}

// Waits for the answer to our request until the deadline (monotonic clock),
// skipping everything else that arrives meanwhile. `out` keeps its time-out
// status when nothing answers.
void awaitAnswer(const EchoSocket& s, const EchoMatch& match, std::span<std::uint8_t> buffer,
                 std::int64_t deadline, EchoOutcome& out)
{
    // Look at both queues before the first wait and once more when a wait
    // reaches the deadline: the answer may be there already (a near host has
    // answered, or a router refused, by the time sendto returns; loopback
    // always has), or have come while this thread was kept from running. A
    // ping socket's errors wait in its error queue, which otherwise only a
    // poll points to, and a look made after the deadline never polls.
    const bool errorQueue = s.kind == IcmpSocketKind::Ping;
    bool readable = true;
    bool errorPending = errorQueue;
    for (;;) {
        if (errorPending && drainErrorQueue(s, match, buffer, out))
            return;
        if (readable && drainData(s, match, buffer, out))
            return;
        const std::int64_t left = deadline - nowNs(CLOCK_MONOTONIC);
        if (left <= 0)
            return;
        pollfd pfd{s.fd, POLLIN, 0};
        const timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        const int ready = ::ppoll(&pfd, 1, &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            out.status = IpStatus::GeneralFailure;
            return;
        }
        const bool deadlineReached = ready == 0;
        readable = deadlineReached || (ready > 0 && (pfd.revents & POLLIN));
        errorPending = (deadlineReached && errorQueue) || (ready > 0 && (pfd.revents & POLLERR));
    }
}

// An ICMP error that came after its request gave up stays pending on the
// socket, and the kernel hands it to the next send as that send's failure.
// Empties the error queue and the pending error so that a send can be tried
// again on its own merits.
void discardStaleErrors(int fd, std::span<std::uint8_t> buffer)
{
    for (int i = 0; i < 64; ++i) {
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[512];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0 && errno != EINTR)
            break;
    }
    int ignored = 0;
    socklen_t len = sizeof ignored;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &ignored, &len);
}

} // namespace nelvo::platform
