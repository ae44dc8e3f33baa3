#include "graph/ViewRange.h"

#include <algorithm>
#include <cmath>

namespace nelvo::graph {

void ViewRange::follow(std::int64_t spanMs)
{
    following_ = true;
    spanMs_ = std::max<std::int64_t>(spanMs, 0);
}

TimeWindow ViewRange::window(std::int64_t startMs, std::int64_t lastMs) const
{
    if (!following_)
        return fixed_;
    if (spanMs_ == 0) // the whole run, never narrower than the shortest span
        return {startMs, std::max(lastMs, startMs + MinimumSpan)};
    return {lastMs - spanMs_, lastMs};
}

void ViewRange::zoom(double factor, double anchor, std::int64_t startMs, std::int64_t lastMs)
{
    const TimeWindow w = window(startMs, lastMs);
    anchor = std::clamp(anchor, 0.0, 1.0);
    const double at = double(w.fromMs) + anchor * double(w.spanMs());
    // No wider than the whole run (or the view, if that is already wider).
    const std::int64_t widest = std::max({lastMs - startMs, w.spanMs(), MinimumSpan});
    const auto span = std::clamp<std::int64_t>(std::llround(double(w.spanMs()) * factor), MinimumSpan, widest);
    const auto from = std::llround(at - anchor * double(span));
    place({from, from + span}, startMs, lastMs);
}

void ViewRange::pan(double fraction, std::int64_t startMs, std::int64_t lastMs)
{
    const TimeWindow w = window(startMs, lastMs);
    const auto shift = std::llround(fraction * double(w.spanMs()));
    place({w.fromMs + shift, w.toMs + shift}, startMs, lastMs);
}

// Kept within the run: the left edge not before the start (unless the span
// is wider than the run), the right edge not past the newest request, where
// the view starts following again.
void ViewRange::place(TimeWindow w, std::int64_t startMs, std::int64_t lastMs)
{
    const std::int64_t span = w.spanMs();
    if (w.fromMs < startMs && span <= lastMs - startMs)
        w = {startMs, startMs + span};
    if (w.toMs >= lastMs) {
        // Exactly the run again: back to the whole run, which grows with it.
        follow(span == lastMs - startMs ? 0 : span);
        return;
    }
    following_ = false;
    fixed_ = w;
}

} // namespace nelvo::graph
