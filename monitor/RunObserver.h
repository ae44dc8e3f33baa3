#pragma once

#include <QString>

#include <cstdint>

namespace nelvo::monitor {

// How one request of a run ended, as the list shows it.
struct RequestOutcome {
    bool success = false;
    std::uint32_t rttMs = 0; // whole milliseconds; 0 for a failure
    QString statusText;      // a failure's line as listed; empty for a success
    std::uint32_t rttUs = 0; // the same round trip in microseconds; 0 for a failure
    std::uint32_t status = 0;         // IP status code; 0 for a success and for an engine message
    std::uint8_t ttl = 0;             // of the reply
    std::int64_t sentNs = 0;          // wall clock at the send; 0 when nothing went out
    std::int64_t waitedNs = 0;        // from the send to this outcome (a time-out's whole wait); 0 when nothing went out
};

// Follows a run beyond the list and the figures: what comes after a request
// (alerts, the run's history) hooks in here, so the reply processing knows
// nothing of it. Every call comes on the GUI thread, from the monitor's own
// handlers, after the list and the figures are up to date.
class IRunObserver {
public:
    virtual ~IRunObserver() = default;

    // Start was clicked for `host`, as typed; a new run begins.
    virtual void runStarted(const QString& host) = 0;
    // The host's address is known and the first request goes out.
    virtual void addressResolved(const QString& address) = 0;
    // One request ended: a reply, a failed request or an engine message.
    virtual void requestEnded(const RequestOutcome& outcome) = 0;
    // The run ended: Stop, an unknown host, or a single request answered.
    virtual void runStopped() = 0;
};

} // namespace nelvo::monitor
