#pragma once

#include "platform/EchoService.h"
#include "platform/echo/EchoReceiver.h"
#include "platform/echo/HostLookup.h"
#include "platform/echo/IcmpSocket.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace nelvo::platform {

// The echo service over Linux ICMP sockets. One handle is an ICMP socket
// and an ICMPv6 socket, each with its own identifier and sequence counter;
// a request goes out on the one of its destination's family. Requests never block: each
// socket is non-blocking and watched by the event loop of the thread that
// created the service, one timer is armed for the nearest time-out, and the
// outcome is handed back on that same thread. No thread of its own, so the
// capability rule of start-up holds for everything it does.
class LinuxEchoService final : public IEchoService {
public:
    using Opener = std::function<IcmpSocketResult(IpAddress::Family)>;
    using ErrorSink = std::function<void(const std::string&)>;

    // `open` makes the socket of a family for createFile (default: ping
    // socket, else raw); `reportError` receives the explanation when a
    // socket cannot be opened (default: standard error). Without an IPv4
    // socket there is no handle; without an IPv6 one, only IPv6 requests
    // fail, and the explanation comes with the first of them.
    explicit LinuxEchoService(Opener open = {}, ErrorSink reportError = {});
    ~LinuxEchoService() override;
    LinuxEchoService(const LinuxEchoService&) = delete;
    LinuxEchoService& operator=(const LinuxEchoService&) = delete;

    int startup(std::uint16_t version) override;
    void cleanup() override;
    bool loadLibrary() override;
    bool findEntries() override;
    void freeLibrary() override;

    EchoHandle createFile() override;
    void closeHandle(EchoHandle handle) override;
    EchoRequestId startEcho(EchoHandle handle, const EchoRequest& request, Completion done) override;
    void cancelEcho(EchoRequestId request) override;
    std::optional<IpAddress> getHostByName(const std::string& name, AddressFamily family) override;
    std::uint32_t lastLookupError() override { return lastLookupError_; }

private:
    struct Channel;
    struct Pending;

    // Outcomes taken out of the service's books, with whom to tell.
    using Finished = std::vector<std::pair<Completion, EchoResult>>;

    std::uint32_t send(Channel& channel, Pending& request);
    std::uint32_t send6(Channel& channel, Pending& request);
    std::uint32_t transmit(EchoSocket& socket, Pending& pending, std::size_t length, const IpAddress& to);
    // Makes the deadline timer fire no later than `dueNs` (monotonic).
    void armDeadline(std::int64_t dueNs);
    void rearmForNearestDeadline();
    void readSocket(EchoHandle handle, IpAddress::Family family);
    void deadlinesReached();
    void failedAtOnce(EchoRequestId id);
    void collect(Channel& channel, IpAddress::Family family, Finished& finished);
    void collect6(Channel& channel, Finished& finished);
    // Reads what waits on `socket` and finishes each request it answers;
    // `ids[i]` is the request of `matches[i]`.
    template <typename Match>
    void readAnswers(const EchoSocket& socket, const std::vector<Match>& matches,
                     const std::vector<EchoRequestId>& ids, Finished& finished);
    // Keeps the outcome of an answer, unless the request has one already
    // or the kernel stamped the answer after its time-out.
    bool record(EchoRequestId id, const EchoAnswer& answer);
    void finish(EchoRequestId id, Finished& finished);
    void deliver(Finished finished);

    Opener open_;
    ErrorSink reportError_;
    std::map<EchoHandle, std::unique_ptr<Channel>> channels_;
    std::map<EchoRequestId, Pending> pending_;
    EchoRequestId lastId_ = NoEchoRequest;
    std::uint32_t lastLookupError_ = 0;
    std::vector<std::uint8_t> buffer_; // request and receive scratch, reused
    // Context of the socket notifiers' connections: none fires once the service is gone.
    QObject timers_;
    // One timer for every request: it is armed for the nearest deadline and
    // left running when that request ends early, firing at most once in vain.
    // A timer a request would cost an allocation and a timer
    // registration each, and a week of answered requests would leave one
    // such timer waiting out each time-out.
    QTimer deadlineTimer_;
    std::int64_t deadlineTimerDueNs_ = 0;
    // Expires with the service, so that delivering stops at once when a
    // completion destroys it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The default opener: the first IPv4 socket asked for opens the IPv6 one
// with it, then a single capability drop (see openIcmpSockets); opened one
// after the other, the first drop would leave the second no raw socket.
[[nodiscard]] LinuxEchoService::Opener pairedOpener(IcmpSocketChoice choice = IcmpSocketChoice::Auto);


} // namespace nelvo::platform
