#pragma once

#include "metrics/MetricsEndpoint.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace prometheus {
class Registry;
}
namespace nelvo::monitor {
class Monitor;
}
namespace nelvo::platform {
class MetricsServer;
}
namespace nelvo::metrics {
class RunMetrics;
}

namespace nelvo::headless {

// The metrics of a monitor, served over HTTP: the window and the headless
// probe both use it. Must outlive the monitor it follows.
class MetricsExport {
public:
    // Listens at once, so that a port already taken is known before any
    // window; nothing, and a French line in `error`, when it cannot.
    static std::unique_ptr<MetricsExport> start(const metrics::MetricsEndpoint& endpoint, const std::string& version,
                                                QString& error);
    // From a text of the command line or the settings file.
    static std::unique_ptr<MetricsExport> start(const QString& text, const std::string& version, QString& error);
    ~MetricsExport();

    // Feeds the metrics from the monitor's runs. `hostDown` is the outage
    // alert's state; that alert must already be observing the monitor.
    void follow(monitor::Monitor& monitor, std::function<bool()> hostDown);

    int port() const;

private:
    MetricsExport() = default;

    std::string version_;
    std::shared_ptr<prometheus::Registry> registry_;
    std::unique_ptr<metrics::RunMetrics> run_;
    std::unique_ptr<platform::MetricsServer> server_;
};

} // namespace nelvo::headless
