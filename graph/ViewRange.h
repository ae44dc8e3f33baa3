#pragma once

#include <cstdint>

namespace nelvo::graph {

// A stretch of time, both ends included, in ms since the epoch.
struct TimeWindow {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    std::int64_t spanMs() const { return toMs - fromMs; }
};

// Which part of the run the graph shows. A view either follows the newest
// request (the presets, and any zoom or pan that leaves the right edge on
// it) or stays where the user put it.
class ViewRange {
public:
    static constexpr std::int64_t FiveMinutes = 5 * 60 * 1000;
    static constexpr std::int64_t OneHour = 60 * 60 * 1000;
    static constexpr std::int64_t OneDay = 24 * OneHour;
    static constexpr std::int64_t MinimumSpan = 2000;

    // The last `spanMs` up to the newest request; 0 shows the whole run.
    void follow(std::int64_t spanMs);
    void showWholeRun() { follow(0); }

    bool following() const { return following_; }
    bool wholeRun() const { return following_ && spanMs_ == 0; }
    std::int64_t followedSpan() const { return following_ ? spanMs_ : -1; }

    // The window for a run that started at `startMs` and whose newest
    // request came at `lastMs`.
    TimeWindow window(std::int64_t startMs, std::int64_t lastMs) const;

    // Multiplies the span by `factor` (below 1 zooms in) keeping the time
    // under `anchor` (0 = left edge, 1 = right edge) in place.
    void zoom(double factor, double anchor, std::int64_t startMs, std::int64_t lastMs);
    // Moves by `fraction` of the span (positive: later).
    void pan(double fraction, std::int64_t startMs, std::int64_t lastMs);

private:
    void place(TimeWindow w, std::int64_t startMs, std::int64_t lastMs);

    bool following_ = true;
    std::int64_t spanMs_ = 0;
    TimeWindow fixed_;
};

} // namespace nelvo::graph
