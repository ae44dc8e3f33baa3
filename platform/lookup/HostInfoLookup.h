#pragma once

#include "platform/lookup/AsyncLookup.h"

#include <QHostInfo>
#include <QObject>

#include <memory>
#include <set>

namespace nelvo::platform {

// The system's name lookup, over QHostInfo. Answers arrive on the thread
// that owns this object, through its event loop.
class HostInfoLookup final : public QObject, public IAsyncLookup {
    Q_OBJECT
public:
    explicit HostInfoLookup(QObject* parent = nullptr);
    ~HostInfoLookup() override;

    void setCompletion(Completion completion) override;
    RequestId start(const std::string& host) override;
    bool cancel(RequestId request) override;
    int lastError() const override { return lastError_; }

    // Socket-library code for a QHostInfo outcome (0 on success).
    static std::uint16_t errorCode(const QHostInfo& info);
    // The IPv4 addresses of an answer, in network byte order.
    static std::vector<std::uint32_t> ipv4Addresses(const QHostInfo& info);

private:
    RequestId nextRequest();
    void finish(RequestId request, const QHostInfo& info);

    Completion completion_;
    std::set<RequestId> pending_;
    // Answers check this instead of the lifetime of a context object: Qt 6.4
    // leaks the callback of a lookup aborted or answered to a dead context.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    RequestId lastRequest_ = NoRequest;
    int lastError_ = 0;
};

std::unique_ptr<IAsyncLookup> makeSystemLookup();

} // namespace nelvo::platform
