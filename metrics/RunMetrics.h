#pragma once

#include "metrics/FailureReason.h"
#include "monitor/RunObserver.h"

#include <QString>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
class Registry;
template <typename T>
class Family;
} // namespace prometheus

namespace nelvo::metrics {

// The run as Prometheus metrics, labelled with the host as typed and the
// address pinged. Fed by the run observer, so it counts every request the
// monitor ends, whatever the list shows. A run to another host or address
// replaces the series of the last one; a new run to the same one goes on
// counting, as counters must. Every call comes on the GUI thread; the
// registry may be read from any thread.
class RunMetrics final : public monitor::IRunObserver {
public:
    // `hostDown` tells whether the host counts as down; it is asked after
    // each request and at the end of a run, so the outage alert must be
    // observing the monitor before this.
    RunMetrics(prometheus::Registry& registry, const std::string& version, std::function<bool()> hostDown = {});
    ~RunMetrics() override;
    RunMetrics(const RunMetrics&) = delete;
    RunMetrics& operator=(const RunMetrics&) = delete;

    void runStarted(const QString& host) override;
    void addressResolved(const QString& address) override;
    void requestEnded(const monitor::RequestOutcome& outcome) override;
    void runStopped() override;

    // smokeping_prober's buckets: 50 µs doubling, 20 of them, to 26.2 s.
    static std::vector<double> responseBuckets();

private:
    struct Series {
        std::string host;
        std::string ip;
        prometheus::Counter* requests = nullptr;
        prometheus::Histogram* duration = nullptr;
        std::array<prometheus::Counter*, std::size(AllFailureReasons)> failures{};
        prometheus::Gauge* up = nullptr;  // from the first request on
        prometheus::Gauge* ttl = nullptr; // from the first reply on
        prometheus::Gauge* outage = nullptr;
    };

    void openSeries(const std::string& host, const std::string& ip);
    void removeSeries();
    void followOutage();
    std::map<std::string, std::string> labels() const;

    prometheus::Family<prometheus::Counter>& requests_;
    prometheus::Family<prometheus::Histogram>& duration_;
    prometheus::Family<prometheus::Counter>& failures_;
    prometheus::Family<prometheus::Gauge>& up_;
    prometheus::Family<prometheus::Gauge>& outage_;
    prometheus::Family<prometheus::Gauge>& ttl_;
    std::function<bool()> hostDown_;
    std::string runHost_; // as typed at the last Start
    Series series_;
    bool open_ = false;
};

} // namespace nelvo::metrics
