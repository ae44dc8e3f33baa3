/*
 * Checks FileRights, which decides whose rights root uses for a settings file and answers read and
 * write questions from the mode bits. The parameterised cases build a folder, and sometimes a
 * file, with given owners and modes under a fresh temporary directory. They then compare
 * actsForUser and uid with the expected choice. The other tests cover non-root callers and
 * hand-built stat records.
 */
#include "platform/files/FileRights.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>

namespace nelvo::platform {
namespace {

// nobody's usual uid; the tests need only an id that is not root.
constexpr uid_t Nobody = 65534;

struct Place {
    uid_t owner;
    mode_t mode;
};

// Whose word a settings file is, when root runs with it.
struct ChoiceCase {
    const char* name;
    Place folder;
    std::optional<Place> file; // none: the file does not exist yet
    const char* relative;      // the settings file, under the folder
    bool actsForUser;
    uid_t uid;
};

class SettingsFileRights : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SettingsFileRights, FollowsWhoMayHaveWrittenIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the rule is root's";
    const ChoiceCase& c = GetParam();
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString folder = top.filePath(QStringLiteral("d"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QByteArray nativeFolder = QFile::encodeName(folder);
    ASSERT_EQ(::chown(nativeFolder.constData(), c.folder.owner, c.folder.owner), 0);
    ASSERT_EQ(::chmod(nativeFolder.constData(), c.folder.mode), 0);
    // relative may name folders that do not exist yet; only d is made.
    const QString path = folder + u'/' + QString::fromUtf8(c.relative);
    if (c.file) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.file->owner, c.file->owner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.file->mode), 0);
    }
    const FileRights rights = FileRights::forSettingsFile(path);
    EXPECT_EQ(rights.actsForUser(), c.actsForUser);
    if (c.actsForUser) {
        EXPECT_EQ(rights.uid(), c.uid);
    }
}

// Root keeps its own rights only when root owns the folder and the file, or the file is missing
// from root's folder; a file or folder owned by nobody, or a sticky folder anyone may write to,
// makes root act for nobody.
const ChoiceCase kChoiceCases[] = {
    {"RootsFileInRootsFolder", {0, 0755}, Place{0, 0600}, "nelvo.ini", false, 0},
    {"NoFileInRootsFolder", {0, 0700}, std::nullopt, "nelvo.ini", false, 0},
    {"UsersFileInRootsFolder", {0, 0755}, Place{Nobody, 0644}, "nelvo.ini", true, Nobody},
    {"RootsFileInUsersFolder", {Nobody, 0755}, Place{0, 0644}, "nelvo.ini", true, Nobody},
    {"NoFileInUsersFolder", {Nobody, 0755}, std::nullopt, "nelvo.ini", true, Nobody},
    {"FolderStillToBeMadeInUsersFolder", {Nobody, 0755}, std::nullopt, "a/b/nelvo.ini", true, Nobody},
    {"RootsFileInAFolderAnyoneWrites", {0, 01777}, Place{0, 0644}, "nelvo.ini", true, Nobody},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileRights, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileRights, AUserIsNeverAskedForSomeoneElsesWord)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the rule is root's; this checks everyone else";
    EXPECT_FALSE(FileRights::forSettingsFile(QStringLiteral("/etc/nelvo.ini")).actsForUser());
}

// The user's rights by mode bits: owner first, then group, then the others.
TEST(FileRights, ModeBitsDecideAsTheKernelWould)
{
    const FileRights nobody = FileRights::ofUser(Nobody);
    // Builds the stat record by hand, so the mode rules are checked without touching any file.
    const auto file = [](uid_t uid, gid_t gid, mode_t mode) {
        struct stat status {};
        status.st_uid = uid;
        status.st_gid = gid;
        status.st_mode = S_IFREG | mode;
        return status;
    };
    EXPECT_TRUE(nobody.mayWrite(file(Nobody, 0, 0600)));
    // Owner bits of 4 allow only reading: the owner is judged on those bits alone, even though the
    // others may write.
    EXPECT_FALSE(nobody.mayWrite(file(Nobody, 0, 0466))) << "the owner's bits win over the others'";
    EXPECT_FALSE(nobody.mayWrite(file(0, 0, 0600)));
    EXPECT_FALSE(nobody.mayRead(file(0, 0, 0600)));
    EXPECT_TRUE(nobody.mayWrite(file(0, 0, 0666)));
    // The owner is root, so nobody's access here comes from the group bits of 0620, through
    // nobody.gid().
    EXPECT_TRUE(nobody.mayWrite(file(0, nobody.gid(), 0620)));
}

} // namespace
} // namespace nelvo::platform
