/*
 * Formats a recorded run as CSV and writes it to a device: one UTF-8 row per history entry with
 * local time, RTT and failure text, gathered into a byte batch that is flushed at BatchBytes and
 * once more at the end.
 */
#include "monitor/RunHistoryCsv.h"

#include "monitor/RunHistory.h"

#include <QDateTime>
#include <QIODevice>
#include <QTimeZone>

#include <cstdlib>

namespace nelvo::monitor {

namespace {

// Rows are written in batches so that a week of requests costs a few
// hundred writes, not one per row.
constexpr qsizetype BatchBytes = 64 * 1024;

// Quotes only when a comma, quote or line break would split the field; inner quotes are doubled,
// so a"b becomes "a""b".
QString csvField(const QString& text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString offsetText(int offsetSeconds)
{
    const QChar sign = offsetSeconds < 0 ? u'-' : u'+';
    const int minutes = std::abs(offsetSeconds) / 60;
    // Seconds below a minute are dropped; -16200 gives "-04:30".
    return sign + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

} // namespace

QString isoLocalTime(std::int64_t msecsSinceEpoch, const QTimeZone& zone)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, zone);
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + offsetText(local.offsetFromUtc());
}

QString millisecondsText(std::uint32_t us)
{
    // Integer split of microseconds: 87 gives "0.087", 1234567 gives "1234.567".
    return QString::number(us / 1000) + u'.' + QStringLiteral("%1").arg(us % 1000, 3, 10, QChar(u'0'));
}

bool writeHistoryCsv(const RunHistory& history, const QTimeZone& zone, QIODevice& out)
{
    QByteArray batch = QByteArrayLiteral("heure,rtt_ms,statut\r\n");
    for (std::size_t i = 0; i < history.size(); ++i) {
        const bool success = history.succeededAt(i);
        const QString row = isoLocalTime(history.wallTimeAt(i), zone) + u','
                            + (success ? millisecondsText(history.rttUsAt(i)) : QString()) + u','
                            + csvField(history.failureTextAt(i)) + QStringLiteral("\r\n");
        batch += row.toUtf8();
        // The batch may pass the limit by one row; a short write stops the export with false.
        if (batch.size() >= BatchBytes) {
            if (out.write(batch) != batch.size())
                return false;
            batch.clear();
        }
    }
    // Writes the remaining rows, or the header alone for an empty history.
    return out.write(batch) == batch.size();
}

} // namespace nelvo::monitor
