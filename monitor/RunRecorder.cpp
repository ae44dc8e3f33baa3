#include "monitor/RunRecorder.h"

#include "platform/WallClock.h"

namespace nelvo::monitor {

RunRecorder::RunRecorder(const platform::IWallClock& clock) : clock_(clock) {}

void RunRecorder::runStarted(const QString& host)
{
    history_.restart(clock_.msecsSinceEpoch());
    host_ = host;
    address_.clear();
    running_ = true;
    changed();
}

void RunRecorder::addressResolved(const QString& address)
{
    address_ = address;
    changed();
}

void RunRecorder::requestEnded(const RequestOutcome& outcome)
{
    const std::int64_t now = clock_.msecsSinceEpoch();
    if (outcome.success)
        history_.appendReply(now, outcome.rttUs);
    else
        history_.appendFailure(now, outcome.statusText);
    changed();
}

void RunRecorder::runStopped()
{
    running_ = false;
    changed();
}

void RunRecorder::changed() const
{
    if (changed_)
        changed_();
}

} // namespace nelvo::monitor
