#pragma once

#include <QString>

namespace nelvo::platform {

// A message for the desktop, outside the window.
struct Notification {
    enum class Urgency { Low = 0, Normal = 1, Critical = 2 };

    QString summary;
    QString body;
    Urgency urgency = Urgency::Normal;
    // Takes the place of the notification this notifier showed last, so that
    // news which cancels it (a host back up) does not sit beside it.
    bool replacesPrevious = false;
};

// Shows notifications on the desktop. Showing one never fails towards the
// caller: a desktop that cannot show it is the notifier's own business.
class INotifier {
public:
    virtual ~INotifier() = default;
    virtual void notify(const Notification& notification) = 0;
};

} // namespace nelvo::platform
