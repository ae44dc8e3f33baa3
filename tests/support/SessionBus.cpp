/*
 * Runs a throwaway dbus-daemon, and a notification service process against it, for tests.
 * PrivateSessionBus writes a session configuration into its temporary folder, starts the daemon on
 * a unix socket there and keeps the printed address without its guid. environment() hands that
 * address to child processes. RecordedNotifications starts the service with that environment and
 * waits for its "ready" line. Afterwards it turns each newline-ended JSON line the service prints
 * into an object. The bus must be started before a service is started against it, because address_
 * is empty until start() succeeds.
 */
#include "SessionBus.h"

#include "WaitFor.h"

#include <QFile>
#include <QJsonDocument>

#include <chrono>

namespace nelvo::test {

using namespace std::chrono_literals;

namespace {

// Builds the daemon's configuration: a session bus listening on `socket` with EXTERNAL
// authentication, and a default policy that lets any client send anywhere, eavesdrop and own any
// name, so that both the service and the code under test can register and call freely.
QByteArray configuration(const QString& socket)
{
    return QByteArray("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n"
                      "  <type>session</type>\n"
                      "  <listen>unix:path=")
           + socket.toUtf8()
           + "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n";
}

} // namespace

PrivateSessionBus::PrivateSessionBus() = default;

PrivateSessionBus::~PrivateSessionBus()
{
    // Runs before the members are destroyed, so the daemon ends before its temporary folder is
    // removed.
    stop();
}

void PrivateSessionBus::stop()
{
    // Sends SIGTERM first and kills the daemon if it has not exited after five seconds. It then
    // waits again, so the process is reaped before its socket file goes.
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000))
            daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    // Runs even when the daemon was not running, so a later start() finds the socket path free.
    QFile::remove(folder_.filePath(QStringLiteral("bus")));
}

bool PrivateSessionBus::start(QString& error)
{
    if (!folder_.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = folder_.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    // Only a negative write result, which means an error, fails the start.
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration(folder_.filePath(QStringLiteral("bus")))) < 0) {
        error = QStringLiteral("cannot write ") + config;
        return false;
    }
    file.close();
    // The daemon's stderr goes to the test's own stderr, while stdout stays captured for the
    // address line read below.
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // Stops waiting as soon as a line is ready or the daemon has exited. The check below tells
    // these two cases apart, so a daemon that dies at once fails well before ten seconds pass.
    const bool printed = waitFor([this] { return daemon_.canReadLine() || daemon_.state() == QProcess::NotRunning; }, 10s);
    if (!printed || !daemon_.canReadLine()) {
        error = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
        return false;
    }
    // Without the daemon's guid, so that the address stays good for the
    // daemon started again after stop().
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed().section(u',', 0, 0);
    return true;
}

QString PrivateSessionBus::deadAddress() const
{
    // Uses the same folder with a name nothing binds, so a connection gets a missing-socket error
    // instead of reaching another bus.
    return QStringLiteral("unix:path=") + folder_.filePath(QStringLiteral("nobody-listens"));
}

QProcessEnvironment PrivateSessionBus::environment() const
{
    // Starts from the test's own environment and overrides only the bus address, so PATH and the
    // other variables still reach the child.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    return environment;
}

bool RecordedNotifications::start(const QString& program, const PrivateSessionBus& bus, QString& error,
                                  const QStringList& arguments)
{
    // The service inherits this bus's address, so its session bus connection reaches the private
    // daemon.
    service_.setProcessEnvironment(bus.environment());
    service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service_.start(program, arguments);
    const bool answered = waitFor([this] { return service_.canReadLine() || service_.state() == QProcess::NotRunning; }, 10s);
    // The first line must be exactly "ready". If the process exited first, readLine() yields
    // nothing and this check fails.
    if (!answered || service_.readLine().trimmed() != "ready") {
        error = QStringLiteral("the notification service did not start: ") + service_.errorString();
        return false;
    }
    return true;
}

RecordedNotifications::~RecordedNotifications()
{
    // Ends the service the same way stop() ends the daemon: SIGTERM, then a kill after five
    // seconds, then a wait to reap it.
    if (service_.state() != QProcess::NotRunning) {
        service_.terminate();
        if (!service_.waitForFinished(5000))
            service_.kill();
        service_.waitForFinished(5000);
    }
}

const std::vector<QJsonObject>& RecordedNotifications::calls()
{
    // Collects what the service has printed since the last call. A partial trailing line stays in
    // pending_ until its newline arrives, so no object is parsed from half a line. Example:
    // pending `{"id":1}\n{"id` yields one object and keeps `{"id`.
    pending_ += service_.readAllStandardOutput();
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        // A line that is not a JSON object becomes an empty object instead of being skipped, so
        // the number of calls still matches the number of lines.
        calls_.push_back(QJsonDocument::fromJson(pending_.left(end)).object());
        pending_.remove(0, end + 1);
    }
    // calls_ only grows, and each call returns the same vector. Pushes in later calls can still
    // reallocate its elements.
    return calls_;
}

} // namespace nelvo::test
