/*
 * Connects a RunRecorder to the form's monitor at construction, so runs are recorded whether or
 * not the graph was ever opened. The graph window is created on the first Ctrl+G or menu choice
 * and kept afterwards. Each change the recorder reports refreshes the window only while it is
 * shown, and opening always refreshes it. The window reads the alert threshold through a callback.
 */
#include "app/GraphBinding.h"

#include "app/Form1.h"
#include "app/MemoMenu.h"
#include "monitor/Monitor.h"
#include "platform/NumberRule.h"
#include "platform/widgets/SpinEdit.h"

#include <QAction>

namespace nelvo::app {

GraphBinding::GraphBinding(TForm1& form, GraphServices services)
    : QObject(&form), form_(form), services_(services), recorder_(services.clock)
{
    form.monitor().addObserver(recorder_);
    recorder_.setChanged([this] { runChanged(); });
    action_ = new QAction(QStringLiteral("Graphique des RTT…"), this);
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    connect(action_, &QAction::triggered, this, &GraphBinding::open);
    form.memoMenu().addAction(action_);
    form.keyActions().add(action_);
}

GraphBinding::~GraphBinding() = default;

void GraphBinding::open()
{
    if (!window_) {
        window_ = std::make_unique<graph::GraphWindow>(
            recorder_, graph::GraphWindowServices{services_.dialogs, services_.messages,
                                                  [this] { return threshold(); }, services_.zone});
    }
    window_->refresh();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// CSpinEdit2 as the monitor reads it, without its read's side effect: a
// text that is not a number counts as the minimum but stays as typed.
int GraphBinding::threshold() const
{
    // Example: a text of "abc" gives CSpinEdit2's minimum, 0 as laid out, and the field still
    // shows "abc".
    const auto typed = platform::parseInteger(form_.CSpinEdit2->text().toStdString());
    return typed ? *typed : form_.CSpinEdit2->MinValue();
}

void GraphBinding::runChanged()
{
    if (window_ && window_->isVisible())
        window_->refresh();
}

GraphBinding& bindGraph(TForm1& form, GraphServices services)
{
    // The binding is parented to the form, which deletes it, so the reference stays valid as long
    // as the form lives.
    return *new GraphBinding(form, services);
}

} // namespace nelvo::app
