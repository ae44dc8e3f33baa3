/*
 * Implements the echo service on Linux with one IPv4 and an optional IPv6 ICMP socket per handle,
 * driven by the Qt event loop. createFile opens and configures the sockets through the injected
 * opener and watches them with socket notifiers. startEcho sends a request and keeps it as Pending
 * under a fresh id, or, on failure, schedules a completion at once. Readable sockets and the
 * single deadline timer both lead to collect, which matches waiting datagrams against unanswered
 * requests; record keeps the first in-time answer, and finish moves the request into a Finished
 * list. deliver runs the completions only after all bookkeeping, stopping if one destroyed the
 * service.
 */
#include "platform/echo/LinuxEchoService.h"

#include "platform/echo/EchoReceiver.h"
#include "platform/echo/EchoSocketSetup.h"
#include "platform/echo/HostLookup.h"
#include "platform/echo/Icmp6Options.h"
#include "platform/echo/Icmp6Packet.h"
#include "platform/echo/IcmpPacket.h"
#include "platform/echo/QueuedError.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <random>
#include <span>
#include <utility>

namespace nelvo::platform {
namespace {

using icmp::EchoMatch;
constexpr std::size_t MaxDatagram = 65535; // any IPv4 datagram or ICMPv6 message fits whole
constexpr std::int64_t NsPerMs = 1'000'000;

} // namespace
// Lets both families share one capability drop. An IPv4 call opens the pair and parks the IPv6
// result, and the next IPv6 call takes it. An IPv6 call with nothing parked opens alone, with its
// own drop. The shared pointer makes copies of the opener share the parked slot.
LinuxEchoService::Opener pairedOpener(IcmpSocketChoice choice)
{
    auto waiting = std::make_shared<std::optional<IcmpSocketResult>>();
    return [waiting, choice](IpAddress::Family family) {
        if (family == IpAddress::Family::V6 && *waiting)
            return std::exchange(*waiting, std::nullopt).value();
        if (family == IpAddress::Family::V6)
            return openIcmpSocket(family, choice);
        IcmpSocketPair opened = openIcmpSockets(choice);
        // A parked socket still unclaimed when the next IPv4 call comes is closed before being
        // replaced, so it does not leak.
        if (*waiting && (*waiting)->fd >= 0)
            ::close((*waiting)->fd); // a handle that never asked for its IPv6 socket
        *waiting = std::move(opened.v6);
        return opened.v4;
    };
}

LinuxEchoService::LinuxEchoService(Opener open, ErrorSink reportError)
    : open_(open ? std::move(open) : pairedOpener())
    , reportError_(reportError ? std::move(reportError) : ErrorSink([](const std::string& text) { std::cerr << text; }))
{
    deadlineTimer_.setSingleShot(true);
    deadlineTimer_.setTimerType(Qt::PreciseTimer);
    // Using timers_ as the context ties the connection to that object, as with the notifier and
    // single-shot connections below.
    QObject::connect(&deadlineTimer_, &QTimer::timeout, &timers_, [this] { deadlinesReached(); });
}

struct LinuxEchoService::Channel {
    EchoSocket v4;
    EchoSocket v6; // fd -1: this machine gave no ICMPv6 socket
    std::string v6Failure; // why, told once with the first IPv6 request
    std::unique_ptr<QSocketNotifier> notifier4;
    std::unique_ptr<QSocketNotifier> notifier6;

    EchoSocket& socket(IpAddress::Family family) { return family == IpAddress::Family::V6 ? v6 : v4; }
    ~Channel()
    {
        // Notifiers go before the descriptors are closed, so none watches a closed fd.
        notifier4.reset();
        notifier6.reset();
        for (const int fd : {v4.fd, v6.fd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

struct LinuxEchoService::Pending {
    EchoHandle handle = InvalidEchoHandle;
    EchoRequest request;
    std::uint16_t sequence = 0;
    std::int64_t sentNs = 0;
    // Two clocks: sentNs is wall time, to compare with the kernel's receive stamps, while
    // sentMonotonicNs drives the deadline and the waited time.
    std::int64_t sentMonotonicNs = 0;
    std::int64_t deadlineNs = 0; // monotonic
    std::optional<EchoResult> result{}; // known before its completion is due
    Completion done;
};

LinuxEchoService::~LinuxEchoService() = default;

// Nothing to start or load on Linux: the sockets are part of the kernel.
int LinuxEchoService::startup(std::uint16_t) { return 0; }
void LinuxEchoService::cleanup() {}
bool LinuxEchoService::loadLibrary() { return true; }
bool LinuxEchoService::findEntries() { return true; }
void LinuxEchoService::freeLibrary() {}

EchoHandle LinuxEchoService::createFile()
{
    // The IPv4 descriptor doubles as the handle. It keys channels_, and collect selects requests
    // whose handle equals that fd.
    const IcmpSocketResult opened = open_(IpAddress::Family::V4);
    if (opened.fd < 0) {
        reportError_(opened.explanation);
        return InvalidEchoHandle;
    }
    auto channel = std::make_unique<Channel>();
    channel->v4 = EchoSocket{.fd = opened.fd, .kind = opened.kind};
    // Returning here destroys the channel, whose destructor closes the IPv4 socket.
    if (!configure(channel->v4)) {
        reportError_(std::string("nelvo: cannot configure the ICMP socket: ") + std::strerror(errno) + "\n");
        return InvalidEchoHandle;
    }
    const EchoHandle handle = opened.fd;
    // Readable covers the error queue too: a queued error makes poll report
    // POLLERR, which the event loop treats as readable.
    channel->notifier4 = std::make_unique<QSocketNotifier>(opened.fd, QSocketNotifier::Read);
    QObject::connect(channel->notifier4.get(), &QSocketNotifier::activated, &timers_,
                     [this, handle] { readSocket(handle, IpAddress::Family::V4); });
    const IcmpSocketResult opened6 = open_(IpAddress::Family::V6);
    channel->v6 = EchoSocket{.fd = opened6.fd, .kind = opened6.kind};
    channel->v6Failure = opened6.explanation;
    // An IPv6 failure does not fail the handle: the reason is kept in v6Failure and reported with
    // the first IPv6 request.
    if (opened6.fd >= 0 && !configure6(channel->v6)) {
        channel->v6Failure = std::string("nelvo: cannot configure the ICMPv6 socket: ") + std::strerror(errno) + "\n";
        ::close(opened6.fd);
        channel->v6.fd = -1;
    }
    if (channel->v6.fd >= 0) {
        channel->notifier6 = std::make_unique<QSocketNotifier>(channel->v6.fd, QSocketNotifier::Read);
        QObject::connect(channel->notifier6.get(), &QSocketNotifier::activated, &timers_,
                         [this, handle] { readSocket(handle, IpAddress::Family::V6); });
    }
    channels_.emplace(handle, std::move(channel));
    return handle;
}

void LinuxEchoService::closeHandle(EchoHandle handle)
{
    // Destroying the channel closes its sockets. Requests still pending on this handle find no
    // channel and finish at their deadlines without reading.
    channels_.erase(handle);
}

EchoRequestId LinuxEchoService::startEcho(EchoHandle handle, const EchoRequest& request, Completion done)
{
    const EchoRequestId id = ++lastId_;
    // The request is stored before sending, so a failed send can still complete through
    // failedAtOnce with the same id.
    Pending& pending = pending_.emplace(id, Pending{.handle = handle, .request = request, .done = std::move(done)})
                           .first->second;
    const auto channel = channels_.find(handle);
    // GeneralFailure stands when the handle is unknown or the destination is of neither family.
    std::uint32_t status = IpStatus::GeneralFailure;
    if (channel != channels_.end() && request.destination.isV4())
        status = send(*channel->second, pending);
    else if (channel != channels_.end() && request.destination.isV6())
        status = send6(*channel->second, pending);
    if (status != IpStatus::Success) {
        EchoResult failed;
        failed.status = status;
        pending.result = failed;
        // A deadline of now lets a deadline pass finish this request too; failedAtOnce then finds
        // it gone and does nothing.
        pending.deadlineNs = nowNs(CLOCK_MONOTONIC);
        // Answered through the event loop all the same, before anything
        // that comes later on the sockets.
        QTimer::singleShot(0, &timers_, [this, id] { failedAtOnce(id); });
        return id;
    }
    // The deadline counts from the send on the monotonic clock, so a clock
    // step cannot stretch the wait.
    pending.deadlineNs = pending.sentMonotonicNs + std::int64_t{request.timeoutMs} * NsPerMs;
    armDeadline(pending.deadlineNs);
    return id;
}

void LinuxEchoService::cancelEcho(EchoRequestId request)
{
    pending_.erase(request);
}

std::uint32_t LinuxEchoService::send(Channel& channel, Pending& pending)
{
    EchoSocket& socket = channel.v4;
    const EchoRequest& request = pending.request;
    // Each socket numbers its own requests, and the number goes into the packet and into the later
    // match.
    pending.sequence = ++socket.sequence;
    // Room for the request, then for any datagram that may arrive.
    buffer_.resize(icmp::IcmpHeaderSize + request.data.size() + MaxDatagram);
    const std::size_t length = icmp::buildEchoRequest(buffer_, socket.identifier, pending.sequence, request.data);
    // Options are applied per request, just before the send, and a failure maps to a status
    // instead of sending.
    if (const int error = applyOptions(socket, request); error != 0)
        return statusForLocalError(error);
    return transmit(socket, pending, length, request.destination);
}

std::uint32_t LinuxEchoService::send6(Channel& channel, Pending& pending)
{
    EchoSocket& socket = channel.v6;
    if (socket.fd < 0) {
        // No ICMPv6 socket: the machine has no IPv6, or refused the socket.
        // Said once, like the IPv4 failure at start.
        if (!channel.v6Failure.empty())
            reportError_(std::exchange(channel.v6Failure, std::string()));
        return IpStatus::GeneralFailure;
    }
    const EchoRequest& request = pending.request;
    pending.sequence = ++socket.sequence;
    buffer_.resize(icmp6::HeaderSize + request.data.size() + MaxDatagram);
    const std::size_t length = icmp6::buildEchoRequest(buffer_, socket.identifier, pending.sequence, request.data);
    if (const int error = applyOptions6(socket, request); error != 0)
        return statusForLocalError(error);
    return transmit(socket, pending, length, request.destination);
}

std::uint32_t LinuxEchoService::transmit(EchoSocket& socket, Pending& pending, std::size_t length, const IpAddress& to)
{
    sockaddr_storage address{};
    const auto addressLength = static_cast<socklen_t>(to.toSockaddr(address));
    const auto packet = std::span<const std::uint8_t>(buffer_).first(length);
    // Same clock as the kernel's receive stamps.
    pending.sentNs = nowNs(CLOCK_REALTIME);
    pending.sentMonotonicNs = nowNs(CLOCK_MONOTONIC);
    ssize_t sent = sendRequest(socket.fd, packet, address, addressLength);
    if (sent < 0) {
        // Possibly a late error about an earlier request rather than a refusal of this one.
        discardStaleErrors(socket.fd, std::span(buffer_).subspan(length));
        pending.sentNs = nowNs(CLOCK_REALTIME);
        pending.sentMonotonicNs = nowNs(CLOCK_MONOTONIC);
        sent = sendRequest(socket.fd, packet, address, addressLength);
    }
    return sent < 0 ? statusForLocalError(errno) : IpStatus::Success;
}

void LinuxEchoService::armDeadline(std::int64_t dueNs)
{
    // Example: with the timer due at 7 s, a new deadline of 6 s restarts it for 6 s, while 8 s
    // leaves it alone.
    if (deadlineTimer_.isActive() && deadlineTimerDueNs_ <= dueNs)
        return; // it fires first, and re-arms for what is left then
    const std::int64_t waitNs = std::max<std::int64_t>(dueNs - nowNs(CLOCK_MONOTONIC), 0);
    deadlineTimerDueNs_ = dueNs;
    // Rounded up: a deadline is never reached early.
    deadlineTimer_.start(std::chrono::milliseconds((waitNs + NsPerMs - 1) / NsPerMs));
}

void LinuxEchoService::rearmForNearestDeadline()
{
    // The timer is stopped first so armDeadline does not return early against the old due time.
    deadlineTimer_.stop();
    if (pending_.empty())
        return;
    const auto nearest = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
        return a.second.deadlineNs < b.second.deadlineNs;
    });
    armDeadline(nearest->second.deadlineNs);
}

void LinuxEchoService::readSocket(EchoHandle handle, IpAddress::Family family)
{
    const auto channel = channels_.find(handle);
    if (channel == channels_.end())
        return;
    Finished finished;
    collect(*channel->second, family, finished);
    deliver(std::move(finished));
}

void LinuxEchoService::failedAtOnce(EchoRequestId id)
{
    if (!pending_.contains(id))
        return; // cancelled
    Finished finished;
    finish(id, finished);
    deliver(std::move(finished));
}

void LinuxEchoService::deadlinesReached()
{
    const std::int64_t now = nowNs(CLOCK_MONOTONIC);
    std::vector<EchoRequestId> due;
    // Due ids are gathered first because collect and finish remove entries from pending_, which
    // would break this loop.
    for (const auto& [id, pending] : pending_) {
        if (pending.deadlineNs <= now)
            due.push_back(id);
    }
    Finished finished;
    for (const EchoRequestId id : due) {
        const auto it = pending_.find(id);
        if (it == pending_.end())
            continue; // answered by the reading for an earlier one
        // The answer may be waiting unread: the thread was busy when it came.
        if (!it->second.result) {
            if (const auto channel = channels_.find(it->second.handle); channel != channels_.end())
                collect(*channel->second, it->second.request.destination.family(), finished);
        }
        // The collect above may already have finished this request.
        if (pending_.contains(id))
            finish(id, finished);
    }
    // Re-armed before deliver, so completions that start new echoes find the timer set for those
    // still pending.
    rearmForNearestDeadline();
    deliver(std::move(finished));
}

bool LinuxEchoService::record(EchoRequestId id, const EchoAnswer& answer)
{
    Pending& pending = pending_.at(id);
    // A duplicate, or an answer the kernel stamped after the time-out:
    // the request has its outcome, or times out at its deadline.
    const std::int64_t limitNs = pending.sentNs + std::int64_t{pending.request.timeoutMs} * NsPerMs;
    if (pending.result || answer.receivedNs > limitNs)
        return false;
    EchoResult result;
    result.status = answer.status;
    result.from = answer.from;
    result.receivedNs = answer.receivedNs;
    // Only a successful reply keeps echoed data; an error result carries none.
    if (answer.status == IpStatus::Success)
        result.data.assign(answer.data.begin(), answer.data.end());
    result.ttl = answer.ttl;
    result.tos = answer.tos;
    result.flags = answer.flags;
    pending.result = std::move(result);
    return true;
}

template <typename Match>
void LinuxEchoService::readAnswers(const EchoSocket& socket, const std::vector<Match>& matches,
                                   const std::vector<EchoRequestId>& ids, Finished& finished)
{
    std::vector<EchoRequestId> answered;
    // The buffer is grown, never shrunk, so it holds at least one whole datagram.
    buffer_.resize(std::max(buffer_.size(), MaxDatagram));
    // The index refers to both matches and ids, which are built in step. Returning false stops the
    // reading once every listed request has an answer.
    readWaiting(socket, matches, std::span(buffer_), [&](std::size_t index, const EchoAnswer& answer) {
        if (record(ids[index], answer))
            answered.push_back(ids[index]);
        return answered.size() < ids.size();
    });
    // Finishing waits until the reading is done, because record looks each id up in pending_ and
    // finish removes it.
    for (const EchoRequestId id : answered)
        finish(id, finished);
}

void LinuxEchoService::collect(Channel& channel, IpAddress::Family family, Finished& finished)
{
    if (family == IpAddress::Family::V6) {
        collect6(channel, finished);
        return;
    }
    const EchoSocket& socket = channel.v4;
    std::vector<icmp::EchoMatch> matches;
    std::vector<EchoRequestId> ids;
    for (const auto& [id, pending] : pending_) {
        // Only unanswered IPv4 requests of this handle are matched. A raw socket always checks the
        // identifier; a ping socket checks it only when the identifier is known to be non-zero.
        if (pending.handle != socket.fd || pending.result || !pending.request.destination.isV4())
            continue;
        ids.push_back(id);
        matches.push_back({.identifier = socket.identifier,
                           .sequence = pending.sequence,
                           .destination = pending.request.destination.v4(),
                           .data = pending.request.data,
                           .checkIdentifier = socket.kind == IcmpSocketKind::Raw || socket.identifier != 0});
    }
    readAnswers(socket, matches, ids, finished);
}

void LinuxEchoService::collect6(Channel& channel, Finished& finished)
{
    const EchoSocket& socket = channel.v6;
    if (socket.fd < 0)
        return;
    std::vector<icmp6::EchoMatch> matches;
    std::vector<EchoRequestId> ids;
    for (const auto& [id, pending] : pending_) {
        // IPv6 requests carry the IPv4 descriptor as their handle, so that is the fd compared
        // here.
        if (pending.handle != channel.v4.fd || pending.result || !pending.request.destination.isV6())
            continue;
        ids.push_back(id);
        matches.push_back({.identifier = socket.identifier,
                           .sequence = pending.sequence,
                           .destination = pending.request.destination.bytes(),
                           .data = pending.request.data,
                           .checkIdentifier = socket.kind == IcmpSocketKind::Raw || socket.identifier != 0});
    }
    readAnswers(socket, matches, ids, finished);
}

void LinuxEchoService::finish(EchoRequestId id, Finished& finished)
{
    auto node = pending_.extract(id);
    Pending& pending = node.mapped();
    // Without a recorded answer, such as at a deadline, the result starts as a default EchoResult.
    EchoResult result = pending.result ? std::move(*pending.result) : EchoResult{};
    result.id = id;
    result.sentNs = pending.sentNs;
    // A request that never reached transmit keeps a zero monotonic stamp, so its waited time is
    // left unset.
    if (pending.sentMonotonicNs != 0)
        result.waitedNs = std::max<std::int64_t>(nowNs(CLOCK_MONOTONIC) - pending.sentMonotonicNs, 0);
    finished.push_back({std::move(pending.done), std::move(result)});
}

void LinuxEchoService::deliver(Finished finished)
{
    // The weak pointer is checked before each completion; once it has expired, the remaining
    // completions are dropped.
    const std::weak_ptr<bool> alive = alive_;
    for (const auto& [done, result] : finished) {
        // A completion may destroy the service.
        if (alive.expired())
            return;
        if (done)
            done(result);
    }
}

std::optional<IpAddress> LinuxEchoService::getHostByName(const std::string& name, AddressFamily family)
{
    const HostLookup found = lookUpHost(name, family);
    // Each lookup overwrites the last error, clearing it on success.
    lastLookupError_ = found.error;
    return found.address;
}

} // namespace nelvo::platform
