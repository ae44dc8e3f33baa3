#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace nelvo::test {

// A session bus of the test's own: dbus-daemon with a configuration written
// into a temporary folder, listening on a socket there. The socket is a
// file, so processes in other network namespaces reach it too.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the daemon; false, with `error` set, when it does not come up.
    // Once stopped, it can start again at the same address.
    bool start(QString& error);
    void stop();
    QString address() const { return address_; }
    // An address where no bus listens, in the same folder.
    QString deadAddress() const;
    // The environment of a process that should use this bus.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
};

// The tests' own notification service on a private bus: each Notify call it
// receives, as the JSON object the service printed.
class RecordedNotifications {
public:
    // Starts `program` on `bus`, with `arguments`; false, with `error` set,
    // when it does not come up.
    bool start(const QString& program, const PrivateSessionBus& bus, QString& error,
               const QStringList& arguments = {});
    ~RecordedNotifications();

    // The calls received so far (reads what the service has printed).
    const std::vector<QJsonObject>& calls();

private:
    QProcess service_;
    QByteArray pending_;
    std::vector<QJsonObject> calls_;
};

} // namespace nelvo::test
