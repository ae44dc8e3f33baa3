// The real window while a request waits for its echo: the echo service holds
// each answer until the test releases it, as a host slow to answer would.
#include "WindowFixture.h"

#include "app/GraphBinding.h"
#include "graph/FileDialogs.h"
#include "monitor/Monitor.h"
#include "platform/widgets/SpinEdit.h"

#include <QFile>

namespace nelvo::test {
namespace {

// A save dialog that always answers with an empty name, so the graph bound in the last test never
// writes a file.
class NoDialogs final : public graph::IFileDialogs {
public:
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

// Builds the real window with a TPing whose echo service holds every answer, puts a target in
// Edit1, and waits until the window is active so that key events reach it.
class WindowRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(services.folder.isValid());
        form = services.application.CreateForm([this](app::Application&) {
            return services.makeForm([this](QObject* owner) {
                auto service = std::make_unique<FakeEchoService>();
                // Keeps a raw pointer to the service before the unique_ptr moves into the TPing.
                // The tests drive the held answers through it, so it stays valid only while that
                // TPing lives.
                echo = service.get();
                echo->hold = true;
                return std::make_unique<ping::TPing>(owner, std::move(service), std::make_unique<RefusingLookup>());
            });
        });
        ASSERT_TRUE(form);
        form->Edit1->setText(QStringLiteral("192.0.2.7"));
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // Sets the interval and presses Lancer. Exactly one request must then be held by the echo
    // service and seen as waiting by the monitor. Interval 0 means a single request; other values
    // start a run.
    void start(int interval)
    {
        form->setIntervalValue(interval);
        form->Button1->click();
        ASSERT_EQ(echo->waiting(), 1u);
        ASSERT_TRUE(form->monitor().requestWaiting());
    }
    // Answers the request that waits and lets the window handle it.
    void release()
    {
        const int before = echo->sent;
        echo->release();
        // After the release, either the monitor's wait ends or a held tick sends a new request at
        // once. Either outcome shows that the window has handled the answer.
        ASSERT_TRUE(waitFor([&] { return !form->monitor().requestWaiting() || echo->sent > before; }));
    }
    // The list must have at least one line; with none, memoLine gets index -1.
    QString lastLine() const { return form->memoLine(form->memoCount() - 1); }

    WindowServices services;
    NoDialogs dialogs;
    std::unique_ptr<app::TForm1> form;
    FakeEchoService* echo = nullptr;
};

TEST_F(WindowRequestTest, ACloseDuringARequestWaitsForItsOutcomeAndSendsNothingMore)
{
    start(1);
    form->close();
    EXPECT_TRUE(form->isVisible()) << "the close waits for the request";
    // Settings are written only once the outcome arrives, so the file must not exist yet.
    EXPECT_FALSE(QFile::exists(services.settingsPath()));

    release();
    ASSERT_TRUE(waitFor([&] { return !form->isVisible(); }));
    EXPECT_TRUE(lastLine().startsWith(QStringLiteral("Reçu "))) << "the request ended as its line";
    EXPECT_TRUE(QFile::exists(services.settingsPath())) << "saved after the outcome";
    EXPECT_FALSE(form->Timer1->isActive());
    const int sent = echo->sent;
    // Calling the tick handler directly stands in for a timer event that was queued before the
    // close.
    form->monitor().Timer1Timer(); // a tick that was already on its way
    EXPECT_EQ(echo->sent, sent) << "no request once the window is closed";
}

TEST_F(WindowRequestTest, StopDuringARequestComesAfterItsLine)
{
    start(1);
    release();
    ASSERT_TRUE(waitFor([&] { return echo->waiting() == 1; })) << "the first tick's request";
    // Ctrl+C and a click on Arrêter both ask for a stop while the request waits. Each adds its own
    // line once the answer is in, so the last two lines are both the stop message.
    QTest::keyClick(form.get(), Qt::Key_C, Qt::ControlModifier);
    form->Button2->click();
    // The timer keeps running until the waiting request ends.
    EXPECT_TRUE(form->Timer1->isActive());
    release();
    ASSERT_GE(form->memoCount(), 3);
    EXPECT_TRUE(form->memoLine(form->memoCount() - 3).startsWith(QStringLiteral("Reçu ")));
    EXPECT_EQ(form->memoLine(form->memoCount() - 2), QStringLiteral("Arrêt des ping"));
    EXPECT_EQ(lastLine(), QStringLiteral("Arrêt des ping"));
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(form->Button1->isEnabled());
}

// One way of pressing Lancer. Its name becomes the suffix of the test.
struct HeldStart {
    const char* name;
    void (*press)(app::TForm1& form);
};

class WindowHeldStartTest : public WindowRequestTest, public ::testing::WithParamInterface<HeldStart> {};

// "Lancer" is locked while the single request waits, as for any run; what
// would have reached it once the request ended reaches it then.
TEST_P(WindowHeldStartTest, AStartWhileASingleRequestWaitsRunsOnceItEnds)
{
    // Interval 0 gives a single request. Focus on the spin edit lets Return and the Alt+L mnemonic
    // of "&Lancer" act from a field.
    start(0);
    form->CSpinEdit1->setFocus();
    GetParam().press(*form);
    EXPECT_EQ(echo->sent, 1);
    release();
    ASSERT_TRUE(waitFor([&] { return echo->sent == 2; })) << "the held start sent the next run's request";
    EXPECT_EQ(form->memoCount(), 1) << "the new run cleared the list";
    release();
    EXPECT_TRUE(form->Button1->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WindowHeldStartTest,
    ::testing::Values(HeldStart{"Enter", [](app::TForm1& f) { QTest::keyClick(f.CSpinEdit1, Qt::Key_Return); }},
                      HeldStart{"AltL", [](app::TForm1& f) { QTest::keyClick(f.CSpinEdit1, Qt::Key_L, Qt::AltModifier); }},
                      HeldStart{"Click", [](app::TForm1& f) { QTest::mouseClick(f.Button1, Qt::LeftButton); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowRequestTest, AStartHeldDuringARunDoesNothingOnceTheRequestEnds)
{
    // With interval 5, a run is going on, so the held Return is dropped instead of starting a new
    // run once the request ends.
    start(5);
    form->CSpinEdit1->setFocus();
    QTest::keyClick(form->CSpinEdit1, Qt::Key_Return);
    release();
    EXPECT_EQ(echo->sent, 1) << "the run goes on; Lancer stays locked";
    EXPECT_FALSE(form->Button1->isEnabled());
}

TEST_F(WindowRequestTest, TicksDuringARequestComeOnceAfterIt)
{
    start(1);
    release();
    ASSERT_TRUE(waitFor([&] { return echo->waiting() == 1; })) << "the first tick's request";
    // Two periods of Timer1 while that request waits.
    ASSERT_FALSE(waitFor([&] { return echo->sent > 2; }, std::chrono::milliseconds(2300)));
    release();
    ASSERT_TRUE(waitFor([&] { return echo->sent == 3; })) << "the held tick sends at once";
    EXPECT_FALSE(waitFor([&] { return echo->sent > 3; }, std::chrono::milliseconds(300))) << "one held tick, one request";
}

TEST_F(WindowRequestTest, EverythingElseActsAtOnce)
{
    start(1);
    // Binds the graph with the fixture's dates and message box and with dialogs that never answer
    // a name.
    auto& graph = app::bindGraph(*form, {services.dates, dialogs, services.messageBox});
    QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
    ASSERT_NE(graph.window(), nullptr);
    EXPECT_TRUE(graph.window()->isVisible());
    form->CSpinEdit2->setFocus();
    form->CSpinEdit2->selectAll();
    QTest::keyClicks(form->CSpinEdit2, QStringLiteral("75"));
    EXPECT_EQ(form->CSpinEdit2->text(), QStringLiteral("75"));
    form->resize(700, 500);
    // Memo1 stays 12 pixels narrower than the client: 538 - 12 = 526 as designed, so a width of
    // 700 gives 688, written here as 700 + 8 - 20.
    EXPECT_EQ(form->Memo1->width(), 700 + 8 - 20);
    EXPECT_TRUE(form->monitor().requestWaiting()) << "all of it while the request still waits";
    release();
}

} // namespace
} // namespace nelvo::test
