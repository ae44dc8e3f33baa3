/*
 * Sends desktop notifications as asynchronous Notify calls on the session bus, one at a time and
 * in arrival order. notify() queues a notification, and sendNext() asks the Connect callback for a
 * connection at each one. While no connection is up, sendNext() drops queued notifications;
 * otherwise it sends the front one and stops until answered() records the service's id, pops it
 * and sends the next. sessionBusAddress() finds a bus without ever launching one, and
 * preventSessionBusLaunch() writes "disabled:" into the environment when it finds none. warnOnce()
 * keeps failures to one line until a call succeeds again.
 */
#include "platform/notify/DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace nelvo::platform {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString ConnectionName = QStringLiteral("nelvo-notifications");
// libdbus's own word for "there is no session bus; do not launch one".
const QString DisabledAddress = QStringLiteral("disabled:");

// Let the service choose how long the notification stays.
constexpr qint32 ServerDefaultTimeout = -1;

void toStandardError(const QString& line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

// A variable set to "disabled:", as preventSessionBusLaunch() writes it, counts as no bus, so the
// runtime socket is not tried in that case either.
QString sessionBusAddress(const QProcessEnvironment& environment)
{
    const QString address = environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (address == DisabledAddress)
        return {};
    if (!address.isEmpty())
        return address;
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtime.isEmpty())
        return {};
    const QString socket = runtime + QStringLiteral("/bus");
    // Only a socket: libdbus would take anything else for a bus to dial.
    const QFileInfo info(socket);
    // A symbolic link is refused even when it points at a socket, since isSymLink() is tested on
    // the link itself.
    if (!info.exists() || info.isFile() || info.isDir() || info.isSymLink())
        return {};
    return QStringLiteral("unix:path=") + socket;
}

void preventSessionBusLaunch()
{
    if (sessionBusAddress(QProcessEnvironment::systemEnvironment()).isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", DisabledAddress.toLatin1());
}

DBusNotifier::Connect DBusNotifier::sessionBus(QProcessEnvironment environment)
{
    return [environment = std::move(environment)]() -> std::optional<QDBusConnection> {
        {
            // Looks up the connection registered under this object's name; when none was ever
            // made, isConnected() is false and the code falls through to dialling.
            const QDBusConnection existing(ConnectionName);
            if (existing.isConnected())
                return existing;
        }
        // Gone, or never there: Qt keeps a dead connection under its name for
        // good, so it is dropped before dialling again.
        QDBusConnection::disconnectFromBus(ConnectionName);
        const QString address = sessionBusAddress(environment);
        if (address.isEmpty())
            return std::nullopt;
        return QDBusConnection::connectToBus(address, ConnectionName);
    };
}

// An empty Connect or Warn falls back to the session bus of the process environment and to
// standard error.
DBusNotifier::DBusNotifier(Connect connect, Warn warn, QObject* parent)
    : QObject(parent),
      connect_(connect ? std::move(connect) : sessionBus(QProcessEnvironment::systemEnvironment())),
      warn_(warn ? std::move(warn) : Warn(toStandardError))
{
}

void DBusNotifier::notify(const Notification& notification)
{
    waiting_.push_back(notification);
    // While a call is in flight, answered() picks the queue up again, which keeps calls strictly
    // in order.
    if (!inFlight_)
        sendNext();
}

void DBusNotifier::sendNext()
{
    // Each dropped notification still emits callFinished(), so a waiter sees one signal per
    // notify() whether or not anything was sent.
    while (!waiting_.empty() && !inFlight_) {
        // The reference stays valid for this pass, because the front is popped only when dropped
        // here or later in answered().
        const Notification& notification = waiting_.front();
        const std::optional<QDBusConnection> connection = connect_();
        if (!connection || !connection->isConnected()) {
            const QString why = connection ? connection->lastError().message()
                                           : QStringLiteral("aucune adresse de bus de session");
            warnOnce(QStringLiteral("Nelvo : pas de bus de session, les pannes ne sont pas notifiées (%1).").arg(why));
            lastId_ = 0; // nothing is shown that a later one could replace
            waiting_.pop_front();
            emit callFinished();
            continue;
        }
        const QVariantMap hints{
            {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notification.urgency))},
            {QStringLiteral("desktop-entry"), QStringLiteral("nelvo")},
        };
        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
        // A replaces id of 0 asks the service for a new notification, so a replacement that
        // follows a failure shows on its own.
        call << QStringLiteral("Nelvo") << (notification.replacesPrevious ? lastId_ : 0u) << QStringLiteral("nelvo")
             << notification.summary << notification.body << QStringList() << hints << ServerDefaultTimeout;
        inFlight_ = true;
        // The watcher is parented to this object and deleted in answered(), so a notifier
        // destroyed mid-call also takes its watcher with it.
        auto* watcher = new QDBusPendingCallWatcher(connection->asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, &DBusNotifier::answered);
        return;
    }
}

void DBusNotifier::answered(QDBusPendingCallWatcher* watcher)
{
    const QDBusPendingReply<quint32> reply = *watcher;
    if (reply.isError()) {
        warnOnce(QStringLiteral("Nelvo : le service de notification ne répond pas, les pannes ne sont pas notifiées (%1).")
                     .arg(reply.error().message()));
        lastId_ = 0;
    } else {
        lastId_ = reply.value();
        // warned_ is cleared only on a successful reply; a connection that comes back without a
        // call getting through stays silent.
        warned_ = false; // the next failure is news again
    }
    watcher->deleteLater();
    inFlight_ = false;
    waiting_.pop_front();
    // The next call goes out before callFinished() is emitted, so a test woken by the signal
    // already sees the following notification in flight.
    sendNext();
    emit callFinished();
}

void DBusNotifier::warnOnce(const QString& line)
{
    if (warned_)
        return;
    warned_ = true;
    warn_(line);
}

} // namespace nelvo::platform
