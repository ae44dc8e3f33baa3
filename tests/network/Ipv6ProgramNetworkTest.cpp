// The real program over IPv6: the headless probe in the client namespace,
// one request to the server, its list lines read from standard output. A
// literal, names from the namespace's own hosts file (which `ip netns exec`
// mounts over /etc/hosts), and a host that never answers.

#include "tools/testbed/Process.h"
#include "tools/testbed/Testbed.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nelvo::tools {
namespace {

using namespace std::chrono_literals;

// Runs the headless program inside the client namespace of a fresh testbed and checks the lines it
// prints. SetUp builds the testbed, checks the temporary folder and primes neighbour discovery
// before any test body runs. A test may then start the responder in the server namespace and write
// a hosts file for the client namespace. run writes a settings file with the saved host, starts
// the program through `ip netns exec` and returns its output lines. TearDown kills a program still
// running and removes any hosts folder written under /etc/netns.
const QString Server6 = QString::fromLatin1(Testbed::ServerAddress6);

class Ipv6Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network tests need root: they create network namespaces";
        std::string error;
        bed_ = Testbed::create(error);
        ASSERT_TRUE(bed_) << error;
        ASSERT_TRUE(folder_.isValid());
        primeNeighbours();
    }

    void TearDown() override
    {
        // The program is killed only if it is still running, and waited for up to 5000 ms so it
        // does not outlive the test.
        if (nelvo_.state() != QProcess::NotRunning) {
            nelvo_.kill();
            nelvo_.waitForFinished(5000);
        }
        // etcFolder_ stays empty unless writeHosts ran, so tests without a hosts file remove
        // nothing under /etc/netns.
        if (!etcFolder_.isEmpty())
            QDir(etcFolder_).removeRecursively();
    }

    // The first IPv6 packet over a new link waits about a second for
    // neighbour discovery, as long as the request's time-out: one exchange
    // on each link first.
    void primeNeighbours()
    {
        // runCommand's result is not checked, so a priming ping that gets no answer shows up only
        // as a later time-out.
        runCommand(Testbed::inNamespace(bed_->client(), {"ping", "-6", "-c1", "-W3", "-q", Testbed::RouterAddress6}));
        runCommand(Testbed::inNamespace(bed_->server(), {"ping", "-6", "-c1", "-W3", "-q", "2001:db8:2::1"}));
    }

    void startResponder()
    {
        auto child = ChildProcess::start(Testbed::inNamespace(bed_->server(), {NELVO_TEST_RESPONDER, "--lifetime", "60"}));
        ASSERT_TRUE(child.has_value());
        // Anything other than a first line of exactly "ready" within 10 s fails the test;
        // responder_ keeps the child for the rest of the test.
        const auto ready = child->readLine(10s);
        ASSERT_TRUE(ready.has_value() && *ready == "ready") << "the responder did not start";
        responder_ = std::move(child);
    }

    // The client namespace's own hosts file.
    void writeHosts(const QByteArray& lines)
    {
        // etcFolder_ is set before the folder is created, so TearDown removes it even if a later
        // assertion in this method fails.
        etcFolder_ = QStringLiteral("/etc/netns/") + QString::fromStdString(bed_->client());
        ASSERT_TRUE(QDir().mkpath(etcFolder_));
        QFile file(etcFolder_ + QStringLiteral("/hosts"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
    }

    // One request (interval 0), then the probe ends; its standard output.
    QStringList run(const QByteArray& savedHost, const QStringList& arguments, int exitCode = 0)
    {
        const QString settings = folder_.filePath(QStringLiteral("nelvo.ini"));
        QFile file(settings);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The settings file is rewritten on each call, so each row of a test starts from its own
        // saved host; for example, savedHost "serveur6.test" becomes the line
        // "hote=serveur6.test".
        file.write("[Nelvo]\r\nhote=" + savedHost + "\r\nfichier=" + folder_.filePath(QStringLiteral("nelvo.log")).toUtf8()
                   + "\r\nIntervalle=0\r\n");
        file.close();
        // The extra arguments come after "-c settings", so a command-line host literal or -6/-4
        // follows the settings path.
        nelvo_.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"),
                                                        QString::fromStdString(bed_->client()),
                                                        QStringLiteral(NELVO_EXECUTABLE), QStringLiteral("--headless"),
                                                        QStringLiteral("-c"), settings}
                                               + arguments);
        EXPECT_TRUE(nelvo_.waitForFinished(30000));
        // Standard error is printed only when the exit code differs from the one expected.
        EXPECT_EQ(nelvo_.exitCode(), exitCode) << nelvo_.readAllStandardError().toStdString();
        // SkipEmptyParts drops the empty piece after the final newline and any blank lines.
        return QString::fromUtf8(nelvo_.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    std::unique_ptr<Testbed> bed_;
    QTemporaryDir folder_;
    QString etcFolder_;
    std::optional<ChildProcess> responder_;
    QProcess nelvo_;
};

// The first line that starts with `prefix`, or nothing.
std::optional<QString> lineStarting(const QStringList& lines, const QString& prefix)
{
    for (const QString& line : lines) {
        if (line.startsWith(prefix))
            return line;
    }
    return std::nullopt;
}

TEST_F(Ipv6Program, EachKindOfHostIsPingedAtItsIpv6Address)
{
    ASSERT_NO_FATAL_FAILURE(startResponder());
    ASSERT_NO_FATAL_FAILURE(writeHosts("2001:db8:2::2 serveur6.test\n"
                                       "192.0.2.130 double.test\n2001:db8:2::2 double.test\n"));
    const struct {
        const char* name;
        QByteArray savedHost;
        QStringList arguments;
        QString address;
    } rows[] = {
        {"saved literal", "2001:db8:2::2", {}, Server6},
        {"literal in its long form on the command line", "192.0.2.99", {QStringLiteral("2001:DB8:2:0:0:0:0:2")}, Server6},
        {"name with an IPv6 address only", "serveur6.test", {}, Server6},
        {"name with both, -6", "double.test", {QStringLiteral("-6")}, Server6},
        {"name with both, -4", "double.test", {QStringLiteral("-4")}, QString::fromLatin1(Testbed::ServerAddress)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList lines = run(row.savedHost, row.arguments);
        EXPECT_TRUE(lines.contains(QStringLiteral("Ping de l'adresse : ") + row.address)) << lines.join(u'\n').toStdString();
        // Only the start of the line is matched, because the time after "en \t" varies from run to
        // run.
        const auto reply = lineStarting(lines, QStringLiteral("Reçu 16 octets de ") + row.address + QStringLiteral(" en \t"));
        EXPECT_TRUE(reply.has_value()) << lines.join(u'\n').toStdString();
    }
}

TEST_F(Ipv6Program, ASilentHostTimesOutWithItsIpv6Text)
{
    // No responder is started, so nothing on the server side answers the request.
    const QStringList lines = run("2001:db8:2::2", {});
    EXPECT_TRUE(lines.contains(QStringLiteral("Ping de l'adresse : 2001:db8:2::2"))) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Ne peut pas pinguer l'hôte : 2001:db8:2::2. -> Request timed out")))
        << lines.join(u'\n').toStdString();
}

TEST_F(Ipv6Program, AnIpv6OnlyNameWithMinusFourIsUnknown)
{
    ASSERT_NO_FATAL_FAILURE(writeHosts("2001:db8:2::2 serveur6.test\n"));
    // The run is expected to end with exit code 1, since the name has no IPv4 address under -4.
    const QStringList lines = run("serveur6.test", {QStringLiteral("-4")}, 1);
    EXPECT_TRUE(lines.contains(QStringLiteral("Hôte inconnu : serveur6.test"))) << lines.join(u'\n').toStdString();
}

} // namespace
} // namespace nelvo::tools
