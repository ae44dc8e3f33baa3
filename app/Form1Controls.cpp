// The window's controls as the monitoring logic and the settings see them:
// the IMonitorWindow and ISettingsControls side of TForm1.
#include "app/Form1.h"

#include "app/Alerts.h"
#include "platform/widgets/SpinEdit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

namespace nelvo::app {

void TForm1::setButton1Enabled(bool enabled) { setLockable(Button1, enabled); }
void TForm1::setEdit1Enabled(bool enabled) { setLockable(Edit1, enabled); }

// Qt hands the focus of a control that gets disabled to the next one in tab
// order: after a start by Enter that is the interval, its text selected, and
// the next digit typed would replace it. The window itself keeps the focus
// instead, as when no control is active: a stray key changes nothing, Enter
// clicks Button1 once the run stops, Tab goes on to the first control. Being
// the window's focus widget, it also gets the focus back after another
// window had it.
void TForm1::setLockable(QWidget* control, bool enabled)
{
    if (!enabled && focusWidget() == control)
        setFocus(Qt::OtherFocusReason);
    control->setEnabled(enabled);
}

QString TForm1::edit1Text() const { return Edit1->text(); }
void TForm1::setEdit1Text(const QString& text) { Edit1->setText(text); }
QString TForm1::edit2Text() const { return Edit2->text(); }
void TForm1::setEdit2Text(const QString& text) { Edit2->setText(text); }
QString TForm1::caption() const { return windowTitle(); }
void TForm1::setCaption(const QString& caption) { setWindowTitle(caption); }
void TForm1::setApplicationTitle(const QString& title) { services_.setApplicationTitle(title); }

QLabel* TForm1::statLabel(monitor::StatLabel label) const
{
    using monitor::StatLabel;
    switch (label) {
    case StatLabel::LblRTTmoy: return LblRTTmoy;
    case StatLabel::LblEcartType: return LblEcartType;
    case StatLabel::LblRTTmin: return LblRTTmin;
    case StatLabel::LblRTTmax: return LblRTTmax;
    case StatLabel::LblNbPing: return LblNbPing;
    case StatLabel::LblEchecs: return LblEchecs;
    case StatLabel::LblDepass: return LblDepass;
    }
    return nullptr;
}

QString TForm1::labelCaption(monitor::StatLabel label) const { return statLabel(label)->text(); }

void TForm1::setLabelCaption(monitor::StatLabel label, const QString& caption)
{
    QLabel* target = statLabel(label);
    target->setText(caption);
    if (target == LblNbPing || (target->parentWidget() == Panel1 && target != LblEcartType))
        fitWidthToText(target);
}

void TForm1::setDepassShowHint(bool show) { LblDepass->setToolTip(show ? depassHint_ : QString()); }

// Memo1 holds one line per text block. An empty document still has one
// block, so whether the list is empty is kept apart.
void TForm1::memoClear()
{
    Memo1->clear();
    memoEmpty_ = true;
}

int TForm1::memoAdd(const QString& line)
{
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    if (!memoEmpty_)
        cursor.insertBlock();
    cursor.insertText(line);
    memoEmpty_ = false;
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    return memoCount() - 1;
}

void TForm1::memoReplace(int index, const QString& line)
{
    if (index < 0 || index >= memoCount())
        return;
    QTextCursor cursor(Memo1->document()->findBlockByNumber(index));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(line);
}

void TForm1::memoDelete(int index)
{
    if (index < 0 || index >= memoCount())
        return;
    if (memoCount() == 1) {
        memoClear();
        return;
    }
    const QTextBlock block = Memo1->document()->findBlockByNumber(index);
    QTextCursor cursor(block);
    if (block.next().isValid()) {
        cursor.setPosition(block.next().position(), QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(block.previous().position() + block.previous().length() - 1);
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
}

QString TForm1::memoLine(int index) const
{
    if (index < 0 || index >= memoCount())
        return {};
    return Memo1->document()->findBlockByNumber(index).text();
}

int TForm1::memoCount() const { return memoEmpty_ ? 0 : Memo1->document()->blockCount(); }

int TForm1::intervalValue() { return CSpinEdit1->Value(); }
void TForm1::setIntervalValue(int value) { CSpinEdit1->setValue(value); }
int TForm1::thresholdValue() { return CSpinEdit2->Value(); }
void TForm1::setThresholdValue(int value) { CSpinEdit2->setValue(value); }
int TForm1::sizeValue() { return CSpinEditSize->Value(); }
void TForm1::setSizeValue(int value) { CSpinEditSize->setValue(value); }
int TForm1::alertThreshold() { return alerts_->threshold(); }
void TForm1::setAlertThreshold(int value) { alerts_->setThreshold(value); }
bool TForm1::checkBox1Checked() const { return CheckBox1->isChecked(); }
bool TForm1::checkBox2Checked() const { return CheckBox2->isChecked(); }

void TForm1::setTimer1Enabled(bool enabled)
{
    if (!enabled)
        Timer1->stop();
    else if (!Timer1->isActive())
        Timer1->start();
}

} // namespace nelvo::app
