/*
 * Checks how the monitor turns scripted outcomes into list lines, statistic labels, beeps, log
 * lines and its state, through the MonitorTest fixture whose FakePing plays each outcome before
 * the call returns. The first success of a run is shown but left out of the RTT figures: it counts
 * only for exceeding the threshold, and the failure share appears only once a success exists. The
 * list is bounded at 5000 lines while the log keeps every result, the reply window holds at most
 * 1000 replies, and the newest reply line blinks by gaining an asterisk on ticks that send no
 * request.
 */
#include "MonitorFixture.h"

#include <cmath>
#include <numeric>

namespace nelvo::monitor::test {
namespace {

class ReplyTest : public MonitorTest {
protected:
    static std::vector<Outcome> replies(std::initializer_list<std::uint32_t> rtts)
    {
        std::vector<Outcome> outcomes;
        for (auto rtt : rtts)
            outcomes.push_back(Outcome::reply(rtt));
        return outcomes;
    }
};

struct CaptionCase {
    const char* name;
    std::vector<std::uint32_t> counted; // after a first success of 100 ms
    const char* nbPing;
    const char* mean;
    const char* deviation;
    const char* min;
    const char* max;
};

class CaptionTest : public ReplyTest, public ::testing::WithParamInterface<CaptionCase> {};

// For ThreeReplies, 12, 15 and 11 sum to 38, so the mean shows 12 ms, cut down from 12.67, and the
// sample deviation sqrt(8.667 / 2) shows as 2,08; for TenTwenty it is sqrt(50 / 1), 7,07.
TEST_P(CaptionTest, StatisticsLeaveOutTheFirstSuccess)
{
    std::vector<Outcome> outcomes{Outcome::reply(100)};
    for (auto rtt : GetParam().counted)
        outcomes.push_back(Outcome::reply(rtt));
    run(outcomes);
    EXPECT_EQ(label(StatLabel::LblNbPing), QString::fromUtf8(GetParam().nbPing));
    EXPECT_EQ(label(StatLabel::LblRTTmoy), QString::fromUtf8(GetParam().mean));
    EXPECT_EQ(label(StatLabel::LblEcartType), QString::fromUtf8(GetParam().deviation));
    EXPECT_EQ(label(StatLabel::LblRTTmin), QString::fromUtf8(GetParam().min));
    EXPECT_EQ(label(StatLabel::LblRTTmax), QString::fromUtf8(GetParam().max));
}

// The last two cases expect a blank maximum when no counted reply is above 0 ms and a blank
// minimum when none is below 4096 ms.
INSTANTIATE_TEST_SUITE_P(
    CountedReplies, CaptionTest,
    ::testing::Values(
        CaptionCase{"TenTwenty", {10, 20}, "Nb Ping : 2", "RTT moyen : 15ms", "Ecart type : 7,07", "RTT min : 10ms", "RTT max : 20ms"},
        CaptionCase{"ThreeReplies", {12, 15, 11}, "Nb Ping : 3", "RTT moyen : 12ms", "Ecart type : 2,08", "RTT min : 11ms", "RTT max : 15ms"},
        CaptionCase{"SingleCounted", {7}, "Nb Ping : 1", "RTT moyen : 7ms", "Ecart type : 0,00", "RTT min : 7ms", "RTT max : 7ms"},
        CaptionCase{"Zeros", {0, 0}, "Nb Ping : 2", "RTT moyen : 0ms", "Ecart type : 0,00", "RTT min : 0ms", "RTT max :"},
        CaptionCase{"NeverBelowStartMinimum", {4096, 5000}, "Nb Ping : 2", "RTT moyen : 4548ms", "Ecart type : 639,00", "RTT min :", "RTT max : 5000ms"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplyTest, FirstSuccessIsShownAndCountedForExceedOnly)
{
    window.checkBox1 = true;
    // A first success of 51 ms against a threshold of 50 beeps and counts as exceeded, yet sets no
    // label and writes no log line; after two more replies the exceed share is 1 of 3 successes,
    // 33,3%.
    window.threshold = 50;
    run(replies({51}));
    EXPECT_EQ(window.memo.size(), 2u);
    EXPECT_EQ(state().ReplyCount, 1u);
    EXPECT_EQ(state().ExceedCount, 1u);
    EXPECT_EQ(sound.beeps, 1);
    EXPECT_EQ(label(StatLabel::LblDepass), QString());
    EXPECT_FALSE(window.depassShowHint);
    EXPECT_FALSE(QFile::exists(window.edit2)) << "the first success is not logged";

    request(Outcome::reply(20));
    request(Outcome::reply(20));
    EXPECT_EQ(label(StatLabel::LblDepass), QStringLiteral("Dépassements : 33,3%"));
    EXPECT_TRUE(window.depassShowHint);
}

TEST_F(ReplyTest, ThresholdIsExceededOnlyAboveIt)
{
    window.threshold = 50;
    // Only the two 51 ms replies are above 50, two out of five successes counting the first: 2
    // beeps and 40,0%.
    run(replies({50, 50, 51, 49, 51}));
    EXPECT_EQ(sound.beeps, 2);
    EXPECT_EQ(state().ExceedCount, 2u);
    EXPECT_EQ(label(StatLabel::LblDepass), QStringLiteral("Dépassements : 40,0%"));
}

TEST_F(ReplyTest, FailurePercentageAfterTheFirstSuccessInAnyOrder)
{
    // The failure before the first success sets no label but is still counted: after the reply and
    // a second failure the share is 2 of 3 requests, 66,7%, then 2 of 4, 50,0%.
    run({Outcome::failure()});
    EXPECT_EQ(label(StatLabel::LblEchecs), QString()) << "no label before the first success";

    request(Outcome::reply(10));
    EXPECT_EQ(label(StatLabel::LblEchecs), QString()) << "the first success updates no label";
    request(Outcome::failure());
    EXPECT_EQ(label(StatLabel::LblEchecs), QStringLiteral("Echecs : 66,7%"));
    request(Outcome::reply(10));
    EXPECT_EQ(label(StatLabel::LblEchecs), QStringLiteral("Echecs : 50,0%"));
}

TEST_F(ReplyTest, FailuresAfterASingleSuccessReplaceEachOther)
{
    // Each failure line takes the place of the previous result line, the success line first; a
    // LastReplyLineIndex of 0 means no reply line is left on the list.
    run({Outcome::reply(10), Outcome::failure("Request timed out"), Outcome::failure("Destination host unreachable")});
    EXPECT_EQ(window.memo,
              (std::vector<QString>{QStringLiteral("Ping de l'adresse : 192.168.1.10"),
                                    QStringLiteral("Ne peut pas pinguer l'hôte : 192.168.1.10. -> Destination host unreachable")}));
    EXPECT_EQ(state().LastReplyLineIndex, 0) << "the success line was deleted";
    EXPECT_EQ(state().ReplyCount, 1u);

    request(Outcome::reply(10)); // deletes the last failure, becomes the first counted reply
    EXPECT_EQ(window.memo.size(), 2u);
    EXPECT_EQ(state().LastReplyLineIndex, 1);
    EXPECT_EQ(window.memo[1], state().LastReplyLine);
}

TEST_F(ReplyTest, FullListDropsItsOldestLineAndTheBlinkFollowsTheNewest)
{
    std::vector<Outcome> outcomes(1000, Outcome::reply(10));
    run(outcomes); // the first success plus 999 counted replies
    ASSERT_EQ(state().ReplyCount, 1000u);
    ASSERT_EQ(window.memo.size(), 1000u);
    ASSERT_EQ(state().LastReplyLineIndex, 999);
    window.memo[1] = QStringLiteral("oldest");

    // The failure takes the oldest reply out of the window and its line off the list, then adds
    // its own line, so the size stays 1000 and the blinking line moves up to 998.
    request(Outcome::failure());
    EXPECT_EQ(state().ReplyCount, 999u);
    EXPECT_EQ(window.memo.size(), 1000u);
    EXPECT_NE(window.memo[1], QStringLiteral("oldest"));
    EXPECT_EQ(state().LastReplyLineIndex, 998);
    EXPECT_EQ(window.memo[998], state().LastReplyLine);

    // This reply finds a free slot in the window and removes nothing, so the list grows to 1001
    // while the counted total reaches 1000.
    request(Outcome::reply(10));
    EXPECT_EQ(state().ReplyCount, 1000u);
    EXPECT_EQ(window.memo.size(), 1001u) << "the failure took no slot of the window";
    EXPECT_EQ(state().LastReplyLineIndex, 1000);
    EXPECT_EQ(label(StatLabel::LblNbPing), QStringLiteral("Nb Ping : 1000"));
}

// Failure lines leave the list only as the reply window moves: past its
// bound the list drops its oldest result line, and the log keeps them all.
constexpr int ListLineLimit = 5000;

TEST_F(ReplyTest, HostThatNeverAnswersLeavesABoundedListAndAWholeLog)
{
    // With 5100 failed requests the address line stays first, the oldest failure lines leave, and
    // the last one remains at the end.
    const int requests = ListLineLimit + 100;
    std::vector<Outcome> outcomes(static_cast<std::size_t>(requests), Outcome::failure());
    outcomes.back() = Outcome::failure("Destination host unreachable");
    run(outcomes);
    EXPECT_EQ(window.memo.size(), static_cast<std::size_t>(ListLineLimit));
    EXPECT_EQ(window.memo.front(), QStringLiteral("Ping de l'adresse : 192.168.1.10"));
    EXPECT_EQ(window.memo.back(), QStringLiteral("Ne peut pas pinguer l'hôte : 192.168.1.10. -> Destination host unreachable"));
    // Each request adds one CRLF-terminated log line, so the count equals the number of requests.
    EXPECT_EQ(logBytes().count("\r\n"), requests) << "the log keeps every failure";
}

struct FillerCase {
    const char* name;
    Outcome filler;
};

class ListBoundTest : public MonitorTest, public ::testing::WithParamInterface<FillerCase> {};

// Every line a run adds goes through the same bound, whatever adds it; the
// reply window of 999 counted replies and the blink keep working meanwhile.
TEST_P(ListBoundTest, AFullReplyWindowThenAnyFailuresKeepTheListBounded)
{
    std::vector<Outcome> outcomes(1000, Outcome::reply(10)); // the first and 999 counted
    // After 999 counted replies, the 5000 fillers push every reply line off the bounded list while
    // the counted total stays at 999.
    outcomes.resize(outcomes.size() + static_cast<std::size_t>(ListLineLimit), GetParam().filler);
    run(outcomes);
    EXPECT_EQ(window.memo.size(), static_cast<std::size_t>(ListLineLimit)) << "bounded as the failures come";
    EXPECT_EQ(label(StatLabel::LblNbPing), QStringLiteral("Nb Ping : 999"));

    // A new reply is still taken into the window after all reply lines have left the list, and it
    // lands on the last slot.
    request(Outcome::reply(11));
    EXPECT_EQ(window.memo.size(), static_cast<std::size_t>(ListLineLimit));
    EXPECT_EQ(window.memo.front(), QStringLiteral("Ping de l'adresse : 192.168.1.10"));
    EXPECT_EQ(state().ReplyCount, 1000u);
    EXPECT_EQ(label(StatLabel::LblNbPing), QStringLiteral("Nb Ping : 1000"));
    EXPECT_EQ(state().LastReplyLineIndex, ListLineLimit - 1);
    // With an interval of 3 the tick sends no request, so its only visible effect is the asterisk
    // on the newest reply line.
    window.interval = 3;
    tick();
    EXPECT_EQ(window.memo.back(), state().LastReplyLine + QChar(u'*'));
}

INSTANTIATE_TEST_SUITE_P(
    Fillers, ListBoundTest,
    ::testing::Values(FillerCase{"FailedRequests", Outcome::failure()},
                      FillerCase{"EngineMessages", Outcome::display({"Invalid host address"})},
                      FillerCase{"TwoEngineMessagesARequest",
                                 Outcome::display({"Unable to resolve nulle.part", "Invalid host address"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplyTest, BoundKeepsTheBlinkOnItsLineUntilThatLineGoes)
{
    // The outcomes number 5000: the two replies, then 4998 failures.
    std::vector<Outcome> outcomes{Outcome::reply(10), Outcome::reply(12)};
    // Address line and two replies, then failures up to one line past the bound.
    outcomes.resize(static_cast<std::size_t>(ListLineLimit - 3 + 1 + 2), Outcome::failure());
    run(outcomes);
    ASSERT_EQ(window.memo.size(), static_cast<std::size_t>(ListLineLimit));
    EXPECT_EQ(state().LastReplyLineIndex, 1) << "the first reply went, the blinking one moved up";
    EXPECT_EQ(window.memo[1], state().LastReplyLine);

    // Going past the bound removes the blinking line, now the oldest result line, and the index
    // falls back to 0, the address line's slot.
    request(Outcome::failure()); // the blinking line is now the oldest
    EXPECT_EQ(state().LastReplyLineIndex, 0);
    window.interval = 3;
    const std::vector<QString> before = window.memo;
    tick();
    EXPECT_EQ(window.memo, before) << "no line blinks once the reply line is gone";

    request(Outcome::reply(11));
    EXPECT_EQ(window.memo.size(), static_cast<std::size_t>(ListLineLimit));
    EXPECT_EQ(state().LastReplyLineIndex, ListLineLimit - 1);
    tick();
    EXPECT_EQ(window.memo.back(), state().LastReplyLine + QChar(u'*'));
}

// The statistics of the first 999 counted replies are those of the sums over
// the stored samples, to the last bit of the deviation.
TEST_F(ReplyTest, DeviationEqualsTheSumsOverTheStoredSamples)
{
    // Samples follow (i * 7919) % 997 plus 900 on every third reply and 1 otherwise, for example
    // 900 for i = 0 and 941 for i = 1, so they spread widely without randomness.
    std::vector<Outcome> outcomes{Outcome::reply(5)};
    for (std::uint32_t i = 0; i < 999; ++i)
        outcomes.push_back(Outcome::reply((i * 7919u) % 997u + (i % 3 == 0 ? 900u : 1u)));
    window.interval = 1;
    ping.script.assign(outcomes.begin(), outcomes.end());
    start();
    // After each tick the state is compared with sums over the samples stored so far; a single
    // counted reply has no deviation to check, but the label and the total still are.
    for (std::uint32_t counted = 1; counted <= 999; ++counted) {
        tick();
        const auto& samples = state().RttSamples;
        long double s = 0;
        long double q = 0;
        for (std::uint32_t i = 0; i < counted; ++i) {
            s += samples[i];
            q += static_cast<long double>(samples[i]) * samples[i];
        }
        if (counted >= 2) {
            const long double n = counted;
            // The monitor's deviation must equal this sum-of-squares form exactly in long double,
            // and the two-pass form below within 1e-9.
            const long double expected = std::sqrt((q - s * s / n) / (n - 1));
            ASSERT_EQ(state().RttStdDev, expected) << counted;

            const long double mean = s / n;
            long double squares = 0;
            for (std::uint32_t i = 0; i < counted; ++i)
                squares += (samples[i] - mean) * (samples[i] - mean);
            ASSERT_NEAR(static_cast<double>(state().RttStdDev), std::sqrt(static_cast<double>(squares / (n - 1))), 1e-9);
        }
        ASSERT_EQ(label(StatLabel::LblEcartType), QStringLiteral("Ecart type : ") + formats.deviation(state().RttStdDev));
        ASSERT_EQ(state().RttTotal, static_cast<std::uint32_t>(s));
    }
}

// A long run: the list keeps its window, the figures cover the whole run.
TEST_F(ReplyTest, LongRunFiguresCoverTheWholeRun)
{
    window.threshold = 50;
    std::vector<Outcome> outcomes;
    // Every tenth request fails, 250 in all; successes whose index is a multiple of 7 take 60 to
    // 64 ms, above the threshold of 50, and the others take 5 to 44 ms.
    for (int i = 0; i < 2500; ++i)
        outcomes.push_back(i % 10 == 9 ? Outcome::failure() : Outcome::reply(i % 7 == 0 ? 60u + i % 5 : 5u + i % 40));
    run(outcomes);

    std::vector<std::uint32_t> counted;
    std::uint64_t successes = 0, failures = 0, exceeded = 0;
    // The expectations are rebuilt over the whole run: the first success is left out of the
    // counted RTTs but kept in the success total used for the exceed share.
    for (const auto& outcome : outcomes) {
        if (outcome.kind == Outcome::Failure) {
            ++failures;
            continue;
        }
        exceeded += outcome.rtt > 50 ? 1 : 0;
        if (successes++ > 0)
            counted.push_back(outcome.rtt);
    }
    const std::uint64_t total = std::accumulate(counted.begin(), counted.end(), std::uint64_t{0});
    const long double n = static_cast<long double>(counted.size());
    long double spread = 0;
    for (auto rtt : counted)
        spread += (rtt - total / n) * (rtt - total / n);

    // Reads the number between the colon and the percent sign, turning the French decimal comma
    // into a point.
    auto percentIn = [](const QString& caption) {
        const QString number = caption.section(u':', 1).chopped(1).trimmed().replace(u',', u'.');
        return number.toDouble();
    };
    // The reply window stays at most 1000, while the labels cover all 2249 counted replies and the
    // mean uses integer division of the total.
    EXPECT_LE(state().ReplyCount, 1000u);
    EXPECT_LE(window.memo.size(), 1001u + failures);
    EXPECT_EQ(label(StatLabel::LblNbPing), QStringLiteral("Nb Ping : %1").arg(counted.size()));
    EXPECT_EQ(label(StatLabel::LblRTTmoy), QStringLiteral("RTT moyen : %1ms").arg(total / counted.size()));
    EXPECT_EQ(label(StatLabel::LblEcartType), QStringLiteral("Ecart type : ") + formats.deviation(std::sqrt(spread / (n - 1))));
    EXPECT_EQ(label(StatLabel::LblRTTmin), QStringLiteral("RTT min : %1ms").arg(*std::min_element(counted.begin(), counted.end())));
    EXPECT_EQ(label(StatLabel::LblRTTmax), QStringLiteral("RTT max : %1ms").arg(*std::max_element(counted.begin(), counted.end())));
    EXPECT_EQ(label(StatLabel::LblEchecs), QStringLiteral("Echecs : ") + formats.percent(static_cast<long double>(failures) / (successes + failures) * 100) + u'%');
    EXPECT_EQ(label(StatLabel::LblDepass), QStringLiteral("Dépassements : ") + formats.percent(static_cast<long double>(exceeded) / successes * 100) + u'%');
    for (auto which : {StatLabel::LblEchecs, StatLabel::LblDepass}) {
        EXPECT_GE(percentIn(label(which)), 0.0);
        EXPECT_LE(percentIn(label(which)), 100.0);
    }
}

} // namespace
} // namespace nelvo::monitor::test
