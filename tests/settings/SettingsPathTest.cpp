/*
 * Checks settingsPath, which turns the program's path into a settings file path. It asks a
 * SettingsEnvironment which folders are writable, which hold installed programs, and where the
 * config home and the home folder are. A program in a writable folder keeps its file beside
 * itself, with the last extension replaced by .ini. An installed copy uses a nelvo folder under
 * the config home, or under the home folder's .config when the config home is not absolute, and
 * creates that folder. An unwritable portable copy keeps an existing file beside it.
 */
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using nelvo::settings::settingsPath;
using nelvo::settings::SettingsEnvironment;

namespace {

SettingsEnvironment writableEverywhere()
{
    // Every folder reports writable and no config home is given, so only the file-name rule
    // decides the result.
    return {[](const QString&) { return true; }, QString(), QStringLiteral("/home/u")};
}

struct NameCase {
    const char* name;
    const char* exe;
    const char* ini;
};

class SettingsName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SettingsName, ReplacesTheExtension)
{
    EXPECT_EQ(settingsPath(QString::fromUtf8(GetParam().exe), writableEverywhere()), QString::fromUtf8(GetParam().ini));
}

// Only the text after the last dot of the file name goes: nelvo.tar.gz keeps .tar, a dot in a
// folder name is ignored, and a trailing dot is replaced. A hidden name such as .nelvo counts as
// all extension, which leaves just .ini.
const NameCase kNameCases[] = {
    {"NoExtension", "/opt/nelvo/nelvo", "/opt/nelvo/nelvo.ini"},
    {"Extension", "/opt/nelvo/nelvo.exe", "/opt/nelvo/nelvo.ini"},
    {"OnlyLastExtension", "/opt/nelvo/nelvo.tar.gz", "/opt/nelvo/nelvo.tar.ini"},
    {"DotInFolderOnly", "/opt/nelvo.d/nelvo", "/opt/nelvo.d/nelvo.ini"},
    {"TrailingDot", "/opt/nelvo/nelvo.", "/opt/nelvo/nelvo.ini"},
    {"HiddenName", "/opt/nelvo/.nelvo", "/opt/nelvo/.ini"},
    {"Renamed", "/home/u/bin/ping-bureau", "/home/u/bin/ping-bureau.ini"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsName, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SettingsLocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("opt")));
        // The program is opt/nelvo inside the temporary folder, and its settings file beside it is
        // that path plus .ini.
        exe_ = dir_.filePath(QStringLiteral("opt/nelvo"));
        beside_ = exe_ + QStringLiteral(".ini");
    }

    // An installed copy: in a folder of installed programs, which refuses
    // writes to users.
    SettingsEnvironment installed(const QString& configHome) const
    {
        SettingsEnvironment environment = portableUnwritable(configHome);
        const QString folder = QFileInfo(exe_).absolutePath();
        // Only the program's own folder counts as installed, and the match is exact string
        // equality on its absolute path.
        environment.installedFolder = [folder](const QString& asked) { return asked == folder; };
        return environment;
    }

    // A copy in a folder the one running it cannot write, that is not where
    // installed programs live.
    SettingsEnvironment portableUnwritable(const QString& configHome) const
    {
        const QString folder = QFileInfo(exe_).absolutePath();
        // Only the program's folder answers not writable. The home folder is a home subfolder of
        // the temporary folder, and it is not created here.
        return {[folder](const QString& asked) { return asked != folder; }, configHome,
                dir_.filePath(QStringLiteral("home"))};
    }

    void createBeside() const
    {
        QFile file(beside_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir dir_;
    QString exe_;
    QString beside_;
};

TEST_F(SettingsLocation, InstalledCopyUsesTheConfigFolderAndCreatesIt)
{
    const QString config = dir_.filePath(QStringLiteral("config"));
    EXPECT_EQ(settingsPath(exe_, installed(config)), config + QStringLiteral("/nelvo/nelvo.ini"));
    // The nelvo subfolder of the config home must exist after the call.
    EXPECT_TRUE(QFileInfo(config + QStringLiteral("/nelvo")).isDir());
}

TEST_F(SettingsLocation, WithoutAnAbsoluteConfigHomeTheHomeFolderIsUsed)
{
    const QString expected = dir_.filePath(QStringLiteral("home/.config/nelvo/nelvo.ini"));
    EXPECT_EQ(settingsPath(exe_, installed(QString())), expected);
    // A relative config home is treated as if none were given.
    EXPECT_EQ(settingsPath(exe_, installed(QStringLiteral("relative/config"))), expected);
}

TEST_F(SettingsLocation, APortableCopyKeepsAnExistingFileBesideIt)
{
    createBeside();
    EXPECT_EQ(settingsPath(exe_, portableUnwritable(dir_.filePath(QStringLiteral("config")))), beside_);
}

// A file left beside an installed program (by an older version run with
// sudo) is nobody's settings: every user, root included, keeps their own.
TEST_F(SettingsLocation, AnInstalledCopyIgnoresAFileBesideIt)
{
    createBeside();
    const QString config = dir_.filePath(QStringLiteral("config"));
    SettingsEnvironment rootsView = installed(config);
    // Every folder is made writable, as root would see them, yet the installed copy still ignores
    // the file beside it.
    rootsView.folderWritable = [](const QString&) { return true; };
    EXPECT_EQ(settingsPath(exe_, rootsView), config + QStringLiteral("/nelvo/nelvo.ini"));
}

struct InstalledCase {
    const char* name;
    const char* folder;
    bool installed;
};

class InstalledFolder : public ::testing::TestWithParam<InstalledCase> {};

TEST_P(InstalledFolder, IsWhereInstalledProgramsLive)
{
    // Asks the real environment about fixed system folders; a trailing slash still matches.
    EXPECT_EQ(SettingsEnvironment::system().installedFolder(QString::fromUtf8(GetParam().folder)),
              GetParam().installed);
}

const InstalledCase kInstalledCases[] = {
    {"UsrBin", "/usr/bin", true},
    {"UsrLocalBin", "/usr/local/bin", true},
    {"Bin", "/bin", true},
    {"UsrBinWithATrailingSlash", "/usr/bin/", true},
    {"AFolderOfOurOwn", "/proc/self/cwd", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstalledFolder, ::testing::ValuesIn(kInstalledCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsLocation, AWritableFolderKeepsTheFileBesideTheProgram)
{
    // Under the real environment the temporary folder is writable and not an installed folder, so
    // the file beside the program is chosen and the home folder is never created.
    EXPECT_EQ(settingsPath(exe_, SettingsEnvironment::system()), beside_);
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("home"))));
}

} // namespace
