#include "monitor/LogFile.h"
#include "monitor/Monitor.h"

namespace nelvo::monitor {

void Monitor::AppendLogLine(const QString& text)
{
    if (shutDown_)
        return;
    // The log fails silently: a line that cannot be written is lost, and the
    // run goes on as if it had been.
    appendLineToLogFile(window_.edit2Text(), text);
}

void Monitor::LogReplyLine(std::uint32_t rtt)
{
    if (shutDown_ || !window_.checkBox1Checked())
        return;
    if (!state_.FailureLine.isEmpty())
        return;
    if (window_.checkBox2Checked() && !aboveThreshold(rtt))
        return;
    // The reply's line as it was built, not as the list shows it now.
    AppendLogLine(state_.LastReplyLine + QStringLiteral(" - ") + window_.labelCaption(StatLabel::LblRTTmoy));
}

} // namespace nelvo::monitor
