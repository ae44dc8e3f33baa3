/*
 * After QLineEdit's own handling, selects all the text unless the focus came from a mouse click or
 * a popup.
 */
#include "platform/widgets/AutoSelectEdit.h"

#include <QFocusEvent>

namespace nelvo::platform {

void AutoSelectEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (event->reason() != Qt::MouseFocusReason && event->reason() != Qt::PopupFocusReason)
        selectAll();
}

} // namespace nelvo::platform
