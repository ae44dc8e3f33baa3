/*
 * Builds the registry and the HTTP server as soon as start is called, and later attaches a
 * RunMetrics to the same registry as an observer of a monitor. start either returns an object with
 * a running server or nothing and an error text. follow must be called once the outage alert
 * observes the monitor.
 */
#include "headless/MetricsExport.h"

#include "metrics/RunMetrics.h"
#include "monitor/Monitor.h"
#include "platform/metrics/MetricsServer.h"

#include <prometheus/registry.h>

namespace nelvo::headless {

std::unique_ptr<MetricsExport> MetricsExport::start(const metrics::MetricsEndpoint& endpoint,
                                                    const std::string& version, QString& error)
{
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<MetricsExport> result(new MetricsExport);
    result->version_ = version;
    result->registry_ = std::make_shared<prometheus::Registry>();
    std::string reason;
    // The server shares the registry that the run's metrics are added to in follow.
    result->server_ = platform::MetricsServer::start(endpoint.text(), result->registry_, reason);
    if (!result->server_) {
        // civetweb does not say why. The capabilities are dropped by now, so
        // the ports below 1024 are out of reach too, even for root.
        error = QStringLiteral("impossible d'écouter sur %1 pour les métriques (port déjà pris ou sous 1024, "
                               "ou adresse absente de cette machine)")
                    .arg(QString::fromStdString(endpoint.text()));
        // error is set only on this path.
        return nullptr;
    }
    return result;
}

std::unique_ptr<MetricsExport> MetricsExport::start(const QString& text, const std::string& version, QString& error)
{
    // An unreadable endpoint text gets the refusal line for that text instead of a listening
    // attempt.
    const auto endpoint = metrics::parseMetricsEndpoint(text);
    if (!endpoint) {
        error = metrics::metricsValueRefusal(text);
        return nullptr;
    }
    return start(*endpoint, version, error);
}

MetricsExport::~MetricsExport()
{
    // The server stops reading before the metrics go.
    server_.reset();
}

void MetricsExport::follow(monitor::Monitor& monitor, std::function<bool()> hostDown)
{
    // The run's metrics register in the registry the server already serves.
    run_ = std::make_unique<metrics::RunMetrics>(*registry_, version_, std::move(hostDown));
    monitor.addObserver(*run_);
}

int MetricsExport::port() const
{
    // server_ is set for every object start returns.
    return server_->port();
}

} // namespace nelvo::headless
