#pragma once

#include <cstdint>
#include <functional>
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

    // Sends one echo. Its outcome is reported through OnEchoReply, or through
    // OnDisplay alone for an unusable address, and `then` runs right after:
    // before Ping returns for an unusable address, later from the event loop
    // for a request that went out.
    virtual void Ping(std::function<void()> then) = 0;
};

} // namespace nelvo::ping
