#pragma once

#include "graph/GraphWindow.h"
#include "monitor/RunRecorder.h"

#include <QObject>
#include <QTimeZone>

#include <memory>

class QAction;

namespace nelvo::platform {
class IMessageBox;
class IDateClock;
} // namespace nelvo::platform

namespace nelvo::app {

class TForm1;

struct GraphServices {
    const platform::IDateClock& clock;
    graph::IFileDialogs& dialogs;
    platform::IMessageBox& messages;
    QTimeZone zone = QTimeZone::systemTimeZone();
};

// Binds the graph to the main window: records every run from the start of
// the program, and opens "Graphique des RTT" from Memo1's context menu and
// with Ctrl+G. Owned by the window, and so outlives its monitor.
class GraphBinding final : public QObject {
    Q_OBJECT
public:
    GraphBinding(TForm1& form, GraphServices services);
    ~GraphBinding() override;

    QAction* action() const { return action_; }
    // Null until first opened; hidden, not destroyed, when closed.
    graph::GraphWindow* window() const { return window_.get(); }
    const monitor::RunRecorder& recorder() const { return recorder_; }

    void open();

private:
    int threshold() const;
    void runChanged();

    TForm1& form_;
    GraphServices services_;
    monitor::RunRecorder recorder_;
    QAction* action_ = nullptr;
    std::unique_ptr<graph::GraphWindow> window_;
};

GraphBinding& bindGraph(TForm1& form, GraphServices services);

} // namespace nelvo::app
