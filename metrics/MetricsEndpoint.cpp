/*
 * Parses `[ADDRESS:]PORT` for the metrics listener. The last colon splits the address from the
 * port, and the port is checked before the address. Text with no colon falls back to 127.0.0.1.
 */
#include "metrics/MetricsEndpoint.h"

#include <arpa/inet.h>

namespace nelvo::metrics {
namespace {

std::optional<std::uint16_t> parsePort(const QString& text)
{
    // Digits only: toUInt() would take blanks and a sign.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const uint port = text.toUInt();
    if (port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

bool isNumericAddress(int family, const QString& text)
{
    // Anything outside Latin-1 turns into '?', which no address holds.
    unsigned char buffer[sizeof(in_addr)];
    // With AF_INET only dotted-decimal IPv4 parses, so host names and IPv6 text fail; the buffer
    // is sized for an in_addr.
    return inet_pton(family, text.toLatin1().constData(), buffer) == 1;
}

} // namespace

std::string MetricsEndpoint::text() const
{
    return address + ':' + std::to_string(port);
}

std::optional<MetricsEndpoint> parseMetricsEndpoint(const QString& text)
{
    const qsizetype colon = text.lastIndexOf(u':');
    const auto port = parsePort(text.mid(colon + 1));
    if (!port)
        return std::nullopt;
    if (colon < 0)
        return MetricsEndpoint{"127.0.0.1", *port};
    const QString address = text.left(colon);
    if (!isNumericAddress(AF_INET, address))
        return std::nullopt;
    return MetricsEndpoint{address.toStdString(), *port};
}

QString metricsValueRefusal(const QString& text)
{
    return QStringLiteral("adresse des métriques inutilisable : « %1 » ([ADRESSE:]PORT attendu, "
                          "ADRESSE IPv4, PORT de 1 à 65535)")
        .arg(text);
}

} // namespace nelvo::metrics
