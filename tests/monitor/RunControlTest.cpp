/*
 * Drives whole runs through the window's handlers: Start with a dotted address or a name to look
 * up, timer ticks, Stop by button or by Ctrl+C, and shutdown. A tick sends a request only when the
 * interval's count of ticks is reached. Between requests, each tick puts a blink mark after the
 * last success line. Tests set fields of the fake window, act, then read the memo lines, labels,
 * caption, enabled states and what the fake ping recorded. A name lookup stays open until
 * completeLookup, so a test can stop, restart or shut down while it is pending.
 */
#include "MonitorFixture.h"

namespace nelvo::monitor::test {
namespace {

// The window's size reaches the ping as its packet size. The Echecs label is preset so its
// emptying shows that Start resets every label.
TEST_F(MonitorTest, StartWithDottedAddressSendsFirstRequestBeforeSettingCaption)
{
    window.size = 64;
    window.labels[StatLabel::LblEchecs] = QStringLiteral("Echecs : 12,0%");
    start();

    EXPECT_EQ(ping.lookups, std::vector<std::string>{"192.168.1.10"});
    EXPECT_EQ(ping.size, 64);
    EXPECT_EQ(ping.address, "192.168.1.10");
    ASSERT_EQ(ping.pings, 1);
    EXPECT_EQ(ping.captionsAtPing.front(), QStringLiteral("Nelvo 1.3.2")); // not yet the host
    EXPECT_EQ(window.memo,
              (std::vector<QString>{QStringLiteral("Ping de l'adresse : 192.168.1.10"),
                                    QStringLiteral("Reçu 64 octets de 192.168.1.10 en \t10 ms (TTL=64) à \t14:03:27 ")}));
    EXPECT_EQ(window.windowCaption, QStringLiteral("Nelvo 192.168.1.10"));
    EXPECT_EQ(window.applicationTitle, QStringLiteral("Nelvo 192.168.1.10"));
    EXPECT_FALSE(window.button1Enabled);
    EXPECT_FALSE(window.edit1Enabled);
    EXPECT_TRUE(window.timer1Enabled);

    const std::map<StatLabel, QString> reset{
        {StatLabel::LblRTTmoy, QStringLiteral("RTT moyen :")}, {StatLabel::LblEcartType, QStringLiteral("Ecart-type :")},
        {StatLabel::LblRTTmin, QStringLiteral("RTT min :")},   {StatLabel::LblRTTmax, QStringLiteral("RTT max :")},
        {StatLabel::LblNbPing, QStringLiteral("Nb Ping :")},   {StatLabel::LblEchecs, QString()},
        {StatLabel::LblDepass, QString()}};
    EXPECT_EQ(window.labels, reset) << "the first success leaves the start captions";
}

// Two lines: the address line and the one reply line. The inputs are unlocked again and the timer
// stays off.
TEST_F(MonitorTest, IntervalZeroSendsASingleRequest)
{
    window.interval = 0;
    start();

    EXPECT_EQ(ping.pings, 1);
    EXPECT_EQ(window.memo.size(), 2u);
    EXPECT_TRUE(window.button1Enabled);
    EXPECT_TRUE(window.edit1Enabled);
    EXPECT_FALSE(window.timer1Enabled);
    EXPECT_EQ(window.windowCaption, QStringLiteral("Nelvo 192.168.1.10"));
}

// One letter per tick: P for a request, else the blink mark that the tick
// put on the last success line.
struct BlinkCase {
    const char* name;
    // Number of ticks per request, as set in the window.
    int interval;
    // The letters the ticks should produce, one per tick.
    std::string expected;
};

class BlinkTest : public MonitorTest, public ::testing::WithParamInterface<BlinkCase> {};

// Trace at interval 3, "* P": the first tick puts '*', the second a blank, the third sends a
// request. The mark alternates between '*' and a blank until the interval's count is reached.
TEST_P(BlinkTest, RequestsOnEveryNthTickAndBlinksBetween)
{
    window.interval = GetParam().interval;
    start();
    std::string seen;
    for (std::size_t i = 0; i < GetParam().expected.size(); ++i) {
        const int before = ping.pings;
        tick();
        if (ping.pings > before) {
            seen += 'P';
            // The newest success line is written without any mark.
            EXPECT_EQ(window.memoLine(state().LastReplyLineIndex), state().LastReplyLine) << "a new line has no mark";
        } else {
            const QString line = window.memoLine(state().LastReplyLineIndex);
            ASSERT_TRUE(line.startsWith(state().LastReplyLine));
            // Whatever follows the saved line text is this tick's mark.
            seen += line.mid(state().LastReplyLine.size()).toStdString();
        }
    }
    EXPECT_EQ(seen, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Intervals, BlinkTest,
                         ::testing::Values(BlinkCase{"one", 1, "PPPP"}, BlinkCase{"two", 2, "*P*P*P"},
                                           BlinkCase{"three", 3, "* P* P* P"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The failure line does not move the blink. The success line keeps receiving marks, and after the
// three ticks following the '*' it ends with '*' again.
TEST_F(MonitorTest, FailureLineKeepsTheBlinkOnTheLastSuccessWithTheNextMark)
{
    window.interval = 3;
    start();
    play({Outcome::reply(12)});
    tick(3); // * then blank then the second success, now counted
    const int successIndex = state().LastReplyLineIndex;
    tick();  // *
    play({Outcome::failure()});
    tick(2); // blank, then the failure request
    tick();
    EXPECT_EQ(window.memoLine(successIndex), state().LastReplyLine + u'*');
    EXPECT_EQ(window.memo.back(), QStringLiteral("Ne peut pas pinguer l'hôte : 192.168.1.10. -> Request timed out"));
}

// Three ticks are already counted, so the new interval of 2 is reached at the next tick. After
// that request, the count restarts and needs two more ticks.
TEST_F(MonitorTest, LoweredIntervalSendsAtTheNextTick)
{
    window.interval = 5;
    start();
    tick(3);
    ASSERT_EQ(ping.pings, 1);

    window.interval = 2; // three ticks already counted
    tick();
    EXPECT_EQ(ping.pings, 2);
    tick();
    EXPECT_EQ(ping.pings, 2);
    tick();
    EXPECT_EQ(ping.pings, 3);

}

// 5, then 0 read during the run (a typed 0, a cleared field), then 3: the run
// waits without sending while the blink goes on, and the first tick that reads
// 3 with at least three ticks counted sends.
TEST_F(MonitorTest, IntervalOfZeroDuringARunWaitsForAPositiveOne)
{
    window.interval = 5;
    play({Outcome::reply(12)});
    start();
    tick(2);
    ASSERT_EQ(ping.pings, 1);

    const QString line = state().LastReplyLine;
    for (const int interval : {0, -1}) {
        window.interval = interval;
        tick(3);
        EXPECT_EQ(ping.pings, 1) << "interval " << interval;
        EXPECT_TRUE(window.memoLine(state().LastReplyLineIndex).startsWith(line));
        EXPECT_NE(window.memoLine(state().LastReplyLineIndex), line) << "the blink stopped";
    }

    window.interval = 3; // eight ticks counted
    tick();
    EXPECT_EQ(ping.pings, 2);
    tick(2);
    EXPECT_EQ(ping.pings, 2);
    tick();
    EXPECT_EQ(ping.pings, 3);
}

// A non-zero lookup code ends the run before any request is sent. Only the unknown-host line
// remains, no failure is counted and no log file is created.
TEST_F(MonitorTest, UnknownHostUnlocksWithoutCountingOrLogging)
{
    window.checkBox1 = true;
    start(QStringLiteral("nulle.part"));
    EXPECT_EQ(window.windowCaption, QStringLiteral("Nelvo nulle.part"));
    EXPECT_FALSE(window.button1Enabled);
    EXPECT_EQ(ping.pings, 0);

    ping.completeLookup(11001);
    EXPECT_EQ(window.memo, std::vector<QString>{QStringLiteral("Hôte inconnu : nulle.part")});
    EXPECT_TRUE(window.button1Enabled);
    EXPECT_TRUE(window.edit1Enabled);
    EXPECT_FALSE(window.timer1Enabled);
    EXPECT_EQ(window.windowCaption, QStringLiteral("Nelvo"));
    EXPECT_EQ(window.applicationTitle, QStringLiteral("Nelvo"));
    EXPECT_EQ(state().FailureCount, 0u);
    EXPECT_FALSE(QFile::exists(window.edit2));
}

// The resolved address, not the name typed, is shown, pinged and used to start the timer.
TEST_F(MonitorTest, NameLookupStartsTheRunWhenItCompletes)
{
    start(QStringLiteral("hote.exemple"));
    ping.completeLookup(0, "198.51.100.7");
    EXPECT_EQ(window.memo.front(), QStringLiteral("Ping de l'adresse : 198.51.100.7"));
    EXPECT_EQ(ping.address, "198.51.100.7");
    EXPECT_EQ(ping.pings, 1);
    EXPECT_TRUE(window.timer1Enabled);
    EXPECT_FALSE(window.button1Enabled);
}

// Stop keeps the counters and resets LastReplyLineIndex to 0. A second Stop outside a run adds a
// fourth line (address, reply, two stop lines).
TEST_F(MonitorTest, StopEndsTheRunAndTheBlink)
{
    start();
    monitor.Button2Click();
    EXPECT_FALSE(window.timer1Enabled);
    EXPECT_TRUE(window.button1Enabled);
    EXPECT_TRUE(window.edit1Enabled);
    EXPECT_EQ(window.windowCaption, QStringLiteral("Nelvo"));
    EXPECT_EQ(window.applicationTitle, QStringLiteral("Nelvo"));
    EXPECT_EQ(window.memo.back(), QStringLiteral("Arrêt des ping"));
    EXPECT_EQ(state().LastReplyLineIndex, 0);
    EXPECT_EQ(state().ReplyCount, 1u) << "counters stay visible until the next start";

    monitor.Button2Click(); // no run: one more line, nothing else
    EXPECT_EQ(window.memo.size(), 4u);
}

// A lookup that completes after Stop sends nothing. A later Start begins its own lookup, whose
// completion does start a run.
TEST_F(MonitorTest, CompletionAfterStopIsIgnoredAndANewStartSupersedesIt)
{
    start(QStringLiteral("lent.exemple"));
    monitor.Button2Click();
    ping.completeLookup(0);
    EXPECT_EQ(ping.pings, 0);
    EXPECT_FALSE(window.timer1Enabled);
    EXPECT_EQ(window.memo, std::vector<QString>{QStringLiteral("Arrêt des ping")});

    start(QStringLiteral("autre.exemple"));
    ping.completeLookup(0);
    EXPECT_EQ(ping.pings, 1);
    EXPECT_TRUE(window.timer1Enabled);
}

// A lookup that throws leaves the inputs locked and the caption unchanged. A later completion
// sends nothing, and only Stop unlocks the inputs.
TEST_F(MonitorTest, LookupThatCannotStartLeavesTheInputsLockedUntilStop)
{
    ping.lookupError = true;
    EXPECT_THROW(start(QStringLiteral("hote.exemple")), std::runtime_error);
    EXPECT_FALSE(window.button1Enabled);
    EXPECT_FALSE(window.edit1Enabled);
    EXPECT_EQ(window.windowCaption, QStringLiteral("Nelvo 1.3.2"));

    ping.completeLookup(0); // nothing was started: nothing may answer
    EXPECT_EQ(ping.pings, 0);

    monitor.Button2Click();
    EXPECT_TRUE(window.button1Enabled);
}

// A late completion with a non-zero code, a tick, Stop and an engine message each leave the memo
// and the inputs as shutdown left them.
TEST_F(MonitorTest, AfterShutdownLateEventsTouchNothing)
{
    start(QStringLiteral("hote.exemple"));
    monitor.shutdown();
    const auto memo = window.memo;
    ping.completeLookup(10004);
    monitor.Timer1Timer();
    monitor.Button2Click();
    monitor.Ping1Display("Invalid host address");
    EXPECT_EQ(window.memo, memo);
    EXPECT_FALSE(window.button1Enabled);
}

struct KeyCase {
    const char* name;
    // The key code the form receives, passed by reference.
    std::uint16_t key;
    TShiftState shift;
    // Whether the run's timer should be off afterwards.
    bool stops;
};

class KeyTest : public MonitorTest, public ::testing::WithParamInterface<KeyCase> {};

// FormKeyDown takes the key by reference, and the test checks it is not cleared, so the focused
// control still receives it.
TEST_P(KeyTest, CtrlCStopsWhateverElseIsHeld)
{
    start();
    std::uint16_t key = GetParam().key;
    monitor.FormKeyDown(key, GetParam().shift);
    EXPECT_EQ(window.timer1Enabled, !GetParam().stops);
    EXPECT_EQ(key, GetParam().key) << "the focused control still gets the key";
}

// Ctrl with C stops whatever other modifiers are held. C without Ctrl, or Ctrl with another key,
// leaves the run going.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTest,
                         ::testing::Values(KeyCase{"CtrlC", 67, ssCtrl, true},
                                           KeyCase{"CtrlShiftC", 67, ssCtrl | ssShift, true},
                                           KeyCase{"CtrlAltC", 67, ssCtrl | ssAlt, true},
                                           KeyCase{"C", 67, 0, false}, KeyCase{"ShiftC", 67, ssShift, false},
                                           KeyCase{"CtrlD", 68, ssCtrl, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Trace: the start's message is one failure. Then a reply and one display outcome with two
// messages add two more, giving 3. That is 3 failures out of 4 outcomes, shown as 75,0% with a
// decimal comma.
TEST_F(MonitorTest, EngineMessagesCountAsLoggedFailures)
{
    window.interval = 1;
    play({Outcome::display({"Invalid host address"})});
    start();
    EXPECT_EQ(state().FailureCount, 1u);
    EXPECT_EQ(window.memo.back(), QStringLiteral("Invalid host address"));
    EXPECT_EQ(label(StatLabel::LblEchecs), QString()) << "no percentage before the first reply";
    EXPECT_EQ(logBytes(), QByteArray("Invalid host address\r\n")) << "logged with CheckBox1 unchecked";

    play({Outcome::reply(10), Outcome::display({"Unable to resolve x", "Invalid host address"})});
    tick(2);
    EXPECT_EQ(state().FailureCount, 3u);
    EXPECT_EQ(label(StatLabel::LblEchecs), QStringLiteral("Echecs : 75,0%"));
}

// Start also resets the stored rows, with RttMin returning to its start value of 4096.
// SpinnerIndex, the last reply and failure lines, and RttSamples are carried over from the earlier
// run.
TEST_F(MonitorTest, SecondStartResetsTheRunButNotTheRememberedLines)
{
    window.checkBox1 = true;
    play({Outcome::reply(80), Outcome::reply(20), Outcome::reply(30), Outcome::failure()});
    start();
    tick(3 * 5);
    ASSERT_EQ(ping.pings, 4);
    const MonitorState before = state();
    // A failure line must exist, so its survival across the second Start means something.
    ASSERT_FALSE(before.FailureLine.isEmpty());

    window.size = 32;
    window.depassShowHint = true;
    // The lookup is left pending, so every value checked below comes from the reset alone.
    start(QStringLiteral("hote.exemple")); // stays resolving: the reset alone
    const MonitorState& after = state();
    EXPECT_TRUE(window.memo.empty());
    EXPECT_EQ(ping.size, 32);
    EXPECT_FALSE(window.depassShowHint);
    EXPECT_EQ(label(StatLabel::LblNbPing), QStringLiteral("Nb Ping :"));
    EXPECT_EQ(after.ReplyCount, 0u);
    EXPECT_EQ(after.FailureCount, 0u);
    EXPECT_EQ(after.ExceedCount, 0u);
    EXPECT_EQ(after.RttTotal, 0u);
    EXPECT_EQ(after.RttMin, 4096u);
    EXPECT_EQ(after.RttMax, 0u);
    EXPECT_EQ(after.TickCount, 0);
    EXPECT_EQ(after.LastReplyLineIndex, 0);
    EXPECT_EQ(after.RttStdDev, 0.0L);
    EXPECT_EQ(after.RunReplyCount, 0u);
    EXPECT_EQ(after.RunRttTotal, 0u);
    EXPECT_EQ(after.SpinnerIndex, before.SpinnerIndex);
    EXPECT_EQ(after.LastReplyLine, before.LastReplyLine);
    EXPECT_EQ(after.FailureLine, before.FailureLine);
    EXPECT_EQ(after.RttSamples, before.RttSamples);

    // No line blinks before the new run's first success, even after failures.
    window.interval = 3;
    play({Outcome::failure()});
    ping.completeLookup(0);
    const auto memo = window.memo;
    tick(2);
    EXPECT_EQ(window.memo, memo);
}

} // namespace
} // namespace nelvo::monitor::test
