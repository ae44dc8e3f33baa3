#pragma once

#include "graph/ViewRange.h"

#include <QLocale>
#include <QPoint>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <optional>

class QImage;

namespace nelvo::monitor {
class RunHistory;
}

namespace nelvo::graph {

// The plot itself: paints the part of the run its range selects, zooms with
// the wheel and the + and - keys, pans by dragging and with the arrows, and
// tells the request under the pointer in a tooltip.
class GraphView final : public QWidget {
    Q_OBJECT
public:
    GraphView(const monitor::RunHistory& history, std::function<int()> thresholdMs, QWidget* parent = nullptr);

    ViewRange& range() { return range_; }
    TimeWindow window() const;
    int thresholdMs() const { return thresholdMs_(); }
    void setZone(const QTimeZone& zone) { zone_ = zone; }
    const QTimeZone& zone() const { return zone_; }

    // The picture as shown, for the PNG export.
    QImage picture() const;
    // What the tooltip says at `position`: the nearest request's time and RTT
    // or failure text; nothing away from the plot or with no request.
    std::optional<QString> toolTipAt(const QPoint& position) const;

    QSize sizeHint() const override { return {800, 360}; }

signals:
    // The range changed through the mouse or the keyboard.
    void rangeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double anchorAt(double x) const;
    void zoom(double factor, double anchor);
    void pan(double fraction);

    const monitor::RunHistory& history_;
    std::function<int()> thresholdMs_;
    QTimeZone zone_ = QTimeZone::systemTimeZone();
    QLocale locale_;
    ViewRange range_;
    std::optional<QPoint> dragFrom_;
};

} // namespace nelvo::graph
