#include "monitor/LogFile.h"
#include "monitor/Monitor.h"

#include "ping/PingComponent.h"

namespace nelvo::monitor {

void Monitor::AppendLogLine(const QString& text)
{
    if (shutDown_)
        return;
    // The log fails silently: a line that cannot be written is lost, and the
    // run goes on as if it had been.
    appendLineToLogFile(window_.edit2Text(), text);
}

void Monitor::LogReplyLine()
{
    if (shutDown_ || !window_.checkBox1Checked())
        return;
    if (!state_.FailureLine.isEmpty())
        return;
    if (window_.checkBox2Checked() && !aboveThreshold(ping_.LastReply().RoundTripTime))
        return;
    AppendLogLine(window_.memoLine(state_.LastReplyLineIndex) + QStringLiteral(" - ")
                  + window_.labelCaption(StatLabel::LblRTTmoy));
}

} // namespace nelvo::monitor
