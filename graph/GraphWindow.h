#pragma once

#include "graph/GraphView.h"

#include <QString>
#include <QTimeZone>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QLabel;
class QPushButton;

namespace nelvo::monitor {
class RunRecorder;
struct HistoryAggregate;
} // namespace nelvo::monitor
namespace nelvo::platform {
class IMessageBox;
}

namespace nelvo::graph {

class IFileDialogs;

// What the graph window is given rather than reaching for it itself.
struct GraphWindowServices {
    IFileDialogs& dialogs;
    platform::IMessageBox& messages;
    std::function<int()> thresholdMs; // the main window's threshold, read without touching it
    QTimeZone zone = QTimeZone::systemTimeZone();
};

// "Graphique des RTT": the current run (or the last one) as a graph, the
// presets of its view, a summary of what the view shows, and the exports.
class GraphWindow final : public QWidget {
    Q_OBJECT
public:
    GraphWindow(const monitor::RunRecorder& recorder, GraphWindowServices services, QWidget* parent = nullptr);

    GraphView* view() const { return view_; }
    QLabel* summary() const { return summary_; }
    QPushButton* presetButton(int index) const; // 5 min, 1 h, 24 h, Tout
    QPushButton* pngButton() const { return pngButton_; }
    QPushButton* csvButton() const { return csvButton_; }

    // The run moved on: redraw and sum the view again.
    void refresh();
    void exportPng();
    void exportCsv();

    // The summary line of a view.
    static QString summaryText(const monitor::HistoryAggregate& view, int thresholdMs, const QLocale& locale);

private:
    void buildControls();
    void selectPreset(std::int64_t spanMs);
    void showPresetOf(const ViewRange& range);
    void failed(const QString& path, const QString& reason);

    const monitor::RunRecorder& recorder_;
    GraphWindowServices services_;
    GraphView* view_ = nullptr;
    QLabel* summary_ = nullptr;
    QButtonGroup* presets_ = nullptr;
    QPushButton* pngButton_ = nullptr;
    QPushButton* csvButton_ = nullptr;
};

} // namespace nelvo::graph
