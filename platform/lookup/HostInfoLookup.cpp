#include "platform/lookup/HostInfoLookup.h"

#include <QHostAddress>

#include <arpa/inet.h>

#include <atomic>

namespace nelvo::platform {

namespace {

// Written on the GUI thread, read by the exit's watchdog thread.
std::atomic<int> lookupsMayBeRunning{0};

} // namespace

HostInfoLookup::HostInfoLookup(QObject* parent)
    : QObject(parent)
{
}

// Aborted, so that lookups not yet under way never start; one already
// running finishes in Qt's pool but answers nobody.
HostInfoLookup::~HostInfoLookup()
{
    for (const auto& [request, lookupId] : pending_) {
        if (lookupId != NoLookup)
            QHostInfo::abortHostLookup(lookupId);
    }
}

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
    // Qt looks up what precedes a zero byte; no host is named with one.
    if (host.find('\0') != std::string::npos)
        return answerNotFoundLater();
    const int lookupId = QHostInfo::lookupHost(QString::fromStdString(host), this, SLOT(lookedUp(QHostInfo)));
    if (lookupId < 0) { // a thread without an event loop: no answer could come
        lastError_ = LookupError::InvalidArgument;
        return NoRequest;
    }
    const RequestId request = nextRequest();
    pending_[request] = lookupId;
    unanswered_.insert(lookupId);
    ++lookupsMayBeRunning;
    lastError_ = 0;
    return request;
}

IAsyncLookup::RequestId HostInfoLookup::answerNotFoundLater()
{
    const RequestId request = nextRequest();
    pending_[request] = NoLookup;
    QMetaObject::invokeMethod(
        this,
        [this, request] {
            if (pending_.count(request) == 0)
                return; // cancelled meanwhile
            QHostInfo notFound;
            notFound.setError(QHostInfo::HostNotFound);
            finish(request, notFound);
        },
        Qt::QueuedConnection);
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
    // Aborting frees the pool of a lookup not yet started; an answer already
    // queued is kept from delivery by forgetting the request.
    if (it->second != NoLookup)
        QHostInfo::abortHostLookup(it->second);
    pending_.erase(it);
    lastError_ = 0;
    return true;
}

int HostInfoLookup::mayBeRunning()
{
    return lookupsMayBeRunning.load();
}

void HostInfoLookup::lookedUp(const QHostInfo& info)
{
    if (unanswered_.erase(info.lookupId()) != 0)
        --lookupsMayBeRunning;
    for (const auto& [request, lookupId] : pending_) {
        if (lookupId != NoLookup && lookupId == info.lookupId()) {
            finish(request, info);
            return;
        }
    }
}

void HostInfoLookup::finish(RequestId request, const QHostInfo& info)
{
    pending_.erase(request);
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
