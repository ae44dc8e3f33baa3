#pragma once

#include "monitor/RunObserver.h"

#include <QObject>

namespace nelvo::headless {

// Decides when a probe's run is over, and with which exit code: 0 once a
// stop that was asked for has ended the run, or once the single request of
// an interval of 0 has ended; 1 when the host is unknown.
class RunEnd final : public QObject, public monitor::IRunObserver {
    Q_OBJECT
public:
    // SIGTERM or SIGINT arrived: the run's end that follows was asked for.
    void stopAsked() { stopAsked_ = true; }

    void runStarted(const QString&) override;
    void addressResolved(const QString&) override { resolved_ = true; }
    void requestEnded(const monitor::RequestOutcome&) override;
    void runStopped() override;

signals:
    void ended(int exitCode);

private:
    bool stopAsked_ = false;
    bool resolved_ = false;
    bool stopped_ = false;
    int requests_ = 0;
};

} // namespace nelvo::headless
