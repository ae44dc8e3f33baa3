#include "ping/Ping.h"

#include "ping/Ipv4Text.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace nelvo::ping {

namespace {

// Copies the handler before the call, so that a handler that rebinds or
// clears its own event does not destroy the function it is running in.
template <typename Event, typename... Args>
void raise(const Event& event, Args&&... args)
{
    if (event) {
        const Event handler = event;
        handler(std::forward<Args>(args)...);
    }
}

// A numeric address, answered without a lookup: the classic IPv4 forms
// ("10.1" among them), or an IPv6 address with its "%interface".
std::optional<platform::IpAddress> numericAddress(const std::string& host)
{
    if (const std::uint32_t ipv4 = parseIpv4(host); ipv4 != NoIpv4Address)
        return platform::IpAddress::v4(ipv4);
    if (const auto parsed = platform::IpAddress::parse(host); parsed && parsed->isV6())
        return parsed;
    return std::nullopt;
}

} // namespace

TPing::TPing(QObject* owner, std::unique_ptr<platform::IEchoService> echoService,
             std::unique_ptr<platform::IAsyncLookup> lookup)
    : QObject(owner)
    , icmp_(std::make_unique<TICMP>(std::move(echoService)))
    , lookup_(std::move(lookup))
{
    installForwarders();
    if (lookup_) {
        lookup_->setCompletion([this](platform::IAsyncLookup::RequestId request, std::uint16_t error,
                                      const std::vector<platform::IpAddress>& addresses) {
            HandleLookupDone(request, error, addresses);
        });
    }
}

TPing::~TPing()
{
    dropPendingLookup();
    // The lookup goes first: once it is gone no answer can reach this object.
    lookup_.reset();
    icmp_.reset();
}

void TPing::installForwarders()
{
    icmp_->DisplayCallback = [this](TICMP&, const std::string& msg) { raise(OnDisplay, this, icmp_.get(), msg); };
    icmp_->EchoRequestCallback = [this](TICMP&) { raise(OnEchoRequest, this, icmp_.get()); };
    icmp_->EchoReplyCallback = [this](TICMP&, std::int32_t status) {
        raise(OnEchoReply, this, icmp_.get(), status);
    };
}

void TPing::dropPendingLookup() noexcept
{
    if (dnsLookupRequest_ == platform::IAsyncLookup::NoRequest)
        return;
    // A refused cancel means the request is no longer pending with the
    // lookup; forgetting its id is enough to ignore a late answer.
    lookup_->cancel(dnsLookupRequest_);
    dnsLookupRequest_ = platform::IAsyncLookup::NoRequest;
}

void TPing::DnsLookup(const std::string& host)
{
    dropPendingLookup();
    dnsLookupResult_.clear();

    if (const auto numeric = numericAddress(host)) {
        const bool wanted = addressFamily() == platform::AddressFamily::Any
            || numeric->isV6() == (addressFamily() == platform::AddressFamily::V6Only);
        if (wanted)
            dnsLookupResult_ = numeric->text();
        raiseDnsLookupDone(wanted ? 0 : platform::LookupError::NoData);
        return;
    }

    // Without a lookup service a name cannot be looked up at all.
    const auto request = lookup_ ? lookup_->start(host, addressFamily()) : platform::IAsyncLookup::NoRequest;
    if (request == platform::IAsyncLookup::NoRequest) {
        const int error = lookup_ ? lookup_->lastError() : platform::LookupError::InvalidArgument;
        throw std::runtime_error(host + ": can't start DNS lookup, error #" + std::to_string(error));
    }
    dnsLookupRequest_ = request;
}

void TPing::CancelDnsLookup()
{
    if (dnsLookupRequest_ == platform::IAsyncLookup::NoRequest)
        return;
    if (!lookup_->cancel(dnsLookupRequest_))
        throw std::runtime_error("WSACancelAsyncRequest failed, error #" + std::to_string(lookup_->lastError()));
    dnsLookupRequest_ = platform::IAsyncLookup::NoRequest;
    raiseDnsLookupDone(platform::LookupError::Interrupted);
}

void TPing::HandleLookupDone(platform::IAsyncLookup::RequestId request, std::uint16_t error,
                             const std::vector<platform::IpAddress>& addresses)
{
    // Anything but the pending request is a stale answer.
    if (request == platform::IAsyncLookup::NoRequest || request != dnsLookupRequest_)
        return;
    dnsLookupRequest_ = platform::IAsyncLookup::NoRequest;
    if (error == 0 && addresses.empty())
        error = platform::LookupError::NoData;
    if (error == 0)
        dnsLookupResult_ = addresses.front().text();
    raiseDnsLookupDone(error);
}

void TPing::raiseDnsLookupDone(std::uint16_t error)
{
    raise(OnDnsLookupDone, this, error);
}

void configureAsPing1(TPing& ping)
{
    ping.setObjectName(QStringLiteral("Ping1"));
    ping.setSize(16);
    ping.setTimeout(1000);
    ping.setTtl(64);
    ping.setFlags(0);
}

} // namespace nelvo::ping
