#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace nelvo::monitor {

// The record of one monitoring run. All zero or empty at program start;
// Button1Click sets the fields that have a start value.
struct MonitorState {
    std::uint32_t ReplyCount = 0;   // successes of the run, the first included; held at 1000 at most
    std::uint32_t FailureCount = 0; // failed requests plus engine messages
    std::uint32_t ExceedCount = 0;  // successes above the threshold, the first included
    std::uint32_t RttTotal = 0;     // sum of the counted RTTs, ms; 32-bit, wraps in long runs
    std::uint32_t RttMin = 0;       // 4096 at the start of a run
    std::uint32_t RttMax = 0;
    std::int32_t TickCount = 0;     // timer ticks since the last request
    std::int32_t SpinnerIndex = 0;  // which blink mark comes next (0 or 1)
    QString LastReplyLine;          // newest success line, without blink mark
    std::int32_t LastReplyLineIndex = 0; // Memo1 index of the blinking line; <= 0: none
    QString FailureLine;            // failure line of the reply being handled, else empty
    std::array<double, 1000> RttSamples{}; // counted RTTs; past 999 the newest lands at 998
    long double RttStdDev = 0;

    // Whole-run figures. ReplyCount stops at 1000 to keep the result list a
    // window of the newest lines; the statistics cover every reply of the run
    // from these instead. Reset at each Start.
    std::uint64_t RunReplyCount = 0; // successes of the run, the first included
    std::uint64_t RunRttTotal = 0;   // sum of the counted RTTs, ms
    long double RunRttSum = 0;       // sum of the counted RTTs, for the deviation
    long double RunRttSquares = 0;   // sum of their squares
};

} // namespace nelvo::monitor
