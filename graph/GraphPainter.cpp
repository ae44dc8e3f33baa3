#include "graph/GraphPainter.h"

#include "monitor/RunHistory.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLineF>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace nelvo::graph {

namespace {

using monitor::HistoryAggregate;

constexpr int LeftMargin = 64;
constexpr int RightMargin = 24;
constexpr int TopMargin = 10;
constexpr int FailureBand = 8;
constexpr int BottomMargin = FailureBand + 26;
constexpr int MinimumLabelGap = 110; // px between time labels
// Smooth lines and dots while there are at least this many pixels a request.
constexpr std::uint64_t DenseBelowPixelsPerRequest = 2;

const QColor Background(0xff, 0xff, 0xff);
const QColor GridColor(0xe4, 0xe4, 0xe4);
const QColor AxisColor(0x60, 0x60, 0x60);
const QColor LineColor(0x1f, 0x5f, 0xbf);
const QColor FailureColor(0xd0, 0x20, 0x20);
const QColor ThresholdColor(0xe0, 0x80, 0x00);

struct TimeStep {
    std::int64_t ms;
    const char* format;
};

// Steps of the time axis, the shortest first, each with its label format.
constexpr std::array<TimeStep, 17> TimeSteps{{
    {1000, "HH:mm:ss"}, {2000, "HH:mm:ss"}, {5000, "HH:mm:ss"}, {10'000, "HH:mm:ss"}, {15'000, "HH:mm:ss"},
    {30'000, "HH:mm:ss"}, {60'000, "HH:mm"}, {120'000, "HH:mm"}, {300'000, "HH:mm"}, {600'000, "HH:mm"},
    {900'000, "HH:mm"}, {1'800'000, "HH:mm"}, {3'600'000, "HH:mm"}, {3 * 3'600'000, "dd/MM HH:mm"},
    {6 * 3'600'000, "dd/MM HH:mm"}, {12 * 3'600'000, "dd/MM HH:mm"}, {24 * 3'600'000, "dd/MM"},
}};

const TimeStep& timeStep(std::int64_t spanMs, int width)
{
    const double labels = std::max(1.0, double(width) / MinimumLabelGap);
    for (const TimeStep& step : TimeSteps)
        if (double(spanMs) / double(step.ms) <= labels)
            return step;
    return TimeSteps.back();
}

class Frame {
public:
    Frame(const QRect& plot, const TimeWindow& window, double scaleMs)
        : plot_(plot), window_(window), scaleMs_(scaleMs)
    {
    }
    double x(std::int64_t timeMs) const
    {
        return plot_.left() + double(timeMs - window_.fromMs) * plot_.width() / double(window_.spanMs() + 1);
    }
    double y(double ms) const { return plot_.bottom() + 1 - ms / scaleMs_ * plot_.height(); }

private:
    QRect plot_;
    TimeWindow window_;
    double scaleMs_;
};

void paintTimeAxis(QPainter& p, const QRect& plot, const GraphScene& s, const Frame& f)
{
    const TimeStep& step = timeStep(s.window.spanMs(), plot.width());
    // Ticks fall on round local times: shift by the zone's offset at the left edge.
    const std::int64_t offset = std::int64_t{QDateTime::fromMSecsSinceEpoch(s.window.fromMs, s.zone).offsetFromUtc()} * 1000;
    std::int64_t tick = ((s.window.fromMs + offset) / step.ms + 1) * step.ms - offset;
    const QFontMetrics metrics(p.font());
    for (; tick <= s.window.toMs; tick += step.ms) {
        const double x = f.x(tick);
        p.setPen(GridColor);
        p.drawLine(QLineF(x, plot.top(), x, plot.bottom()));
        p.setPen(AxisColor);
        const QString label = QDateTime::fromMSecsSinceEpoch(tick, s.zone).toString(QString::fromLatin1(step.format));
        const int w = metrics.horizontalAdvance(label);
        // Centred under its tick, but never cut by the picture's right edge.
        const double left = std::min(x - w / 2.0, double(plot.right() + RightMargin - w - 2));
        p.drawText(QPointF(left, plot.bottom() + FailureBand + 4 + metrics.ascent()), label);
    }
}

void paintRttAxis(QPainter& p, const QRect& plot, const GraphScene& s, const Frame& f, double scaleMs)
{
    const QFontMetrics metrics(p.font());
    const double step = scaleMs / 5;
    for (int i = 0; i <= 5; ++i) {
        const double ms = step * i;
        const double y = f.y(ms);
        p.setPen(GridColor);
        p.drawLine(QLineF(plot.left(), y, plot.right(), y));
        p.setPen(AxisColor);
        const QString label = rttText(ms, s.locale);
        p.drawText(QPointF(plot.left() - 6 - metrics.horizontalAdvance(label), y + metrics.ascent() / 2.0 - 1), label);
    }
    p.save();
    p.translate(12, plot.center().y());
    p.rotate(-90);
    const QString unit = QStringLiteral("RTT (ms)");
    p.drawText(QPointF(-metrics.horizontalAdvance(unit) / 2.0, 0), unit);
    p.restore();
}

// One call for many one-pixel-wide runs: far cheaper than a call each.
void fillRects(QPainter& p, const std::vector<QRect>& rects, const QColor& color)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRects(rects.data(), int(rects.size()));
    p.restore();
}

// Where the line must not join a column to the reply before it: across a
// stretch with no request at all (the program held up, the machine
// suspended) longer than one and a half of the run's pace, which would
// otherwise be drawn as a straight line, as if there were data.
class Gaps {
public:
    Gaps(const monitor::RunHistory& history, const TimeWindow& window, int columns)
        : history_(history), window_(window), columns_(columns),
          longestJoinMs_(history.paceMs() * 3 / 2)
    {
    }

    // Whether the first request of column `c` comes after such a stretch.
    bool before(std::size_t c) const
    {
        if (longestJoinMs_ <= 0)
            return false;
        // The column's start, cut as RunHistory::columns() cuts them.
        const std::int64_t span = window_.toMs - window_.fromMs + 1;
        const std::size_t first = history_.lowerBound(window_.fromMs + span * std::int64_t(c) / columns_);
        if (first == 0 || first >= history_.size())
            return false;
        return history_.timeAt(first) - history_.timeAt(first - 1) > longestJoinMs_;
    }

private:
    const monitor::RunHistory& history_;
    TimeWindow window_;
    int columns_;
    std::int64_t longestJoinMs_;
};

// M4: a column's minimum-to-maximum segment, and a segment from the last
// reply of the previous column with replies to the first of this one.
void paintSparseRtt(QPainter& p, const QRect& plot, const std::vector<HistoryAggregate>& columns, const Frame& f,
                    const Gaps& gaps)
{
    std::vector<QLineF> lines;
    std::vector<QPointF> points;
    QPointF previous;
    bool hasPrevious = false;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const HistoryAggregate& a = columns[c];
        if (!a.hasRtt()) {
            hasPrevious = hasPrevious && a.failures == 0; // the line breaks where requests failed
            continue;
        }
        const double x = plot.left() + double(c) + 0.5;
        const QPointF first(x, f.y(a.firstUs / 1000.0));
        if (hasPrevious && !gaps.before(c))
            lines.emplace_back(previous, first);
        lines.emplace_back(QPointF(x, f.y(a.minUs / 1000.0)), QPointF(x, f.y(a.maxUs / 1000.0)));
        previous = QPointF(x, f.y(a.lastUs / 1000.0));
        hasPrevious = true;
        points.push_back(first);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(LineColor, 1.2));
    p.drawLines(lines.data(), int(lines.size()));
    p.setPen(QPen(LineColor, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawPoints(points.data(), int(points.size()));
    p.setRenderHint(QPainter::Antialiasing, false);
}

// The same once the requests outnumber the pixel columns: the join of two
// neighbouring columns is one pixel wide, so each column is one run of
// pixels from its lowest to its highest point, the join included, and is
// filled as such; only joins across empty columns are drawn as lines.
void paintDenseRtt(QPainter& p, const QRect& plot, const std::vector<HistoryAggregate>& columns, const Frame& f,
                   const Gaps& gaps)
{
    std::vector<QLineF> joins;
    std::vector<QRect> spans;
    spans.reserve(columns.size());
    double previousY = 0;
    std::size_t previousColumn = 0;
    bool hasPrevious = false;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const HistoryAggregate& a = columns[c];
        if (!a.hasRtt()) {
            hasPrevious = hasPrevious && a.failures == 0;
            continue;
        }
        const int x = plot.left() + int(c);
        double top = f.y(a.maxUs / 1000.0);
        double bottom = f.y(a.minUs / 1000.0);
        if (hasPrevious && previousColumn + 1 == c) {
            top = std::min(top, previousY);
            bottom = std::max(bottom, previousY);
        } else if (hasPrevious && !gaps.before(c)) {
            joins.emplace_back(plot.left() + double(previousColumn) + 0.5, previousY, x + 0.5, f.y(a.firstUs / 1000.0));
        }
        const int y = int(std::floor(top));
        spans.emplace_back(x, y, 1, std::max(1, int(std::floor(bottom)) - y + 1));
        previousY = f.y(a.lastUs / 1000.0);
        previousColumn = c;
        hasPrevious = true;
    }
    fillRects(p, spans, LineColor);
    p.setPen(QPen(LineColor, 0));
    p.drawLines(joins.data(), int(joins.size()));
}

// A red mark under each column with failures; while requests are sparse,
// a pale band across the plot as well, three pixels wide, so that a lost
// request stands out next to the points.
void paintFailures(QPainter& p, const QRect& plot, const std::vector<HistoryAggregate>& columns, bool sparse)
{
    std::vector<QRect> marks;
    std::vector<QRect> bands;
    const int width = sparse ? 3 : 1;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].failures == 0)
            continue;
        const int x = plot.left() + int(c) - width / 2;
        marks.emplace_back(x, plot.bottom() + 2, width, FailureBand - 1);
        if (sparse)
            bands.emplace_back(x, plot.top(), width, plot.height());
    }
    QColor pale = FailureColor;
    pale.setAlpha(50);
    fillRects(p, bands, pale);
    fillRects(p, marks, FailureColor);
}

void paintThreshold(QPainter& p, const QRect& plot, const GraphScene& s, const Frame& f, double scaleMs)
{
    if (s.thresholdMs < 0 || s.thresholdMs > scaleMs)
        return;
    const double y = f.y(s.thresholdMs);
    p.setPen(QPen(ThresholdColor, 1, Qt::DashLine));
    p.drawLine(QLineF(plot.left(), y, plot.right(), y));
    p.drawText(QPointF(plot.left() + 4, y - 3), QStringLiteral("Seuil %1 ms").arg(s.thresholdMs));
}

} // namespace

QRect plotArea(const QRect& picture)
{
    return picture.adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin);
}

double niceCeiling(double value)
{
    if (value <= 0)
        return 1;
    const double magnitude = std::pow(10.0, std::floor(std::log10(value)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= value * (1 - 1e-9))
            return m * magnitude;
    return 10 * magnitude;
}

QString rttText(double ms, const QLocale& locale)
{
    const int decimals = ms == 0 ? 0 : ms < 10 ? 3 : ms < 100 ? 1 : 0;
    return locale.toString(ms, 'f', decimals);
}

void paintGraph(QPainter& painter, const QRect& picture, const GraphScene& scene)
{
    painter.fillRect(picture, Background);
    const QRect plot = plotArea(picture);
    if (plot.width() <= 0 || plot.height() <= 0 || scene.window.spanMs() < 0)
        return;
    const std::vector<HistoryAggregate> columns =
        scene.history.columns(scene.window.fromMs, scene.window.toMs, plot.width());
    std::uint32_t maxUs = 0;
    std::uint64_t requests = 0;
    for (const HistoryAggregate& a : columns) {
        requests += a.requests;
        if (a.hasRtt())
            maxUs = std::max(maxUs, a.maxUs);
    }
    // Room above the highest point, on a round figure; 1 ms with no reply.
    const double scaleMs = niceCeiling(std::max(maxUs / 1000.0 * 1.1, 0.01));
    const Frame frame(plot, scene.window, scaleMs);

    painter.setRenderHint(QPainter::Antialiasing, false);
    paintRttAxis(painter, plot, scene, frame, scaleMs);
    paintTimeAxis(painter, plot, scene, frame);
    const bool dense = requests * DenseBelowPixelsPerRequest > std::uint64_t(plot.width());
    paintFailures(painter, plot, columns, !dense);
    paintThreshold(painter, plot, scene, frame, scaleMs);
    const Gaps gaps(scene.history, scene.window, plot.width());
    if (dense)
        paintDenseRtt(painter, plot, columns, frame, gaps);
    else
        paintSparseRtt(painter, plot, columns, frame, gaps);
    painter.setPen(AxisColor);
    painter.drawRect(plot.adjusted(0, 0, -1, 0));
}

} // namespace nelvo::graph
