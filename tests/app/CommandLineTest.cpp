#include "WindowFixture.h"

#include "app/CommandLine.h"
#include "platform/files/FileName.h"

#include <QProcess>

namespace nelvo::test {
namespace {

using app::CommandLine;
using app::parseCommandLine;

const QString kVersion = QStringLiteral("1.3.2");

struct ParseCase {
    const char* name;
    QStringList arguments; // after the program
    std::optional<int> exitCode;
    const char* firstOutputLine; // standard output for help and version, standard error for errors
    std::optional<QString> host = std::nullopt;
    bool start = false;
    QString configFile = {};
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, ReadsTheOptions)
{
    const ParseCase& c = GetParam();
    const CommandLine line = parseCommandLine(QStringList{QStringLiteral("/usr/bin/nelvo")} + c.arguments, kVersion);
    ASSERT_EQ(line.exitCode, c.exitCode);
    const QString& said = line.exitCode == app::UsageError ? line.standardError : line.standardOutput;
    EXPECT_EQ(said.section(u'\n', 0, 0), QString::fromUtf8(c.firstOutputLine));
    if (line.exitCode == app::UsageError) {
        EXPECT_TRUE(line.standardOutput.isEmpty());
        EXPECT_TRUE(line.standardError.section(u'\n', 1, 1).startsWith(QStringLiteral("Usage : nelvo ")))
            << "the usage follows the error";
    }
    if (line.exitCode)
        return;
    EXPECT_TRUE(line.standardOutput.isEmpty());
    EXPECT_TRUE(line.standardError.isEmpty());
    EXPECT_EQ(line.options.host, c.host);
    EXPECT_EQ(line.options.start, c.start);
    EXPECT_EQ(line.options.configFile, c.configFile);
}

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
};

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
        char* argv[] = {program, option, bytes.data()};
        const CommandLine line = parseCommandLine(app::argumentList(3, argv), kVersion);
        ASSERT_FALSE(line.exitCode);
        const QByteArray expected = name.startsWith('/') ? name : QFile::encodeName(QDir::currentPath()) + '/' + name;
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
    file.write("[Nelvo]\r\nhote=10.9.9.9\r\nIntervalle=0\r\n");
    file.close();
    app::CommandLineOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.start = true;

    std::optional<bool> visibleAtClick;
    QString firstLine;
    const QObject timeLimit; // a start that never comes must not hold the test forever
    QTimer::singleShot(10000, &timeLimit, [] { QApplication::closeAllWindows(); });
    services.application.Start(services.factory(), [&](app::TForm1& created) {
        EXPECT_EQ(created.Edit1->text(), "10.9.9.9") << "settings are loaded first";
        app::applyCommandLine(options, created);
        EXPECT_EQ(created.Edit1->text(), "127.0.0.1");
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
    EXPECT_EQ(firstLine, QStringLiteral("Ping de l'adresse : 127.0.0.1"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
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
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    nelvo.setProcessEnvironment(environment);
    nelvo.start(QStringLiteral(NELVO_EXECUTABLE), c.arguments);
    // A window would keep it running: it must end by itself.
    ASSERT_TRUE(nelvo.waitForFinished(20000)) << "still running: a window opened";
    EXPECT_EQ(nelvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(nelvo.exitCode(), c.exitCode);
    const QString out = QString::fromLocal8Bit(nelvo.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(nelvo.readAllStandardError());
    const QString outStart = QString::fromUtf8(c.standardOutputStart);
    const QString errStart = QString::fromUtf8(c.standardErrorStart);
    EXPECT_EQ(out.left(outStart.size()), outStart) << out.toStdString();
    EXPECT_EQ(err.left(errStart.size()), errStart) << err.toStdString();
    if (c.exitCode == 2) {
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(err.contains(QStringLiteral("\nUsage : nelvo [options] [hôte]\n"))) << err.toStdString();
    } else {
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
}

const ExecutableCase kExecutableCases[] = {
    {"Help", {"--help"}, 0, "Usage : nelvo [options] [hôte]\n", ""},
    {"Version", {"-v"}, 0, "nelvo 1.3.2\n", ""},
    {"UnknownOption", {"--frobnicate", "10.0.0.1"}, 2, "", "nelvo : option inconnue : --frobnicate\n"},
    {"MissingValue", {"--config"}, 2, "", "nelvo : l'option -c, --config attend un nom de fichier\n"},
    {"TwoHosts", {"a", "b"}, 2, "", "nelvo : un seul hôte à la fois (reçu : a b)\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineExecutable, ::testing::ValuesIn(kExecutableCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nelvo::test
