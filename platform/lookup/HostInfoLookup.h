#pragma once

#include "platform/lookup/AsyncLookup.h"

#include <QHostInfo>
#include <QObject>

#include <map>
#include <set>
#include <memory>

namespace nelvo::platform {

// The system's name lookup, over QHostInfo. Answers arrive on the thread
// that owns this object, through its event loop.
class HostInfoLookup final : public QObject, public IAsyncLookup {
    Q_OBJECT
public:
    explicit HostInfoLookup(QObject* parent = nullptr);
    ~HostInfoLookup() override;

    void setCompletion(Completion completion) override;
    RequestId start(const std::string& host, AddressFamily family) override;
    bool cancel(RequestId request) override;
    int lastError() const override { return lastError_; }

    // Socket-library code for a QHostInfo outcome (0 on success).
    static std::uint16_t errorCode(const QHostInfo& info);
    // The addresses of an answer that are of the wanted family, in the
    // answer's order. An IPv4-mapped IPv6 address stays IPv6.
    static std::vector<IpAddress> addressesOf(const QHostInfo& info, AddressFamily family);
    // The outcome of a lookup as the completion gets it: success with no
    // address of the wanted family is NoData.
    static std::uint16_t outcome(std::uint16_t error, const std::vector<IpAddress>& addresses);

    // Whether a lookup of this process may still be running in Qt's pool,
    // which holds the process's exit until it ends. A lookup counts from its
    // start until its answer comes back; one that was cancelled, or whose
    // object died, counts for good, as nothing tells when Qt's thread is
    // done with it.
    static int mayBeRunning();
    static bool anyMayBeRunning() { return mayBeRunning() > 0; }

private slots:
    void lookedUp(const QHostInfo& info);

private:
    static constexpr int NoLookup = -1; // a request answered without asking Qt

    struct Pending {
        int lookupId = NoLookup;
        AddressFamily family = AddressFamily::Any;
    };

    RequestId nextRequest();
    // Answers through the event loop without asking Qt.
    RequestId answerLater(std::uint16_t error, std::vector<IpAddress> addresses);
    void finish(RequestId request, std::uint16_t error, std::vector<IpAddress> addresses);

    Completion completion_;
    // Each pending request with the id of its QHostInfo lookup. Answers come
    // through a queued connection to lookedUp(), which dies with this object:
    // Qt 6.4 leaks the callable of a lookup that is aborted or that answers
    // a dead context, and a slot has none.
    std::map<RequestId, Pending> pending_;
    std::set<int> unanswered_; // Qt's ids of lookups started whose answer has not come
    RequestId lastRequest_ = NoRequest;
    int lastError_ = 0;
};

std::unique_ptr<IAsyncLookup> makeSystemLookup();

} // namespace nelvo::platform
