#pragma once

#include "platform/Clock.h"
#include "platform/DateClock.h"
#include "platform/Sound.h"

#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <chrono>
#include <cstdint>

namespace nelvo::test {

// Counts beeps instead of making them.
class CountingSound final : public platform::ISound {
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};

// A clock that shows the time a test sets (14:03:27 unless told otherwise).
class FixedClock final : public platform::IClock {
public:
    QTime currentTime() const override { return time; }
    QTime time{14, 3, 27};
};

// A date clock that moves only when the test moves it; both of its readings
// move together, except that the wall clock can be set apart from the steady
// one, as a user or NTP setting the time does. Starts on 17/12/2026 at
// 14:03:27 UTC unless told otherwise.
class SteppingDateClock final : public platform::IDateClock {
public:
    SteppingDateClock() = default;
    explicit SteppingDateClock(std::int64_t msecsSinceEpoch)
        : start(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, QTimeZone::utc()))
    {
    }

    QDateTime now() const override { return start.addMSecs((elapsed + wallSet).count()); }
    std::chrono::milliseconds steadyNow() const override { return std::chrono::milliseconds(1'000'000) + elapsed; }
    void advance(std::chrono::milliseconds step) { elapsed += step; }
    void advance(std::int64_t ms) { advance(std::chrono::milliseconds(ms)); }
    void setWallClock(std::chrono::milliseconds by) { wallSet += by; }

    QDateTime start{QDate(2026, 12, 17), QTime(14, 3, 27), QTimeZone::utc()};
    std::chrono::milliseconds elapsed{0};
    std::chrono::milliseconds wallSet{0};
};

} // namespace nelvo::test
