#include "monitor/RunRecorder.h"

#include "platform/DateClock.h"

#include <algorithm>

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
    // A request belongs where it was sent: a time-out is reported a whole
    // time-out later, and a reply may be read after the window was held up.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(outcome.waitedNs));
    const auto sinceStart = std::max(clock_.steadyNow() - waited - startSteady_, std::chrono::milliseconds(0));
    const std::int64_t placed = history_.startMs() + sinceStart.count();
    const std::int64_t wall = clock_.now().toMSecsSinceEpoch() - waited.count();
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
