#pragma once

#include <QList>
#include <QPointer>

class QAction;
class QKeyEvent;

namespace nelvo::app {

// Keys of the main window beyond the designed ones: each runs an action
// when its shortcut is pressed. The window offers them each key only after
// FormKeyDown has seen it and left it, so the designed handling keeps every
// key it had.
class KeyActions {
public:
    // The action stays owned by the caller.
    void add(QAction* action);
    // Runs the enabled action whose shortcut is this key; false if none.
    bool trigger(const QKeyEvent& event) const;

private:
    QList<QPointer<QAction>> actions_;
};

} // namespace nelvo::app
