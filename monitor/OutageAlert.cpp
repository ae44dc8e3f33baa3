/*
 * Counts the failed requests of a run that come in a row. It sends one down notification when the
 * count reaches the threshold, and one back notification at the next reply. The first failure of a
 * streak records wall-clock time, for the dates shown, and steady time, for the duration that
 * outageDurationText formats. hostText and dateText build the host and date parts of both
 * messages.
 */
#include "monitor/OutageAlert.h"

#include "platform/DateClock.h"
#include "platform/Notifier.h"
#include "platform/formats/RegionalFormats.h"

#include <algorithm>

namespace nelvo::monitor {

namespace {

QString twoDigits(long long value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString outageDurationText(std::chrono::milliseconds duration)
{
    // Negative durations read as 0 s. For 90061 s: 1 day, 90061 / 3600 % 24 = 1 h, 1501 % 60 = 1
    // min, 1 s, giving "1 j 1 h 01 min 01 s".
    const long long total = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    const long long days = total / 86400;
    const long long hours = total / 3600 % 24;
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    if (days > 0)
        return QStringLiteral("%1 j %2 h %3 min %4 s").arg(days).arg(hours).arg(twoDigits(minutes), twoDigits(seconds));
    if (hours > 0)
        return QStringLiteral("%1 h %2 min %3 s").arg(hours).arg(twoDigits(minutes), twoDigits(seconds));
    if (minutes > 0)
        return QStringLiteral("%1 min %2 s").arg(minutes).arg(twoDigits(seconds));
    return QStringLiteral("%1 s").arg(seconds);
}

OutageAlert::OutageAlert(platform::INotifier& notifier, const platform::IDateClock& clock,
                         const platform::RegionalFormats& formats)
    : notifier_(notifier), clock_(clock), formats_(formats)
{
}

void OutageAlert::setThreshold(int failures)
{
    // For example, 150 becomes 99 and -1 becomes 0.
    threshold_ = std::clamp(failures, 0, MaxThreshold);
}

void OutageAlert::runStarted(const QString& host)
{
    // The address is cleared, so until the new run resolves, hostText shows only the host.
    host_ = host;
    address_.clear();
    failuresInRow_ = 0;
    downNotified_ = false;
}

void OutageAlert::addressResolved(const QString& address)
{
    address_ = address;
}

void OutageAlert::requestEnded(const RequestOutcome& outcome)
{
    if (outcome.success)
        answered();
    else
        failed(outcome.statusText);
}

void OutageAlert::runStopped()
{
    // A stopped run cannot tell when the host comes back.
    failuresInRow_ = 0;
    downNotified_ = false;
}

void OutageAlert::failed(const QString& statusText)
{
    // Only the first failure of a streak sets the times, so both messages date the outage from its
    // start.
    if (failuresInRow_ == 0) {
        firstFailure_ = clock_.now();
        firstFailureSteady_ = clock_.steadyNow();
    }
    // Capped: a host down for years must not wrap the count around.
    failuresInRow_ = std::min(failuresInRow_ + 1, MaxThreshold);
    // With a threshold of 3, the first and second failures return here and the third notifies.
    // After that, nothing more until a reply resets downNotified_. Because the threshold is at
    // most 99, the capped count still reaches it.
    if (downNotified_ || threshold_ == 0 || failuresInRow_ < threshold_)
        return;
    downNotified_ = true;
    notifier_.notify({
        QStringLiteral("Hôte injoignable : ") + hostText(),
        QStringLiteral("En panne depuis le %1.\nDernier état : %2").arg(dateText(firstFailure_), statusText),
        platform::Notification::Urgency::Critical,
        false,
    });
}

void OutageAlert::answered()
{
    const bool wasDown = downNotified_;
    failuresInRow_ = 0;
    downNotified_ = false;
    // A reply after fewer failures than the threshold only ends the streak, silently. A threshold
    // set to 0 during an outage also suppresses the back notice.
    if (!wasDown || threshold_ == 0)
        return;
    // Measured on the steady clock, so a change of wall-clock time during the outage leaves the
    // duration unchanged.
    const auto lasted = clock_.steadyNow() - firstFailureSteady_;
    notifier_.notify({
        QStringLiteral("Hôte de nouveau joignable : ") + hostText(),
        QStringLiteral("Injoignable pendant %1, depuis le %2.").arg(outageDurationText(lasted), dateText(firstFailure_)),
        platform::Notification::Urgency::Normal,
        true,
    });
}

QString OutageAlert::hostText() const
{
    // A host typed as its address is named once.
    if (address_.isEmpty() || address_ == host_.trimmed())
        return host_;
    return host_ + QStringLiteral(" (") + address_ + u')';
}

QString OutageAlert::dateText(const QDateTime& when) const
{
    // The date is always day/month/year; only the time follows the regional formats.
    return when.date().toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" à ")
           + formats_.timeText(when.time());
}

} // namespace nelvo::monitor
