#include "platform/lookup/HostInfoLookup.h"

#include <QHostAddress>

#include <arpa/inet.h>

namespace nelvo::platform {

HostInfoLookup::HostInfoLookup(QObject* parent)
    : QObject(parent)
{
}

// Lookups still running answer into a void: finish() is never reached once
// alive_ is gone, and the answer arrives on the thread that started it, so it
// cannot race the destruction.
HostInfoLookup::~HostInfoLookup() = default;

void HostInfoLookup::setCompletion(Completion completion)
{
    completion_ = std::move(completion);
}

IAsyncLookup::RequestId HostInfoLookup::nextRequest()
{
    do {
        ++lastRequest_;
    } while (lastRequest_ == NoRequest || pending_.count(lastRequest_) != 0);
    return lastRequest_;
}

IAsyncLookup::RequestId HostInfoLookup::start(const std::string& host)
{
    const QString name = QString::fromStdString(host);
    const RequestId request = nextRequest();
    pending_.insert(request);
    QHostInfo::lookupHost(name, [this, alive = std::weak_ptr<int>(alive_), request](const QHostInfo& info) {
        if (!alive.expired())
            finish(request, info);
    });
    lastError_ = 0;
    return request;
}

bool HostInfoLookup::cancel(RequestId request)
{
    const auto it = pending_.find(request);
    if (it == pending_.end()) {
        lastError_ = LookupError::InvalidArgument;
        return false;
    }
    // The answer may already be queued; forgetting the request is what keeps
    // it from being delivered. The lookup is not aborted: that would only
    // spare a queued one, and Qt 6.4 leaks its callback.
    pending_.erase(it);
    lastError_ = 0;
    return true;
}

void HostInfoLookup::finish(RequestId request, const QHostInfo& info)
{
    if (pending_.erase(request) == 0)
        return;
    if (completion_) {
        const auto completion = completion_;
        completion(request, errorCode(info), ipv4Addresses(info));
    }
}

std::uint16_t HostInfoLookup::errorCode(const QHostInfo& info)
{
    switch (info.error()) {
    case QHostInfo::NoError:
        return 0;
    case QHostInfo::HostNotFound:
        return LookupError::HostNotFound;
    case QHostInfo::UnknownError:
        break;
    }
    // Qt folds temporary resolver failures (no server answered) into this.
    return LookupError::TryAgain;
}

std::vector<std::uint32_t> HostInfoLookup::ipv4Addresses(const QHostInfo& info)
{
    std::vector<std::uint32_t> addresses;
    for (const QHostAddress& address : info.addresses()) {
        bool isIpv4 = false;
        const quint32 hostOrder = address.toIPv4Address(&isIpv4);
        // An IPv4-mapped IPv6 answer also converts; only true IPv4 counts.
        if (isIpv4 && address.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.push_back(htonl(hostOrder));
    }
    return addresses;
}

std::unique_ptr<IAsyncLookup> makeSystemLookup()
{
    return std::make_unique<HostInfoLookup>();
}

} // namespace nelvo::platform
