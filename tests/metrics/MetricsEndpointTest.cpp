#include "metrics/MetricsEndpoint.h"

#include <gtest/gtest.h>

namespace nelvo::metrics {
namespace {

struct EndpointCase {
    const char* name;
    const char* text;
    const char* listening; // nullptr: refused
};

TEST(MetricsEndpointTest, ReadsAddressAndPortOrRefuses)
{
    const EndpointCase cases[] = {
        {"a bare port stays on this machine", "9101", "127.0.0.1:9101"},
        {"every address, asked for", "0.0.0.0:9101", "0.0.0.0:9101"},
        {"one address", "192.0.2.2:80", "192.0.2.2:80"},
        {"the highest port", "65535", "127.0.0.1:65535"},
        {"empty", "", nullptr},
        {"port 0", "0", nullptr},
        {"past the last port", "65536", nullptr},
        {"not a number", "http", nullptr},
        {"a sign", "+9101", nullptr},
        {"blanks", " 9101", nullptr},
        {"a name, which would need a lookup", "localhost:9101", nullptr},
        {"IPv6, which the server cannot listen on", "[::1]:9101", nullptr},
        {"IPv6 without brackets", "::1:9101", nullptr},
        {"an address without port", "127.0.0.1:", nullptr},
        {"a short IPv4 form", "127.1:9101", nullptr},
    };
    for (const EndpointCase& c : cases) {
        const auto endpoint = parseMetricsEndpoint(QString::fromUtf8(c.text));
        // A refused value and a refusal expected are both written "refused", so a single
        // comparison covers both kinds of case.
        EXPECT_EQ(endpoint ? endpoint->text() : std::string("refused"), c.listening ? c.listening : "refused") << c.name;
    }
}

TEST(MetricsEndpointTest, RefusalNamesTheValueInFrench)
{
    // The same text follows "nelvo : " in the command-line errors that HeadlessTest checks.
    EXPECT_EQ(metricsValueRefusal(QStringLiteral("9x")),
              QStringLiteral("adresse des métriques inutilisable : « 9x » ([ADRESSE:]PORT attendu, ADRESSE IPv4, PORT de 1 à 65535)"));
}

} // namespace
} // namespace nelvo::metrics
