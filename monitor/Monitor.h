#pragma once

#include "monitor/MonitorState.h"
#include "monitor/MonitorWindow.h"
#include "monitor/RunObserver.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace nelvo::platform {
class IClock;
class ISound;
class RegionalFormats;
} // namespace nelvo::platform

namespace nelvo::ping {
class IPingComponent;
}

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
class Monitor {
public:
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
    void Ping1EchoReply(std::int32_t Status);

    // Result log.
    void AppendLogLine(const QString& text);
    void LogReplyLine();

    const MonitorState& state() const { return state_; }

    // Followers of the run; each must outlive the monitor or be removed.
    void addObserver(IRunObserver& observer) { observers_.push_back(&observer); }

    // The window is going away: from now on every handler returns at once, so
    // that nothing that arrives late (a lookup completion, a tick) reaches a
    // control that is being destroyed.
    void shutdown() { shutDown_ = true; }

private:
    void resetRun();
    void setCaptionAndTitle(const QString& caption);
    void unlockInputs();
    template <typename Call>
    void notifyObservers(Call call)
    {
        for (IRunObserver* observer : observers_)
            call(*observer);
    }

    void applyListWindow();
    void deleteListLine1();
    void boundList();
    void recordFailure();
    bool recordSuccess(); // false for the first success of the run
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
};

} // namespace nelvo::monitor
