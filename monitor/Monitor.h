#pragma once

#include "monitor/MonitorState.h"
#include "monitor/MonitorWindow.h"
#include "monitor/RunObserver.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace nelvo::platform {
class IClock;
class ISound;
class RegionalFormats;
} // namespace nelvo::platform

namespace nelvo::ping {
class IPingComponent;
struct EchoOutcome;
} // namespace nelvo::ping

namespace nelvo::monitor {

// Modifier keys held with a key press, as FormKeyDown receives them.
using TShiftState = unsigned;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;

// The main window's monitoring logic: run control, reply processing and
// statistics, and the result log. It reaches the window and the ping
// component only through the interfaces passed in, so it runs in tests with a
// substitute window and a driven ping component.
//
// A request never blocks the thread, yet the order of events stays that of a
// thread that waited for each echo (see RunControl.cpp): the handler that
// sent a request finishes after its outcome, ticks that fall meanwhile are
// held and delivered once, and Start, Stop and whatever the window holds back
// (Enter, a close) act after the outcome.
class Monitor {
public:
    using Action = std::function<void()>;
    // Runs one deferred step as an event of its own (the window shows what
    // it throws, as for any handler).
    using ActionRunner = std::function<void(const Action& action)>;

    Monitor(IMonitorWindow& window, ping::IPingComponent& ping, platform::ISound& sound,
            const platform::IClock& clock, const platform::RegionalFormats& formats);

    // Window events.
    void Button1Click();
    void Button2Click();
    void FormKeyDown(std::uint16_t& Key, TShiftState Shift);
    void Timer1Timer();

    // Ping component events.
    void Ping1DnsLookupDone(std::uint16_t Error);
    void Ping1Display(const std::string& Msg);
    void Ping1EchoReply(const ping::EchoOutcome& outcome);

    // Result log.
    void AppendLogLine(const QString& text);
    void LogReplyLine(std::uint32_t rtt);

    // A request is out and its outcome not yet reported.
    bool requestWaiting() const { return waiting_; }
    // Runs `action` now, or once the request that waits has ended, after
    // what was held before it.
    void whenIdle(Action action);
    void setActionRunner(ActionRunner runner) { run_ = std::move(runner); }

    const MonitorState& state() const { return state_; }

    // Followers of the run; each must outlive the monitor or be removed.
    void addObserver(IRunObserver& observer) { observers_.push_back(&observer); }

    // The window is going away: from now on every handler returns at once, so
    // that nothing that arrives late (a lookup completion, a tick) reaches a
    // control that is being destroyed.
    void shutdown();

private:
    void resetRun();
    void setCaptionAndTitle(const QString& caption);
    void unlockInputs();
    void setTimer(bool enabled);
    bool holdWhileWaiting(const Action& action);
    void sendRequest(Action then);
    void afterRequest(Action step);
    void requestEnded();
    void releaseHeld();
    void engineMessageEnded(const QString& message);
    template <typename Call>
    void notifyObservers(Call call)
    {
        for (IRunObserver* observer : observers_)
            call(*observer);
    }

    void applyListWindow();
    void deleteListLine1();
    int addListLine(const QString& line); // index of the new line, the list kept bounded
    void recordFailure(const ping::EchoOutcome& outcome);
    bool recordSuccess(const ping::EchoOutcome& outcome); // false for the first success of the run
    void updateStatistics(std::uint32_t rtt);
    void refreshFailurePercentage();
    bool aboveThreshold(std::uint32_t rtt);

    IMonitorWindow& window_;
    ping::IPingComponent& ping_;
    platform::ISound& sound_;
    const platform::IClock& clock_;
    const platform::RegionalFormats& formats_;
    MonitorState state_;
    // Set while a lookup that this monitor started may still complete; a
    // completion that arrives after Stop finds it cleared and is ignored.
    bool lookupPending_ = false;
    bool shutDown_ = false;
    std::vector<IRunObserver*> observers_;

    // The request in flight and what waits for its outcome.
    bool waiting_ = false;
    std::vector<Action> afterOutcome_; // the sending handlers' remaining steps, innermost first
    std::deque<Action> held_;          // Start, Stop and the window's held input, in order
    bool heldTick_ = false;            // a tick fell during the request
    bool timerOn_ = false;
    ActionRunner run_ = [](const Action& action) { action(); };
};

} // namespace nelvo::monitor
