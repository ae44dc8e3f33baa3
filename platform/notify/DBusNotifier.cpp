#include "platform/notify/DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace nelvo::platform {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

// Let the service choose how long the notification stays.
constexpr qint32 ServerDefaultTimeout = -1;

void toStandardError(const QString& line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

DBusNotifier::DBusNotifier(Connect connect, Warn warn, QObject* parent)
    : QObject(parent),
      connect_(connect ? std::move(connect) : Connect([] { return QDBusConnection::sessionBus(); })),
      warn_(warn ? std::move(warn) : Warn(toStandardError))
{
}

void DBusNotifier::notify(const Notification& notification)
{
    const QDBusConnection bus = connect_();
    if (!bus.isConnected()) {
        warnOnce(QStringLiteral("Nelvo : pas de bus de session, les pannes ne sont pas notifiées (%1).")
                     .arg(bus.lastError().message()));
        return;
    }
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notification.urgency))},
        {QStringLiteral("desktop-entry"), QStringLiteral("nelvo")},
    };
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    call << QStringLiteral("Nelvo") << (notification.replacesPrevious ? lastId_ : 0u) << QStringLiteral("nelvo")
         << notification.summary << notification.body << QStringList() << hints << ServerDefaultTimeout;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DBusNotifier::answered);
}

void DBusNotifier::answered(QDBusPendingCallWatcher* watcher)
{
    const QDBusPendingReply<quint32> reply = *watcher;
    if (reply.isError())
        warnOnce(QStringLiteral("Nelvo : le service de notification ne répond pas, les pannes ne sont pas notifiées (%1).")
                     .arg(reply.error().message()));
    else
        lastId_ = reply.value();
    watcher->deleteLater();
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
