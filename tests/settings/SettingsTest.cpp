/*
 * Checks Settings against real files on disk. FormCreate reads the named section of an INI file
 * into an ISettingsControls and marks the settings open. FormClose writes the controls back and
 * closes, or throws EIniFileException and stays open when the write is refused. FakeControls
 * clamps writes like the window's spin edits, so a load shows how file values are parsed, then
 * limited. The tests fix the exact bytes left on disk: which keys are written and when, line
 * endings, other sections and lines, a byte order mark, read-only files and non-regular files at
 * the path.
 */
#include "FakeControls.h"
#include "platform/profile/ProfileFile.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using nelvo::settings::EIniFileException;
using nelvo::settings::Settings;
using nelvo::settings::test::FakeControls;

namespace {

// The section name matches in any case, as [NELVO] and [nelvo] below show.
const QString kSection = QStringLiteral("Nelvo");
// The section and the window's five keys, at their defaults: what a first
// close leaves.
const QByteArray kDefaultFile("[Nelvo]\r\nhote=<h\xF4te>\r\nfichier=nelvo.log\r\nIntervalle=5\r\nRTTmax=50\r\nTaille=16\r\n");

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path() const { return dir_.filePath(QStringLiteral("nelvo.ini")); }

    void store(const QByteArray& bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray contents() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Switching the file between read-only and writable is how the tests provoke refused closes
    // and then allow the retry.
    void setMode(mode_t mode) const { ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), mode), 0); }

    // Reads only: FormClose is never called on this Settings.
    FakeControls load()
    {
        FakeControls controls;
        Settings settings(kSection);
        settings.FormCreate(controls, path());
        return controls;
    }

    QTemporaryDir dir_;
};

struct LoadCase {
    const char* name;
    std::optional<QByteArray> file;
    QString edit1;
    QString edit2;
    int interval;
    int threshold;
    int size;
    // The expected alert is 3 unless a case sets it; 3 is what loading gives when there is no
    // Alerte key.
    int alert = 3;
};

class SettingsLoad : public SettingsFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, FillsTheControls)
{
    const LoadCase& c = GetParam();
    if (c.file)
        store(*c.file);
    const FakeControls controls = load();
    EXPECT_EQ(controls.edit1, c.edit1);
    EXPECT_EQ(controls.edit2, c.edit2);
    EXPECT_EQ(controls.interval, c.interval);
    EXPECT_EQ(controls.threshold, c.threshold);
    EXPECT_EQ(controls.size, c.size);
    EXPECT_EQ(controls.alert, c.alert);
}

// One key under the section header, with CRLF line ends.
QByteArray withKey(const char* line)
{
    return QByteArray("[Nelvo]\r\n") + line + "\r\n";
}

const QString kHost = QStringLiteral("<hôte>");
const QString kLog = QStringLiteral("nelvo.log");

// Values lose surrounding blanks unless they are quoted, and read as decimal or as '$' or 0x
// hexadecimal (0x0A and $A are both 10), then the controls clamp them (5000 gives 999, -3 gives
// 0). A suffix, an empty value or eleven digits leave the default. Size 8 clamps to 16, but 20
// stays 20 because loading does not snap to the increment.
const LoadCase kLoadCases[] = {
    {"NoFile", std::nullopt, kHost, kLog, 5, 50, 16},
    {"EmptyFile", QByteArray(), kHost, kLog, 5, 50, 16},
    {"OtherSectionOnly", "[Autre]\r\nhote=x\r\nTaille=64\r\n", kHost, kLog, 5, 50, 16},
    {"EmptyHost", withKey("hote="), QString(), kLog, 5, 50, 16},
    {"HostWithBlanks", withKey("hote=  router  "), "router", kLog, 5, 50, 16},
    {"HostInQuotes", withKey("hote=\" router \""), " router ", kLog, 5, 50, 16},
    {"AccentedLogName", withKey("fichier=r\xE9seau.log"), kHost, QStringLiteral("réseau.log"), 5, 50, 16},
    {"IntervalAboveLimit", withKey("Intervalle=5000"), kHost, kLog, 999, 50, 16},
    {"IntervalNegative", withKey("Intervalle=-3"), kHost, kLog, 0, 50, 16},
    {"IntervalZeroX", withKey("Intervalle=0x0A"), kHost, kLog, 10, 50, 16},
    {"IntervalDollar", withKey("Intervalle=$A"), kHost, kLog, 10, 50, 16},
    {"IntervalBlanks", withKey("Intervalle= 12 "), kHost, kLog, 12, 50, 16},
    {"IntervalSuffix", withKey("Intervalle=12s"), kHost, kLog, 5, 50, 16},
    {"IntervalEmpty", withKey("Intervalle="), kHost, kLog, 5, 50, 16},
    {"IntervalElevenDigits", withKey("Intervalle=12345678901"), kHost, kLog, 5, 50, 16},
    {"ThresholdAboveLimit", withKey("RTTmax=10000"), kHost, kLog, 5, 9999, 16},
    {"SizeBelowLimit", withKey("Taille=8"), kHost, kLog, 5, 50, 16},
    {"SizeAboveLimit", withKey("Taille=2000"), kHost, kLog, 5, 50, 1024},
    {"SizeOffIncrement", withKey("Taille=20"), kHost, kLog, 5, 50, 20},
    {"NamesInOtherCase", "[NELVO]\nHOTE=r\nFICHIER=f\nintervalle=7\nrttmax=70\ntaille=70\n", "r", "f", 7, 70, 70},
    {"AlertOff", withKey("Alerte=0"), kHost, kLog, 5, 50, 16, 0},
    {"AlertAboveLimit", withKey("Alerte=150"), kHost, kLog, 5, 50, 16, 99},
    {"AlertNegative", withKey("Alerte=-4"), kHost, kLog, 5, 50, 16, 0},
    {"AlertHex", withKey("Alerte=0x0A"), kHost, kLog, 5, 50, 16, 10},
    {"AlertNotANumber", withKey("Alerte=oui"), kHost, kLog, 5, 50, 16, 3},
    {"EverythingLfOnly", "; mine\n[Nelvo]\nhote=r\nfichier=f\nIntervalle=1\nRTTmax=2\nTaille=32\n", "r", "f", 1, 2, 32},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Loading a missing file opens the settings but creates nothing; the first close writes the header
// and the five keys at their defaults.
TEST_F(SettingsFileTest, FirstCloseWithDefaultsWritesTheSixLines)
{
    FakeControls controls;
    Settings settings(kSection);
    EXPECT_FALSE(settings.isOpen());
    settings.FormCreate(controls, path());
    EXPECT_TRUE(settings.isOpen());
    EXPECT_FALSE(QFile::exists(path())) << "loading must not create the file";

    settings.FormClose(controls);
    EXPECT_FALSE(settings.isOpen());
    EXPECT_EQ(contents(), kDefaultFile);
}

// A key beyond the five is written when the file held it or the user moved it
// off its default, and only then: an older file closes byte for byte as it was.
struct OptionalKeyCase {
    const char* name;
    QByteArray file;
    int alert; // set before the close
    QByteArray expected;
};

class SettingsOptionalKey : public SettingsFileTest, public ::testing::WithParamInterface<OptionalKeyCase> {};

TEST_P(SettingsOptionalKey, IsWrittenOnlyWhenHeldOrSet)
{
    store(GetParam().file);
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, path());
    // The alert is changed after loading, as a user would, before the close decides whether Alerte
    // is written.
    controls.alert = GetParam().alert;
    settings.FormClose(controls);
    EXPECT_EQ(contents(), GetParam().expected);
}

// Nothing in the program sets it: read with the other keys, and left in the
// file exactly as the user wrote it (a file without it never gains it: see
// the seven lines of a first close).
TEST_F(SettingsFileTest, MetricsKeyIsReadAndKeptAsTyped)
{
    // mid(9) drops the header's nine bytes, seven for "[Nelvo]" and two for CRLF, so the metrics
    // line sits right after the header.
    const QByteArray file = "[Nelvo]\r\nMetriques = \"0.0.0.0:9101\"\r\n" + kDefaultFile.mid(9);
    store(file);
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, path());
    // Blanks and quotes are stripped from the value when it is read, but the close leaves the line
    // byte for byte.
    EXPECT_EQ(settings.metricsSetting(), QStringLiteral("0.0.0.0:9101"));
    settings.FormClose(controls);
    EXPECT_EQ(contents(), file);

    Settings without(kSection);
    without.FormCreate(controls, dir_.filePath(QStringLiteral("missing.ini")));
    // A file that lacks the key gives an empty string.
    EXPECT_EQ(without.metricsSetting(), QString());
}

// Alerte is added at the end of the section only when it differs from 3 or was already present. A
// held key is rewritten with the current value and keeps its spelling, as ALERTE shows.
const OptionalKeyCase kOptionalKeyCases[] = {
    {"UntouchedOlderFile", kDefaultFile + "[Autre]\r\nx=1\r\n", 3, kDefaultFile + "[Autre]\r\nx=1\r\n"},
    {"SetOffTheDefault", kDefaultFile, 0, kDefaultFile + "Alerte=0\r\n"},
    {"HeldAtTheDefault", kDefaultFile + "Alerte=3\r\n", 3, kDefaultFile + "Alerte=3\r\n"},
    {"HeldAndSetBackToTheDefault", kDefaultFile + "Alerte=7\r\n", 3, kDefaultFile + "Alerte=3\r\n"},
    {"HeldInOtherCase", kDefaultFile + "ALERTE=5\r\n", 5, kDefaultFile + "ALERTE=5\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsOptionalKey, ::testing::ValuesIn(kOptionalKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, CloseWithoutCreateWritesNothing)
{
    FakeControls controls;
    Settings settings(kSection);
    // FormClose before any FormCreate has no path, and it writes nothing.
    settings.FormClose(controls);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(SettingsFileTest, ValuesTypedBeyondTheLimitsAreSavedAsTypedAndClampedNextTime)
{
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, path());
    controls.edit1 = QStringLiteral("  routeur  ");
    controls.interval = 5000;
    controls.threshold = -1;
    settings.FormClose(controls);
    // The controls' values are saved as handed back, without trimming or clamping.
    EXPECT_TRUE(contents().contains("hote=  routeur  \r\n"));
    EXPECT_TRUE(contents().contains("Intervalle=5000\r\nRTTmax=-1\r\n"));

    const FakeControls next = load();
    // The next load trims the host and clamps 5000 to 999 and -1 to 0.
    EXPECT_EQ(next.edit1, QStringLiteral("routeur"));
    EXPECT_EQ(next.interval, 999);
    EXPECT_EQ(next.threshold, 0);
}

TEST_F(SettingsFileTest, CloseKeepsEveryOtherLineOfTheFile)
{
    // Mixed line endings, comments, blank lines, other sections and a last line with no line end
    // make up the stored file.
    store("; r\xE9glages\r\n[Autre]\r\nhote=ailleurs\r\n\r\n[nelvo]\nHOTE = old\n# note\nTaille=32\n\n[Fin]\r\nx=1");
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, path());
    controls.edit1 = QStringLiteral("new");
    settings.FormClose(controls);

    // Lines outside the section keep their bytes and endings. HOTE is rewritten under its own
    // spelling, with no blanks around '=' and a CRLF, and Taille is rewritten with CRLF. Missing
    // keys follow the section's last key, ahead of its trailing blank line.
    EXPECT_EQ(contents(), QByteArray("; r\xE9glages\r\n[Autre]\r\nhote=ailleurs\r\n\r\n"
                                     "[nelvo]\nHOTE=new\r\n# note\nTaille=32\r\n"
                                     "fichier=nelvo.log\r\nIntervalle=5\r\nRTTmax=50\r\n\n"
                                     "[Fin]\r\nx=1"));
}

TEST_F(SettingsFileTest, ReadOnlyFileRefusesEveryCloseUntilWritable)
{
    store("[Nelvo]\r\n");
    setMode(0444);
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, path());

    // Each refused close must throw with the full path, leave the file as stored and keep the
    // settings open, so the close can be tried again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            settings.FormClose(controls);
            FAIL() << "the close must be refused";
        } catch (const EIniFileException& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Impossible d'écrire dans ") + path());
        }
        EXPECT_TRUE(settings.isOpen());
        EXPECT_EQ(contents(), QByteArray("[Nelvo]\r\n"));
    }

    setMode(0644);
    settings.FormClose(controls);
    EXPECT_FALSE(settings.isOpen());
    // After the successful retry the file holds the default host.
    EXPECT_EQ(load().edit1, QStringLiteral("<hôte>"));
}

// The controls are all read before the file is touched, and a refusal then
// writes none of the keys; the next close writes them all.
TEST_F(SettingsFileTest, CloseWritesEveryKeyAtOnceOrNone)
{
    store("[Nelvo]\r\n");
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, path());
    controls.edit1 = QStringLiteral("premier");
    // The hook runs while the second control is read. The file must still be as stored at that
    // point; it is then made read-only, so the write that follows is refused.
    controls.onReadEdit2 = [this] {
        EXPECT_EQ(contents(), QByteArray("[Nelvo]\r\n")) << "written before every control was read";
        setMode(0444);
    };

    EXPECT_THROW(settings.FormClose(controls), EIniFileException);
    EXPECT_TRUE(settings.isOpen());
    EXPECT_EQ(contents(), QByteArray("[Nelvo]\r\n"));

    // With the hook cleared and the file writable again, the second close writes every key,
    // including the newer host.
    controls.onReadEdit2 = {};
    controls.edit1 = QStringLiteral("second");
    setMode(0644);
    settings.FormClose(controls);
    EXPECT_FALSE(settings.isOpen());
    EXPECT_EQ(contents(), QByteArray("[Nelvo]\r\nhote=second\r\nfichier=nelvo.log\r\nIntervalle=5\r\nRTTmax=50\r\nTaille=16\r\n"));
}

TEST_F(SettingsFileTest, LinesAddedByHandWhileOpenAreKept)
{
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, path());
    // The file is created by hand after the load found none; the close keeps those lines and
    // appends the section at its defaults.
    store("; \xE0 garder\r\n[Autre]\r\nx=1\r\n");
    settings.FormClose(controls);
    EXPECT_EQ(contents(), "; \xE0 garder\r\n[Autre]\r\nx=1\r\n" + kDefaultFile);
}

TEST_F(SettingsFileTest, ByteOrderMarkIsReadPastAndKept)
{
    // The file starts with a byte order mark; the header after it is still recognised, and the
    // close keeps the mark and appends the missing keys.
    store("\xEF\xBB\xBF[Nelvo]\r\nhote=routeur\r\nTaille=32\r\n");
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, path());
    EXPECT_EQ(controls.edit1, QStringLiteral("routeur"));
    EXPECT_EQ(controls.size, 32);
    settings.FormClose(controls);
    EXPECT_EQ(contents(), QByteArray("\xEF\xBB\xBF[Nelvo]\r\nhote=routeur\r\nTaille=32\r\n"
                                     "fichier=nelvo.log\r\nIntervalle=5\r\nRTTmax=50\r\n"));
}

// What sits at the settings path instead of a plain settings file. Each is
// read like an unreadable file: the defaults, no wait, and a close that
// refuses rather than replace it.
struct OddFile {
    const char* name;
    void (*make)(const QString& path);
    bool (*unchanged)(const QString& path);
};

// lstat, not stat, so a symbolic link reports itself rather than its target; the result is 0 when
// the path cannot be examined.
mode_t typeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

void makeFifo(const QString& path)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
}

void makeSocket(const QString& path)
{
    // The zeroed address supplies the terminating zero, which is why the path must be strictly
    // shorter than sun_path. Binding leaves a socket file at the path, and closing the descriptor
    // keeps that file in place.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    ASSERT_LT(static_cast<std::size_t>(native.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Each kind pairs a maker with a check that the same kind of entry is still at the path after the
// refused close. The link is checked through its target.
const OddFile kOddFiles[] = {
    {"Fifo", makeFifo, [](const QString& p) { return typeOf(p) == S_IFIFO; }},
    {"LinkToDevZero", [](const QString& p) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), p)); },
     [](const QString& p) { return QFileInfo(p).symLinkTarget() == QStringLiteral("/dev/zero"); }},
    {"Folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); },
     [](const QString& p) { return typeOf(p) == S_IFDIR; }},
    {"Socket", makeSocket, [](const QString& p) { return typeOf(p) == S_IFSOCK; }},
};

class SettingsOddFile : public SettingsFileTest, public ::testing::WithParamInterface<OddFile> {};

TEST_P(SettingsOddFile, GivesTheDefaultsAndIsNeverOverwritten)
{
    GetParam().make(path());
    // A read that blocks ends the test here rather than at the harness's time-out.
    ::alarm(20);
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, path());
    EXPECT_EQ(controls.edit1, kHost);
    EXPECT_EQ(controls.edit2, kLog);
    EXPECT_EQ(controls.interval, 5);
    EXPECT_EQ(controls.size, 16);

    controls.edit1 = QStringLiteral("nouveau");
    // A control is changed, so the close has something to write when it is refused. Once it
    // returns the alarm is cancelled, so it cannot fire during a later test.
    EXPECT_THROW(settings.FormClose(controls), EIniFileException);
    ::alarm(0);
    EXPECT_TRUE(settings.isOpen());
    EXPECT_TRUE(GetParam().unchanged(path()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsOddFile, ::testing::ValuesIn(kOddFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, RefusalNamesTheFullPath)
{
    const QString previous = QDir::currentPath();
    // The relative path is resolved against the temporary folder. There nelvo.ini is a plain file,
    // so its folder part cannot be made and the write fails; the message must still name the
    // absolute path.
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    store("pas un dossier");
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, QStringLiteral("nelvo.ini/routeur.ini"));
    try {
        settings.FormClose(controls);
        ADD_FAILURE() << "a file where the folder should be must refuse the write";
    } catch (const EIniFileException& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Impossible d'écrire dans ")
                                                       + QDir(dir_.path()).absoluteFilePath("nelvo.ini/routeur.ini"));
    }
    // Restores the working folder, which the process shares with every other test.
    QDir::setCurrent(previous);
}

// "-c ~/.config/nelvo/routeur.ini" on a fresh account: the first close makes
// the folder, as for the usual settings location.
TEST_F(SettingsFileTest, FirstCloseMakesAMissingFolder)
{
    // Two levels are missing, .config and nelvo, and the first close must create both before
    // writing the default file.
    const QString nested = dir_.filePath(QStringLiteral(".config/nelvo/routeur.ini"));
    FakeControls controls;
    Settings settings(kSection);
    settings.FormCreate(controls, nested);
    settings.FormClose(controls);
    EXPECT_FALSE(settings.isOpen());
    QFile file(nested);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kDefaultFile);
}

} // namespace
