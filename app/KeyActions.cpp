/*
 * Keeps actions as guarded pointers, so an action its owner has deleted is skipped rather than
 * used. trigger runs the first enabled match in the order the actions were added, and stops there.
 */
#include "app/KeyActions.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>

namespace nelvo::app {

void KeyActions::add(QAction* action) { actions_.append(action); }

bool KeyActions::trigger(const QKeyEvent& event) const
{
    const QKeySequence pressed(event.keyCombination());
    for (const QPointer<QAction>& action : actions_) {
        if (action && action->isEnabled() && action->shortcut() == pressed) {
            action->trigger();
            return true;
        }
    }
    return false;
}

} // namespace nelvo::app
