#pragma once

#include <QDateTime>

#include <chrono>

#include <time.h>

namespace nelvo::platform {

// Dates for texts and durations between events, injected so tests control
// both. Durations come from a steady clock: a wall clock set back or forward
// meanwhile does not change them, while a suspend counts, as the time it
// took did pass for the host watched.
class IDateClock {
public:
    virtual ~IDateClock() = default;
    virtual QDateTime now() const = 0;
    virtual std::chrono::milliseconds steadyNow() const = 0;
};

class SystemDateClock final : public IDateClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    std::chrono::milliseconds steadyNow() const override
    {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::milliseconds(now.tv_nsec / 1'000'000);
    }
};

} // namespace nelvo::platform
