#pragma once

#include "monitor/RunObserver.h"

#include <QDateTime>
#include <QString>

#include <chrono>

namespace nelvo::platform {
class IDateClock;
class INotifier;
class RegionalFormats;
} // namespace nelvo::platform

namespace nelvo::monitor {

// Tells the desktop when the host stops answering and when it is back. After
// `threshold` failed requests in a row, one notification that the host is
// down; at the first reply after that, one that it is back, with how long it
// was down. Nothing more while it stays down or up; each run starts afresh,
// and a run that ends while the host is down says nothing more.
class OutageAlert final : public IRunObserver {
public:
    static constexpr int DefaultThreshold = 3;
    static constexpr int MaxThreshold = 99;

    OutageAlert(platform::INotifier& notifier, const platform::IDateClock& clock,
                const platform::RegionalFormats& formats);

    // Failed requests in a row before the host counts as down; clamped to
    // 0..99, where 0 turns the notifications off.
    void setThreshold(int failures);
    int threshold() const { return threshold_; }
    // Whether the host counts as down now: from the notification that it
    // went down to the next reply or the end of the run.
    bool hostDown() const { return downNotified_; }

    void runStarted(const QString& host) override;
    void addressResolved(const QString& address) override;
    void requestEnded(const RequestOutcome& outcome) override;
    void runStopped() override;

private:
    void failed(const QString& statusText);
    void answered();
    QString hostText() const;
    QString dateText(const QDateTime& when) const;

    platform::INotifier& notifier_;
    const platform::IDateClock& clock_;
    const platform::RegionalFormats& formats_;
    int threshold_ = DefaultThreshold;

    QString host_;
    QString address_;
    int failuresInRow_ = 0;
    QDateTime firstFailure_;
    std::chrono::milliseconds firstFailureSteady_{0};
    bool downNotified_ = false;
};

// "12 s", "2 min 05 s", "1 h 02 min 05 s", "3 j 0 h 00 min 00 s": whole
// seconds, rounded down.
QString outageDurationText(std::chrono::milliseconds duration);

} // namespace nelvo::monitor
