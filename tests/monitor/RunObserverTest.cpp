/*
 * Checks the sequence of calls a monitor makes on an added IRunObserver during a run.
 * RecordingObserver turns each callback into one line, so a test drives the fixture's monitor with
 * scripted outcomes and compares the whole list at once. A local Recorder keeps the raw
 * RequestOutcome values where the list drops fields. The fixture registers the observer in its
 * constructor, before any test body starts a run, so the first start call is already seen.
 */
#include "MonitorFixture.h"

namespace nelvo::monitor::test {
namespace {

// Writes each call as one short line, so a whole run reads as a list.
class RecordingObserver final : public IRunObserver {
public:
    void runStarted(const QString& host) override { calls.push_back(QStringLiteral("start ") + host); }
    void addressResolved(const QString& address) override { calls.push_back(QStringLiteral("address ") + address); }
    void requestEnded(const RequestOutcome& outcome) override
    {
        // Replies show both the millisecond and the microsecond RTT, as in the expected 12 and
        // 12123; a failure adds a marker only when it carries a nonzero RTT, and none of the
        // expected failure lines has one.
        calls.push_back(outcome.success ? QStringLiteral("reply %1 (%2 us)").arg(outcome.rttMs).arg(outcome.rttUs)
                                        : QStringLiteral("failure ") + outcome.statusText
                                              + (outcome.rttUs != 0 ? QStringLiteral(" with an RTT") : QString()));
    }
    void runStopped() override { calls.push_back(QStringLiteral("stop")); }

    std::vector<QString> calls;
};

class RunObserverTest : public MonitorTest {
protected:
    RunObserverTest() { monitor.addObserver(observer); }
    RecordingObserver observer;
};

TEST_F(RunObserverTest, SeesEveryRequestOfARunInOrderTheFirstReplyIncluded)
{
    // A scripted failure reaches observers with the monitor's prefix and the host before its text,
    // while an engine message passes through unchanged; both become failure lines.
    run({Outcome::reply(12), Outcome::failure("Request timed out"), Outcome::display({"engine says no"}),
         Outcome::reply(7)});
    monitor.Button2Click();

    EXPECT_EQ(observer.calls,
              (std::vector<QString>{QStringLiteral("start 192.168.1.10"), QStringLiteral("address 192.168.1.10"),
                                    QStringLiteral("reply 12 (12123 us)"),
                                    QStringLiteral("failure Ne peut pas pinguer l'hôte : 192.168.1.10. -> Request timed out"),
                                    QStringLiteral("failure engine says no"), QStringLiteral("reply 7 (7123 us)"),
                                    QStringLiteral("stop")}));
}

TEST_F(RunObserverTest, RunEndsWithAnUnknownHostOrASingleRequest)
{
    start(QStringLiteral("missing.example"));
    // An unknown host gives start then stop, with no address line, because the lookup completes
    // with an error.
    ping.completeLookup(11001);
    // With a zero interval the next run sends one request and stops on its own, with no click.
    window.interval = 0;
    start();

    EXPECT_EQ(observer.calls,
              (std::vector<QString>{QStringLiteral("start missing.example"), QStringLiteral("stop"),
                                    QStringLiteral("start 192.168.1.10"), QStringLiteral("address 192.168.1.10"),
                                    QStringLiteral("reply 10 (10123 us)"), QStringLiteral("stop")}));
}

// What the list leaves out and the metrics need: why a request failed, as a
// number, and the TTL the reply came back with (the list shows the one sent).
TEST_F(RunObserverTest, OutcomeCarriesTheFailureStatusAndTheReplyTtl)
{
    struct Recorder final : IRunObserver {
        void runStarted(const QString&) override {}
        void addressResolved(const QString&) override {}
        void requestEnded(const RequestOutcome& outcome) override { outcomes.push_back(outcome); }
        void runStopped() override {}
        std::vector<RequestOutcome> outcomes;
    } recorder;
    monitor.addObserver(recorder);
    Outcome reply = Outcome::reply(3);
    // The TTL set on this scripted reply must arrive in outcome.ttl, while the reply given none
    // shows 64.
    reply.replyTtl = 57;
    Outcome expired = Outcome::failure("TTL expired in transit");
    expired.status = 11013;
    run({reply, expired, Outcome::display({"engine says no"}), Outcome::reply(4)});

    ASSERT_EQ(recorder.outcomes.size(), 4u);
    EXPECT_EQ(recorder.outcomes[0].ttl, 57);
    EXPECT_EQ(recorder.outcomes[0].status, 0u);
    EXPECT_EQ(recorder.outcomes[1].status, 11013u);
    EXPECT_EQ(recorder.outcomes[1].ttl, 0);
    EXPECT_EQ(recorder.outcomes[2].status, 0u) << "an engine message has no status of its own";
    EXPECT_EQ(recorder.outcomes[3].ttl, 64);
}

TEST_F(RunObserverTest, HearsNothingAfterShutdown)
{
    window.interval = 1;
    start();
    // Once shutdown has run, neither a tick nor a click may reach the observer.
    monitor.shutdown();
    tick();
    monitor.Button2Click();

    EXPECT_EQ(observer.calls.size(), 3u) << "start, address and the first reply only";
}

} // namespace
} // namespace nelvo::monitor::test
