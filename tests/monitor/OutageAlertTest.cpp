/*
 * Checks the outage alert that the fixture registers as an observer of the monitor: once the
 * failures in a row reach its threshold it shows one critical notification, and when a reply
 * follows it shows one normal notification that replaces it, while a threshold of 0 shows neither.
 * Runs send one request per second and a stepping date clock moves one second before each request
 * after the start, so each expected time is 14:03:27 plus the request's position. Notifications
 * are compared as text lines built by described(). Separate tests cover the threshold's bounds and
 * the wording of outage durations.
 */
#include "MonitorFixture.h"

#include "monitor/OutageAlert.h"
#include "support/NotifyFakes.h"

namespace nelvo::monitor::test {
namespace {

using namespace std::chrono_literals;
using platform::Notification;
using Urgency = platform::Notification::Urgency;

// One notification as a line, so a whole run compares as a list.
QString described(const Notification& n)
{
    const QString kind = n.urgency == Urgency::Critical ? QStringLiteral("critical") : QStringLiteral("normal");
    return kind + (n.replacesPrevious ? QStringLiteral(" replacing") : QString()) + u'|' + n.summary + u'|'
           + n.body;
}

class OutageAlertTest : public MonitorTest {
protected:
    OutageAlertTest() { monitor.addObserver(alert); }

    // A run at one request per second, the clock one second further at each
    // request; the first outcome answers the start.
    void runEverySecond(const std::vector<Outcome>& outcomes)
    {
        window.interval = 1;
        // The first outcome answers the start itself at the clock's first time; only the later
        // ones get a one-second step before they are sent.
        play({outcomes.front()});
        start(host);
        for (auto it = outcomes.begin() + 1; it != outcomes.end(); ++it) {
            dates.advance(1s);
            request(*it);
        }
    }

    std::vector<QString> shown() const
    {
        std::vector<QString> lines;
        for (const auto& n : notifier.shown)
            lines.push_back(described(n));
        return lines;
    }

    QString host = QStringLiteral("192.168.1.10");
    nelvo::test::RecordingNotifier notifier;
    nelvo::test::SteppingDateClock dates;
    OutageAlert alert{notifier, dates, formats};
};

const QString kTimedOut = QStringLiteral("Ne peut pas pinguer l'hôte : 192.168.1.10. -> Request timed out");

// A down line gives the time of the outage's first failure and the text of its latest failure.
QString down(const char* since, const QString& status = kTimedOut)
{
    return QStringLiteral("critical|Hôte injoignable : 192.168.1.10|En panne depuis le 17/12/2026 à %1.\n"
                          "Dernier état : %2")
        .arg(QLatin1String(since), status);
}

// An up line replaces the down notification and gives how long the host was unreachable, from the
// first failure to the reply.
QString up(const char* lasted, const char* since)
{
    return QStringLiteral("normal replacing|Hôte de nouveau joignable : 192.168.1.10|"
                          "Injoignable pendant %1, depuis le 17/12/2026 à %2.")
        .arg(QString::fromUtf8(lasted), QLatin1String(since));
}

struct AlertCase {
    const char* name;
    int threshold;
    std::vector<Outcome> outcomes;
    std::vector<QString> expected;
};

void PrintTo(const AlertCase& c, std::ostream* out) { *out << c.name; }

class OutageAlertRun : public OutageAlertTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(OutageAlertRun, NotifiesOnceDownAndOnceBack)
{
    const AlertCase& c = GetParam();
    alert.setThreshold(c.threshold);
    runEverySecond(c.outcomes);
    EXPECT_EQ(shown(), c.expected);
}

const Outcome R = Outcome::reply(10);
const Outcome F = Outcome::failure();

// In the first case the start reply is at 14:03:27 and failures follow from :28, so the third one,
// at :30, reaches the threshold of 3 and the down line names :28; the reply at :32 gives 32 − 28 =
// 4 s. With 150 failures and a threshold of 99 only the down line appears.
const AlertCase kAlertCases[] = {
    {"ThreeFailuresInARow", 3, {R, F, F, F, F, R, R, R}, {down("14:03:28"), up("4 s", "14:03:28")}},
    {"OneFailureIsEnoughAtOne", 1, {R, F, R, R}, {down("14:03:28"), up("1 s", "14:03:28")}},
    {"ShorterOutagesStayQuiet", 3, {R, F, F, R, F, F, R, F}, {}},
    {"ZeroTurnsThemOff", 0, {R, F, F, F, F, F, R}, {}},
    {"DownFromTheFirstRequest", 2, {F, F, F, R}, {down("14:03:27"), up("3 s", "14:03:27")}},
    {"EngineMessagesCountAsFailures",
     2,
     {R, Outcome::display({"Invalid host address"}), F, R},
     {down("14:03:28"), up("2 s", "14:03:28")}},
    {"LastStatusIsTheLatestFailure",
     2,
     {R, F, Outcome::failure("Destination host unreachable")},
     {down("14:03:28", QStringLiteral("Ne peut pas pinguer l'hôte : 192.168.1.10. -> Destination host unreachable"))}},
    {"EachOutageHasItsPair",
     1,
     {R, F, R, F, F, R},
     {down("14:03:28"), up("1 s", "14:03:28"), down("14:03:30"), up("2 s", "14:03:30")}},
    {"AnOutageTooLongToCount",
     99,
     std::vector<Outcome>(150, F),
     {down("14:03:27")}},
};

INSTANTIATE_TEST_SUITE_P(Cases, OutageAlertRun, ::testing::ValuesIn(kAlertCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutageAlertTest, NamesTheHostAsTypedAndItsAddress)
{
    alert.setThreshold(1);
    window.interval = 1;
    start(QStringLiteral("routeur.example"));
    play({F});
    // The scripted failure plays once the lookup completes, so the summary names the host as typed
    // with the resolved address in parentheses.
    ping.completeLookup(0, "198.51.100.7");
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].summary, QStringLiteral("Hôte injoignable : routeur.example (198.51.100.7)"));
}

TEST_F(OutageAlertTest, StoppedWhileDownSaysNothingMoreAndTheNextRunStartsAfresh)
{
    alert.setThreshold(2);
    runEverySecond({R, F, F});
    ASSERT_EQ(notifier.shown.size(), 1u);
    monitor.Button2Click();

    // The clock is not reset, so this run starts at :29; its lone failure at :30 is ended by a
    // reply, and the two failures from :32 reach the threshold of 2.
    runEverySecond({R, F, R, F, F});
    EXPECT_EQ(shown(), (std::vector<QString>{down("14:03:28"), down("14:03:32")}))
        << "no up for the stopped run, and one failure of the new run is not an outage";
}

TEST_F(OutageAlertTest, ThresholdChangedDuringARunAppliesAtTheNextRequest)
{
    alert.setThreshold(5);
    runEverySecond({R, F, F});
    // The three failures at :28 to :30 meet the new threshold of 2 only when the next request
    // arrives, and the down line is dated from the first of them.
    alert.setThreshold(2);
    dates.advance(1s);
    request(F);
    ASSERT_EQ(shown(), std::vector<QString>{down("14:03:28")});

    alert.setThreshold(0);
    request(R);
    EXPECT_EQ(notifier.shown.size(), 1u) << "switched off: the return is not announced either";
}

TEST(OutageAlertThreshold, StaysWithinZeroToNinetyNine)
{
    nelvo::test::RecordingNotifier notifier;
    nelvo::test::SteppingDateClock dates;
    const platform::RegionalFormats formats{QLocale(QLocale::French, QLocale::France)};
    OutageAlert alert(notifier, dates, formats);
    // The default threshold is 3; values outside 0 to 99 are clamped to the nearer bound.
    EXPECT_EQ(alert.threshold(), 3);
    for (const auto& [given, kept] : {std::pair{-1, 0}, {0, 0}, {99, 99}, {100, 99}, {1000000, 99}}) {
        alert.setThreshold(given);
        EXPECT_EQ(alert.threshold(), kept) << given;
    }
}

TEST(OutageDurationText, WholeSecondsInTheLargestUnits)
{
    // Durations are cut to whole seconds, as 59 999 ms gives 59 s; minutes and seconds below the
    // largest unit are padded to two digits, hours after days are not, and a negative duration
    // reads 0 s.
    const std::pair<std::chrono::milliseconds, const char*> cases[] = {
        {0ms, "0 s"},
        {59'999ms, "59 s"},
        {60s, "1 min 00 s"},
        {3599s, "59 min 59 s"},
        {3600s + 65s, "1 h 01 min 05 s"},
        {86400s * 3 + 7s, "3 j 0 h 00 min 07 s"},
        {-5s, "0 s"},
    };
    for (const auto& [duration, text] : cases)
        EXPECT_EQ(outageDurationText(duration), QString::fromUtf8(text)) << duration.count();
}

} // namespace
} // namespace nelvo::monitor::test
