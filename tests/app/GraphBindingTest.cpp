/*
 * Checks the graph window that bindGraph attaches to the form. It covers opening it from Memo1's
 * menu and with Ctrl+G, its recorder following runs of the fake echo, and how it relates to the
 * main window's life and to the threshold field. WindowTest supplies form, focus(), startRun() and
 * running(). SetUp binds only after the base fixture has built the form, and keeps a pointer to
 * the binding that bindGraph returns by reference.
 */
#include "GraphFixture.h"

#include "app/MemoMenu.h"
#include "graph/GraphWindow.h"
#include "platform/widgets/SpinEdit.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTimer>

namespace nelvo::test {
namespace {

class GraphBindingTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        binding = &app::bindGraph(*form, graph.services());
    }

    // window() is null until the graph has first been opened.
    bool graphShown() const { return binding->window() && binding->window()->isVisible(); }

    GraphServicesFake graph;
    app::GraphBinding* binding = nullptr;
};

TEST_F(GraphBindingTest, MemoMenuEntryOpensTheGraph)
{
    const std::unique_ptr<QMenu> menu = form->memoMenu().create();
    QAction* entry = nullptr;
    // When several actions have this text, the last one wins.
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Graphique des RTT…"))
            entry = action;
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(graphShown());
    entry->trigger();
    ASSERT_TRUE(graphShown());
    EXPECT_EQ(binding->window()->windowTitle(), QStringLiteral("Graphique des RTT"));

    // After a close the binding shows the window again on the next trigger.
    binding->window()->close();
    EXPECT_FALSE(graphShown());
    entry->trigger();
    EXPECT_TRUE(graphShown()) << "opens again after being closed";
}

TEST_F(GraphBindingTest, CtrlGOpensTheGraphFromEveryControl)
{
    for (QWidget* control : std::initializer_list<QWidget*>{form->Edit1, form->Memo1, form->CSpinEdit2, form->Button1}) {
        SCOPED_TRACE(control->objectName().toStdString());
        // The graph is hidden again and the main window made active, so each key press goes to the
        // control under test.
        if (binding->window())
            binding->window()->hide();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        focus(control);
        QTest::keyClick(control, Qt::Key_G, Qt::ControlModifier);
        EXPECT_TRUE(graphShown());
    }
}

TEST_F(GraphBindingTest, DesignedKeysKeepTheirEffect)
{
    focus(form->Edit1);
    form->Edit1->clear();
    QTest::keyClicks(form->Edit1, QStringLiteral("g"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("g")) << "a plain G is typed, not taken";
    EXPECT_FALSE(graphShown());

    startRun();
    // The graph window becomes active once opened, so the main window is activated again before
    // Ctrl+C is sent to Memo1.
    QTest::keyClick(form->Edit1, Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(running()) << "Ctrl+G opens the graph and leaves the run alone";
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    focus(form->Memo1);
    QTest::keyClick(form->Memo1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(running()) << "Ctrl+C still stops the run";
}

TEST_F(GraphBindingTest, FollowsEachRunAndKeepsTheLastAfterStop)
{
    binding->open();
    form->setIntervalValue(1);
    startRun();
    ASSERT_TRUE(waitFor([&] { return binding->recorder().history().size() >= 2; }, std::chrono::seconds(5)));
    form->Button2->click();
    const std::size_t kept = binding->recorder().history().size();
    // The fake echo answers 3 ms after sending, which the history holds as 3000 microseconds.
    EXPECT_EQ(binding->recorder().history().rttUsAt(0), 3000u) << "the substitute echo answers in 3 ms";
    EXPECT_TRUE(binding->window()->summary()->text().startsWith(QStringLiteral("Requêtes : %1 ").arg(kept)))
        << binding->window()->summary()->text().toStdString();

    startRun();
    // Starting again throws the previous history away and keeps only the new run.
    EXPECT_EQ(binding->recorder().history().size(), 1u) << "a new run starts a new history";
    EXPECT_TRUE(binding->window()->summary()->text().startsWith(QStringLiteral("Requêtes : 1 ")));
}

TEST_F(GraphBindingTest, ClosingTheMainWindowEndsTheProgramWithTheGraphOpen)
{
    binding->open();
    ASSERT_TRUE(graphShown());
    // The program's own loop: it ends (code 0) once its last window closes,
    // or the fallback ends it with 1.
    QTimer::singleShot(0, form.get(), [this] { form->close(); });
    // The fallback ends the loop with 1 after 3 s. A return of 0 means the loop ended on its own
    // once the main window closed, even with the graph still shown.
    QTimer::singleShot(3000, qApp, [] { QApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0) << "the graph window must not keep the program running";
}

TEST_F(GraphBindingTest, ReadsTheThresholdWithoutRewritingIt)
{
    auto* typed = form->CSpinEdit2->findChild<QLineEdit*>();
    ASSERT_NE(typed, nullptr);
    // Text that is not a number is left in the spin box's edit field; refreshing the graph must
    // read the threshold without rewriting this text.
    typed->setText(QStringLiteral("abc"));
    binding->open();
    binding->window()->refresh();
    EXPECT_EQ(typed->text(), QStringLiteral("abc")) << "what the user typed stays until the monitor reads it";
}

} // namespace
} // namespace nelvo::test
