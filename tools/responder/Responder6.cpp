// The ICMPv6 half of the test responder: the same answers as for IPv4, from
// a raw ICMPv6 socket, where the kernel fills in every checksum.

#include "tools/responder/Responder.h"

#include "platform/echo/Icmp6Packet.h"

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nelvo::tools::responder {
namespace {

namespace icmp6 = platform::icmp6;

// An error quotes at most what keeps it within the minimum IPv6 MTU.
constexpr std::size_t MaxQuoted = 1280 - icmp6::Ipv6HeaderSize - icmp6::HeaderSize;

// The request's IPv6 datagram as it arrived, rebuilt around its message:
// the raw socket hands over the message alone.
Bytes requestDatagram(const Bytes& request, const in6_addr& requester, const in6_addr& asked, int hopLimit)
{
    // Builds the IPv6 header: version 6 in the top nibble of byte 0 with zero traffic class and
    // flow label, the payload length big-endian in bytes 4 and 5, next header ICMPv6, the hop
    // limit as received, then source and destination. Example: a 64-byte request gives 0x00 0x40
    // in bytes 4 and 5.
    Bytes d(icmp6::Ipv6HeaderSize, 0);
    d[0] = 0x60;
    d[4] = static_cast<std::uint8_t>(request.size() >> 8);
    d[5] = static_cast<std::uint8_t>(request.size() & 0xFF);
    d[6] = icmp6::NextHeaderIcmp6;
    d[7] = static_cast<std::uint8_t>(hopLimit);
    std::memcpy(&d[8], &requester, 16);
    std::memcpy(&d[24], &asked, 16);
    d.insert(d.end(), request.begin(), request.end());
    return d;
}

Bytes quotingError(std::uint8_t type, std::uint8_t code, std::uint32_t word, const Bytes& datagram)
{
    // Builds an ICMPv6 error: type, code, a checksum left zero for the kernel, then a 32-bit word
    // in network order (the MTU for too-big, a pointer for parameter problem). Example: a word of
    // 1280 gives bytes 4 to 7 as 00 00 05 00.
    Bytes error(icmp6::HeaderSize, 0);
    error[0] = type;
    error[1] = code;
    for (int i = 0; i < 4; ++i)
        error[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
    // Quoting stops at MaxQuoted, so the whole error, with its own IPv6 header, stays within 1280
    // bytes.
    error.insert(error.end(), datagram.begin(),
                 datagram.begin() + static_cast<std::ptrdiff_t>(std::min(datagram.size(), MaxQuoted)));
    return error;
}

// Decides by mode what one request gets back. An unknown mode falls through to a plain reply.
std::vector<Bytes> answersFor(const Options& o, const Bytes& request, const in6_addr& requester,
                              const in6_addr& asked, int hopLimit)
{
    // The reply keeps the request's identifier, sequence number and data and changes only the
    // type; the kernel rewrites the checksum.
    Bytes reply = request;
    reply[0] = icmp6::TypeEchoReply;
    if (o.mode == "loss")
        return {};
    if (o.mode == "duplicate")
        return {reply, reply};
    if (o.mode == "corrupt") {
        // Flips the last data byte only when there is data, so a request of a bare header comes
        // back unchanged.
        if (reply.size() > icmp6::HeaderSize)
            reply.back() ^= 0xFF;
        return {reply};
    }
    if (o.mode == "truncate") {
        // Halves the data after the header, rounding down. Example: a header plus 15 data bytes
        // becomes the header plus 7.
        reply.resize(icmp6::HeaderSize + (reply.size() - icmp6::HeaderSize) / 2);
        return {reply};
    }
    if (o.mode == "foreign" || o.mode == "foreign-then-real") {
        // Bytes 4 and 5 hold the identifier, so the foreign copy no longer matches the request. In
        // "foreign-then-real" the true reply follows it, and a receiver must skip the first answer
        // and accept the second.
        Bytes foreign = reply;
        foreign[4] ^= 0x5A;
        foreign[5] ^= 0xA5;
        return o.mode == "foreign" ? std::vector<Bytes>{foreign} : std::vector<Bytes>{foreign, reply};
    }
    // Only the error modes below quote the request, so the datagram is rebuilt only when one of
    // them applies.
    const Bytes datagram = requestDatagram(request, requester, asked, hopLimit);
    if (o.mode == "unreachable")
        return {quotingError(icmp6::TypeDestUnreachable, static_cast<std::uint8_t>(o.code), 0, datagram)};
    if (o.mode == "time-exceeded")
        return {quotingError(icmp6::TypeTimeExceeded, 0, 0, datagram)};
    if (o.mode == "too-big")
        return {quotingError(icmp6::TypePacketTooBig, 0, static_cast<std::uint32_t>(o.mtu), datagram)};
    if (o.mode == "parameter-problem")
        return {quotingError(icmp6::TypeParamProblem, 0, 6, datagram)}; // points at the next-header byte
    return {reply};
}

// What the ancillary data says about a request: the destination address and interface it arrived
// on, and its hop limit, which stays 64 when the kernel sent none.
struct Received {
    in6_pktinfo asked{};
    int hopLimit = 64;
};

Received readAncillary(msghdr& msg)
{
    Received r;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        // Other levels, such as the SOL_SOCKET receive stamp, are left to arrival().
        if (c->cmsg_level != IPPROTO_IPV6)
            continue;
        if (c->cmsg_type == IPV6_PKTINFO)
            std::memcpy(&r.asked, CMSG_DATA(c), sizeof r.asked);
        else if (c->cmsg_type == IPV6_HOPLIMIT)
            std::memcpy(&r.hopLimit, CMSG_DATA(c), sizeof r.hopLimit);
    }
    return r;
}

} // namespace

int openIcmp6(const Options& o)
{
    const int fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0)
        return -1;
    // The filter passes only echo requests, so the replies and errors this process sends, and all
    // other ICMPv6 traffic, never reach receive6.
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &filter);
    const int on = 1;
    // Pktinfo and hop limit feed readAncillary. The nanosecond stamp lets arrival() date a request
    // from the kernel's receipt instead of from this read. Any failed option closes the socket and
    // returns -1.
    if (::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0
        || ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0
        || ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        ::close(fd);
        return -1;
    }
    in6_addr from{};
    // Checks a --from address here, before any request, because receive6 parses it again without
    // checking the result.
    if (!o.from6.empty() && ::inet_pton(AF_INET6, o.from6.c_str(), &from) != 1) {
        std::fprintf(stderr, "nelvo_test_responder: not an IPv6 address: %s\n", o.from6.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

void receive6(int fd, const Options& o, std::vector<Outgoing>& queue)
{
    // Large enough for any ICMPv6 message up to the 16-bit IPv6 payload length.
    std::uint8_t buffer[65536];
    sockaddr_in6 requester{};
    iovec iov{buffer, sizeof buffer};
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_name = &requester;
    msg.msg_namelen = sizeof requester;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Does not block. A read with nothing waiting returns -1, which the size check below drops.
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    // Ignores anything shorter than an ICMPv6 header, anything that is not an echo request, and
    // any request with a nonzero code.
    if (n < static_cast<ssize_t>(icmp6::HeaderSize) || buffer[0] != icmp6::TypeEchoRequest || buffer[1] != 0)
        return;
    const Received received = readAncillary(msg);
    const Bytes request(buffer, buffer + n);
    Outgoing shape;
    shape.to = requester;
    // By default the answers come from the address the request was sent to, taken from its
    // pktinfo.
    shape.source = received.asked;
    if (!o.from6.empty())
        ::inet_pton(AF_INET6, o.from6.c_str(), &shape.source.ipi6_addr);
    // The answers' times are counted from the arrival stamp, not from when this read ran.
    enqueue(o, arrival(msg), answersFor(o, request, requester.sin6_addr, received.asked.ipi6_addr, received.hopLimit),
            shape, queue);
}

bool send6(int fd, const Outgoing& answer)
{
    iovec iov{const_cast<std::uint8_t*>(answer.icmp.data()), answer.icmp.size()};
    // Zeroed so the control block has no stray bytes; it holds exactly one pktinfo message.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msghdr msg{};
    sockaddr_in6 to = answer.to;
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo source = answer.source;
    // Pins only the source address. A zero interface index leaves the choice of interface to
    // routing.
    source.ipi6_ifindex = 0; // let the route pick the interface
    std::memcpy(CMSG_DATA(c), &source, sizeof source);
    // Reports only whether sendmsg failed; errno is left as sendmsg set it.
    return ::sendmsg(fd, &msg, 0) >= 0;
}

} // namespace nelvo::tools::responder
