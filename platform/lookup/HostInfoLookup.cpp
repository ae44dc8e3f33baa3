#include "platform/lookup/HostInfoLookup.h"

#include <QHostAddress>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>

namespace nelvo::platform {

namespace {

std::optional<IpAddress> toIpAddress(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return IpAddress::v4(htonl(address.toIPv4Address()));
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    // Qt keeps the scope as text (an interface name or index).
    const Q_IPV6ADDR raw = address.toIPv6Address();
    std::array<std::uint8_t, 16> bytes{};
    std::copy(std::begin(raw.c), std::end(raw.c), bytes.begin());
    if (address.scopeId().isEmpty())
        return IpAddress::v6(bytes);
    const auto scoped = IpAddress::parse(address.toString().toStdString());
    if (!scoped)
        return std::nullopt; // an interface that no longer exists
    return IpAddress::v6(bytes, scoped->scope());
}

bool wanted(const IpAddress& address, AddressFamily family)
{
    switch (family) {
    case AddressFamily::V4Only:
        return address.isV4();
    case AddressFamily::V6Only:
        return address.isV6();
    case AddressFamily::Any:
        break;
    }
    return true;
}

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
    for (const auto& [request, pending] : pending_) {
        if (pending.lookupId != NoLookup)
            QHostInfo::abortHostLookup(pending.lookupId);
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

IAsyncLookup::RequestId HostInfoLookup::start(const std::string& host, AddressFamily family)
{
    // Qt looks up what precedes a zero byte; no host is named with one.
    if (host.find('\0') != std::string::npos)
        return answerLater(LookupError::HostNotFound, {});
    // Qt would ask the name server for the name of a numeric address, which
    // nobody reads here and which can take the resolver's whole time-out.
    if (const auto numeric = IpAddress::parse(host))
        return answerLater(0, wanted(*numeric, family) ? std::vector{*numeric} : std::vector<IpAddress>{});
    const int lookupId = QHostInfo::lookupHost(QString::fromStdString(host), this, SLOT(lookedUp(QHostInfo)));
    if (lookupId < 0) { // a thread without an event loop: no answer could come
        lastError_ = LookupError::InvalidArgument;
        return NoRequest;
    }
    const RequestId request = nextRequest();
    pending_[request] = {lookupId, family};
    unanswered_.insert(lookupId);
    ++lookupsMayBeRunning;
    lastError_ = 0;
    return request;
}

IAsyncLookup::RequestId HostInfoLookup::answerLater(std::uint16_t error, std::vector<IpAddress> addresses)
{
    const RequestId request = nextRequest();
    pending_[request] = {NoLookup, AddressFamily::Any};
    QMetaObject::invokeMethod(
        this,
        [this, request, error, addresses = std::move(addresses)] {
            if (pending_.count(request) == 0)
                return; // cancelled meanwhile
            finish(request, error, addresses);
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
    if (it->second.lookupId != NoLookup)
        QHostInfo::abortHostLookup(it->second.lookupId);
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
    for (const auto& [request, pending] : pending_) {
        if (pending.lookupId != NoLookup && pending.lookupId == info.lookupId()) {
            const AddressFamily family = pending.family;
            finish(request, errorCode(info), addressesOf(info, family));
            return;
        }
    }
}

void HostInfoLookup::finish(RequestId request, std::uint16_t error, std::vector<IpAddress> addresses)
{
    pending_.erase(request);
    error = outcome(error, addresses);
    if (error != 0)
        addresses.clear();
    if (completion_) {
        const auto completion = completion_;
        completion(request, error, addresses);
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

std::vector<IpAddress> HostInfoLookup::addressesOf(const QHostInfo& info, AddressFamily family)
{
    std::vector<IpAddress> addresses;
    for (const QHostAddress& found : info.addresses()) {
        const auto address = toIpAddress(found);
        if (address && wanted(*address, family)
            && std::find(addresses.begin(), addresses.end(), *address) == addresses.end())
            addresses.push_back(*address);
    }
    return addresses;
}

std::uint16_t HostInfoLookup::outcome(std::uint16_t error, const std::vector<IpAddress>& addresses)
{
    if (error == 0 && addresses.empty())
        return LookupError::NoData;
    return error;
}

std::unique_ptr<IAsyncLookup> makeSystemLookup()
{
    return std::make_unique<HostInfoLookup>();
}

} // namespace nelvo::platform
