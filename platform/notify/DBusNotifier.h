#pragma once

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>

class QDBusPendingCallWatcher;

namespace nelvo::platform {

// Shows notifications through the desktop's notification service, the
// freedesktop Notifications interface on the session bus. Calls never block:
// the reply comes back through the event loop. With no bus or no service
// nothing is shown, and one line on standard error says so, once.
class DBusNotifier final : public QObject, public INotifier {
    Q_OBJECT
public:
    using Connect = std::function<QDBusConnection()>;
    using Warn = std::function<void(const QString& line)>;

    // By default the session bus, reached at the first notification, and
    // the process's standard error.
    explicit DBusNotifier(Connect connect = {}, Warn warn = {}, QObject* parent = nullptr);

    void notify(const Notification& notification) override;

signals:
    // A call got its answer or its error; for tests that wait on it.
    void callFinished();

private:
    void answered(QDBusPendingCallWatcher* watcher);
    void warnOnce(const QString& line);

    Connect connect_;
    Warn warn_;
    quint32 lastId_ = 0; // the service's id of the notification shown last
    bool warned_ = false;
};

} // namespace nelvo::platform
