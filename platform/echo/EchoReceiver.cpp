#include "platform/echo/EchoReceiver.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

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
// it answers or fails one of the pending requests. False once the queue is empty.
bool readData(const EchoSocket& s, std::span<const EchoMatch> pending, std::span<std::uint8_t> buffer,
              const AnswerSink& sink)
{
    ReceivedMessage msg(s.fd, buffer, 0);
    if (msg.queueEmpty())
        return false;
    const ssize_t n = msg.size();
    if (n < 0 || msg.truncated())
        return true;
    const sockaddr_in& from = msg.peer();
    const auto bytes = buffer.first(static_cast<std::size_t>(n));
    const auto found = firstMatch(pending, [&](const EchoMatch& match) {
        return s.kind == IcmpSocketKind::Raw ? icmp::parseIpPacket(bytes, match)
                                             : icmp::parseIcmpMessage(bytes, from.sin_addr.s_addr, match);
    });
    if (!found)
        return true;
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
    sink(index, answer);
    return true;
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
// one) about the request it quotes. False once the queue is empty.
bool readErrorQueue(const EchoSocket& s, std::span<const EchoMatch> pending, std::span<std::uint8_t> buffer,
                    const AnswerSink& sink)
{
    ReceivedMessage msg(s.fd, buffer, MSG_ERRQUEUE);
    if (msg.queueEmpty())
        return false;
    const ssize_t n = msg.size();
    if (n < 0)
        return true;
    const Ancillary a = readAncillary(msg.header());
    const auto index = a.haveError ? quotedRequest(pending, msg.peer(), buffer.first(static_cast<std::size_t>(n)))
                                   : std::nullopt;
    if (!index)
        return true;
    std::uint32_t status = 0;
    if (a.error.ee_origin == SO_EE_ORIGIN_ICMP)
        status = icmp::statusForIcmpError(a.error.ee_type, a.error.ee_code);
    else if (a.error.ee_origin == SO_EE_ORIGIN_LOCAL)
        status = sendErrorStatus(static_cast<int>(a.error.ee_errno));
    if (status == 0)
        return true;
    EchoAnswer answer;
    answer.status = status;
    if (a.offender.sin_family == AF_INET)
        answer.from = IpAddress::v4(a.offender.sin_addr.s_addr);
    answer.receivedNs = a.stampNs != 0 ? a.stampNs : nowNs(CLOCK_REALTIME);
    sink(*index, answer);
    return true;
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
    constexpr int MaxPacketsPerCall = 256;
    int budget = MaxPacketsPerCall;
    if (s.kind == IcmpSocketKind::Ping) {
        while (budget-- > 0 && readErrorQueue(s, pending, buffer, sink)) {
        }
        clearPendingError(s.fd);
    }
    while (budget-- > 0 && readData(s, pending, buffer, sink)) {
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

std::uint32_t sendErrorStatus(int error)
{
    switch (error) {
    case ENETUNREACH:
        return IpStatus::DestNetUnreachable;
    case EHOSTUNREACH:
        return IpStatus::DestHostUnreachable;
    case EMSGSIZE:
        return IpStatus::PacketTooBig;
    default:
        return IpStatus::GeneralFailure;
    }
}

} // namespace nelvo::platform
