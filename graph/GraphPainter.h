#pragma once

#include "graph/ViewRange.h"

#include <QLocale>
#include <QRect>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <vector>

class QPainter;

namespace nelvo::monitor {
class RunHistory;
struct HistoryAggregate;
} // namespace nelvo::monitor

namespace nelvo::graph {

// What one picture of the graph shows.
struct GraphScene {
    const monitor::RunHistory& history;
    TimeWindow window;
    int thresholdMs = 0;
    QTimeZone zone = QTimeZone::systemTimeZone();
    QLocale locale;
};

// The plot area inside a picture of `size`: room on the left for the RTT
// labels, below for the failure marks and the time labels.
QRect plotArea(const QRect& picture);

// Draws the run's RTT in the window against local time: per pixel column its
// minimum and maximum, joined from the last reply of one column to the first
// of the next unless requests failed between them or none was made for
// longer than the run's pace; a red mark under each column with failures;
// the threshold as a dashed line. The cost depends on the width, not on the run's length.
void paintGraph(QPainter& painter, const QRect& picture, const GraphScene& scene);

// Milliseconds for the RTT labels: three decimals below 10 ms, fewer above.
QString rttText(double ms, const QLocale& locale);

// A value from a nice series (1, 2, 5 x 10^n) at or above `value`.
double niceCeiling(double value);

} // namespace nelvo::graph
