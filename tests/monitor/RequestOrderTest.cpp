// The order of events while a request waits for its echo: the component
// holds each outcome until the test releases it, as the real one does until
// the echo comes back or times out.
#include "MonitorFixture.h"

namespace nelvo::monitor::test {
namespace {

class RequestOrderTest : public MonitorTest {
protected:
    // Makes every request of the fake ping stay open until release() is called, so each test can
    // act while a request is still waiting for its outcome.
    RequestOrderTest() { ping.hold = true; }

    // memo.back() needs a non-empty list, so an empty memo gives a null QString instead, and a
    // startsWith check on it simply fails.
    QString lastLine() const { return window.memo.empty() ? QString() : window.memo.back(); }
    // Leaves a run at interval 1 whose first request has ended, so the next tick sends at once. A
    // failed ASSERT_TRUE here returns from this helper only, and the calling test goes on.
    void startRunning()
    {
        window.interval = 1;
        start();
        ping.release();
        ASSERT_TRUE(window.timer1Enabled);
    }
};

// At interval 5 no tick intervenes. The caption keeps its earlier text while the request waits and
// takes the host only once the outcome has come.
TEST_F(RequestOrderTest, StartFinishesAfterTheFirstOutcome)
{
    window.interval = 5;
    start();
    EXPECT_TRUE(monitor.requestWaiting());
    EXPECT_EQ(window.memo.size(), 1u) << "only the address line while the request waits";
    EXPECT_FALSE(window.timer1Enabled);
    EXPECT_EQ(window.windowCaption, QStringLiteral("Nelvo 1.3.2"));

    ping.release();
    EXPECT_FALSE(monitor.requestWaiting());
    EXPECT_TRUE(lastLine().startsWith(QStringLiteral("Reçu 16 octets")));
    EXPECT_TRUE(window.timer1Enabled);
    EXPECT_EQ(window.windowCaption, QStringLiteral("Nelvo 192.168.1.10"));
    EXPECT_EQ(window.applicationTitle, QStringLiteral("Nelvo 192.168.1.10"));
}

// Interval 0 means one request and no timer. Both inputs stay locked until that request's outcome,
// not just until it is sent.
TEST_F(RequestOrderTest, ASingleRequestUnlocksTheInputsOnlyAfterItsOutcome)
{
    window.interval = 0;
    start();
    EXPECT_FALSE(window.button1Enabled);
    ping.release();
    EXPECT_TRUE(window.button1Enabled);
    EXPECT_TRUE(window.edit1Enabled);
    EXPECT_FALSE(window.timer1Enabled);
}

// Trace: the run's first request is 1. The tick sends 2. The next three ticks find it waiting and
// send nothing. The first release delivers the held tick, which sends 3. The second release sends
// nothing, because the three held ticks counted as one.
TEST_F(RequestOrderTest, TicksDuringARequestAreHeldAndDeliveredOnce)
{
    startRunning();
    tick();
    ASSERT_EQ(ping.pings, 2);
    tick(3);
    EXPECT_EQ(ping.pings, 2) << "nothing goes out while a request waits";
    ping.release();
    EXPECT_EQ(ping.pings, 3) << "the held tick, at interval 1, sends the next request";
    ping.release();
    EXPECT_EQ(ping.pings, 3) << "held ticks fold into one";
    EXPECT_FALSE(monitor.requestWaiting());
}

// At interval 2 the second tick sends, but TickCount only returns to 0 after that request's
// outcome.
TEST_F(RequestOrderTest, TheTickResetsItsCountAfterTheOutcome)
{
    startRunning();
    window.interval = 2;
    tick(2);
    ASSERT_EQ(ping.pings, 2);
    EXPECT_EQ(state().TickCount, 2) << "still counting while the request waits";
    ping.release();
    EXPECT_EQ(state().TickCount, 0);
}

// Both the held Stop and the held Ctrl+C write their own stop line after the reply line, so the
// last two lines are the same. By the time the held tick runs, Timer1 is off, and it sends
// nothing.
TEST_F(RequestOrderTest, StopDuringARequestActsAfterItsOutcomeAndDropsTheHeldTick)
{
    startRunning();
    tick();
    tick(); // held
    monitor.Button2Click();
    std::uint16_t key = 67;
    monitor.FormKeyDown(key, ssCtrl); // Ctrl+C, held as well
    EXPECT_TRUE(window.timer1Enabled);
    EXPECT_FALSE(window.button1Enabled);

    ping.release();
    ASSERT_GE(window.memo.size(), 4u);
    EXPECT_TRUE(window.memo[window.memo.size() - 3].startsWith(QStringLiteral("Reçu ")))
        << "the request ends as its line before the stop";
    EXPECT_EQ(window.memo[window.memo.size() - 2], QStringLiteral("Arrêt des ping"));
    EXPECT_EQ(lastLine(), QStringLiteral("Arrêt des ping"));
    EXPECT_FALSE(window.timer1Enabled);
    EXPECT_TRUE(window.button1Enabled);
    EXPECT_EQ(ping.pings, 2) << "Timer1 went off before the held tick was due";
}

// The held Start clears the list and writes only its address line, so the count stays at 1 while
// its request waits. After that request ends, the count is 2 and the inputs unlock.
TEST_F(RequestOrderTest, AStartWhileASingleRequestWaitsRunsOnceItEnds)
{
    window.interval = 0;
    start();
    monitor.Button1Click();
    EXPECT_EQ(ping.pings, 1);
    EXPECT_EQ(window.memo.size(), 1u);

    ping.release(); // the single request ends, then the held Start begins a new run
    EXPECT_EQ(ping.pings, 2);
    EXPECT_EQ(window.memo.size(), 1u) << "the new run cleared the list";
    EXPECT_FALSE(window.button1Enabled);
    ping.release();
    EXPECT_EQ(window.memo.size(), 2u);
    EXPECT_TRUE(window.button1Enabled);
}

// "second 2" shows that both held actions ran after the outcome but before the held tick sent
// request 3. Once nothing waits, whenIdle runs its action at once.
TEST_F(RequestOrderTest, HeldActionsRunInOrderBeforeTheHeldTick)
{
    startRunning();
    tick();
    std::vector<std::string> order;
    tick();
    monitor.whenIdle([&] { order.push_back("first"); });
    monitor.whenIdle([&] { order.push_back("second " + std::to_string(ping.pings)); });
    EXPECT_TRUE(order.empty());
    ping.release();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second 2"}));
    EXPECT_EQ(ping.pings, 3) << "then the held tick";

    ping.release();
    monitor.whenIdle([&] { order.push_back("at once"); });
    EXPECT_EQ(order.back(), "at once");
}

// A display outcome ends the request inside start() itself, so the run is already ticking and
// captioned when start() returns.
TEST_F(RequestOrderTest, AnUnusableAddressEndsTheRequestBeforePingReturns)
{
    window.interval = 5;
    play({Outcome::display({"Invalid host address"})});
    start();
    EXPECT_FALSE(monitor.requestWaiting());
    EXPECT_TRUE(window.timer1Enabled);
    EXPECT_EQ(lastLine(), QStringLiteral("Invalid host address"));
    EXPECT_EQ(window.windowCaption, QStringLiteral("Nelvo 192.168.1.10"));
}

// The lines are counted after shutdown, so the release must add none of its own, and the held tick
// must send nothing.
TEST_F(RequestOrderTest, AfterShutdownAnOutcomeStillDueStartsNothing)
{
    startRunning();
    tick();
    tick();
    monitor.Button2Click();
    monitor.shutdown();
    const std::size_t lines = window.memo.size();
    ping.release();
    EXPECT_EQ(window.memo.size(), lines);
    EXPECT_EQ(ping.pings, 2);
    EXPECT_FALSE(monitor.requestWaiting());
}

// The runner counts each step before running it. It must call action(), or the step would never
// happen.
TEST_F(RequestOrderTest, EveryDeferredStepRunsThroughTheRunner)
{
    int runs = 0;
    monitor.setActionRunner([&runs](const Monitor::Action& action) {
        ++runs;
        action();
    });
    startRunning(); // the lookup's remaining steps, then Start's caption
    EXPECT_EQ(runs, 2);
    tick();
    tick();
    monitor.Button2Click();
    ping.release(); // the tick's reset, the held Stop; the held tick is dropped
    EXPECT_EQ(runs, 4);
}

} // namespace
} // namespace nelvo::monitor::test
