#pragma once

#include "platform/EchoService.h"

#include <cstdint>
#include <string>

namespace nelvo::ping {

// What the monitoring logic uses of the ping component. TPing implements it;
// monitoring tests substitute their own to drive replies and lookups exactly.
// Events are bound by the owner directly on the TPing (OnEchoReply, ...).
class IPingComponent {
public:
    virtual ~IPingComponent() = default;

    virtual void setSize(std::int32_t size) = 0;
    virtual std::int32_t ttl() const = 0;
    virtual void setAddress(const std::string& address) = 0;

    // Starts resolving `host`. A numeric address completes (OnDnsLookupDone)
    // before this returns; a name completes later through the event loop.
    // Throws std::runtime_error when the lookup cannot be started.
    virtual void DnsLookup(const std::string& host) = 0;
    virtual std::string DnsLookupResult() const = 0;

    // Sends one echo; its outcome arrives through OnEchoReply or OnDisplay
    // before this returns.
    virtual std::int32_t Ping() = 0;

    virtual platform::IcmpEchoReply LastReply() const = 0;
    // The last reply's round trip in microseconds, for whoever needs more
    // than the record's whole milliseconds.
    virtual std::uint32_t LastRoundTripMicroseconds() const { return LastReply().RoundTripTime * 1000; }
    virtual std::string HostAddressText() const = 0;
    virtual std::string LastErrorText() const = 0;
    // The IP status code of the last failed request (11002-11050), as a number.
    virtual std::uint32_t LastError() const { return 0; }
};

} // namespace nelvo::ping
