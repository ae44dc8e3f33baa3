#include "monitor/Monitor.h"

#include "monitor/ProgramName.h"
#include "ping/PingComponent.h"

#include <array>
#include <utility>

// How a run keeps the order of events of a thread that waited for each echo
// without waiting:
//
// - A handler that sends a request (Ping1.Ping) continues after the outcome
//   has been reported: its remaining steps run then (the lookup completion's
//   "read the interval, then enable Timer1 or end the single-request run",
//   the tick's TickCount reset, Start's caption and title). Nothing of the
//   run starts in between.
// - Timer1 ticks that fall while a request waits are held and delivered once
//   after its outcome, as a blocked thread got its one timer message; none if
//   Timer1 was switched off meanwhile.
// - Start and Stop (button, Ctrl+C, Alt+A), and what the window holds back
//   during a request (Enter, a click on the locked "Lancer", closing the
//   window), act after the outcome, in the order they came, before the held
//   tick. So every request sent still ends as its line, log line and figures.
// - Everything else acts at once.

namespace nelvo::monitor {

namespace {

// Appended in turn to the last success line between two requests.
constexpr std::array<char16_t, 2> BlinkMarks{u'*', u' '};

constexpr std::uint16_t VirtualKeyC = 67;

QString programName() { return QString::fromLatin1(ProgramName); }

} // namespace

Monitor::Monitor(IMonitorWindow& window, ping::IPingComponent& ping, platform::ISound& sound,
                 const platform::IClock& clock, const platform::RegionalFormats& formats)
    : window_(window)
    , ping_(ping)
    , sound_(sound)
    , clock_(clock)
    , formats_(formats)
{
}

void Monitor::Button1Click()
{
    if (shutDown_ || holdWhileWaiting([this] { Button1Click(); }))
        return;
    window_.setButton1Enabled(false);
    window_.setEdit1Enabled(false);
    window_.memoClear();
    window_.setLabelCaption(StatLabel::LblRTTmoy, QStringLiteral("RTT moyen :"));
    window_.setLabelCaption(StatLabel::LblEcartType, QStringLiteral("Ecart-type :"));
    window_.setLabelCaption(StatLabel::LblRTTmin, QStringLiteral("RTT min :"));
    window_.setLabelCaption(StatLabel::LblRTTmax, QStringLiteral("RTT max :"));
    window_.setLabelCaption(StatLabel::LblNbPing, QStringLiteral("Nb Ping :"));
    window_.setLabelCaption(StatLabel::LblEchecs, QString());
    window_.setLabelCaption(StatLabel::LblDepass, QString());
    resetRun();
    window_.setDepassShowHint(false);
    ping_.setSize(window_.sizeValue());
    const QString host = window_.edit1Text();
    notifyObservers([&host](IRunObserver& o) { o.runStarted(host); });

    // A numeric address completes inside DnsLookup, and sends the first request.
    lookupPending_ = true;
    try {
        ping_.DnsLookup(window_.edit1Text().toStdString());
    } catch (...) {
        // Nothing was started; the inputs stay locked until Stop.
        lookupPending_ = false;
        throw;
    }
    // The caption and title come once the first request's line is in.
    afterRequest([this] { setCaptionAndTitle(programName() + u' ' + window_.edit1Text()); });
}

void Monitor::resetRun()
{
    state_.TickCount = 0;
    state_.ReplyCount = 0;
    state_.RttTotal = 0;
    state_.FailureCount = 0;
    state_.ExceedCount = 0;
    state_.LastReplyLineIndex = 0;
    state_.RttStdDev = 0;
    state_.RttMin = 4096;
    state_.RttMax = 0;
    state_.RunReplyCount = 0;
    state_.RunRttTotal = 0;
    state_.RunRttSum = 0;
    state_.RunRttSquares = 0;
}

void Monitor::Button2Click()
{
    if (shutDown_ || holdWhileWaiting([this] { Button2Click(); }))
        return;
    setTimer(false);
    unlockInputs();
    setCaptionAndTitle(programName());
    addListLine(QStringLiteral("Arrêt des ping"));
    state_.LastReplyLineIndex = 0;
    notifyObservers([](IRunObserver& o) { o.runStopped(); });
    // A lookup still under way must not restart the run behind the
    // unlocked inputs when it completes.
    lookupPending_ = false;
}

void Monitor::FormKeyDown(std::uint16_t& Key, TShiftState Shift)
{
    if ((Shift & ssCtrl) != 0 && Key == VirtualKeyC)
        Button2Click();
}

void Monitor::Timer1Timer()
{
    if (shutDown_)
        return;
    if (waiting_) {
        heldTick_ = true; // ticks fold into one, as timer messages do
        return;
    }
    const int interval = window_.intervalValue();
    ++state_.TickCount;
    // At or above, not equal: an interval lowered below the ticks already
    // counted sends at this tick instead of never again. An interval of 0 or
    // below read during a run (a typed 0, a cleared field) sends nothing: the
    // run waits, still counting, for a positive one.
    if (interval > 0 && state_.TickCount >= interval) {
        sendRequest([this] { state_.TickCount = 0; });
        return;
    }
    if (state_.LastReplyLineIndex > 0) {
        const auto mark = BlinkMarks[state_.SpinnerIndex == 0 ? 0 : 1];
        window_.memoReplace(state_.LastReplyLineIndex, state_.LastReplyLine + QChar(mark));
        state_.SpinnerIndex = state_.SpinnerIndex == 0 ? 1 : 0;
    }
}

void Monitor::Ping1DnsLookupDone(std::uint16_t Error)
{
    if (shutDown_ || !lookupPending_)
        return;
    lookupPending_ = false;

    if (Error != 0) {
        addListLine(QStringLiteral("Hôte inconnu : ") + window_.edit1Text());
        setTimer(false);
        unlockInputs();
        setCaptionAndTitle(programName());
        notifyObservers([](IRunObserver& o) { o.runStopped(); });
        return;
    }

    const std::string address = ping_.DnsLookupResult();
    addListLine(QStringLiteral("Ping de l'adresse : ") + QString::fromStdString(address));
    ping_.setAddress(address);
    const QString addressText = QString::fromStdString(address);
    notifyObservers([&addressText](IRunObserver& o) { o.addressResolved(addressText); });
    sendRequest([this] {
        if (window_.intervalValue() > 0) {
            setTimer(true);
        } else {
            unlockInputs(); // a single request: the run ends with its reply
            notifyObservers([](IRunObserver& o) { o.runStopped(); });
        }
    });
}

void Monitor::Ping1Display(const std::string& Msg)
{
    if (shutDown_)
        return;
    const QString message = QString::fromStdString(Msg);
    addListLine(message);
    ++state_.FailureCount;
    refreshFailurePercentage();
    AppendLogLine(message);
    engineMessageEnded(message);
}

void Monitor::engineMessageEnded(const QString& message)
{
    RequestOutcome outcome;
    outcome.statusText = message;
    notifyObservers([&outcome](IRunObserver& o) { o.requestEnded(outcome); });
}

void Monitor::whenIdle(Action action)
{
    if (!holdWhileWaiting(action))
        action();
}

void Monitor::shutdown()
{
    shutDown_ = true;
    held_.clear();
    heldTick_ = false;
}

bool Monitor::holdWhileWaiting(const Action& action)
{
    if (!waiting_)
        return false;
    held_.push_back(action);
    return true;
}

void Monitor::sendRequest(Action then)
{
    waiting_ = true;
    afterOutcome_.push_back(std::move(then));
    ping_.Ping([this] { requestEnded(); });
}

void Monitor::afterRequest(Action step)
{
    if (waiting_)
        afterOutcome_.push_back(std::move(step));
    else
        step();
}

void Monitor::requestEnded()
{
    waiting_ = false;
    if (shutDown_) {
        afterOutcome_.clear();
        return;
    }
    for (const Action& step : std::exchange(afterOutcome_, {}))
        run_(step);
    releaseHeld();
}

void Monitor::releaseHeld()
{
    while (!waiting_ && !shutDown_ && !held_.empty()) {
        const Action action = std::move(held_.front());
        held_.pop_front();
        run_(action);
    }
    if (waiting_ || shutDown_ || !heldTick_)
        return;
    heldTick_ = false;
    if (timerOn_)
        run_([this] { Timer1Timer(); });
}

void Monitor::setTimer(bool enabled)
{
    timerOn_ = enabled;
    if (!enabled)
        heldTick_ = false; // a timer switched off drops its pending tick
    window_.setTimer1Enabled(enabled);
}

void Monitor::unlockInputs()
{
    window_.setButton1Enabled(true);
    window_.setEdit1Enabled(true);
}

void Monitor::setCaptionAndTitle(const QString& caption)
{
    window_.setCaption(caption);
    window_.setApplicationTitle(window_.caption());
}

} // namespace nelvo::monitor
