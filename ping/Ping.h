#pragma once

#include "ping/Icmp.h"
#include "ping/PingComponent.h"
#include "platform/lookup/AsyncLookup.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nelvo::ping {

class TPing;
using TDnsLookupDone = std::function<void(TPing* Sender, std::uint16_t Error)>;
using TPingDisplay = std::function<void(TPing* Sender, TICMP* Icmp, const std::string& Msg)>;
using TPingReply = std::function<void(TPing* Sender, TICMP* Icmp, std::int32_t Status)>;
using TPingRequest = std::function<void(TPing* Sender, TICMP* Icmp)>;

// The ping component: one echo requester with its settings and events, plus
// a host-name lookup that never blocks the GUI thread.
class TPing : public QObject, public IPingComponent {
    Q_OBJECT
public:
    // Throws TICMPException when the echo requester cannot be set up.
    TPing(QObject* owner, std::unique_ptr<platform::IEchoService> echoService,
          std::unique_ptr<platform::IAsyncLookup> lookup);
    // Cancels a pending lookup without raising OnDnsLookupDone: the owner is
    // being torn down and its handlers must not run.
    ~TPing() override;

    std::string address() const { return icmp_->address(); }
    void setAddress(const std::string& address) override { icmp_->setAddress(address); }
    std::int32_t size() const { return icmp_->size(); }
    void setSize(std::int32_t size) override { icmp_->setSize(size); }
    std::int32_t timeout() const { return icmp_->timeout(); }
    void setTimeout(std::int32_t timeout) { icmp_->setTimeout(timeout); }
    std::int32_t ttl() const override { return icmp_->ttl(); }
    void setTtl(std::int32_t ttl) { icmp_->setTtl(ttl); }
    std::int32_t flags() const { return icmp_->flags(); }
    void setFlags(std::int32_t flags) { icmp_->setFlags(flags); }
    // The family a host name may resolve to: both in the resolver's order,
    // or the one that -4 or -6 chose. A numeric address of the other family
    // answers like a name without such an address.
    platform::AddressFamily addressFamily() const { return icmp_->addressFamily(); }
    void setAddressFamily(platform::AddressFamily family) { icmp_->setAddressFamily(family); }

    // A numeric address answers before this returns; a name answers later
    // through the event loop. A lookup still pending is dropped silently.
    // Throws std::runtime_error when the lookup cannot start.
    void DnsLookup(const std::string& host) override;
    // Raises OnDnsLookupDone with 10004 when a lookup was pending; throws
    // std::runtime_error, leaving it pending, when the cancel is refused.
    void CancelDnsLookup();
    std::string DnsLookupResult() const override { return dnsLookupResult_; }
    bool DnsLookupPending() const { return dnsLookupRequest_ != platform::IAsyncLookup::NoRequest; }

    // Returns at once; see IPingComponent. The events come from the event
    // loop, OnDisplay alone before this returns for an unusable address.
    void Ping(std::function<void()> then = {}) override { icmp_->Ping(std::move(then)); }
    bool Waiting() const { return icmp_->Waiting(); }

    platform::IcmpEchoReply LastReply() const { return icmp_->LastReply(); }
    const EchoOutcome& LastOutcome() const { return icmp_->LastOutcome(); }
    std::string LastErrorText() const { return icmp_->LastErrorText(); }
    std::string HostAddressText() const { return icmp_->HostAddressText(); }

    TDnsLookupDone OnDnsLookupDone;
    TPingRequest OnEchoRequest;
    TPingReply OnEchoReply;
    TPingDisplay OnDisplay;

private:
    void installForwarders();
    void HandleLookupDone(platform::IAsyncLookup::RequestId request, std::uint16_t error,
                          const std::vector<platform::IpAddress>& addresses);
    void dropPendingLookup() noexcept;
    void raiseDnsLookupDone(std::uint16_t error);

    std::unique_ptr<TICMP> icmp_;
    std::unique_ptr<platform::IAsyncLookup> lookup_;
    platform::IAsyncLookup::RequestId dnsLookupRequest_ = platform::IAsyncLookup::NoRequest;
    std::string dnsLookupResult_;
};

// Gives `ping` the settings the main window's Ping1 carries: 16 bytes of
// data, a 1000 ms time-out, TTL 64, no flags.
void configureAsPing1(TPing& ping);

} // namespace nelvo::ping
