#pragma once

#include <QDateTime>

#include <chrono>

namespace nelvo::platform {

// Dates for texts and durations between events, injected so tests control
// both. Durations come from a steady clock: a wall clock set back or forward
// meanwhile does not change them.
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
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

} // namespace nelvo::platform
