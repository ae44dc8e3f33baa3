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
        exe_ = dir_.filePath(QStringLiteral("opt/nelvo"));
        beside_ = exe_ + QStringLiteral(".ini");
    }

    // An installed copy: its folder refuses writes, whoever runs the tests.
    SettingsEnvironment installed(const QString& configHome) const
    {
        const QString folder = QFileInfo(exe_).absolutePath();
        return {[folder](const QString& asked) { return asked != folder; }, configHome,
                dir_.filePath(QStringLiteral("home"))};
    }

    QTemporaryDir dir_;
    QString exe_;
    QString beside_;
};

TEST_F(SettingsLocation, InstalledCopyUsesTheConfigFolderAndCreatesIt)
{
    const QString config = dir_.filePath(QStringLiteral("config"));
    EXPECT_EQ(settingsPath(exe_, installed(config)), config + QStringLiteral("/nelvo/nelvo.ini"));
    EXPECT_TRUE(QFileInfo(config + QStringLiteral("/nelvo")).isDir());
}

TEST_F(SettingsLocation, WithoutAnAbsoluteConfigHomeTheHomeFolderIsUsed)
{
    const QString expected = dir_.filePath(QStringLiteral("home/.config/nelvo/nelvo.ini"));
    EXPECT_EQ(settingsPath(exe_, installed(QString())), expected);
    EXPECT_EQ(settingsPath(exe_, installed(QStringLiteral("relative/config"))), expected);
}

TEST_F(SettingsLocation, AnExistingFileBesideTheProgramIsKept)
{
    QFile file(beside_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(settingsPath(exe_, installed(dir_.filePath(QStringLiteral("config")))), beside_);
}

TEST_F(SettingsLocation, AWritableFolderKeepsTheFileBesideTheProgram)
{
    EXPECT_EQ(settingsPath(exe_, SettingsEnvironment::system()), beside_);
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("home"))));
}

} // namespace
