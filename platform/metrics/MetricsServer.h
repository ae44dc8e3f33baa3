#pragma once

#include <memory>
#include <string>

namespace prometheus {
class Collectable;
class Exposer;
} // namespace prometheus

namespace nelvo::platform {

// Serves a registry's metrics in Prometheus' text format over HTTP, from
// threads of its own. Only GET /metrics is answered: any other method gets
// 405 and any other path 404, so the listener offers nothing but the
// figures. Start it after the capability drop: its threads inherit the sets.
class MetricsServer {
public:
    // Listens on `listening` ("127.0.0.1:9101"; port 0 takes a
    // free one). Nothing when it cannot, with the reason in `error`.
    static std::unique_ptr<MetricsServer> start(const std::string& listening,
                                                const std::shared_ptr<prometheus::Collectable>& metrics,
                                                std::string& error);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // The port it listens on.
    int port() const;

private:
    MetricsServer(std::unique_ptr<prometheus::Exposer> exposer, std::shared_ptr<prometheus::Collectable> metrics);

    std::unique_ptr<prometheus::Exposer> exposer_;
    std::shared_ptr<prometheus::Collectable> metrics_; // kept alive while the server reads it
};

} // namespace nelvo::platform
