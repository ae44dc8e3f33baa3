#pragma once

#include "WindowFixture.h"

#include "app/GraphBinding.h"
#include "graph/FileDialogs.h"
#include "platform/DateClock.h"

namespace nelvo::test {

// The save dialog answered by the test.
class ScriptedFileDialogs final : public graph::IFileDialogs {
public:
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return answer; }
    QString answer;
};

// What the graph is given, as substitutes.
struct GraphServicesFake {
    platform::SystemDateClock clock;
    ScriptedFileDialogs dialogs;
    RecordingMessageBox messages;

    app::GraphServices services() { return {clock, dialogs, messages, QTimeZone(3600)}; }
};

} // namespace nelvo::test
