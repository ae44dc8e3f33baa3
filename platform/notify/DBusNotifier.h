#pragma once

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QObject>
#include <QProcessEnvironment>

#include <deque>
#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

namespace nelvo::platform {

// The session bus's address as the environment gives it: the variable
// DBUS_SESSION_BUS_ADDRESS, else the socket `$XDG_RUNTIME_DIR/bus` that
// systemd's user session provides when it exists; empty when there is none.
// Never a bus that would have to be launched for us.
QString sessionBusAddress(const QProcessEnvironment& environment);

// Where the environment names no session bus, tells libdbus that there is
// none (DBUS_SESSION_BUS_ADDRESS=disabled:), so that it launches none for
// this process: it would otherwise start a dbus-daemon that outlives the
// program as soon as anything asks for the session bus, and Qt's
// accessibility bridge asks at start-up. Call it before the application
// object exists; the programs the window starts inherit the setting.
void preventSessionBusLaunch();

// Shows notifications through the desktop's notification service, the
// freedesktop Notifications interface on the session bus. Calls never block:
// the reply comes back through the event loop. With no bus or no service
// nothing is shown, and one line on standard error says so, once until a
// notification gets through again.
//
// Calls go out one at a time, in order: a notification that replaces the
// previous one waits for the previous one's id, which the service gives in
// its answer, so that a return replaces exactly the outage it answers.
class DBusNotifier final : public QObject, public INotifier {
    Q_OBJECT
public:
    // The bus to send to, asked at each notification: none when the
    // environment names no bus, or a connection that may have failed.
    using Connect = std::function<std::optional<QDBusConnection>()>;
    using Warn = std::function<void(const QString& line)>;

    // By default the session bus of the process's environment, connected at
    // the first notification and again after it went away, and the
    // process's standard error.
    explicit DBusNotifier(Connect connect = {}, Warn warn = {}, QObject* parent = nullptr);

    void notify(const Notification& notification) override;

    // Connects to the session bus of `environment` under a name of its own,
    // at each call whose bus is gone; never launches a bus.
    static Connect sessionBus(QProcessEnvironment environment);

signals:
    // A notification got its answer or its error, or was dropped for want of
    // a bus; for tests that wait on it.
    void callFinished();

private:
    void sendNext();
    void answered(QDBusPendingCallWatcher* watcher);
    void warnOnce(const QString& line);

    Connect connect_;
    Warn warn_;
    std::deque<Notification> waiting_; // in order; the first is in flight when inFlight_
    bool inFlight_ = false;
    quint32 lastId_ = 0; // the service's id of the notification shown last
    bool warned_ = false;
};

} // namespace nelvo::platform
