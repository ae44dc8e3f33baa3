/*
 * Connects an outage alert observing the monitor to a checkable entry in Memo1's menu; toggling
 * sets the threshold to 0 or back to the last nonzero one, and setThreshold keeps the check mark
 * in step.
 */
#include "app/Alerts.h"

#include "app/MemoMenu.h"
#include "monitor/Monitor.h"
#include "monitor/OutageAlert.h"

#include <QAction>

namespace nelvo::app {

Alerts::Alerts(platform::INotifier& notifier, const platform::IDateClock& dates,
               const platform::RegionalFormats& formats, monitor::Monitor& monitor, MemoMenu& menu)
    : alert_(std::make_unique<monitor::OutageAlert>(notifier, dates, formats)),
      action_(new QAction(QStringLiteral("Notifier les pannes"), this)),
      lastOn_(monitor::OutageAlert::DefaultThreshold)
{
    action_->setObjectName(QStringLiteral("AlertAction"));
    action_->setCheckable(true);
    action_->setChecked(alert_->threshold() > 0);
    connect(action_, &QAction::toggled, this, &Alerts::switched);
    monitor.addObserver(*alert_);
    menu.addAction(action_);
}

Alerts::~Alerts() = default;

void Alerts::setThreshold(int failures)
{
    alert_->setThreshold(failures);
    // Only a nonzero threshold is remembered: after 5 then 0, checking the entry again gives 5.
    if (alert_->threshold() > 0)
        lastOn_ = alert_->threshold();
    // Without the blocker, setChecked would emit toggled and run switched, which calls
    // setThreshold again.
    const QSignalBlocker quiet(action_);
    action_->setChecked(alert_->threshold() > 0);
}

int Alerts::threshold() const
{
    return alert_->threshold();
}

bool Alerts::hostDown() const
{
    return alert_->hostDown();
}

void Alerts::switched(bool on)
{
    setThreshold(on ? lastOn_ : 0);
}

} // namespace nelvo::app
