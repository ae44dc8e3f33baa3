// The real executable, with no display: the metrics options, the settings
// key, and a headless run against 127.0.0.1 ended by SIGTERM.

#include "support/WaitFor.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using nelvo::test::waitFor;

// A listening socket on 127.0.0.1, on a port the kernel picked.
class TakenPort {
public:
    // The address is value-initialised, so sin_port is 0 and bind lets the kernel pick a free
    // port; getsockname then reads that port back. If any step fails, port_ stays 0, which the
    // tests check with ASSERT_GT.
    TakenPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // listen keeps the port taken, so the program under test fails when it tries to bind the
        // same loopback port.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 1) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    // Closing the socket when the object goes out of scope releases the port, which
    // RunsAgainst127001UntilSigtermWithItsMetrics relies on to get a port it can then hand to the
    // program.
    ~TakenPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The whole answer to GET /metrics on 127.0.0.1:port, or empty.
std::string scrape(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The five-second receive timeout bounds each recv, so a server that never closes the
    // connection cannot hang the test.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // HTTP/1.0 without keep-alive makes the server close the connection after its reply, which
    // ends the recv loop below; the answer keeps the status line and headers ahead of the body.
    const std::string request = "GET /metrics HTTP/1.0\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an error rather than a SIGPIPE that would
    // kill the test. A failed connect or short send leaves the answer empty.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t got;
        // Reads until the peer closes (0), an error, or the timeout (-1); the bytes received
        // before that are kept.
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

class Headless : public ::testing::Test {
protected:
    // Removing the display variables before every test makes a program that needs none start
    // without one, and shows any refusal is printed before a display would be looked for.
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        // No display of any kind: the probe needs none, and options refused
        // must be refused before anything would look for one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        nelvo_.setProcessEnvironment(environment);
    }
    void TearDown() override
    {
        // Kills a program still running after a failed or skipped wait, so that no process
        // outlives its test and the temporary folder.
        if (nelvo_.state() != QProcess::NotRunning) {
            nelvo_.kill();
            nelvo_.waitForFinished(5000);
        }
    }

    QString settingsFile() const { return folder_.filePath(QStringLiteral("nelvo.ini")); }
    // Interval 2 by default, so that the reply line blinks between requests.
    QByteArray writeSettings(const QByteArray& extra, int interval = 2)
    {
        const QByteArray text = "[Nelvo]\r\nhote=127.0.0.1\r\nfichier=" + folder_.filePath(QStringLiteral("nelvo.log")).toUtf8()
                                + "\r\nIntervalle=" + QByteArray::number(interval) + "\r\n" + extra;
        QFile file(settingsFile());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return text;
    }
    QByteArray settingsBytes() const
    {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the program to its end; its exit code.
    int run(const QStringList& arguments)
    {
        // NELVO_EXECUTABLE is the path of the built program, given at build time.
        nelvo_.start(QStringLiteral(NELVO_EXECUTABLE), arguments);
        EXPECT_TRUE(nelvo_.waitForFinished(30000));
        output_ = QString::fromUtf8(nelvo_.readAllStandardOutput());
        errors_ = QString::fromUtf8(nelvo_.readAllStandardError());
        // A crash or kill has no meaningful exit code, so it is reported as -1, which matches no
        // expected code.
        return nelvo_.exitStatus() == QProcess::NormalExit ? nelvo_.exitCode() : -1;
    }

    QTemporaryDir folder_;
    QProcess nelvo_;
    QString output_;
    QString errors_;
};

struct RefusedCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    // The pattern is anchored with ^ and, for most cases, $; with DotMatchesEverythingOption, .*
    // also spans line breaks in the message.
    QString error; // a regular expression for the whole of standard error
};

TEST_F(Headless, UnusableMetricsEndTheProgramWithOneLine)
{
    const TakenPort taken;
    ASSERT_GT(taken.port(), 0);
    const QString port = QString::number(taken.port());
    // The settings hold an unusable Metriques value, so the cases that pass a command-line value
    // show that the option is read instead. The headless case without --metrics shows the
    // settings' value being refused, with exit code 1 rather than 2.
    writeSettings("Metriques=80x\r\n");
    const RefusedCase cases[] = {
        {"a value that is no port", {QStringLiteral("--metrics"), QStringLiteral("9x")}, 2,
         QStringLiteral("^nelvo : adresse des métriques inutilisable : « 9x » \\(\\[ADRESSE:\\]PORT attendu, ADRESSE IPv4, "
                        "PORT de 1 à 65535\\)\n$")},
        {"a port already taken", {QStringLiteral("--metrics"), port}, 2,
         QStringLiteral("^nelvo : impossible d'écouter sur 127\\.0\\.0\\.1:%1 pour les métriques .*\n$").arg(port)},
        {"a port taken, headless", {QStringLiteral("--headless"), QStringLiteral("--metrics=") + port}, 2,
         QStringLiteral("^nelvo : impossible d'écouter sur 127\\.0\\.0\\.1:%1 .*\n$").arg(port)},
        {"no value", {QStringLiteral("--metrics")}, 2, QStringLiteral("^nelvo : l'option --metrics attend \\[ADRESSE:\\]PORT\nUsage")},
        {"the settings' value, headless", {QStringLiteral("--headless"), QStringLiteral("-c"), settingsFile()}, 1,
         QStringLiteral("^Nelvo : réglage Metriques : adresse des métriques inutilisable : « 80x » .*\n$")},
    };
    // Each case is a fresh run of the same QProcess, whose output and errors run() replaces.
    for (const RefusedCase& c : cases) {
        EXPECT_EQ(run(c.arguments), c.exitCode) << c.name;
        EXPECT_TRUE(QRegularExpression(c.error, QRegularExpression::DotMatchesEverythingOption).match(errors_).hasMatch())
            << c.name << ": " << errors_.toStdString();
        EXPECT_EQ(output_, QString()) << c.name;
    }
}

TEST_F(Headless, TheWindowGoesOnWithoutTheMetricsOfAnUnusableSetting)
{
    writeSettings("Metriques=[::1]\r\n");
    QProcessEnvironment environment = nelvo_.processEnvironment();
    // The offscreen platform lets the window start without a display, and XDG_RUNTIME_DIR points
    // at the temporary folder so that Qt has a runtime directory.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.path());
    nelvo_.setProcessEnvironment(environment);
    nelvo_.start(QStringLiteral(NELVO_EXECUTABLE), {QStringLiteral("-c"), settingsFile()});
    // Standard error is gathered until it ends a line, or until the program stops, so a refusal
    // that would end the program is seen too.
    ASSERT_TRUE(waitFor([&] { return errors_.append(QString::fromUtf8(nelvo_.readAllStandardError())).endsWith(u'\n')
                                     || nelvo_.state() == QProcess::NotRunning; }, 30s));
    // Qt's own warnings aside.
    EXPECT_EQ(errors_.split(u'\n').filter(QRegularExpression(QStringLiteral("^Nelvo : "))),
              QStringList{QStringLiteral("Nelvo : réglage Metriques : adresse des métriques inutilisable : « [::1] » "
                                         "([ADRESSE:]PORT attendu, ADRESSE IPv4, PORT de 1 à 65535) ; pas de métriques")});
    // The program must still be running a second later: unlike --headless, the window only warns
    // and goes on without metrics.
    EXPECT_FALSE(waitFor([&] { return nelvo_.state() == QProcess::NotRunning; }, 1s)) << "the window must stay";
}

TEST_F(Headless, RunsAgainst127001UntilSigtermWithItsMetrics)
{
    // The probe sends ICMP echo requests over a raw socket, which is why the test is skipped when
    // it does not run as root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a raw ICMP socket";
    // The command line wins: the settings' unusable value is never looked at.
    const QByteArray settings = writeSettings("Metriques=80x\r\n");
    // The port is taken and then released at the end of the block, so the program can bind a port
    // known to be free a moment before.
    int port = 0;
    {
        const TakenPort free;
        port = free.port();
    }
    nelvo_.start(QStringLiteral(NELVO_EXECUTABLE),
                 {QStringLiteral("--headless"), QStringLiteral("-c"), settingsFile(), QStringLiteral("--metrics"),
                  QString::number(port)});
    QString output;
    // Four lines means the header plus at least three replies, so the requests counter read below
    // should be 3 or more.
    ASSERT_TRUE(waitFor([&] { return output.append(QString::fromUtf8(nelvo_.readAllStandardOutput())).count(u'\n') >= 4
                                     || nelvo_.state() == QProcess::NotRunning; }, 30s));
    // If the program has already stopped, its standard error is printed to show why.
    ASSERT_EQ(nelvo_.state(), QProcess::Running) << QString::fromUtf8(nelvo_.readAllStandardError()).toStdString();
    const std::string metrics = scrape(port);
    // The leading newline makes the pattern match a whole series line after the HTTP headers, and
    // the labels give both the host as written and its address.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\nnelvo_requests_total\\{host=\"127.0.0.1\",ip=\"127.0.0.1\"\\} [3-9]"))
                    .match(QString::fromStdString(metrics)).hasMatch()) << metrics;

    ::kill(static_cast<pid_t>(nelvo_.processId()), SIGTERM);
    // SIGTERM must end the program normally with code 0, after its last output line.
    ASSERT_TRUE(nelvo_.waitForFinished(10000));
    EXPECT_EQ(nelvo_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(nelvo_.exitCode(), 0);
    output += QString::fromUtf8(nelvo_.readAllStandardOutput());
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.first(), QStringLiteral("Ping de l'adresse : 127.0.0.1"));
    // Each reply line carries tabs before the time and the date; a blink mark from interval 2
    // would make the line fail this pattern.
    const QRegularExpression reply(QStringLiteral("^Reçu 16 octets de 127\\.0\\.0\\.1 en \t\\d+ ms \\(TTL=64\\) à \t.+ $"));
    // Only the lines between the header and the final stop line are checked as replies.
    for (const QString& line : lines.mid(1, lines.size() - 2))
        EXPECT_TRUE(reply.match(line).hasMatch()) << line.toStdString() << " (no blink mark in the output)";
    EXPECT_EQ(lines.last(), QStringLiteral("Arrêt des ping"));
    // Comparing with the bytes written shows the program did not save its settings during or after
    // the run.
    EXPECT_EQ(settingsBytes(), settings) << "a probe never writes its settings";
    // No session bus: no notifications, and nothing said about it.
    EXPECT_FALSE(QString::fromUtf8(nelvo_.readAllStandardError()).contains(QStringLiteral("Nelvo : ")));
}

// As in the window, an interval of 0 sends a single request: the run, and
// the probe, end with it.
TEST_F(Headless, IntervalZeroEndsAfterItsOneRequest)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a raw ICMP socket";
    // An interval of 0 makes the program send one request and stop without a SIGTERM.
    writeSettings({}, 0);
    EXPECT_EQ(run({QStringLiteral("--headless"), QStringLiteral("-c"), settingsFile()}), 0);
    const QStringList lines = output_.split(u'\n', Qt::SkipEmptyParts);
    // Exactly two lines, the header and the one reply, with no stop line after them.
    ASSERT_EQ(lines.size(), 2) << output_.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Ping de l'adresse : 127.0.0.1"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Reçu 16 octets de 127.0.0.1 en \t"))) << lines[1].toStdString();
}

} // namespace
