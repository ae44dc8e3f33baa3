#include "platform/echo/LinuxEchoService.h"

#include "platform/echo/EchoReceiver.h"
#include "platform/echo/IcmpPacket.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <random>
#include <span>

namespace nelvo::platform {
namespace {

using icmp::EchoMatch;
using Outcome = EchoOutcome;

constexpr std::uint32_t RecordSize = sizeof(IcmpEchoReply);
constexpr std::size_t MaxDatagram = 65535; // any IPv4 datagram fits whole
constexpr std::int64_t NsPerMs = 1'000'000;

template <typename T>
bool setOption(int fd, int level, int name, T value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool configure(EchoSocket& s)
{
    bool ok = setOption(s.fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    if (s.kind == IcmpSocketKind::Raw) {
        // Let only replies and the errors we report wake us up.
        icmp_filter filter{};
        filter.data = ~((1U << icmp::TypeEchoReply) | (1U << icmp::TypeDestUnreachable)
                        | (1U << icmp::TypeSourceQuench) | (1U << icmp::TypeTimeExceeded)
                        | (1U << icmp::TypeParamProblem));
        ok = ok && setOption(s.fd, SOL_RAW, ICMP_FILTER, filter);
        std::random_device random;
        s.identifier = static_cast<std::uint16_t>(random());
        return ok;
    }
    // A ping socket hears ICMP errors only through its error queue.
    ok = ok && setOption(s.fd, SOL_IP, IP_RECVERR, 1) && setOption(s.fd, SOL_IP, IP_RECVTTL, 1)
        && setOption(s.fd, SOL_IP, IP_RECVTOS, 1);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t len = sizeof any;
    // Binding to port 0 makes the kernel choose the identifier now.
    if (ok && ::bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0
        && ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&any), &len) == 0)
        s.identifier = ntohs(any.sin_port);
    return ok;
}

int applyOptions(EchoSocket& s, const IpOptionInformation* options)
{
    const int ttl = options ? options->Ttl : 64;
    const int pmtu = options && (options->Flags & 0x02) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    if (ttl != s.ttl) {
        // The kernel refuses TTL 0 on a socket; a zero TTL means its default.
        if (!setOption(s.fd, SOL_IP, IP_TTL, ttl == 0 ? -1 : ttl))
            return errno;
        s.ttl = ttl;
    }
    if (pmtu != s.pmtuMode) {
        if (!setOption(s.fd, SOL_IP, IP_MTU_DISCOVER, pmtu))
            return errno;
        s.pmtuMode = pmtu;
    }
    return 0;
}

void writeRecord(std::uint8_t* reply, std::uint32_t replySize, const Outcome& o, std::int64_t sentNs)
{
    IcmpEchoReply record;
    record.Address = o.address;
    record.Status = o.status;
    if (o.receivedNs != 0)
        record.RoundTripTime = roundTripMs(sentNs, o.receivedNs);
    record.Options.Ttl = o.ttl;
    record.Options.Tos = o.tos;
    record.Options.Flags = o.flags;
    if (o.status == IpStatus::Success && RecordSize + o.data.size() <= replySize) {
        record.DataSize = static_cast<std::uint16_t>(o.data.size());
        record.Data = RecordSize;
        if (!o.data.empty())
            std::memcpy(reply + RecordSize, o.data.data(), o.data.size());
    }
    std::memcpy(reply, &record, RecordSize);
}

// The kernel's receive stamp less the send time; the same figure as the
// record's milliseconds, kept to the microsecond.
std::uint32_t roundTripUs(std::int64_t receivedNs, std::int64_t sentNs)
{
    const std::int64_t elapsed = receivedNs - sentNs;
    return elapsed > 0 ? static_cast<std::uint32_t>(elapsed / 1000) : 0;
}

ssize_t sendRequest(int fd, std::span<const std::uint8_t> packet, const sockaddr_in& to)
{
    ssize_t sent;
    do
        sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    while (sent < 0 && errno == EINTR);
    return sent;
}

} // namespace

std::uint32_t lookupErrorCode(int gaiError)
{
    switch (gaiError) {
    case EAI_NONAME:
    case EAI_NODATA:
        return 11001; // host not found
    case EAI_AGAIN:
        return 11002; // try again
    case EAI_ADDRFAMILY:
        return 11004; // the name has no IPv4 address
    default:
        return 11003; // non-recoverable
    }
}

std::uint32_t roundTripMs(std::int64_t sentNs, std::int64_t receivedNs)
{
    const std::int64_t elapsed = receivedNs - sentNs;
    return elapsed > 0 ? static_cast<std::uint32_t>(elapsed / NsPerMs) : 0;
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

LinuxEchoService::LinuxEchoService(Opener open, ErrorSink reportError)
    : open_(open ? std::move(open) : Opener([] { return openIcmpSocket(); }))
    , reportError_(reportError ? std::move(reportError) : ErrorSink([](const std::string& text) { std::cerr << text; }))
{
}

LinuxEchoService::~LinuxEchoService()
{
    for (auto& [handle, socket] : sockets_)
        ::close(socket.fd);
}

// Nothing to start or load on Linux: the sockets are part of the kernel.
int LinuxEchoService::startup(std::uint16_t) { return 0; }
void LinuxEchoService::cleanup() {}
bool LinuxEchoService::loadLibrary() { return true; }
bool LinuxEchoService::findEntries() { return true; }
void LinuxEchoService::freeLibrary() {}

EchoHandle LinuxEchoService::createFile()
{
    const IcmpSocketResult opened = open_();
    if (opened.fd < 0) {
        reportError_(opened.explanation);
        return InvalidEchoHandle;
    }
    Socket socket{.fd = opened.fd, .kind = opened.kind};
    if (!configure(socket)) {
        reportError_(std::string("nelvo: cannot configure the ICMP socket: ") + std::strerror(errno) + "\n");
        ::close(socket.fd);
        return InvalidEchoHandle;
    }
    sockets_.emplace(socket.fd, socket);
    return socket.fd;
}

void LinuxEchoService::closeHandle(EchoHandle handle)
{
    const auto it = sockets_.find(handle);
    if (it == sockets_.end())
        return;
    ::close(it->second.fd);
    sockets_.erase(it);
}

std::uint32_t LinuxEchoService::sendEcho(EchoHandle handle, std::uint32_t destination,
                                         const void* requestData, std::uint16_t requestSize,
                                         const IpOptionInformation* requestOptions,
                                         void* replyBuffer, std::uint32_t replySize,
                                         std::uint32_t timeoutMs)
{
    auto* reply = static_cast<std::uint8_t*>(replyBuffer);
    lastRoundTripUs_.reset();
    const auto it = sockets_.find(handle);
    if (it == sockets_.end() || (requestSize > 0 && !requestData) || !reply) {
        lastError_ = IpStatus::GeneralFailure;
        return 0;
    }
    // The reply must hold the record and the echoed data, which is as long
    // as the request's; refuse before sending rather than lose the data.
    if (replySize < RecordSize + requestSize) {
        lastError_ = IpStatus::BufferTooSmall;
        Outcome tooSmall;
        tooSmall.status = lastError_;
        if (replySize >= RecordSize)
            writeRecord(reply, replySize, tooSmall, 0);
        return 0;
    }
    lastError_ = echo(it->second, destination, static_cast<const std::uint8_t*>(requestData), requestSize,
                      requestOptions, reply, replySize, timeoutMs);
    return lastError_ == IpStatus::Success ? 1 : 0;
}

std::uint32_t LinuxEchoService::echo(Socket& socket, std::uint32_t destination,
                                     const std::uint8_t* data, std::uint16_t size,
                                     const IpOptionInformation* options,
                                     std::uint8_t* reply, std::uint32_t replySize, std::uint32_t timeoutMs)
{
    // Room for the request, then for any datagram that may arrive.
    packet_.resize(icmp::IcmpHeaderSize + size + MaxDatagram);
    const EchoMatch match{.identifier = socket.identifier,
                          .sequence = ++socket.sequence,
                          .destination = destination,
                          .data = {data, size},
                          .checkIdentifier = socket.kind == IcmpSocketKind::Raw || socket.identifier != 0};
    const std::size_t length = icmp::buildEchoRequest(packet_, match.identifier, match.sequence, match.data);
    Outcome outcome;
    if (const int error = applyOptions(socket, options); error != 0) {
        outcome.status = sendErrorStatus(error);
        writeRecord(reply, replySize, outcome, 0);
        return outcome.status;
    }
    // The request stays intact for a second try at sending: receive into the
    // space after it.
    const auto receiveBuffer = std::span(packet_).subspan(length);
    // Deadline on the monotonic clock, so a clock step cannot stretch the wait.
    const std::int64_t deadline = nowNs(CLOCK_MONOTONIC) + std::int64_t{timeoutMs} * NsPerMs;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    const auto request = std::span<const std::uint8_t>(packet_).first(length);
    // Same clock as the kernel's receive stamps.
    std::int64_t sentNs = nowNs(CLOCK_REALTIME);
    ssize_t sent = sendRequest(socket.fd, request, to);
    if (sent < 0) {
        // Possibly a late error about an earlier request rather than a refusal of this one.
        discardStaleErrors(socket.fd, receiveBuffer);
        sentNs = nowNs(CLOCK_REALTIME);
        sent = sendRequest(socket.fd, request, to);
    }
    if (sent < 0) {
        outcome.status = sendErrorStatus(errno);
        writeRecord(reply, replySize, outcome, sentNs);
        return outcome.status;
    }
    awaitAnswer(socket, match, receiveBuffer, deadline, outcome);
    writeRecord(reply, replySize, outcome, sentNs);
    if (outcome.status == IpStatus::Success)
        lastRoundTripUs_ = roundTripUs(outcome.receivedNs, sentNs);
    return outcome.status;
}

std::uint32_t LinuxEchoService::lastError()
{
    return lastError_;
}

std::optional<std::uint32_t> LinuxEchoService::getHostByName(const std::string& name)
{
    // getaddrinfo would stop at a zero byte and look up what precedes it;
    // no host is named with one.
    if (name.find('\0') != std::string::npos) {
        lastError_ = 11001; // host not found
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        lastError_ = lookupErrorCode(rc);
        return std::nullopt;
    }
    std::optional<std::uint32_t> address;
    for (const addrinfo* a = found; a && !address; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            std::memcpy(&in, a->ai_addr, sizeof in);
            address = in.sin_addr.s_addr;
        }
    }
    ::freeaddrinfo(found);
    lastError_ = address ? 0 : 11004;
    return address;
}

} // namespace nelvo::platform
