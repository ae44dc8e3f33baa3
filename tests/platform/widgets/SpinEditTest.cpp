/*
 * Drives a TCSpinEdit inside a real, shown window to check its number rule. A read accepts
 * whatever the text holds, even beyond the limits, while a write, a step, or the user moving to
 * another control clamps to them. The fixture shows and activates a host holding the spin and a
 * plain line edit, so focus can be moved between the two and waited for. Each test sets the limits
 * first, then works through the inner QLineEdit found as a child. Keys, the wheel, a context menu
 * and a modal box are delivered as a user would send them, and a counting sound records refused
 * keystrokes.
 */
#include "platform/widgets/SpinEdit.h"

#include "platform/widgets/ErrorDisplay.h"
#include "support/NextModal.h"
#include "support/PlatformFakes.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nelvo::platform {
namespace {

using nelvo::test::CountingSound;

// A shown, active window holding the spin edit under test and a second
// field that can take the focus away.
class SpinEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&host);
        spin = new TCSpinEdit(sound, &host);
        other = new QLineEdit(&host);
        layout->addWidget(spin);
        layout->addWidget(other);
        host.show();
        host.activateWindow();
        // Waits until the window is active, so that the focus changes made below can be observed
        // through hasFocus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        // Starts with the focus on the other field, so each test chooses when the spin gains it;
        // gaining it by keyboard selects the whole text.
        leaveSpin();
    }

    // Equal limits, such as 0 and 0, mean no limits, as the write and step tests show.
    void limits(int min, int max, int increment)
    {
        spin->setMinValue(min);
        spin->setMaxValue(max);
        spin->setIncrement(increment);
    }

    void focusSpin()
    {
        spin->setFocus(Qt::TabFocusReason);
        // Focus arrives through events, so the wait polls hasFocus rather than checking once.
        ASSERT_TRUE(test::waitFor([&] { return spin->hasFocus(); }));
    }

    void leaveSpin()
    {
        other->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitFor([&] { return other->hasFocus(); }));
    }

    // The text lives in the child QLineEdit. Writing it there bypasses the spin's own clamping,
    // which is how the tests plant out-of-range text.
    QString text() const { return spin->findChild<QLineEdit*>()->text(); }
    void setText(const QString& t) { spin->findChild<QLineEdit*>()->setText(t); }

    CountingSound sound;
    QWidget host;
    TCSpinEdit* spin = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(SpinEditTest, ReadFollowsTheNumberRuleWithoutClamping)
{
    limits(0, 999, 1);
    struct Row {
        const char* name;
        QString text;
        int value;
        QString textAfter;
    };
    // A read parses the text: leading blanks and a sign are allowed, '$' marks hexadecimal ($1F is
    // 31), and the value is not clamped. Empty text, text breaking the rule or a value beyond 32
    // bits reads as the minimum, 0, and that minimum replaces the text.
    const Row rows[] = {
        {"typed above the limit", "5000", 5000, "5000"},
        {"negative below the limit", "-3", -3, "-3"},
        {"leading blanks and sign", "  +42", 42, "  +42"},
        {"hexadecimal", "$1F", 31, "$1F"},
        {"empty reads minimum", "", 0, "0"},
        {"trailing blank breaks the rule", "12 ", 0, "0"},
        {"out of 32-bit range", "2147483648", 0, "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setText(row.text);
        EXPECT_EQ(spin->Value(), row.value);
        EXPECT_EQ(text(), row.textAfter);
    }
}

TEST_F(SpinEditTest, WriteClampsUnlessTheLimitsAreEqual)
{
    struct Row {
        const char* name;
        int min, max, written, shown;
    };
    // With limits 0 and 0 nothing is clamped, so -70000 is shown as written.
    const Row rows[] = {
        {"inside", 0, 999, 5, 5},
        {"above", 0, 999, 5000, 999},
        {"below", 16, 1024, 3, 16},
        {"no limits", 0, 0, -70000, -70000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        limits(row.min, row.max, 1);
        spin->setValue(row.written);
        EXPECT_EQ(text(), QString::number(row.shown));
    }
}

TEST_F(SpinEditTest, StepsByIncrementWithinTheLimits)
{
    struct Row {
        const char* name;
        QString start;
        Qt::Key key;
        int shown;
    };
    // With increment 16 and limits 16 to 1024, 20 up gives 36, while 20 down gives 4, which clamps
    // to 16. A typed 5000 stepped up clamps to 1024, and empty text reads as 16, then steps to 32.
    // PageUp is not a step key.
    const Row rows[] = {
        {"up at the maximum stays", "1024", Qt::Key_Up, 1024},
        {"down at the minimum stays", "16", Qt::Key_Down, 16},
        {"up by the increment", "20", Qt::Key_Up, 36},
        {"down clamps to the minimum", "20", Qt::Key_Down, 16},
        {"up from a number typed above", "5000", Qt::Key_Up, 1024},
        {"up from an empty text", "", Qt::Key_Up, 32},
        {"page up does not step", "20", Qt::Key_PageUp, 20},
    };
    limits(16, 1024, 16);
    focusSpin();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setText(row.start);
        QTest::keyClick(spin, row.key);
        EXPECT_EQ(text(), QString::number(row.shown));
    }
}

TEST_F(SpinEditTest, StepWithoutLimitsSaturatesAtTheIntegerRange)
{
    limits(0, 0, 1000);
    setText("2147483000");
    // Without limits, 2147483000 plus 1000 would pass the int maximum; the step stops at
    // 2147483647 instead of wrapping.
    spin->stepBy(1);
    EXPECT_EQ(spin->Value(), 2147483647);
}

TEST_F(SpinEditTest, TypedNumberKeptWhileFocusedAndClampedWhenFocusLeaves)
{
    limits(0, 999, 1);
    spin->setValue(5);
    focusSpin();
    // While focused, the typed 5000 reads back as it is; only leaving the field clamps it to 999.
    QTest::keyClicks(spin, "5000");
    EXPECT_EQ(spin->Value(), 5000);
    leaveSpin();
    EXPECT_EQ(text(), "999");
}

// A wheel notch turned over the field, as the pointer sends it.
void turnWheel(TCSpinEdit* spin, int notches)
{
    // The event is aimed at a point inside the inner line edit, with 120 angle units per notch.
    QLineEdit* edit = spin->findChild<QLineEdit*>();
    const QPointF inside(5, 5);
    QWheelEvent wheel(inside, edit->mapToGlobal(inside), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Qt gives the focus and passes the wheel on to the parents only for
    // events that come from the system (sendEvent would clear the mark).
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(edit, &wheel);
}

// What may take the focus from a field holding a typed 5000 (limits 0..999),
// and what the field shows afterwards: only the user moving on to another
// control of the window clamps; nothing else changes the typed text.
TEST_F(SpinEditTest, TypedValueIsClampedOnlyWhenTheFocusMovesToAnotherControl)
{
    // A second top-level window that takes activation away from the host.
    QWidget otherProgram;
    struct Row {
        const char* name;
        std::function<void()> act;
        QString shown;
        bool focusedAfter;
    };
    // Focus lost to a popup, to another window or to a modal box comes back to the field with the
    // typed text intact. The wheel over the focused field neither steps nor clamps the value.
    // After the focus has left, the text is already clamped and the wheel moves neither the value
    // nor the focus.
    const Row rows[] = {
        {"its own context menu opened and closed",
         [&] {
             QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(5, 5), spin->mapToGlobal(QPoint(5, 5)));
             QApplication::sendEvent(spin, &request);
             // The menu opens through the event loop, so the wait polls for a QMenu as the active
             // popup before closing it, then waits for it to be gone.
             ASSERT_TRUE(test::waitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
             QApplication::activePopupWidget()->close();
             ASSERT_TRUE(test::waitFor([] { return !QApplication::activePopupWidget(); }));
         },
         "5000", true},
        {"another window activated, then this one again",
         [&] {
             otherProgram.show();
             otherProgram.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&otherProgram));
             // Checked while the other window is active: losing activation alone must not clamp.
             EXPECT_EQ(text(), "5000");
             host.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
         },
         "5000", true},
        {"an error box shown and closed",
         [&] {
             QtMessageBox box;
             // The callback is given the modal box while it is up; it checks that the text is
             // still unclamped, then closes the box so critical returns. seen() confirms the
             // callback ran.
             test::NextModal close([&](QWidget* modal) {
                 EXPECT_EQ(text(), "5000");
                 modal->close();
             });
             box.critical("Nelvo", "Impossible d'écrire dans /x/nelvo.ini.");
             ASSERT_TRUE(close.seen());
             // The window manager's part, which the offscreen platform leaves out.
             host.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
         },
         "5000", true},
        {"the wheel turned over the field", [&] { turnWheel(spin, -1); }, "5000", true},
        {"the wheel turned over the field after the focus left it",
         [&] {
             leaveSpin();
             turnWheel(spin, -1);
         },
         "999", false},
        {"Tab to the next control", [&] { QTest::keyClick(spin, Qt::Key_Tab); }, "999", false},
        {"a click on another control", [&] { QTest::mouseClick(other, Qt::LeftButton); }, "999", false},
    };
    limits(0, 999, 1);
    // Each row restarts from the same state: focus away, value 5, focus back and 5000 typed, which
    // a write under these limits would clamp to 999.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        leaveSpin();
        spin->setValue(5);
        focusSpin();
        QTest::keyClicks(spin, "5000");
        ASSERT_EQ(text(), "5000");
        row.act();
        EXPECT_EQ(text(), row.shown);
        EXPECT_EQ(spin->hasFocus(), row.focusedAfter);
    }
}

// Select-all then Backspace empties the field. The text stays empty until it is read; the read
// then gives the minimum, 16, and puts it in the field.
TEST_F(SpinEditTest, EmptiedFieldShowsTheMinimumAfterARead)
{
    limits(16, 1024, 16);
    spin->setValue(512);
    focusSpin();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(spin, Qt::Key_Backspace);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(spin->Value(), 16);
    EXPECT_EQ(text(), "16");
}

TEST_F(SpinEditTest, FilterLetsDigitsAndSignsThroughAndBeepsOtherwise)
{
    // Limits 0 and 0 switch clamping off so signs can be kept. In "-1a2.+ 3", the 'a', the '.' and
    // the blank are refused with one beep each, three in all, while digits and both signs pass in
    // any position. Backspace is editing, not a refused key, so the count stays at 3.
    limits(0, 0, 1);
    setText("");
    focusSpin();
    QTest::keyClicks(spin, "-1a2.+ 3");
    EXPECT_EQ(text(), "-12+3");
    EXPECT_EQ(sound.beeps, 3);
    QTest::keyClick(spin, Qt::Key_Backspace);
    EXPECT_EQ(text(), "-12+");
    EXPECT_EQ(sound.beeps, 3);
}

// Ctrl+X leaves both the text and the clipboard's 77 untouched, and Ctrl+V and Shift+Insert insert
// nothing.
TEST_F(SpinEditTest, PasteAndCutHaveNoEffect)
{
    limits(0, 999, 1);
    spin->setValue(123);
    QApplication::clipboard()->setText("77");
    focusSpin();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(spin, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(text(), "123");
    QTest::keyClick(spin, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(spin, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(text(), "123");
    EXPECT_EQ(QApplication::clipboard()->text(), "77");
}

TEST_F(SpinEditTest, KeyboardFocusSelectsTheWholeText)
{
    limits(0, 999, 1);
    spin->setValue(250);
    focusSpin();
    // focusSpin gives the focus with the Tab reason, and that keyboard focus selects the whole
    // text.
    EXPECT_EQ(spin->findChild<QLineEdit*>()->selectedText(), "250");
}

} // namespace
} // namespace nelvo::platform
