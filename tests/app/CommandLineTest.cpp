/*
 * Checks parseCommandLine against a table of argument lists, then the options applied to a real
 * window, then the built executable run as a child process. The parser returns an optional exit
 * code (none means the program goes on), the text meant for standard output or standard error, and
 * the parsed options. The table checks the first line of that text and, when parsing succeeds,
 * every option field. applyCommandLine is checked between the loading of the settings and the
 * showing of the window. The executable cases check that help, version and usage errors end
 * without a window, and that Qt's own options still reach Qt.
 */
#include "WindowFixture.h"

#include "app/CommandLine.h"
#include "platform/files/FileName.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace nelvo::test {
namespace {

using app::CommandLine;
using app::parseCommandLine;

const QString kVersion = QStringLiteral("1.3.2");

// Every field after firstOutputLine has a default, so a short case lists only what it expects. An
// exitCode of nullopt means parsing succeeded.
struct ParseCase {
    const char* name;
    QStringList arguments; // after the program
    std::optional<int> exitCode;
    const char* firstOutputLine; // standard output for help and version, standard error for errors
    std::optional<QString> host = std::nullopt;
    bool start = false;
    QString configFile = {};
    QString metrics = {};
    bool headless = false;
    // False for a value the program cannot use, such as "localhost:9101" for --metrics: the
    // message line then stands alone, with no usage after it.
    bool usageFollows = true; // a usage error; a value the program cannot use has its line alone
    platform::AddressFamily family = platform::AddressFamily::Any;
};

// Lets googletest print a failing parameter by its case name.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, ReadsTheOptions)
{
    const ParseCase& c = GetParam();
    // The program path is put first, as in argv, because the parser skips it.
    const CommandLine line = parseCommandLine(QStringList{QStringLiteral("/usr/bin/nelvo")} + c.arguments, kVersion);
    ASSERT_EQ(line.exitCode, c.exitCode);
    // Usage errors are written to standard error, while help and version go to standard output.
    const QString& said = line.exitCode == app::UsageError ? line.standardError : line.standardOutput;
    EXPECT_EQ(said.section(u'\n', 0, 0), QString::fromUtf8(c.firstOutputLine));
    if (line.exitCode == app::UsageError) {
        EXPECT_TRUE(line.standardOutput.isEmpty());
        if (c.usageFollows)
            EXPECT_TRUE(line.standardError.section(u'\n', 1, 1).startsWith(QStringLiteral("Usage : nelvo ")))
                << "the usage follows the error";
        else
            EXPECT_EQ(line.standardError.count(u'\n'), 1) << "one line";
    }
    // An optional that holds 0 still converts to true, so help and version (code 0) also return
    // here. Only a successful parse goes on.
    if (line.exitCode)
        return;
    EXPECT_TRUE(line.standardOutput.isEmpty());
    EXPECT_TRUE(line.standardError.isEmpty());
    EXPECT_EQ(line.options.host, c.host);
    EXPECT_EQ(line.options.start, c.start);
    EXPECT_EQ(line.options.configFile, c.configFile);
    EXPECT_EQ(line.options.metrics, c.metrics);
    EXPECT_EQ(line.options.headless, c.headless);
    EXPECT_EQ(line.options.family, c.family);
}

// Options are read in order: "-h --start" prints help, and "-x --help" fails on -x first. In "-sc
// /tmp/c.ini" the last letter of the group takes the next argument. After "--" even "-h" or
// "-reverse" is a host. An empty argument gives an empty host rather than none. A relative -c name
// is made absolute from the current directory. Qt's options such as -platform, -session, --display
// and -geometry take their values with them, so "offscreen" or "300x200" is never read as a host.
const ParseCase kParseCases[] = {
    {"Nothing", {}, std::nullopt, ""},
    {"HostOnly", {"routeur.example"}, std::nullopt, "", QStringLiteral("routeur.example")},
    {"EmptyHost", {""}, std::nullopt, "", QString()},
    {"ShortForms", {"-s", "-c", "/tmp/a.ini", "10.0.0.1"}, std::nullopt, "", QStringLiteral("10.0.0.1"), true, "/tmp/a.ini"},
    {"LongForms", {"--start", "--config=/tmp/b.ini"}, std::nullopt, "", std::nullopt, true, "/tmp/b.ini"},
    {"CompactedShortForms", {"-sc", "/tmp/c.ini"}, std::nullopt, "", std::nullopt, true, "/tmp/c.ini"},
    {"RelativeConfigMadeAbsolute", {"-c", "sous/d.ini"}, std::nullopt, "", std::nullopt, false,
     QDir::current().absoluteFilePath("sous/d.ini")},
    {"HostAfterDoubleDash", {"--", "-h"}, std::nullopt, "", QStringLiteral("-h")},
    {"Help", {"--help"}, 0, "Usage : nelvo [options] [hôte]"},
    {"HelpShort", {"-h", "--start"}, 0, "Usage : nelvo [options] [hôte]"},
    {"Version", {"--version"}, 0, "nelvo 1.3.2"},
    {"VersionShort", {"-v"}, 0, "nelvo 1.3.2"},
    {"UnknownLong", {"--frobnicate"}, 2, "nelvo : option inconnue : --frobnicate"},
    {"UnknownShort", {"-x", "--help"}, 2, "nelvo : option inconnue : -x"},
    {"UnknownInACompactedGroup", {"-sx"}, 2, "nelvo : option inconnue : -x"},
    {"MissingConfigFile", {"-s", "-c"}, 2, "nelvo : l'option -c, --config attend un nom de fichier"},
    {"EmptyConfigFile", {"--config="}, 2, "nelvo : l'option -c, --config attend un nom de fichier"},
    {"ValueForAFlag", {"--start=oui"}, 2, "nelvo : l'option --start ne prend pas de valeur"},
    {"TwoHosts", {"a.example", "b.example"}, 2, "nelvo : un seul hôte à la fois (reçu : a.example b.example)"},
    {"QtOptionsWithTheirValuesLeftForQt",
     {"-platform", "offscreen", "-session", "10d7a_1", "--display", ":1", "-reverse", "-style=fusion", "-s", "routeur"},
     std::nullopt, "", QStringLiteral("routeur"), true},
    {"QtOptionValueIsNotAHost", {"-geometry", "300x200"}, std::nullopt, ""},
    {"QtOptionNameAfterDoubleDashIsAHost", {"--", "-reverse"}, std::nullopt, "", QStringLiteral("-reverse")},
    {"MetricsAndHeadless", {"--headless", "--metrics", "0.0.0.0:9101", "-c", "/tmp/e.ini"}, std::nullopt, "",
     std::nullopt, false, "/tmp/e.ini", "0.0.0.0:9101", true},
    {"MetricsLongForm", {"--metrics=9101"}, std::nullopt, "", std::nullopt, false, {}, "9101"},
    {"MetricsMissingValue", {"--metrics"}, 2, "nelvo : l'option --metrics attend [ADRESSE:]PORT"},
    {"MetricsUnusable", {"--metrics", "localhost:9101"}, 2,
     "nelvo : adresse des métriques inutilisable : « localhost:9101 » ([ADRESSE:]PORT attendu, ADRESSE IPv4, PORT de 1 à "
     "65535)",
     std::nullopt, false, {}, {}, false, false},
    {"ValueForHeadless", {"--headless=oui"}, 2, "nelvo : l'option --headless ne prend pas de valeur"},
    {"Ipv4Only", {"-4", "routeur.example"}, std::nullopt, "", QStringLiteral("routeur.example"), false, {}, {}, false, true,
     platform::AddressFamily::V4Only},
    {"Ipv6OnlyCompactedWithStart", {"-6s", "2001:db8:1::2"}, std::nullopt, "", QStringLiteral("2001:db8:1::2"), true, {}, {},
     false, true, platform::AddressFamily::V6Only},
    {"Ipv6LiteralWithInterface", {"fe80::1%eth0"}, std::nullopt, "", QStringLiteral("fe80::1%eth0")},
    {"BothFamilies", {"-4", "-6", "routeur"}, 2, "nelvo : -4 et -6 ne vont pas ensemble : une seule famille d'adresses"},
};

// The case name becomes the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A -c name that is not UTF-8 (a Latin-1 "réseau.ini"), relative or not,
// names that very file: every byte comes through.
TEST(CommandLine, AConfigNameThatIsNotUtf8KeepsEveryByte)
{
    for (const QByteArray& name : {QByteArray("/tmp/r\xE9seau.ini"), QByteArray("sous/r\xE9seau.ini")}) {
        char program[] = "nelvo";
        char option[] = "-c";
        QByteArray bytes = name;
        // The arguments are mutable char arrays, as main receives them, so argumentList decodes
        // the raw bytes itself.
        char* argv[] = {program, option, bytes.data()};
        const CommandLine line = parseCommandLine(app::argumentList(3, argv), kVersion);
        ASSERT_FALSE(line.exitCode);
        // A relative name is expected to be joined to the current directory in its encoded form,
        // byte for byte.
        const QByteArray expected = name.startsWith('/') ? name : QFile::encodeName(QDir::currentPath()) + '/' + name;
        // Encoding the parsed name back must give the original bytes, é included.
        EXPECT_EQ(platform::encodeFileName(line.options.configFile), expected);
    }
}

// The options on the window: the host in place of the saved one, saved at
// close, and the run started once the window shows.
TEST(CommandLineWindow, HostReplacesTheSavedOneAndStartRunsOnceTheWindowShows)
{
    WindowServices services;
    QFile file(services.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Intervalle=0 makes a run of one request, and the saved host must be replaced by the one
    // given on the command line.
    file.write("[Nelvo]\r\nhote=10.9.9.9\r\nIntervalle=0\r\n");
    file.close();
    app::CommandLineOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.start = true;

    std::optional<bool> visibleAtClick;
    QString firstLine;
    const QObject timeLimit; // a start that never comes must not hold the test forever
    // The timer takes timeLimit as its context, so destroying it at the end of the test cancels
    // the timer.
    QTimer::singleShot(10000, &timeLimit, [] { QApplication::closeAllWindows(); });
    // The assertions after this call rely on Start returning only once its window has closed and
    // its loop has ended.
    services.application.Start(services.factory(), [&](app::TForm1& created) {
        EXPECT_EQ(created.Edit1->text(), "10.9.9.9") << "settings are loaded first";
        app::applyCommandLine(options, created);
        EXPECT_EQ(created.Edit1->text(), "127.0.0.1");
        // A click on Button1 is how the start shows itself. Whether the window is visible at that
        // moment tells whether the run began only after the window showed.
        QObject::connect(created.Button1, &QPushButton::clicked, [&] {
            visibleAtClick = created.isVisible();
            // The run (one request, interval 0) is over: close as the user would.
            QTimer::singleShot(0, [&] {
                firstLine = created.memoLine(0);
                created.close();
            });
        });
    });
    ASSERT_TRUE(visibleAtClick.has_value()) << "the run never started";
    EXPECT_TRUE(*visibleAtClick) << "started before the window showed";
    // The run names the command-line host, not the saved one.
    EXPECT_EQ(firstLine, QStringLiteral("Ping de l'adresse : 127.0.0.1"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // Closing saves the host that replaced the loaded one.
    EXPECT_TRUE(saved.contains("hote=127.0.0.1\r\n")) << saved.toStdString();
    EXPECT_TRUE(services.messageBox.shown.empty());
}

// The real program: what it prints and how it ends, with no window.
struct ExecutableCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* standardOutputStart;
    const char* standardErrorStart;
};

void PrintTo(const ExecutableCase& c, std::ostream* out) { *out << c.name; }

class CommandLineExecutable : public ::testing::TestWithParam<ExecutableCase> {};

TEST_P(CommandLineExecutable, PrintsAndEndsWithoutAWindow)
{
    const ExecutableCase& c = GetParam();
    QProcess nelvo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Any window that opened would come up offscreen and need no display, so the only sign of it
    // is that the process keeps running.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    nelvo.setProcessEnvironment(environment);
    nelvo.start(QStringLiteral(NELVO_EXECUTABLE), c.arguments);
    // A window would keep it running: it must end by itself.
    ASSERT_TRUE(nelvo.waitForFinished(20000)) << "still running: a window opened";
    EXPECT_EQ(nelvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(nelvo.exitCode(), c.exitCode);
    // Read with the local 8-bit encoding, as a terminal would see it.
    const QString out = QString::fromLocal8Bit(nelvo.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(nelvo.readAllStandardError());
    const QString outStart = QString::fromUtf8(c.standardOutputStart);
    const QString errStart = QString::fromUtf8(c.standardErrorStart);
    // Only a prefix is compared: help output goes on past its first line.
    EXPECT_EQ(out.left(outStart.size()), outStart) << out.toStdString();
    EXPECT_EQ(err.left(errStart.size()), errStart) << err.toStdString();
    // Code 2 is a usage error: nothing on standard output, and the usage on its own line after the
    // message.
    if (c.exitCode == 2) {
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(err.contains(QStringLiteral("\nUsage : nelvo [options] [hôte]\n"))) << err.toStdString();
    } else {
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
}

const ExecutableCase kExecutableCases[] = {
    {"Help", {"--help"}, 0, "Usage : nelvo [options] [hôte]\n", ""},
    {"UnknownOption", {"--frobnicate", "10.0.0.1"}, 2, "", "nelvo : option inconnue : --frobnicate\n"},
    {"VersionOfTheProject", {"--version"}, 0, "nelvo " NELVO_VERSION "\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineExecutable, ::testing::ValuesIn(kExecutableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Qt's options reach Qt: with no platform in the environment, the window
// comes up only if `-platform offscreen` does; `-session`, as a session
// manager passes it, is no usage error. The run it starts writes the log:
// 255.255.255.255 is refused by the ping component at every request, with a
// message that is logged, and no packet leaves.
TEST(CommandLineExecutableQt, QtsOptionsReachQtAndTheWindowRuns)
{
    // The window's run opens an ICMP socket, so the test only runs when the effective user id is
    // 0.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for the window's ICMP socket";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("nelvo.log"));
    QFile settings(dir.filePath(QStringLiteral("routeur.ini")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // The log goes into the temporary folder, and requests are sent every second.
    settings.write("[Nelvo]\r\nfichier=" + QFile::encodeName(log) + "\r\nIntervalle=1\r\n");
    settings.close();

    QProcess nelvo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With no platform variable and no display left in the environment, only -platform offscreen
    // can make the window come up.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    nelvo.setProcessEnvironment(environment);
    nelvo.start(QStringLiteral(NELVO_EXECUTABLE),
                {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-session"),
                 QStringLiteral("10d7a3e9f_1"), QStringLiteral("--start"), QStringLiteral("-c"), settings.fileName(),
                 QStringLiteral("255.255.255.255")});
    ASSERT_TRUE(nelvo.waitForStarted());
    // Waits until the log has content or the process has ended. The size is checked again after
    // the wait, so a process that ended without writing to the log counts as a failure.
    const bool logged = waitFor([&] { return QFileInfo(log).size() > 0 || nelvo.state() == QProcess::NotRunning; },
                                std::chrono::seconds(20))
        && QFileInfo(log).size() > 0;
    // Read before terminate(), so it tells whether the window was still up after the wait.
    const bool running = nelvo.state() == QProcess::Running;
    nelvo.terminate();
    nelvo.waitForFinished(5000);
    EXPECT_TRUE(logged) << "exit code " << nelvo.exitCode() << ": "
                        << QString::fromLocal8Bit(nelvo.readAllStandardError()).toStdString();
    EXPECT_TRUE(running);
}

} // namespace
} // namespace nelvo::test
