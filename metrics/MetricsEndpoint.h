#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace nelvo::metrics {

// Where the metrics are served: a numeric address and a TCP port.
struct MetricsEndpoint {
    std::string address; // numeric IPv4
    std::uint16_t port = 0;

    // "127.0.0.1:9101", as a listener and a scraper write it.
    std::string text() const;
};

// `[ADDRESS:]PORT`: a bare port listens on 127.0.0.1 only, so that nothing
// is offered to the network unless an address is asked for. ADDRESS is a
// numeric IPv4 address (Debian's civetweb, which serves the metrics, is
// built without IPv6 addresses); PORT is 1 to 65535. Nothing for any other
// text.
std::optional<MetricsEndpoint> parseMetricsEndpoint(const QString& text);

// Why a text is refused, in French, for one line on standard error.
QString metricsValueRefusal(const QString& text);

} // namespace nelvo::metrics
