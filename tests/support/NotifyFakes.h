#pragma once

#include "platform/DateClock.h"
#include "platform/Notifier.h"

#include <QDateTime>
#include <QTimeZone>

#include <chrono>
#include <vector>

namespace nelvo::test {

// Keeps every notification instead of showing it.
class RecordingNotifier final : public platform::INotifier {
public:
    void notify(const platform::Notification& notification) override { shown.push_back(notification); }
    std::vector<platform::Notification> shown;
};

// A date clock that moves only when the test moves it; both of its readings
// move together. Starts on 17/12/2026 at 14:03:27.
class SteppingDateClock final : public platform::IDateClock {
public:
    QDateTime now() const override { return start.addMSecs(elapsed.count()); }
    std::chrono::milliseconds steadyNow() const override { return std::chrono::milliseconds(1'000'000) + elapsed; }
    void advance(std::chrono::milliseconds step) { elapsed += step; }

    QDateTime start{QDate(2026, 12, 17), QTime(14, 3, 27), QTimeZone::utc()};
    std::chrono::milliseconds elapsed{0};
};

} // namespace nelvo::test
