/*
 * Tests the run history, which stores each request's time and either its RTT in microseconds or a
 * failure text. It also covers the summaries over any stretch of requests, span of time or drawing
 * column, the CSV export, and the recorder that fills a history from a clock and request outcomes.
 * Summaries are checked against naive, a plain walk over every request, using seeded random runs
 * so any failure repeats. The time tests cover a clock that steps back, runs longer than 2^32 ms,
 * wall-clock steps kept apart from the graph's time, and the spacing the history reports as its
 * pace.
 */
#include "monitor/RunHistory.h"
#include "monitor/RunHistoryCsv.h"
#include "monitor/RunRecorder.h"

#include "support/PlatformFakes.h"

#include <QBuffer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace nelvo::monitor::test {
namespace {

// Every fixture's run begins here, and every request time below is an offset from it.
constexpr std::int64_t Start = 1'796'000'000'000; // 2026-11-30, ms since the epoch

// One request of a fixture: an RTT in µs, or a failure.
struct Req {
    // Empty for a failure, so one type carries both kinds of request.
    std::optional<std::uint32_t> rttUs;
    static Req reply(std::uint32_t us) { return {us}; }
    static Req failure() { return {std::nullopt}; }
};

// One request a second from Start.
void fill(RunHistory& h, const std::vector<Req>& requests)
{
    h.restart(Start);
    std::int64_t t = Start;
    for (const Req& r : requests) {
        t += 1000;
        if (r.rttUs)
            h.appendReply(t, *r.rttUs);
        else
            h.appendFailure(t, QStringLiteral("Ne peut pas pinguer l'hôte : 10.0.0.1. -> Request timed out"));
    }
}

// The same figures walked request by request, to hold the summaries to.
HistoryAggregate naive(const RunHistory& h, std::size_t first, std::size_t last, int thresholdMs)
{
    // A failure counts as a request but adds no RTT. firstUs starts as NoRtt, so the first success
    // fills it once and lastUs follows every success.
    HistoryAggregate a;
    for (std::size_t i = first; i < last; ++i) {
        ++a.requests;
        if (!h.succeededAt(i)) {
            ++a.failures;
            continue;
        }
        const std::uint32_t v = h.rttUsAt(i);
        a.minUs = std::min(a.minUs, v);
        a.maxUs = std::max(a.maxUs, v);
        if (a.firstUs == HistoryAggregate::NoRtt)
            a.firstUs = v;
        a.lastUs = v;
        a.sumUs += v;
        a.above += RunHistory::isAbove(v, thresholdMs) ? 1 : 0;
    }
    return a;
}

// The stretch and threshold in where are shown with any field that differs.
void expectSame(const HistoryAggregate& got, const HistoryAggregate& want, const std::string& where)
{
    EXPECT_EQ(got.requests, want.requests) << where;
    EXPECT_EQ(got.failures, want.failures) << where;
    EXPECT_EQ(got.above, want.above) << where;
    EXPECT_EQ(got.sumUs, want.sumUs) << where;
    EXPECT_EQ(got.minUs, want.minUs) << where;
    EXPECT_EQ(got.maxUs, want.maxUs) << where;
    EXPECT_EQ(got.firstUs, want.firstUs) << where;
    EXPECT_EQ(got.lastUs, want.lastUs) << where;
}

// A long run with bursts of loss and of high RTTs, reproducible.
std::vector<Req> flakyRun(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<Req> run;
    run.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const bool burst = (i / 700) % 5 == 3;
        if (random() % (burst ? 3 : 40) == 0)
            run.push_back(Req::failure());
        else
            run.push_back(Req::reply(static_cast<std::uint32_t>(random() % (burst ? 400'000 : 30'000))));
    }
    return run;
}

struct FigureCase {
    const char* name;
    // The run, placed one request a second by fill.
    std::vector<Req> requests;
    // Threshold in whole ms for the above count.
    int thresholdMs;
    // The figures expected back: request count, loss %, min, mean and max RTT in µs, and % of
    // replies above.
    std::uint64_t requestsSeen;
    double lossPercent;
    std::uint32_t minUs;
    double meanUs;
    std::uint32_t maxUs;
    double abovePercent;
};

class RunFigures : public ::testing::TestWithParam<FigureCase> {};

TEST_P(RunFigures, OfTheWholeRun)
{
    const FigureCase& c = GetParam();
    RunHistory h;
    fill(h, c.requests);
    // The span of a million ms covers every request of these short fixtures, so the whole run is
    // summarised.
    const HistoryAggregate a = h.aggregateTimes(Start, Start + 1'000'000, c.thresholdMs);
    EXPECT_EQ(a.requests, c.requestsSeen);
    EXPECT_DOUBLE_EQ(a.lossPercent(), c.lossPercent);
    EXPECT_EQ(a.minUs, c.minUs);
    EXPECT_DOUBLE_EQ(a.meanUs(), c.meanUs);
    EXPECT_EQ(a.maxUs, c.maxUs);
    EXPECT_DOUBLE_EQ(a.abovePercent(), c.abovePercent);
}

// In OneInFourLost, threshold 15 ms puts 20 000 and 30 000 µs above it, 2 of the 3 replies. In the
// threshold case the mean is 210 999 / 4 = 52 749.75. With threshold -1, even a 0 µs reply is
// above.
INSTANTIATE_TEST_SUITE_P(
    , RunFigures,
    ::testing::Values(
        FigureCase{"Empty", {}, 50, 0, 0, HistoryAggregate::NoRtt, 0, 0, 0},
        FigureCase{"LanBelowOneMillisecond", {Req::reply(87), Req::reply(142)}, 0, 2, 0, 87, 114.5, 142, 0},
        FigureCase{"OneInFourLost",
                   {Req::reply(10'000), Req::failure(), Req::reply(20'000), Req::reply(30'000)},
                   15, 4, 25, 10'000, 20'000, 30'000, 100.0 * 2 / 3},
        FigureCase{"OnlyFailures", {Req::failure(), Req::failure()}, 50, 2, 100, HistoryAggregate::NoRtt, 0, 0, 0},
        // Whole milliseconds strictly above, as the main window counts: 50.999 ms is not above 50.
        FigureCase{"ThresholdOnWholeMilliseconds",
                   {Req::reply(50'999), Req::reply(51'000), Req::reply(49'000), Req::reply(60'000)},
                   50, 4, 0, 49'000, 52'749.75, 60'000, 50},
        FigureCase{"NegativeThresholdCountsEveryReply", {Req::reply(0), Req::failure(), Req::reply(3)},
                   -1, 3, 100.0 / 3, 0, 1.5, 3, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunHistory, SummariesOfAnyStretchEqualAWalkOverEveryRequest)
{
    RunHistory h;
    // 70 000 requests: past a full top-level block.
    fill(h, flakyRun(70'000, 7)); // past a full top-level block
    std::mt19937 random(11);
    struct Stretch {
        std::size_t first, last;
    };
    // The fixed stretches include the empty one, the last request alone, and stretches across 16,
    // 256, 4096 and 65 536, added to 200 random ones.
    std::vector<Stretch> stretches{{0, h.size()}, {0, 0}, {0, 16}, {15, 17}, {255, 4097}, {65'535, 65'537},
                                   {h.size() - 1, h.size()}};
    for (int i = 0; i < 200; ++i) {
        const std::size_t a = random() % (h.size() + 1);
        const std::size_t b = random() % (h.size() + 1);
        stretches.push_back({std::min(a, b), std::max(a, b)});
    }
    // A threshold changed between two reads recounts what is above it.
    for (const int threshold : {50, 200, 0, 50}) {
        for (const Stretch& s : stretches) {
            const std::string where = std::to_string(s.first) + ".." + std::to_string(s.last) + " threshold "
                                      + std::to_string(threshold);
            expectSame(h.aggregate(s.first, s.last, threshold), naive(h, s.first, s.last, threshold), where);
        }
    }
}

TEST(RunHistory, ColumnsKeepEveryFailureAndEveryExtreme)
{
    RunHistory h;
    fill(h, flakyRun(30'000, 3));
    struct View {
        const char* name;
        std::int64_t from, to;
        int width;
    };
    const std::int64_t end = h.lastMs();
    for (const View& v : {View{"whole run", Start, end, 800}, View{"five minutes", end - 300'000, end, 800},
                          View{"zoomed past the points", Start + 10'000, Start + 12'000, 800},
                          View{"odd width", Start + 1'234'567, end - 4'321, 333}}) {
        // Columns are checked for widths of 800 and 333, with the view inside, around and beyond
        // the requests.
        const std::vector<HistoryAggregate> columns = h.columns(v.from, v.to, v.width);
        ASSERT_EQ(columns.size(), static_cast<std::size_t>(v.width)) << v.name;
        // Each request lands in exactly one column: the one its time falls in.
        std::size_t index = h.lowerBound(v.from);
        const std::int64_t span = v.to - v.from + 1;
        for (int c = 0; c < v.width; ++c) {
            // Column c ends before from + span·(c+1)/width, and the last ends past v.to. For from
            // 0, to 99, width 3: span 100, ends 33, 66, 100.
            const std::int64_t columnEnd = c + 1 == v.width ? v.to + 1 : v.from + span * (c + 1) / v.width;
            const std::size_t first = index;
            while (index < h.size() && h.timeAt(index) < columnEnd)
                ++index;
            HistoryAggregate want = naive(h, first, index, 0);
            // naive was given threshold 0 only to fill the other fields, so its above count is
            // cleared to match.
            want.above = 0; // a drawing needs no threshold count
            expectSame(columns[static_cast<std::size_t>(c)], want, std::string(v.name) + " column " + std::to_string(c));
        }
        // After the last column, every request up to v.to has been used.
        EXPECT_EQ(index, h.upperBound(v.to)) << v.name;
    }
}

TEST(RunHistory, TimesStayInOrderWhenTheClockStepsBackAndPastFortyNineDays)
{
    RunHistory h;
    h.restart(Start);
    const std::int64_t day = 86'400'000;
    const std::vector<std::int64_t> given{Start + 1000, Start + 500, Start + 2000, Start + 60 * day,
                                          Start + 60 * day + 1, Start + 120 * day};
    for (const std::int64_t t : given)
        h.appendReply(t, 1000);
    // Start + 500 comes after Start + 1000, so it is stored as Start + 1000, which keeps times in
    // order. Times 60 and 120 days on lie past 2^32 ms and are kept exactly.
    const std::vector<std::int64_t> want{Start + 1000, Start + 1000, Start + 2000, Start + 60 * day,
                                         Start + 60 * day + 1, Start + 120 * day};
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(h.timeAt(i), want[i]) << i;
    // lowerBound finds the first time at or after the value, and upperBound the first after it.
    // Two requests sit at Start + 1000, so upperBound of it is 2.
    EXPECT_EQ(h.lowerBound(Start + 60 * day), 3u);
    EXPECT_EQ(h.upperBound(Start + 1000), 2u);
}

TEST(RunHistory, KeepsEachFailureTextOnce)
{
    RunHistory h;
    h.restart(Start);
    h.appendFailure(Start, QStringLiteral("a"));
    h.appendReply(Start, 5);
    h.appendFailure(Start, QStringLiteral("b"));
    const std::size_t before = h.memoryBytes();
    for (int i = 0; i < 1000; ++i)
        h.appendFailure(Start, i % 2 ? QStringLiteral("a") : QStringLiteral("b"));
    // A reply has an empty text. Request 1002, the 1000th added (i = 999, odd), is "a".
    EXPECT_EQ(h.failureTextAt(0), QStringLiteral("a"));
    EXPECT_EQ(h.failureTextAt(1), QString());
    EXPECT_EQ(h.failureTextAt(2), QStringLiteral("b"));
    EXPECT_EQ(h.failureTextAt(1002), QStringLiteral("a"));
    // The bound allows eight bytes per request plus 1 KiB, which fits only if the repeated texts
    // are stored once.
    EXPECT_LE(h.memoryBytes() - before, 1000u * 8 + 1024) << "eight bytes a request, the texts not repeated";
}

TEST(RunHistoryCsv, WritesOneRowARequestInUtf8)
{
    RunHistory h;
    h.restart(Start);
    h.appendReply(Start + 250, 87);
    h.appendReply(Start + 1250, 12'345);
    h.appendFailure(Start + 2250, QStringLiteral("Ne peut pas pinguer l'hôte : 10.0.0.1. -> Request timed out"));
    h.appendFailure(Start + 3250, QStringLiteral("moteur: \"a\", b"));
    h.appendReply(Start + 4250, 0);
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(writeHistoryCsv(h, QTimeZone(3600), buffer));
    // RTT µs are printed as ms with three decimals: 87 → 0.087, 12 345 → 12.345, 0 → 0.000. A
    // failure leaves rtt_ms empty. A text holding a quote or a comma is quoted with its quotes
    // doubled, and ô takes two UTF-8 bytes.
    EXPECT_EQ(buffer.data(),
              QByteArray("heure,rtt_ms,statut\r\n"
                         "2026-11-30T01:53:20.250+01:00,0.087,\r\n"
                         "2026-11-30T01:53:21.250+01:00,12.345,\r\n"
                         "2026-11-30T01:53:22.250+01:00,,Ne peut pas pinguer l'h\xC3\xB4te : 10.0.0.1. -> Request timed out\r\n"
                         "2026-11-30T01:53:23.250+01:00,,\"moteur: \"\"a\"\", b\"\r\n"
                         "2026-11-30T01:53:24.250+01:00,0.000,\r\n"));
}

TEST(RunHistoryCsv, TimeCarriesTheOffsetOfItsZone)
{
    struct Case {
        const char* name;
        QTimeZone zone;
        const char* text;
    };
    // Offsets are printed as ±hh:mm, including half and three-quarter hours and a negative one.
    for (const Case& c : {Case{"utc", QTimeZone(0), "2026-11-30T00:53:20.000+00:00"},
                          Case{"west", QTimeZone(-(3 * 3600 + 1800)), "2026-11-29T21:23:20.000-03:30"},
                          Case{"east", QTimeZone(5 * 3600 + 2700), "2026-11-30T06:38:20.000+05:45"}})
        EXPECT_EQ(isoLocalTime(Start, c.zone), QString::fromLatin1(c.text)) << c.name;
}

TEST(RunHistoryCsv, RefusedWriteIsReported)
{
    RunHistory h;
    h.restart(Start);
    h.appendReply(Start, 1);
    QBuffer closed; // never opened: every write fails
    // The export returns false when the device refuses to write.
    EXPECT_FALSE(writeHistoryCsv(h, QTimeZone(0), closed));
}

TEST(RunRecorder, ANewRunStartsANewHistoryAndTheLastStaysAfterStop)
{
    nelvo::test::SteppingDateClock clock{Start};
    RunRecorder recorder(clock);
    int changes = 0;
    recorder.setChanged([&] { ++changes; });

    recorder.runStarted(QStringLiteral("example.org"));
    recorder.addressResolved(QStringLiteral("192.0.2.7"));
    clock.advance(1000);
    recorder.requestEnded({true, 0, QString(), 87});
    clock.advance(1000);
    recorder.requestEnded({false, 0, QStringLiteral("engine says no"), 0});
    recorder.runStopped();

    EXPECT_FALSE(recorder.running());
    EXPECT_EQ(recorder.address(), QStringLiteral("192.0.2.7"));
    const RunHistory& h = recorder.history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h.startMs(), Start);
    EXPECT_EQ(h.timeAt(0), Start + 1000);
    EXPECT_EQ(h.rttUsAt(0), 87u);
    EXPECT_EQ(h.failureTextAt(1), QStringLiteral("engine says no"));
    // Five calls above, five change notifications.
    EXPECT_EQ(changes, 5);

    clock.advance(60'000);
    recorder.runStarted(QStringLiteral("10.0.0.1"));
    EXPECT_TRUE(recorder.running());
    // h still refers to the recorder's history, which the new run has emptied and restarted at the
    // clock's time. The address is cleared until the new run resolves one.
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(h.startMs(), clock.now().toMSecsSinceEpoch());
    EXPECT_EQ(recorder.address(), QString());
}

// Each request is placed where it was sent, by how long its outcome took to
// come: a time-out comes a whole time-out after its send, and a reply read
// late (the window held up) a while after it. Without that, an outage's
// failures would sit a time-out late on the graph and in the CSV, and the
// first of them would leave a hole after the last reply.
TEST(RunRecorder, EachRequestIsPlacedAtItsSendHoweverLateItsOutcomeCame)
{
    nelvo::test::SteppingDateClock clock{Start};
    RunRecorder recorder(clock);
    recorder.runStarted(QStringLiteral("192.0.2.7"));
    const struct {
        const char* name;
        std::int64_t sentAfterMs; // since the last outcome
        std::int64_t waitedMs;    // from the send to the outcome
        bool success;
    } rows[] = {
        {"reply at once", 1000, 0, true},
        {"time-out of one second", 1000, 1000, false},
        {"time-out sent straight after the last", 0, 1000, false},
        {"reply read 300 ms late", 0, 300, true},
        {"engine message, nothing sent", 700, 0, false},
    };
    // Trace of sends: 1000, 2000, 3000, 4000, 5000. The outcomes come at 1000, 3000, 4000, 4300,
    // 5000, and each is moved back by its waitedNs.
    std::int64_t sent = 0;
    std::vector<std::int64_t> sentAt;
    for (const auto& row : rows) {
        clock.advance(row.sentAfterMs);
        sent += row.sentAfterMs;
        sentAt.push_back(sent);
        clock.advance(row.waitedMs);
        sent += row.waitedMs;
        RequestOutcome outcome{row.success, 0, row.success ? QString() : QStringLiteral("échec"), row.success ? 40u : 0u};
        // waitedNs is in nanoseconds: ms × 1 000 000.
        outcome.waitedNs = row.waitedMs * 1'000'000;
        recorder.requestEnded(outcome);
    }
    const RunHistory& h = recorder.history();
    ASSERT_EQ(h.size(), std::size(rows));
    for (std::size_t i = 0; i < h.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(h.timeAt(i), Start + sentAt[i]);
        EXPECT_EQ(h.wallTimeAt(i), Start + sentAt[i]);
    }
}

// The wall clock set a day forward and back during a run: the requests stay
// one second apart on the graph's axis, and the CSV gives each the time the
// wall clock showed when it was taken.
TEST(RunRecorder, AWallClockStepMovesNeitherTheGraphNorTheOrderButShowsInTheCsv)
{
    using std::chrono::milliseconds;
    nelvo::test::SteppingDateClock clock{Start};
    RunRecorder recorder(clock);
    recorder.runStarted(QStringLiteral("example.org"));
    const milliseconds day{86'400'000};
    const std::vector<milliseconds> wallSetBefore{milliseconds{0}, day, milliseconds{0}, -day, milliseconds{0}};
    for (const milliseconds step : wallSetBefore) {
        // setWallClock steps the wall clock by the given amount before each request. Running sums
        // give the offsets 0, +day, +day, 0, 0.
        clock.setWallClock(step);
        clock.advance(1000);
        recorder.requestEnded({true, 0, QString(), 500});
    }
    const RunHistory& h = recorder.history();
    ASSERT_EQ(h.size(), 5u);
    const std::int64_t wallOffset[] = {0, day.count(), day.count(), 0, 0};
    for (std::size_t i = 0; i < h.size(); ++i) {
        SCOPED_TRACE(i);
        // The graph's time follows the steady clock, one second a request, whatever the wall clock
        // did.
        EXPECT_EQ(h.timeAt(i), Start + 1000 * std::int64_t(i + 1));
        EXPECT_EQ(h.wallTimeAt(i), Start + 1000 * std::int64_t(i + 1) + wallOffset[i]);
    }
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(writeHistoryCsv(h, QTimeZone(3600), buffer));
    // The CSV takes its times from the wall clock, so the second and third rows fall a day later
    // than the rest.
    EXPECT_EQ(buffer.data(), QByteArray("heure,rtt_ms,statut\r\n"
                                        "2026-11-30T01:53:21.000+01:00,0.500,\r\n"
                                        "2026-12-01T01:53:22.000+01:00,0.500,\r\n"
                                        "2026-12-01T01:53:23.000+01:00,0.500,\r\n"
                                        "2026-11-30T01:53:24.000+01:00,0.500,\r\n"
                                        "2026-11-30T01:53:25.000+01:00,0.500,\r\n"));
}

TEST(RunHistory, WallClockTimesWithinTheToleranceCostNothing)
{
    RunHistory h;
    h.restart(Start);
    struct Row {
        const char* name;
        std::int64_t wallMinusTime;
        std::int64_t expected; // wallTimeAt - timeAt
    };
    // A difference within the tolerance of the last stored difference is kept as that difference.
    // So 1 reads back as 0, and tolerance after tolerance + 1 reads back as tolerance + 1.
    const Row rows[] = {
        {"same", 0, 0},
        {"a millisecond apart: the same difference", 1, 0},
        {"at the tolerance", RunHistory::WallClockToleranceMs, 0},
        {"beyond it: a step", RunHistory::WallClockToleranceMs + 1, RunHistory::WallClockToleranceMs + 1},
        {"back within it of the step", RunHistory::WallClockToleranceMs, RunHistory::WallClockToleranceMs + 1},
        {"stepped back", -5000, -5000},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::int64_t t = Start + 1000 * std::int64_t(i);
        h.appendReply(t, 1, t + rows[i].wallMinusTime);
    }
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(h.wallTimeAt(i) - h.timeAt(i), rows[i].expected) << rows[i].name;

    // A week of a difference that wavers by a millisecond either way, as two
    // clocks read a moment apart do, costs what the same run without it does.
    RunHistory plain;
    RunHistory wavering;
    plain.restart(Start);
    wavering.restart(Start);
    for (int i = 0; i < 604'800; ++i) {
        const std::int64_t t = Start + std::int64_t(i) * 1000;
        plain.appendReply(t, 1);
        // Differences cycle through -5001, -5000 and -4999. The first is stored and the others
        // stay within the tolerance of it, so request 604 799, whose own difference is -4999,
        // reads back -5001.
        wavering.appendReply(t, 1, t - 5000 + (i % 3) - 1);
    }
    EXPECT_LE(wavering.memoryBytes() - plain.memoryBytes(), 64u) << "one step, not one a request";
    EXPECT_EQ(wavering.wallTimeAt(604'799) - wavering.timeAt(604'799), -5001);
}

TEST(RunHistory, PaceIsTheUsualSpacingWhateverTheGaps)
{
    struct Row {
        const char* name;
        std::vector<std::int64_t> spacings;
        std::int64_t pace;
    };
    std::vector<std::int64_t> withSuspend(600, 1000);
    withSuspend[300] = 3'600'000;
    // With no spacing the pace is 0. A single one-hour gap among 600 one-second spacings leaves
    // the pace at 1000.
    const Row rows[] = {
        {"no request", {}, 0},
        {"one spacing", {5000}, 5000},
        {"steady", std::vector<std::int64_t>(100, 1000), 1000},
        {"an hour's suspend in the middle", withSuspend, 1000},
    };
    for (const Row& row : rows) {
        RunHistory h;
        h.restart(Start);
        std::int64_t t = Start;
        h.appendReply(t, 1);
        for (const std::int64_t spacing : row.spacings)
            h.appendReply(t += spacing, 1);
        EXPECT_EQ(h.paceMs(), row.pace) << row.name;
    }
}

} // namespace
} // namespace nelvo::monitor::test
