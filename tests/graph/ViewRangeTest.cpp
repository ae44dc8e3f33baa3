/*
 * Checks how ViewRange places the visible time window inside a run from Start to Last. Each
 * parameterised case applies follow, zoom or pan to a fresh range, then reads the bounds from
 * window(Start, Last) and checks following(), which tells whether the view still ends on the
 * newest time. A separate test passes a later newest time to show that only a followed view moves
 * with it.
 */
#include "graph/ViewRange.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace nelvo::graph {
namespace {

constexpr std::int64_t Start = 1'000'000'000;
constexpr std::int64_t Hour = ViewRange::OneHour;
// Times are in milliseconds, as the window's fromMs and toMs hold them; a two-hour run lets a
// one-hour view fit twice while a day does not fit at all.
constexpr std::int64_t Last = Start + 2 * Hour; // a two-hour run

struct RangeCase {
    const char* name;
    std::function<void(ViewRange&)> act;
    std::int64_t from;
    std::int64_t to;
    bool following;
};

class ViewRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ViewRangeTest, PlacesTheWindowWithinTheRun)
{
    const RangeCase& c = GetParam();
    ViewRange range;
    c.act(range);
    const TimeWindow w = range.window(Start, Last);
    EXPECT_EQ(w.fromMs, c.from);
    EXPECT_EQ(w.toMs, c.to);
    EXPECT_EQ(range.following(), c.following);
}

// The expected windows show how the calls behave: zoom's first argument scales the span; its
// second is the fixed point, as a fraction of the window from 0 (left edge) to 1 (right edge); pan
// moves by fractions of the span; and a followed view wider than the run is not shortened, since
// the one-day case starts a day before Last. In the zoom-in case, 2 h times 1e-9 is about 7 ms,
// far below MinimumSpan, so the span is raised to it from the left edge.
INSTANTIATE_TEST_SUITE_P(
    , ViewRangeTest,
    ::testing::Values(
        RangeCase{"WholeRunByDefault", [](ViewRange&) {}, Start, Last, true},
        RangeCase{"FiveMinutesUpToTheNewest", [](ViewRange& r) { r.follow(ViewRange::FiveMinutes); },
                  Last - ViewRange::FiveMinutes, Last, true},
        RangeCase{"ADayLongerThanTheRunStillEndsOnTheNewest", [](ViewRange& r) { r.follow(ViewRange::OneDay); },
                  Last - ViewRange::OneDay, Last, true},
        RangeCase{"ZoomInOnTheRightEdgeKeepsFollowing",
                  [](ViewRange& r) { r.zoom(0.5, 1.0, Start, Last); }, Start + Hour, Last, true},
        RangeCase{"ZoomInOnTheMiddleStaysPut", [](ViewRange& r) { r.zoom(0.5, 0.5, Start, Last); },
                  Start + Hour / 2, Start + 3 * Hour / 2, false},
        RangeCase{"ZoomOutStopsAtTheWholeRun",
                  [](ViewRange& r) {
                      // A zoom of 0.25 about the middle leaves a half-hour view centred on Start +
                      // Hour. A zoom of 100 then asks for fifty hours, which is cut back to the
                      // whole run, and a view reaching Last follows again.
                      r.zoom(0.25, 0.5, Start, Last);
                      r.zoom(100, 0.5, Start, Last);
                  },
                  Start, Last, true},
        RangeCase{"ZoomInStopsAtTwoSeconds", [](ViewRange& r) { r.zoom(1e-9, 0.0, Start, Last); }, Start,
                  Start + ViewRange::MinimumSpan, false},
        RangeCase{"PanLeftStopsAtTheStart",
                  [](ViewRange& r) {
                      r.follow(Hour);
                      // Five spans to the left would end long before Start, so the window is
                      // stopped at Start and keeps its one-hour span.
                      r.pan(-5, Start, Last);
                  },
                  Start, Start + Hour, false},
        RangeCase{"PanBackToTheNewestFollowsAgain",
                  [](ViewRange& r) {
                      r.follow(Hour);
                      // Half a span back gives Last - 1.5 h to Last - 0.5 h. Moving 0.7 forward
                      // would end 0.2 h past Last, so the window is stopped at Last, which turns
                      // following back on.
                      r.pan(-0.5, Start, Last);
                      r.pan(0.7, Start, Last);
                  },
                  Last - Hour, Last, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewRange, AFollowedViewMovesWithTheRun)
{
    ViewRange range;
    range.follow(ViewRange::FiveMinutes);
    // With a newest time 1000 ms after Last, the followed five-minute window ends on it. After the
    // pan back, the end stays at Last - 2.5 min whatever the newest time is.
    EXPECT_EQ(range.window(Start, Last + 1000).toMs, Last + 1000);
    range.pan(-0.5, Start, Last);
    EXPECT_EQ(range.window(Start, Last + 1000).toMs, Last - ViewRange::FiveMinutes / 2)
        << "a view moved back stays where it was put";
}

} // namespace
} // namespace nelvo::graph
