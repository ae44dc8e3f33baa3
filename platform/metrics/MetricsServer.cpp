#include "platform/metrics/MetricsServer.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>

#include <cstring>
#include <exception>

namespace nelvo::platform {

namespace {

constexpr const char* MetricsPath = "/metrics";

// Runs before civetweb looks at the request: everything but GET /metrics is
// refused here, so nothing else (file serving, other methods) is reachable.
int refuseAllButMetrics(mg_connection* connection)
{
    const mg_request_info* request = mg_get_request_info(connection);
    const char* path = request->local_uri ? request->local_uri : "";
    if (std::strcmp(path, MetricsPath) != 0) {
        mg_send_http_error(connection, 404, "%s", "Not Found\n");
        return 404;
    }
    if (std::strcmp(request->request_method, "GET") != 0) {
        mg_send_http_error(connection, 405, "%s", "Method Not Allowed\n");
        return 405;
    }
    return 0;
}

CivetCallbacks callbacks()
{
    CivetCallbacks result; // every other callback empty
    result.begin_request = refuseAllButMetrics;
    return result;
}

} // namespace

std::unique_ptr<MetricsServer> MetricsServer::start(const std::string& listening,
                                                    const std::shared_ptr<prometheus::Collectable>& metrics,
                                                    std::string& error)
{
    // civetweb keeps the pointer for the server's life.
    static const CivetCallbacks refusing = callbacks();
    try {
        auto exposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", listening, "num_threads", "2", "request_timeout_ms", "10000"},
            &refusing);
        exposer->RegisterCollectable(metrics, MetricsPath);
        return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(exposer), metrics));
    } catch (const std::exception& e) {
        // civetweb says no more than that it could not listen.
        error = e.what();
        return nullptr;
    }
}

MetricsServer::MetricsServer(std::unique_ptr<prometheus::Exposer> exposer, std::shared_ptr<prometheus::Collectable> metrics)
    : exposer_(std::move(exposer)), metrics_(std::move(metrics))
{
}

MetricsServer::~MetricsServer() = default;

int MetricsServer::port() const
{
    const std::vector<int> ports = exposer_->GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}

} // namespace nelvo::platform
