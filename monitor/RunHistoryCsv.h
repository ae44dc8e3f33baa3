#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class QIODevice;
class QTimeZone;

namespace nelvo::monitor {

class RunHistory;

// The text of a time in `zone`: ISO 8601 with milliseconds and the zone's
// offset at that moment, e.g. "2026-03-29T03:00:00.250+02:00".
QString isoLocalTime(std::int64_t msecsSinceEpoch, const QTimeZone& zone);
// An RTT in milliseconds with three decimals, from microseconds: "0.087".
QString millisecondsText(std::uint32_t us);

// Writes a run as CSV (RFC 4180: commas, CRLF, quotes where needed), UTF-8,
// a header and then one row a request: its local time as the wall clock
// read it then, its RTT in ms (empty
// for a failure) and its failure text (empty for a reply). False when the
// device refuses a write.
bool writeHistoryCsv(const RunHistory& history, const QTimeZone& zone, QIODevice& out);

} // namespace nelvo::monitor
