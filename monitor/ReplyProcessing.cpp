#include "monitor/Monitor.h"

#include "platform/Clock.h"
#include "platform/Sound.h"
#include "platform/formats/RegionalFormats.h"
#include "ping/EchoOutcome.h"
#include "ping/PingComponent.h"

#include <cmath>

namespace nelvo::monitor {

namespace {

// The list keeps the address line and the newest 999 replies.
constexpr std::uint32_t ListWindow = 999;

// Failure lines and engine messages leave the list only as the reply window
// moves, so a host that never answers would grow it by a line a request for
// as long as the run lasts (a week at one request a second: 600,000 lines,
// over 400 MB). Past this many lines the oldest result line goes as each new
// one comes, whatever added it: far above the reply window, so a run that
// sees replies seldom meets it. The log file keeps every line.
constexpr int ListLineLimit = 5000;

long double percentOf(long double count, long double total)
{
    return count / total * 100;
}

// Sample standard deviation from the sums of the values and of their squares.
// For integer RTTs both sums are exact in extended precision, so this equals
// the same formula summed over the stored samples.
long double sampleStdDev(long double sum, long double squares, std::uint64_t n)
{
    const long double count = static_cast<long double>(n);
    const long double spread = squares - sum * sum / count;
    return spread > 0 ? std::sqrt(spread / (count - 1)) : 0.0L;
}

QString number(std::uint64_t value) { return QString::number(value); }

} // namespace

void Monitor::Ping1EchoReply(const ping::EchoOutcome& outcome)
{
    if (shutDown_)
        return;
    state_.FailureLine.clear();
    applyListWindow();
    const bool success = outcome.answered();
    if (!success)
        recordFailure(outcome);
    if (!success || recordSuccess(outcome)) {
        refreshFailurePercentage();
        LogReplyLine(outcome.roundTripMs());
    }
    RequestOutcome ended;
    ended.success = success;
    ended.rttMs = success ? outcome.roundTripMs() : 0u;
    ended.statusText = state_.FailureLine;
    ended.rttUs = success ? outcome.roundTripUs : 0u;
    ended.status = outcome.status;
    ended.ttl = success ? outcome.ttl : std::uint8_t{0};
    ended.sentNs = outcome.sentNs;
    ended.waitedNs = outcome.waitedNs;
    notifyObservers([&ended](IRunObserver& o) { o.requestEnded(ended); });
}

void Monitor::applyListWindow()
{
    // Line 1 goes once there is a single success (its line makes way for the
    // counted replies) and whenever the window is full.
    if (state_.ReplyCount == 1)
        deleteListLine1();
    if (state_.ReplyCount > ListWindow) {
        --state_.ReplyCount;
        deleteListLine1();
    }
}

int Monitor::addListLine(const QString& line)
{
    window_.memoAdd(line);
    while (window_.memoCount() > ListLineLimit)
        deleteListLine1();
    return window_.memoCount() - 1;
}

void Monitor::deleteListLine1()
{
    window_.memoDelete(1);
    if (state_.LastReplyLineIndex > 1)
        --state_.LastReplyLineIndex;
    else if (state_.LastReplyLineIndex == 1)
        state_.LastReplyLineIndex = 0;
}

void Monitor::recordFailure(const ping::EchoOutcome& outcome)
{
    state_.FailureLine = QStringLiteral("Ne peut pas pinguer l'hôte : ")
                         + QString::fromStdString(outcome.host.text()) + QStringLiteral(". -> ")
                         + QString::fromStdString(outcome.errorText);
    addListLine(state_.FailureLine);
    ++state_.FailureCount;
    AppendLogLine(state_.FailureLine);
}

bool Monitor::recordSuccess(const ping::EchoOutcome& outcome)
{
    const std::uint32_t rtt = outcome.roundTripMs();
    state_.LastReplyLine = QStringLiteral("Reçu ") + number(outcome.reply.DataSize) + QStringLiteral(" octets de ")
                           + QString::fromStdString(outcome.host.text()) + QStringLiteral(" en \t")
                           + number(rtt) + QStringLiteral(" ms (TTL=") + QString::number(ping_.ttl())
                           + QStringLiteral(") à \t") + formats_.timeText(clock_.currentTime()) + u' ';
    state_.LastReplyLineIndex = addListLine(state_.LastReplyLine);
    state_.SpinnerIndex = 0;

    if (aboveThreshold(rtt)) {
        ++state_.ExceedCount;
        sound_.beep();
    }

    const bool first = state_.ReplyCount == 0;
    ++state_.ReplyCount;
    ++state_.RunReplyCount;
    if (first)
        return false; // shown, but kept out of the figures and the log
    updateStatistics(rtt);
    return true;
}

void Monitor::updateStatistics(std::uint32_t rtt)
{
    const std::uint64_t counted = state_.RunReplyCount - 1;

    if (state_.ExceedCount > 0) {
        window_.setDepassShowHint(true);
        const long double exceed = percentOf(state_.ExceedCount, static_cast<long double>(state_.RunReplyCount));
        window_.setLabelCaption(StatLabel::LblDepass,
                                QStringLiteral("Dépassements : ") + formats_.percent(exceed) + u'%');
    }

    // ReplyCount stays at 1000 or below, so the newest sample lands at 998
    // at the latest once the list window is full.
    state_.RttSamples[state_.ReplyCount - 2] = rtt;
    window_.setLabelCaption(StatLabel::LblNbPing, QStringLiteral("Nb Ping : ") + number(counted));

    state_.RttTotal += rtt;
    state_.RunRttTotal += rtt;
    window_.setLabelCaption(StatLabel::LblRTTmoy,
                            QStringLiteral("RTT moyen : ") + number(state_.RunRttTotal / counted) + QStringLiteral("ms"));

    const long double x = rtt;
    state_.RunRttSum += x;
    state_.RunRttSquares += x * x;
    if (counted >= 2)
        state_.RttStdDev = sampleStdDev(state_.RunRttSum, state_.RunRttSquares, counted);
    window_.setLabelCaption(StatLabel::LblEcartType,
                            QStringLiteral("Ecart type : ") + formats_.deviation(state_.RttStdDev));

    if (rtt < state_.RttMin) {
        state_.RttMin = rtt;
        window_.setLabelCaption(StatLabel::LblRTTmin, QStringLiteral("RTT min : ") + number(rtt) + QStringLiteral("ms"));
    }
    if (rtt > state_.RttMax) {
        state_.RttMax = rtt;
        window_.setLabelCaption(StatLabel::LblRTTmax, QStringLiteral("RTT max : ") + number(rtt) + QStringLiteral("ms"));
    }
}

void Monitor::refreshFailurePercentage()
{
    if (state_.ReplyCount == 0 || state_.FailureCount == 0)
        return;
    const long double failures = state_.FailureCount;
    const long double failed = percentOf(failures, static_cast<long double>(state_.RunReplyCount) + failures);
    window_.setLabelCaption(StatLabel::LblEchecs, QStringLiteral("Echecs : ") + formats_.percent(failed) + u'%');
}

bool Monitor::aboveThreshold(std::uint32_t rtt)
{
    return rtt > static_cast<std::uint32_t>(window_.thresholdValue());
}

} // namespace nelvo::monitor
