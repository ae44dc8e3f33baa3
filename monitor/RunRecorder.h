#pragma once

#include "monitor/RunHistory.h"
#include "monitor/RunObserver.h"

#include <QString>

#include <chrono>
#include <functional>

namespace nelvo::platform {
class IDateClock;
}

namespace nelvo::monitor {

// Keeps the history of the current run, or of the last one once it has
// stopped: each request as it ends, placed at its send by the steady clock
// from the run's start (so that setting the wall clock neither stops nor
// reorders the graph) and with the wall-clock time it was sent at. A new run
// starts a new history.
class RunRecorder final : public IRunObserver {
public:
    explicit RunRecorder(const platform::IDateClock& clock);

    const RunHistory& history() const { return history_; }
    const QString& host() const { return host_; }
    const QString& address() const { return address_; }
    bool running() const { return running_; }

    // Called after every change, for a view to redraw.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    void runStarted(const QString& host) override;
    void addressResolved(const QString& address) override;
    void requestEnded(const RequestOutcome& outcome) override;
    void runStopped() override;

private:
    void changed() const;

    const platform::IDateClock& clock_;
    RunHistory history_;
    std::chrono::milliseconds startSteady_{0};
    QString host_;
    QString address_;
    bool running_ = false;
    std::function<void()> changed_;
};

} // namespace nelvo::monitor
