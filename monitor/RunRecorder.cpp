#include "monitor/RunRecorder.h"

#include "platform/DateClock.h"

namespace nelvo::monitor {

RunRecorder::RunRecorder(const platform::IDateClock& clock) : clock_(clock) {}

void RunRecorder::runStarted(const QString& host)
{
    startSteady_ = clock_.steadyNow();
    history_.restart(clock_.now().toMSecsSinceEpoch());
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
    const std::int64_t placed = history_.startMs() + (clock_.steadyNow() - startSteady_).count();
    const std::int64_t wall = clock_.now().toMSecsSinceEpoch();
    if (outcome.success)
        history_.appendReply(placed, outcome.rttUs, wall);
    else
        history_.appendFailure(placed, outcome.statusText, wall);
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
