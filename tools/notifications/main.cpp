// Test notification service: owns org.freedesktop.Notifications on the
// session bus named by DBUS_SESSION_BUS_ADDRESS and prints each Notify call
// as one line of JSON on standard output. Prints "ready" once it owns the
// name; ends on SIGTERM.
//
//   nelvo_test_notifications [--answer-after MS]
//
// With --answer-after, each Notify call is recorded when it arrives and
// answered (its id) MS milliseconds later, as a busy notification daemon does.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTimer>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {

// Serves the Notifications interface on the object registered in main(). QDBusContext gives Notify
// access to the incoming message and connection, which it needs to defer its reply.
class NotificationService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // An answerAfterMs of zero or less answers each call at once with the slot's return value.
    explicit NotificationService(int answerAfterMs)
        : answerAfterMs_(answerAfterMs)
    {
    }

public slots:
    quint32 Notify(const QString& appName, quint32 replacesId, const QString& appIcon, const QString& summary,
                   const QString& body, const QStringList& actions, const QVariantMap& hints, qint32 expireTimeout)
    {
        // A nonzero replacesId keeps that id; otherwise ids count up from 1. Example: calls with
        // replacesId 0, 7 and 0 get the ids 1, 7 and 2.
        const quint32 id = replacesId != 0 ? replacesId : ++lastId_;
        // Flattens each argument to JSON. Ids are widened to qint64, and actions are reduced to a
        // count. Urgency is read as an int, or -1 when it is absent. urgencyType records the
        // variant's type name, so a test can tell which D-Bus type the sender used.
        const QJsonObject call{
            {QStringLiteral("id"), static_cast<qint64>(id)},
            {QStringLiteral("app"), appName},
            {QStringLiteral("replaces"), static_cast<qint64>(replacesId)},
            {QStringLiteral("icon"), appIcon},
            {QStringLiteral("summary"), summary},
            {QStringLiteral("body"), body},
            {QStringLiteral("actions"), actions.size()},
            {QStringLiteral("urgency"), hints.value(QStringLiteral("urgency"), -1).toInt()},
            {QStringLiteral("urgencyType"), QString::fromLatin1(hints.value(QStringLiteral("urgency")).typeName())},
            {QStringLiteral("desktopEntry"), hints.value(QStringLiteral("desktop-entry")).toString()},
            {QStringLiteral("expire"), expireTimeout},
        };
        // Writes one compact line per call and flushes it at once, because stdout into a pipe is
        // block-buffered and the test reads lines as they come.
        std::fputs(QJsonDocument(call).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
        std::fflush(stdout);
        if (answerAfterMs_ > 0) {
            setDelayedReply(true);
            // The reply is built now, while message() still refers to this call, and sent later on
            // the same connection. With setDelayedReply(true), Qt D-Bus does not send the value
            // returned below.
            QTimer::singleShot(answerAfterMs_, this, [bus = connection(), answer = message().createReply(id)] {
                bus.send(answer);
            });
        }
        return id;
    }
    // Advertises only body support.
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    // Accepts a close and does nothing, since no notification is ever shown.
    void CloseNotification(quint32) {}
    // The return value and the three out-parameters make up the D-Bus reply, in the order name,
    // vendor, version, spec version.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("Nelvo tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("nelvo_test_notifications");
    }

private:
    const int answerAfterMs_;
    quint32 lastId_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype delayAt = arguments.indexOf(QStringLiteral("--answer-after"));
    // The option must come after the program name and be followed by a value. A missing or
    // non-numeric value gives 0, which means immediate answers. Example: "prog --answer-after 250"
    // finds the option at index 1 and yields 250.
    const int answerAfterMs = delayAt > 0 && delayAt + 1 < arguments.size() ? arguments.at(delayAt + 1).toInt() : 0;
    QDBusConnection bus = QDBusConnection::sessionBus();
    NotificationService service(answerAfterMs);
    // The object is registered before the name is requested, so nobody can reach the name while
    // the path is still empty.
    if (!bus.isConnected() || !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                                  QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "nelvo_test_notifications: no session bus\n");
        return 1;
    }
    // With DontAllowReplacement, no other process can take the name away during a test. Any result
    // other than ServiceRegistered, including being queued, ends the program with an error.
    const auto owned = bus.interface()->registerService(QStringLiteral("org.freedesktop.Notifications"),
                                                        QDBusConnectionInterface::ReplaceExistingService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fprintf(stderr, "nelvo_test_notifications: the name is taken\n");
        return 1;
    }
    // Printed only after the name is owned, so a test that waits for this line can send
    // notifications at once.
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "main.moc"
