#include "platform/echo/EchoReceiver.h"

#include "platform/echo/Icmp6Options.h"
#include "platform/echo/QueuedError.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace nelvo::platform {
namespace {

// What one read from a queue found.
enum class Reading {
    QueueEmpty,
    More,       // a packet, answering or not: the queue may hold more
    AllAnswered // the packet answered the last request still waiting
};

constexpr int MaxPacketsPerCall = 256;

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
    sockaddr_storage offender{}; // AF_UNSPEC when the kernel named none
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
        } else if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR)
                   || (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
            if (c->cmsg_len < CMSG_LEN(sizeof a.error))
                continue;
            a.haveError = true;
            std::memcpy(&a.error, payload, sizeof a.error);
            // The offender's address follows the record (SO_EE_OFFENDER),
            // a sockaddr_in or a sockaddr_in6 by the socket's family.
            const std::size_t room = c->cmsg_len - CMSG_LEN(sizeof a.error);
            std::memcpy(&a.offender, payload + sizeof a.error, std::min(room, sizeof a.offender));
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
    // The sender (data) or the destination the error is about (error queue).
    sockaddr_in peer4() const { return peerAs<sockaddr_in>(); }
    sockaddr_in6 peer6() const { return peerAs<sockaddr_in6>(); }
    msghdr& header() { return header_; }

private:
    template <typename Address>
    Address peerAs() const
    {
        Address out{};
        std::memcpy(&out, &peer_, sizeof out);
        return out;
    }

    sockaddr_storage peer_{};
    iovec iov_;
    alignas(cmsghdr) char control_[512];
    msghdr header_{};
    ssize_t size_ = -1;
    bool queueEmpty_ = false;
};

// The first request that a parsed packet is about, or none.
template <typename Parse>
std::optional<std::pair<std::size_t, ParsedPacket>> firstMatch(std::span<const EchoMatch> pending, Parse parse)
{
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const ParsedPacket p = parse(pending[i]);
        if (p.kind != PacketKind::Ignored)
            return std::pair{i, p};
    }
    return std::nullopt;
}

// Reads one packet from the socket's data queue and hands it to `sink` when
// it answers or fails one of the pending requests.
Reading readData(const EchoSocket& s, std::span<const EchoMatch> pending, std::span<std::uint8_t> buffer,
              const AnswerSink& sink)
{
    ReceivedMessage msg(s.fd, buffer, 0);
    if (msg.queueEmpty())
        return Reading::QueueEmpty;
    const ssize_t n = msg.size();
    if (n < 0 || msg.truncated())
        return Reading::More;
    const sockaddr_in from = msg.peer4();
    const auto bytes = buffer.first(static_cast<std::size_t>(n));
    const auto found = firstMatch(pending, [&](const EchoMatch& match) {
        return s.kind == IcmpSocketKind::Raw ? icmp::parseIpPacket(bytes, match)
                                             : icmp::parseIcmpMessage(bytes, from.sin_addr.s_addr, match);
    });
    if (!found)
        return Reading::More;
    const auto& [index, p] = *found;
    const Ancillary a = readAncillary(msg.header());
    EchoAnswer answer;
    answer.status = p.kind == PacketKind::Reply ? IpStatus::Success : p.status;
    answer.from = IpAddress::v4(p.source);
    answer.receivedNs = a.stampNs != 0 ? a.stampNs : nowNs(CLOCK_REALTIME);
    answer.data = bytes.subspan(p.dataOffset, p.dataSize);
    answer.ttl = s.kind == IcmpSocketKind::Raw ? p.ttl : static_cast<std::uint8_t>(a.ttl < 0 ? 0 : a.ttl);
    answer.tos = s.kind == IcmpSocketKind::Raw ? p.tos : static_cast<std::uint8_t>(a.tos < 0 ? 0 : a.tos);
    answer.flags = static_cast<std::uint8_t>(p.ipFlags & 0x02);
    return sink(index, answer) ? Reading::More : Reading::AllAnswered;
}

// The router or host that refused, when the kernel named one.
IpAddress offenderOf(const Ancillary& a)
{
    const auto address = IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&a.offender), sizeof a.offender);
    return address.value_or(IpAddress{});
}

// The request an error-queue entry is about: sent to the address the entry
// names, and quoted in it.
std::optional<std::size_t> quotedRequest(std::span<const EchoMatch> pending, const sockaddr_in& target,
                                         std::span<const std::uint8_t> quoted)
{
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (target.sin_addr.s_addr == pending[i].destination && icmp::quotesOurEchoHeader(quoted, pending[i]))
            return i;
    }
    return std::nullopt;
}

// Reads one entry of a ping socket's error queue: an ICMP error (or a local
// one) about the request it quotes.
Reading readErrorQueue(const EchoSocket& s, std::span<const EchoMatch> pending, std::span<std::uint8_t> buffer,
                    const AnswerSink& sink)
{
    ReceivedMessage msg(s.fd, buffer, MSG_ERRQUEUE);
    if (msg.queueEmpty())
        return Reading::QueueEmpty;
    const ssize_t n = msg.size();
    if (n < 0)
        return Reading::More;
    const Ancillary a = readAncillary(msg.header());
    const auto index = a.haveError ? quotedRequest(pending, msg.peer4(), buffer.first(static_cast<std::size_t>(n)))
                                   : std::nullopt;
    if (!index)
        return Reading::More;
    const std::uint32_t status = statusForQueuedError(a.error).status;
    if (status == 0)
        return Reading::More;
    EchoAnswer answer;
    answer.status = status;
    answer.from = offenderOf(a);
    answer.receivedNs = a.stampNs != 0 ? a.stampNs : nowNs(CLOCK_REALTIME);
    return sink(*index, answer) ? Reading::More : Reading::AllAnswered;
}

icmp6::Address bytesOf(const in6_addr& address)
{
    icmp6::Address bytes{};
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

// IPv6: both socket kinds hand over the ICMPv6 message alone, with the
// sender in the peer address and the hop limit in the control messages.
Reading readData6(const EchoSocket& s, std::span<const icmp6::EchoMatch> pending, std::span<std::uint8_t> buffer,
               const AnswerSink& sink)
{
    ReceivedMessage msg(s.fd, buffer, 0);
    if (msg.queueEmpty())
        return Reading::QueueEmpty;
    const ssize_t n = msg.size();
    if (n < 0 || msg.truncated())
        return Reading::More;
    const sockaddr_in6 from = msg.peer6();
    const icmp6::Address source = bytesOf(from.sin6_addr);
    const auto bytes = buffer.first(static_cast<std::size_t>(n));
    // A raw socket also gets each error as data, and again in its error
    // queue, which is read first: the second copy finds its request answered.
    const bool raw = s.kind == IcmpSocketKind::Raw;
    std::optional<std::pair<std::size_t, icmp6::ParsedPacket>> found;
    for (std::size_t i = 0; i < pending.size() && !found; ++i) {
        const icmp6::ParsedPacket p = icmp6::parseMessage(bytes, source, pending[i], raw);
        if (p.kind != PacketKind::Ignored)
            found = std::pair{i, p};
    }
    if (!found)
        return Reading::More;
    const auto& [index, p] = *found;
    const Ancillary a = readAncillary(msg.header());
    const int hops = icmp6::receivedHopLimit(msg.header()).value_or(0);
    EchoAnswer answer;
    answer.status = p.kind == PacketKind::Reply ? IpStatus::Success : p.status;
    answer.from = IpAddress::v6(p.source, from.sin6_scope_id);
    answer.receivedNs = a.stampNs != 0 ? a.stampNs : nowNs(CLOCK_REALTIME);
    answer.data = bytes.subspan(p.dataOffset, p.dataSize);
    answer.ttl = static_cast<std::uint8_t>(hops < 0 ? 0 : hops);
    return sink(index, answer) ? Reading::More : Reading::AllAnswered;
}

// One entry of an IPv6 socket's error queue (IPV6_RECVERR, on both kinds):
// an ICMPv6 error from a router or a local error, about the request it
// quotes.
Reading readErrorQueue6(const EchoSocket& s, std::span<const icmp6::EchoMatch> pending, std::span<std::uint8_t> buffer,
                     const AnswerSink& sink)
{
    ReceivedMessage msg(s.fd, buffer, MSG_ERRQUEUE);
    if (msg.queueEmpty())
        return Reading::QueueEmpty;
    const ssize_t n = msg.size();
    if (n < 0)
        return Reading::More;
    const Ancillary a = readAncillary(msg.header());
    if (!a.haveError)
        return Reading::More;
    const icmp6::Address target = bytesOf(msg.peer6().sin6_addr);
    const auto quoted = buffer.first(static_cast<std::size_t>(n));
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < pending.size() && !index; ++i) {
        if (target == pending[i].destination && icmp6::quotesOurEchoHeader(quoted, pending[i]))
            index = i;
    }
    const std::uint32_t status = index ? statusForQueuedError(a.error).status : 0;
    if (status == 0)
        return Reading::More;
    EchoAnswer answer;
    answer.status = status;
    answer.from = offenderOf(a);
    answer.receivedNs = a.stampNs != 0 ? a.stampNs : nowNs(CLOCK_REALTIME);
    return sink(*index, answer) ? Reading::More : Reading::AllAnswered;
}

void clearPendingError(int fd)
{
    // A pending socket error with nothing queued would make the socket
    // readable again at once, for ever.
    int ignored = 0;
    socklen_t len = sizeof ignored;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &ignored, &len);
}

} // namespace

std::int64_t nowNs(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return toNs(ts);
}

void readWaiting(const EchoSocket& s, std::span<const EchoMatch> pending, std::span<std::uint8_t> buffer,
                 const AnswerSink& sink)
{
    // Bounded, so that a flood of foreign packets cannot hold the event loop:
    // what is left wakes the socket notifier again at once.
    int budget = MaxPacketsPerCall;
    Reading last = Reading::More;
    if (s.kind == IcmpSocketKind::Ping) {
        while (budget-- > 0 && (last = readErrorQueue(s, pending, buffer, sink)) == Reading::More) {
        }
        clearPendingError(s.fd);
    }
    while (last != Reading::AllAnswered && budget-- > 0 && (last = readData(s, pending, buffer, sink)) == Reading::More) {
    }
}

void readWaiting(const EchoSocket& s, std::span<const icmp6::EchoMatch> pending, std::span<std::uint8_t> buffer,
                 const AnswerSink& sink)
{
    int budget = MaxPacketsPerCall;
    Reading last = Reading::More;
    while (budget-- > 0 && (last = readErrorQueue6(s, pending, buffer, sink)) == Reading::More) {
    }
    clearPendingError(s.fd);
    while (last != Reading::AllAnswered && budget-- > 0 && (last = readData6(s, pending, buffer, sink)) == Reading::More) {
    }
}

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
    clearPendingError(fd);
}

} // namespace nelvo::platform
