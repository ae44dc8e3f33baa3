// Down and up notifications from the real program: it runs in a client
// namespace against a server whose responder the test stops and starts
// again, and notifies through a session bus of the test's own where the
// tests' notification service records each call.

#include "support/SessionBus.h"
#include "support/WaitFor.h"
#include "tools/testbed/Process.h"
#include "tools/testbed/Testbed.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

namespace nelvo::tools {
namespace {

using namespace std::chrono_literals;
using nelvo::test::waitFor;

const QString Server = QString::fromLatin1(Testbed::ServerAddress);

class AlertNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network tests need root: they create network namespaces";
        std::string error;
        bed_ = Testbed::create(error);
        ASSERT_TRUE(bed_) << error;
        ASSERT_TRUE(folder_.isValid());
        QString busError;
        ASSERT_TRUE(bus_.start(busError)) << busError.toStdString();
        // Lives in the server namespace for the whole test, so that its
        // counters can be read as a file while the responder comes and goes.
        sleeper_ = ChildProcess::start(Testbed::inNamespace(bed_->server(), {"sleep", "600"}));
        ASSERT_TRUE(sleeper_.has_value());
        ASSERT_TRUE(waitFor([this] { return requestsAtServer() >= 0; })) << "no counters of the server namespace";
    }

    void TearDown() override
    {
        if (nelvo_.state() != QProcess::NotRunning) {
            nelvo_.terminate();
            if (!nelvo_.waitForFinished(5000))
                nelvo_.kill();
            nelvo_.waitForFinished(5000);
        }
    }

    void startService()
    {
        QString error;
        ASSERT_TRUE(service_.start(QStringLiteral(NELVO_TEST_NOTIFICATIONS), bus_, error)) << error.toStdString();
    }

    // The server answers again; the kernel there ignores requests meanwhile.
    void startResponder()
    {
        auto child = ChildProcess::start(Testbed::inNamespace(bed_->server(), {NELVO_TEST_RESPONDER, "--lifetime", "120"}));
        ASSERT_TRUE(child.has_value());
        const auto ready = child->readLine(10s);
        ASSERT_TRUE(ready.has_value() && *ready == "ready") << "the responder did not start";
        responder_ = std::move(child);
    }
    void stopResponder() { responder_.reset(); }

    QString settingsFile() const { return folder_.filePath(QStringLiteral("nelvo.ini")); }
    QString logFile() const { return folder_.filePath(QStringLiteral("nelvo.log")); }

    void writeSettings(const QByteArray& host, int alert)
    {
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Nelvo]\r\nhote=" + host + "\r\nfichier=" + logFile().toUtf8() + "\r\nIntervalle=1\r\nAlerte="
                   + QByteArray::number(alert) + "\r\n");
    }

    // The real program in the client namespace, on the given bus.
    void startNelvo(const QStringList& arguments, const QString& busAddress)
    {
        QProcessEnvironment environment = bus_.environment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.path());
        nelvo_.setProcessEnvironment(environment);
        nelvo_.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"),
                                                        QString::fromStdString(bed_->client()),
                                                        QStringLiteral(NELVO_EXECUTABLE)}
                                               + arguments);
        ASSERT_TRUE(nelvo_.waitForStarted(10000));
    }

    // Echo requests that reached the server, answered or not; -1 until the
    // sleeper has entered the server's namespace.
    int requestsAtServer() const { return tools::echoRequestsReceived(sleeper_->pid()); }

    // Waits until `more` further requests have reached the server.
    [[nodiscard]] bool waitForRequests(int more)
    {
        const int target = requestsAtServer() + more;
        return waitFor([&] { return requestsAtServer() >= target || nelvo_.state() == QProcess::NotRunning; }, 30s)
               && nelvo_.state() == QProcess::Running;
    }

    // Failed requests in the result log (failures are always logged).
    int loggedFailures() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count("Ne peut pas pinguer")) : 0;
    }

    [[nodiscard]] bool waitForFailures(int count)
    {
        return waitFor([&] { return loggedFailures() >= count || nelvo_.state() == QProcess::NotRunning; }, 60s)
               && nelvo_.state() == QProcess::Running;
    }

    // The program's own lines on standard error (Qt's warnings left aside).
    QStringList programWarnings()
    {
        standardError_ += QString::fromLocal8Bit(nelvo_.readAllStandardError());
        return standardError_.split(u'\n').filter(QRegularExpression(QStringLiteral("^Nelvo : ")));
    }

    // One outage and the return, with the calls the service saw at each step.
    void outageAndReturn(int threshold)
    {
        ASSERT_TRUE(waitForRequests(2)) << "the run did not start";
        ASSERT_EQ(loggedFailures(), 0);
        stopResponder();
        if (threshold > 0) {
            ASSERT_TRUE(waitFor([&] { return !service_.calls().empty(); }, 60s)) << "no outage notification";
            // The failure that completes the count is logged before the
            // notification leaves, and the next one is a second away.
            failuresAtOutage_ = loggedFailures();
        }
        ASSERT_TRUE(waitForFailures(std::max(threshold, 1) + 2));
        callsWhileDown_ = service_.calls().size();
        startResponder();
        if (threshold > 0) {
            ASSERT_TRUE(waitFor([&] { return service_.calls().size() >= 2; }, 30s)) << "no return notification";
        }
        ASSERT_TRUE(waitForRequests(3));
    }

    std::unique_ptr<Testbed> bed_;
    QTemporaryDir folder_;
    nelvo::test::PrivateSessionBus bus_;
    nelvo::test::RecordedNotifications service_;
    std::optional<ChildProcess> sleeper_;
    std::optional<ChildProcess> responder_;
    QProcess nelvo_;
    QString standardError_;
    std::size_t callsWhileDown_ = 0;
    int failuresAtOutage_ = 0;
};

void expectDownThenUp(const std::vector<QJsonObject>& calls)
{
    ASSERT_EQ(calls.size(), 2u) << "exactly one down and one up";
    const QJsonObject& down = calls[0];
    const QJsonObject& up = calls[1];
    EXPECT_EQ(down["app"].toString(), "Nelvo");
    EXPECT_EQ(down["summary"].toString(), QStringLiteral("Hôte injoignable : 192.0.2.130"));
    const QRegularExpression downBody(QStringLiteral(
        "^En panne depuis le \\d\\d/\\d\\d/\\d{4} à \\d\\d:\\d\\d:\\d\\d\\.\n"
        "Dernier état : Ne peut pas pinguer l'hôte : 192\\.0\\.2\\.130\\. -> .+$"));
    EXPECT_TRUE(downBody.match(down["body"].toString()).hasMatch()) << down["body"].toString().toStdString();
    EXPECT_EQ(down["urgency"].toInt(), 2);
    EXPECT_EQ(up["summary"].toString(), QStringLiteral("Hôte de nouveau joignable : 192.0.2.130"));
    const QRegularExpression upBody(QStringLiteral(
        "^Injoignable pendant \\d+ s, depuis le \\d\\d/\\d\\d/\\d{4} à \\d\\d:\\d\\d:\\d\\d\\.$"));
    EXPECT_TRUE(upBody.match(up["body"].toString()).hasMatch()) << up["body"].toString().toStdString();
    EXPECT_EQ(up["urgency"].toInt(), 1);
    EXPECT_EQ(up["replaces"].toInt(), down["id"].toInt());
}

// The threshold of the settings file, with each form of the options.
struct ThresholdCase {
    const char* name;
    int threshold;
    const char* savedHost;
    QStringList arguments; // the settings file is appended where "FILE" stands
};

void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << c.name; }

class AlertThreshold : public AlertNetwork, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(AlertThreshold, OneDownAndOneUpAfterExactlyThatManyFailures)
{
    const ThresholdCase& c = GetParam();
    startService();
    startResponder();
    writeSettings(c.savedHost, c.threshold);
    QStringList arguments;
    for (const QString& argument : c.arguments)
        arguments << QString(argument).replace(QStringLiteral("FILE"), settingsFile());
    startNelvo(arguments, bus_.address());
    outageAndReturn(c.threshold);
    if (c.threshold == 0) {
        EXPECT_TRUE(service_.calls().empty());
    } else {
        EXPECT_EQ(failuresAtOutage_, c.threshold) << "notified at another failure than the threshold's";
        EXPECT_EQ(callsWhileDown_, 1u) << "one notification however long the outage";
        expectDownThenUp(service_.calls());
    }
    EXPECT_TRUE(programWarnings().isEmpty()) << programWarnings().join(u'\n').toStdString();
}

// The host of the command line wins over the saved one.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlertThreshold,
    ::testing::Values(ThresholdCase{"OneFailureAtOne", 1, "192.0.2.99", {"-c", "FILE", "-s", "192.0.2.130"}},
                      ThresholdCase{"ThreeInARowAtThree", 3, "192.0.2.130", {"--config=FILE", "--start"}},
                      ThresholdCase{"NothingAtZero", 0, "192.0.2.130", {"-sc", "FILE"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlertNetwork, NoBusOneLineOnStandardErrorAndTheRunGoesOn)
{
    writeSettings("192.0.2.130", 1);
    startNelvo({QStringLiteral("-sc"), settingsFile()}, bus_.deadAddress());
    ASSERT_TRUE(waitForFailures(3));
    startResponder();
    ASSERT_TRUE(waitForRequests(2)) << "the run must go on";
    stopResponder();
    ASSERT_TRUE(waitForFailures(loggedFailures() + 2)) << "and on through a second outage";
    const QStringList warnings = programWarnings();
    ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Nelvo : pas de bus de session"))) << warnings[0].toStdString();
}

} // namespace
} // namespace nelvo::tools
