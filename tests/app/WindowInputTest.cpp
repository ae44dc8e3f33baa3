/*
 * Drives the real window with synthesized keys and mouse clicks: Ctrl+C and access keys against a
 * run, Enter and the default button, stray keys after a start, the mapping of Qt keys to virtual
 * key codes, and the launcher called by a double click or a logo click. Most tests are tables
 * whose rows share one window, so each row ends by clicking Button2 and, where a request may be
 * waiting, calling settle, which leaves the next row a stopped window.
 */
#include "WindowFixture.h"
#include "platform/widgets/SpinEdit.h"

#include "app/KeyPreview.h"
#include "monitor/Monitor.h"
#include "platform/widgets/SpinEdit.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

namespace nelvo::test {
namespace {

TEST_F(WindowTest, CtrlCStopsTheRunWhateverElseIsHeld)
{
    struct Row {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool stops;
    };
    const Row rows[] = {
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, true},
        {"Ctrl+Shift+C", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, true},
        {"Ctrl+Alt+C", Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, true},
        {"Alt+A clicks Button2", Qt::Key_A, Qt::AltModifier, true},
        {"C alone", Qt::Key_C, Qt::NoModifier, false},
        {"Shift+C", Qt::Key_C, Qt::ShiftModifier, false},
        {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts its own run and ends by clicking Button2, which leaves the run stopped
        // for the next row whether or not the key stopped it.
        startRun();
        focus(form->CSpinEdit2);
        QTest::keyClick(form->CSpinEdit2, row.key, row.modifiers);
        // An access key clicks its button after the button's press animation.
        if (row.stops)
            EXPECT_TRUE(waitFor([&] { return !running(); }));
        else
            EXPECT_TRUE(running());
        // Checked before Button2 is clicked, so the stop line seen here comes from the key alone.
        EXPECT_EQ(form->memoLine(form->memoCount() - 1) == "Arrêt des ping", row.stops);
        form->Button2->click();
    }
}

// A week of adds, blinks and deletes must not pile up in an undo history
// that nobody can reach in a read-only list: not in a run, nor after a
// restart, which clears the list.
TEST_F(WindowTest, TheListKeepsNoUndoHistory)
{
    for (int run = 0; run < 2; ++run) {
        startRun();
        // Calls the timer's handler directly, twelve ticks per run, so the list grows without
        // waiting on the timer's interval.
        for (int tick = 0; tick < 12; ++tick)
            form->monitor().Timer1Timer();
        EXPECT_GT(form->memoCount(), 1);
        // The second run begins after a stop, so its count covers a restart as well as a single
        // run.
        EXPECT_EQ(form->Memo1->document()->availableUndoSteps(), 0) << "run " << run;
        form->Button2->click();
    }
}

TEST_F(WindowTest, CtrlCStillCopiesInTheFocusedControl)
{
    startRun();
    QApplication::clipboard()->clear();
    focus(form->Memo1);
    form->Memo1->selectAll();
    // selectedText separates lines with U+2029, so it is turned into newlines to compare with the
    // clipboard text.
    const QString selected =
        form->Memo1->textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n');
    ASSERT_FALSE(selected.isEmpty());
    QTest::keyClick(form->Memo1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(running());
    // The window stopped the run before the memo copied, so the stop line,
    // added at the end of the selection, is copied too.
    EXPECT_EQ(QApplication::clipboard()->text(), selected + "\nArrêt des ping");
}

TEST(KeyPreviewTest, FormKeyDownSeesVirtualKeyCodes)
{
    struct Row {
        const char* name;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        std::uint16_t key;
        monitor::TShiftState shift;
    };
    const Row rows[] = {
        {"letter", Qt::Key_C, Qt::ControlModifier, 67, monitor::ssCtrl},
        {"digit", Qt::Key_7, Qt::ShiftModifier | Qt::AltModifier, 0x37, monitor::ssShift | monitor::ssAlt},
        {"function key", Qt::Key_F5, Qt::NoModifier, 0x74, 0},
        {"enter", Qt::Key_Return, Qt::NoModifier, 0x0D, 0},
        {"arrow", Qt::Key_Down, Qt::NoModifier, 0x28, 0},
        {"no code", Qt::Key_MediaPlay, Qt::NoModifier, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A letter and a digit map to the code of their ASCII character: Key_C gives 67 and Key_7
        // gives 0x37; Key_MediaPlay has no code and gives 0.
        EXPECT_EQ(app::virtualKey(row.qtKey), row.key);
        // Modifiers combine as flags: Shift with Alt gives ssShift | ssAlt, and no modifier gives
        // 0.
        EXPECT_EQ(app::shiftState(row.modifiers), row.shift);
    }
}

TEST_F(WindowTest, EnterClicksTheDefaultButtonExceptOnButtonsAndMemo)
{
    struct Row {
        const char* name;
        QWidget* focused;
        bool alreadyRunning;
        bool startsRun;
        bool stopsRun;
    };
    const Row rows[] = {
        {"host field", form->Edit1, false, true, false},
        {"spin edit", form->CSpinEdit1, false, true, false},
        {"check box", form->CheckBox1, false, true, false},
        {"log file field", form->Edit2, false, true, false},
        {"focused Button2 takes it", form->Button2, true, false, true},
        {"memo", form->Memo1, false, false, false},
        {"Button1 disabled", form->Edit2, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form->Edit1->setText(QStringLiteral("127.0.0.1"));
        // Rows marked as running start the run before the key, so Enter meets a disabled Button1
        // or a focused Button2.
        if (row.alreadyRunning)
            startRun();
        // Counted after the optional start, so an Enter that does nothing leaves the count as it
        // was.
        const int linesBefore = form->memoCount();
        focus(row.focused);
        QTest::keyClick(row.focused, Qt::Key_Return);
        // Waits for any request that Enter started to reach its outcome before the run is checked
        // or stopped.
        settle();
        if (row.startsRun)
            EXPECT_TRUE(running());
        else if (row.stopsRun)
            EXPECT_FALSE(running());
        else
            EXPECT_EQ(form->memoCount(), linesBefore);
        form->Button2->click();
        settle();
    }
}

// Keys a user may hit by mistake while a run goes on.
void hitStrayKeys(QWidget* window)
{
    for (const Qt::Key key : {Qt::Key_7, Qt::Key_Space, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Up,
                              Qt::Key_Down, Qt::Key_Return, Qt::Key_A}) {
        QWidget* focused = QApplication::focusWidget();
        // Sends to the focused widget as the keyboard would, and to the window only when nothing
        // has the focus.
        QTest::keyClick(focused ? focused : window, key);
    }
}

// However the run was started by key, the focus is left where a stray key
// changes no setting and does not stop the run, also once another window
// had the focus; after the stop, Enter starts again as designed.
TEST_F(WindowTest, AfterAStartByKeyAStrayKeyDoesNoHarm)
{
    struct Row {
        const char* name;
        QWidget* focused;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Row rows[] = {
        {"Enter in the host field", form->Edit1, Qt::Key_Return, Qt::NoModifier},
        {"Enter on the focused Button1", form->Button1, Qt::Key_Return, Qt::NoModifier},
        {"Space on the focused Button1", form->Button1, Qt::Key_Space, Qt::NoModifier},
        {"Alt+L in the host field", form->Edit1, Qt::Key_L, Qt::AltModifier},
    };
    QWidget otherProgram;
    // Values a fresh window shows here with the host set by the row; a stray key that reached a
    // field or box would change one of them, and one that reached Button2 would end the run.
    const auto settingsUntouched = [&] {
        EXPECT_EQ(form->CSpinEdit1->text(), "5");
        EXPECT_EQ(form->CSpinEditSize->text(), "16");
        EXPECT_EQ(form->CSpinEdit2->text(), "50");
        EXPECT_EQ(form->Edit1->text(), "127.0.0.1");
        EXPECT_EQ(form->Edit2->text(), "nelvo.log");
        EXPECT_FALSE(form->CheckBox1->isChecked());
        EXPECT_TRUE(form->CheckBox2->isChecked());
        EXPECT_TRUE(running());
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form->Edit1->setText(QStringLiteral("127.0.0.1"));
        focus(row.focused);
        QTest::keyClick(row.focused, row.key, row.modifiers);
        ASSERT_TRUE(waitFor([&] { return running(); }));
        settle();

        hitStrayKeys(form.get());
        settingsUntouched();

        // Another top-level window takes the activation and gives it back, since the focus
        // restored on reactivation must also be harmless.
        otherProgram.show();
        otherProgram.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&otherProgram));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        hitStrayKeys(form.get());
        settingsUntouched();

        form->Button2->click();
        // The focus is read right after the stop, wherever the run left it, and Return there must
        // start a new run.
        QWidget* focused = QApplication::focusWidget();
        settle();
        QTest::keyClick(focused ? focused : form.get(), Qt::Key_Return);
        EXPECT_TRUE(running());
        settle();
        form->Button2->click();
        settle();
    }
}

// As in a dialog, Button1 carries the default frame unless another button
// has the focus, which then shows it.
TEST_F(WindowTest, Button1IsDrawnAsTheDefaultButtonUnlessAnotherButtonHasTheFocus)
{
    struct Row {
        const char* name;
        QWidget* focused;
        bool button1Default;
        bool button2Default;
    };
    const Row rows[] = {
        {"host field", form->Edit1, true, false},
        {"Button1 itself", form->Button1, true, false},
        {"Button2", form->Button2, false, true},
        {"list after both buttons", form->Memo1, true, false},
        {"back to the interval", form->CSpinEdit1, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Tab, as the user moves, since Qt reacts to the focus leaving a button.
        ASSERT_TRUE(waitFor([&] {
            // Moves on from the previous row's focus, so the rows follow tab order: host field,
            // Button1, Button2, list, then round to the interval.
            if (QApplication::focusWidget() != row.focused)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            return QApplication::focusWidget() == row.focused;
        }));
        EXPECT_EQ(form->Button1->isDefault(), row.button1Default);
        EXPECT_EQ(form->Button2->isDefault(), row.button2Default);
    }
}

TEST_F(WindowTest, AccessKeysReachTheirControls)
{
    focus(form->Edit2);
    // Alt+I, Alt+T and Alt+Q each move the focus to their spin edit.
    QTest::keyClick(form->Edit2, Qt::Key_I, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->CSpinEdit1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->CSpinEditSize);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->CSpinEdit2);

    // Buttons click after their press animation.
    QTest::keyClick(form->CSpinEdit2, Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return form->CheckBox1->isChecked(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, Qt::AltModifier);
    // CheckBox2 starts checked, so its access key unchecks it.
    EXPECT_TRUE(waitFor([&] { return !form->CheckBox2->isChecked(); }));

    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    // The host is set first so that Alt+L, the start button's access key, has something to run
    // against.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return running(); }));
}

TEST_F(WindowTest, DoubleClickOpensTheLogFileInAnEditor)
{
    struct Row {
        const char* name;
        QString text;
        QStringList arguments;
    };
    const Row rows[] = {
        {"blanks kept, unquoted", " mon journal.log ", {" mon journal.log "}},
        {"leading dash made a path", "-v.log", {"./-v.log"}},
        {"empty opens an empty document", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared per row so that exactly one launch is checked for each double click.
        services.launcher.argumentLists.clear();
        form->Edit2->setText(row.text);
        QTest::mouseDClick(form->Edit2, Qt::LeftButton);
        ASSERT_EQ(services.launcher.argumentLists.size(), 1u);
        EXPECT_EQ(services.launcher.programs.back(), "/usr/bin/mousepad");
        // The editor is the path the fixture's resolver returns for mousepad; the file name goes
        // as one argument, blanks kept, a leading dash turned into "./-v.log", and an empty name
        // gives no argument.
        EXPECT_EQ(services.launcher.argumentLists.back(), row.arguments);
    }
    EXPECT_TRUE(services.messageBox.shown.empty());
}

TEST_F(WindowTest, LogoClickOpensTheWebAddress)
{
    // Clicks inside the image, 16 pixels from its corner.
    QTest::mouseClick(form->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16));
    ASSERT_EQ(services.launcher.urls.size(), 1u);
    EXPECT_EQ(services.launcher.urls[0], QUrl(NELVO_TEST_WEB_ADDRESS));
    EXPECT_EQ(form->Image1->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(services.messageBox.shown.empty());
}

TEST_F(WindowTest, ExceptionInAHandlerIsShownAndTheWindowGoesOn)
{
    // The substitute lookup refuses to start, so a name makes DnsLookup throw
    // in the middle of Button1Click.
    form->Edit1->setText(QStringLiteral("host.example"));
    form->Button1->click();
    ASSERT_EQ(services.messageBox.shown.size(), 1u);
    // The box's caption is the application's title, as for the start-up errors.
    EXPECT_EQ(services.messageBox.shown[0].caption, services.application.Title());
    EXPECT_FALSE(services.messageBox.shown[0].text.isEmpty());
    EXPECT_TRUE(form->isVisible());

    form->Button2->click();
    // After the failure a stop and a normal start still work and show no further box.
    startRun();
    EXPECT_EQ(services.messageBox.shown.size(), 1u);
}

} // namespace
} // namespace nelvo::test
