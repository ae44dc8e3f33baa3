#include "platform/widgets/SpinEdit.h"

#include "platform/NumberRule.h"
#include "platform/Sound.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

namespace nelvo::platform {

TCSpinEdit::TCSpinEdit(ISound& sound, QWidget* parent)
    : QAbstractSpinBox(parent), sound_(sound)
{
    // The field never corrects itself while the user types; limits apply on
    // write, on a step and when the focus leaves.
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    // Only the arrow buttons and the Up and Down keys step; a wheel turned
    // over the field on the way elsewhere must not change a setting.
    setFocusPolicy(Qt::StrongFocus);
    lineEdit()->setAcceptDrops(false);
    lineEdit()->installEventFilter(this);
    setValue(0);
}

int TCSpinEdit::Value()
{
    const QString text = lineEdit()->text();
    const auto parsed = parseInteger(text.toStdString());
    if (parsed)
        return *parsed;
    lineEdit()->setText(QString::number(minValue_));
    return minValue_;
}

void TCSpinEdit::setValue(int value)
{
    lineEdit()->setText(QString::number(clamp(value)));
}

int TCSpinEdit::clamp(std::int64_t value) const
{
    if (hasLimits())
        value = std::clamp<std::int64_t>(value, minValue_, maxValue_);
    // Without limits a step past the 32-bit range saturates rather than wraps.
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

void TCSpinEdit::stepBy(int steps)
{
    const std::int64_t next = std::int64_t{Value()} + std::int64_t{steps} * increment_;
    setValue(clamp(next));
    selectAll();
}

QAbstractSpinBox::StepEnabled TCSpinEdit::stepEnabled() const
{
    return StepUpEnabled | StepDownEnabled;
}

bool TCSpinEdit::isAcceptedCharacter(QChar c)
{
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-';
}

void TCSpinEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)) {
        event->accept();
        return;
    }
    // Only the arrows step; a page step of ten is QAbstractSpinBox's idea.
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        event->ignore();
        return;
    }
    const QString text = event->text();
    const bool typesText = !text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0) != QChar(0x7f);
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (typesText && !command && !std::all_of(text.begin(), text.end(), isAcceptedCharacter)) {
        sound_.beep();
        event->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TCSpinEdit::focusInEvent(QFocusEvent* event)
{
    QAbstractSpinBox::focusInEvent(event);
    if (event->reason() != Qt::MouseFocusReason && event->reason() != Qt::PopupFocusReason)
        selectAll();
}

void TCSpinEdit::focusOutEvent(QFocusEvent* event)
{
    QAbstractSpinBox::focusOutEvent(event);
    if (!focusMovedToAnotherControl())
        return;
    const int value = Value();
    if (hasLimits() && (value < minValue_ || value > maxValue_))
        setValue(value);
}

// The typed value stays as typed while the field keeps its place in the
// window: its own context menu, another program or an error box take the
// focus only for a while and give it back. The window's close reads the
// field as typed too.
bool TCSpinEdit::focusMovedToAnotherControl() const
{
    const QWidget* next = QApplication::focusWidget();
    return next != nullptr && next != this && !isAncestorOf(next) && next->window() == window();
}

void TCSpinEdit::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

void TCSpinEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The line edit's own menu, less the entries that would change the text
    // behind the character filter's back.
    QMenu* menu = lineEdit()->createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        if (name == QLatin1String("edit-cut") || name == QLatin1String("edit-paste"))
            action->setEnabled(false);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

bool TCSpinEdit::eventFilter(QObject* watched, QEvent* event)
{
    // Middle-button paste of the X11 selection bypasses keyPressEvent.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton)
        return true;
    return QAbstractSpinBox::eventFilter(watched, event);
}

} // namespace nelvo::platform
