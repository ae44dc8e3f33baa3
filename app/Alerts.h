#pragma once

#include <QObject>

#include <memory>

class QAction;

namespace nelvo::monitor {
class Monitor;
class OutageAlert;
} // namespace nelvo::monitor
namespace nelvo::platform {
class IDateClock;
class INotifier;
class RegionalFormats;
} // namespace nelvo::platform

namespace nelvo::app {

class MemoMenu;

// The down and up alerts of the window: the alert follows the monitor's runs,
// and the checkable entry "Notifier les pannes" of Memo1's menu switches it.
// Unchecking turns it off (threshold 0); checking brings back the threshold
// in use before, or the default when there was none.
class Alerts final : public QObject {
    Q_OBJECT
public:
    Alerts(platform::INotifier& notifier, const platform::IDateClock& dates, const platform::RegionalFormats& formats,
           monitor::Monitor& monitor, MemoMenu& menu);
    ~Alerts() override;

    // Clamped to 0..99; the menu entry follows.
    void setThreshold(int failures);
    int threshold() const;
    // Whether the host counts as down now (see OutageAlert::hostDown).
    bool hostDown() const;

    QAction* action() const { return action_; }

private:
    void switched(bool on);

    std::unique_ptr<monitor::OutageAlert> alert_;
    QAction* action_;
    int lastOn_;
};

} // namespace nelvo::app
