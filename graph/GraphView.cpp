/*
 * Widget that shows the run's RTT graph, painted by paintGraph over the window that range_ derives
 * from the history's first and last times. Wheel, drag, keys and double-click change range_
 * through zoom, pan, showWholeRun or follow; each then schedules a repaint and emits rangeChanged.
 * picture() paints the same scene into an image of the widget's size. Tooltips are answered in
 * event() with the request nearest the pointer's time.
 */
#include "graph/GraphView.h"

#include "graph/GraphPainter.h"
#include "monitor/RunHistory.h"
#include "monitor/RunHistoryCsv.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

namespace nelvo::graph {

namespace {

constexpr double ZoomStep = 1.25;
constexpr double PanStep = 0.1;
// Multiplied by the milliseconds a pixel stands for, so the reach in time grows as the view zooms
// out.
constexpr int ToolTipReach = 8; // px from the nearest request

} // namespace

// thresholdMs is called at every paint, so a changed threshold shows on the next repaint.
GraphView::GraphView(const monitor::RunHistory& history, std::function<int()> thresholdMs, QWidget* parent)
    : QWidget(parent), history_(history), thresholdMs_(std::move(thresholdMs))
{
    // StrongFocus lets the zoom and arrow keys reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumSize(320, 160);
}

// Computed afresh from the history's current bounds at each call, so painting, picture and tooltip
// all use the same window.
TimeWindow GraphView::window() const { return range_.window(history_.startMs(), history_.lastMs()); }

void GraphView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintGraph(painter, rect(), GraphScene{history_, window(), thresholdMs_(), zone_, locale_});
}

QImage GraphView::picture() const
{
    QImage image(size(), QImage::Format_RGB32);
    QPainter painter(&image);
    paintGraph(painter, image.rect(), GraphScene{history_, window(), thresholdMs_(), zone_, locale_});
    return image;
}

std::optional<QString> GraphView::toolTipAt(const QPoint& position) const
{
    const QRect plot = plotArea(rect());
    if (history_.empty() || position.x() < plot.left() || position.x() > plot.right())
        return std::nullopt;
    const TimeWindow w = window();
    // Matches Frame::x, which divides by spanMs + 1: a span of 9 999 over 500 px gives 20 ms a
    // pixel, and a pointer 10 px into the plot maps to fromMs + floor(10.5 × 20) = fromMs + 210.
    const double perPixel = double(w.spanMs() + 1) / plot.width();
    const auto at = w.fromMs + std::int64_t(std::floor((position.x() - plot.left() + 0.5) * perPixel));
    // The nearest request on either side of the pointer's time.
    std::size_t index = history_.lowerBound(at);
    // Steps back one when index is past the end or the earlier request is strictly closer; a tie
    // keeps the later one.
    if (index == history_.size() || (index > 0 && at - history_.timeAt(index - 1) < history_.timeAt(index) - at))
        index = index == 0 ? 0 : index - 1;
    const std::int64_t time = history_.timeAt(index);
    // At 20 ms a pixel, a request more than 160 ms from the pointer's time gives no tooltip.
    if (time < w.fromMs || time > w.toMs || std::abs(double(time - at)) > ToolTipReach * perPixel)
        return std::nullopt;
    const QString when = QDateTime::fromMSecsSinceEpoch(time, zone_).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss.zzz"));
    if (!history_.succeededAt(index))
        return when + u'\n' + history_.failureTextAt(index);
    QString rtt = monitor::millisecondsText(history_.rttUsAt(index));
    // The text uses a point as its decimal mark; it is swapped for the locale's so the tooltip
    // reads like the axis labels.
    if (locale_.decimalPoint() != QStringLiteral("."))
        rtt.replace(u'.', locale_.decimalPoint());
    return when + QStringLiteral("\nRTT : ") + rtt + QStringLiteral(" ms");
}

bool GraphView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const auto text = toolTipAt(help->pos()))
            QToolTip::showText(help->globalPos(), *text, this);
        else
            QToolTip::hideText();
        // The event is consumed even when the tooltip is hidden.
        return true;
    }
    return QWidget::event(event);
}

double GraphView::anchorAt(double x) const
{
    const QRect plot = plotArea(rect());
    // A point outside the plot gives a fraction below 0 or above 1; a zero-width plot anchors on
    // the right edge.
    return plot.width() > 0 ? (x - plot.left()) / plot.width() : 1.0;
}

void GraphView::zoom(double factor, double anchor)
{
    range_.zoom(factor, anchor, history_.startMs(), history_.lastMs());
    update();
    emit rangeChanged();
}

void GraphView::pan(double fraction)
{
    range_.pan(fraction, history_.startMs(), history_.lastMs());
    update();
    emit rangeChanged();
}

void GraphView::wheelEvent(QWheelEvent* event)
{
    // 120 units make one notch; smaller deltas truncate to zero and are ignored. One notch up
    // gives factor 0.8, the same as the + key.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    zoom(std::pow(ZoomStep, -steps), anchorAt(event->position().x()));
    event->accept();
}

void GraphView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragFrom_ = event->position().toPoint();
}

void GraphView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragFrom_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QRect plot = plotArea(rect());
    const int dx = event->position().toPoint().x() - dragFrom_->x();
    if (dx == 0 || plot.width() <= 0)
        return;
    // The start moves with each step so every pan covers only the new movement: 50 px right on a
    // 500 px plot pans by -0.1.
    dragFrom_ = event->position().toPoint();
    pan(-double(dx) / plot.width()); // the run follows the pointer
}

void GraphView::mouseReleaseEvent(QMouseEvent*) { dragFrom_.reset(); }

void GraphView::mouseDoubleClickEvent(QMouseEvent*)
{
    range_.showWholeRun();
    update();
    emit rangeChanged();
}

void GraphView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(1 / ZoomStep, 0.5);
        break;
    case Qt::Key_Minus:
        zoom(ZoomStep, 0.5);
        break;
    case Qt::Key_Left:
        pan(-PanStep);
        break;
    case Qt::Key_Right:
        pan(PanStep);
        break;
    case Qt::Key_Home:
        range_.showWholeRun();
        update();
        emit rangeChanged();
        break;
    case Qt::Key_End:
        // Keeps the current span's length while following.
        range_.follow(window().spanMs());
        update();
        emit rangeChanged();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace nelvo::graph
