/*
 * Checks ProfileFile, which keeps profile settings in a file on disk. The file is read once when
 * the object is built, and readString and readInteger answer from that with a fallback.
 * writeString and writeInteger hold values until save() merges them into the file as it is at that
 * moment; these calls return nullopt on success and an error otherwise. Each test runs in a fresh
 * temporary folder. The tests cover the Windows-1252 text encoding, integer parsing, large files
 * and refusals, and check that a save leaves no stray files and keeps owner, mode and symlinks.
 */
#include "platform/profile/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using nelvo::platform::ProfileFile;

namespace {

// Each test gets an empty temporary folder of its own, removed along with the fixture.
class ProfileFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name = QStringLiteral("nelvo.ini")) const { return dir_.filePath(name); }

    // Writes raw bytes without going through ProfileFile, standing in for an edit by hand; its
    // ASSERTs end only this helper, not the calling test.
    static void store(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // A missing file yields the marker, so it never compares equal to an empty one.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Hidden entries are listed too, so a dot-named copy left behind by a save would be seen.
    QStringList entries() const { return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    QTemporaryDir dir_;
};

TEST_F(ProfileFileTest, MissingFileGivesTheFallbacksAndStaysMissing)
{
    // Built const: reading needs no write access, and a missing file is not created by it.
    const ProfileFile file(path());
    EXPECT_EQ(file.readString("Nelvo", "hote", "<hôte>"), QStringLiteral("<hôte>"));
    EXPECT_EQ(file.readInteger("Nelvo", "Taille", 16), 16);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(ProfileFileTest, TextIsStoredAsWindows1252)
{
    ProfileFile file(path());
    ASSERT_EQ(file.writeString("Nelvo", "hote", "hôte €"), std::nullopt);
    ASSERT_EQ(file.save(), std::nullopt);
    // In Windows-1252, ô is the byte F4 and € the byte 80, and written lines end in CRLF.
    EXPECT_EQ(contents(path()), QByteArray("[Nelvo]\r\nhote=h\xF4te \x80\r\n"));
    EXPECT_EQ(ProfileFile(path()).readString("Nelvo", "hote", {}), QStringLiteral("hôte €"));

    // A hand-written file with LF endings and the byte E9 reads back as é.
    store(path(), "[Nelvo]\nfichier=journal-\xE9t\xE9.log\n");
    EXPECT_EQ(ProfileFile(path()).readString("Nelvo", "fichier", {}), QStringLiteral("journal-été.log"));
}

TEST_F(ProfileFileTest, IntegersFollowTheSharedRule)
{
    // a is hex after '$' and gives 10. b is trimmed to -3. c has a trailing letter and d is empty,
    // so both give the fallback 5. e loses its quotes and reads as hex 0x0A, giving 10.
    store(path(), "[Nelvo]\r\na=$A\r\nb= -3 \r\nc=12s\r\nd=\r\ne='0x0A'\r\n");
    const ProfileFile file(path());
    EXPECT_EQ(file.readInteger("Nelvo", "a", 5), 10);
    EXPECT_EQ(file.readInteger("Nelvo", "b", 5), -3);
    EXPECT_EQ(file.readInteger("Nelvo", "c", 5), 5);
    EXPECT_EQ(file.readInteger("Nelvo", "d", 5), 5);
    EXPECT_EQ(file.readInteger("Nelvo", "e", 5), 10);

    ProfileFile writable(path());
    // INT_MIN is spelled -2147483647 - 1 because 2147483648 alone does not fit an int; the lowest
    // value has to survive the round trip.
    ASSERT_EQ(writable.writeInteger("Nelvo", "b", -2147483647 - 1), std::nullopt);
    ASSERT_EQ(writable.save(), std::nullopt);
    EXPECT_EQ(ProfileFile(path()).readInteger("Nelvo", "b", 5), -2147483647 - 1);
}

TEST_F(ProfileFileTest, LongValuesAreKeptInTheFileButReadCut)
{
    ProfileFile file(path());
    const QString longValue(3000, QLatin1Char('x'));
    ASSERT_EQ(file.writeString("Nelvo", "hote", longValue), std::nullopt);
    ASSERT_EQ(file.save(), std::nullopt);
    // All 3000 characters reach the file, but a read gives back only the first 2047.
    EXPECT_EQ(ProfileFile(path()).readString("Nelvo", "hote", {}), QString(2047, QLatin1Char('x')));
    EXPECT_TRUE(contents(path()).contains(longValue.toLatin1()));
}

// Read once at the start, written once at the end: a key edited by hand in
// between is not read, but every line the save does not own is kept.
TEST_F(ProfileFileTest, ReadsOnceAndSavesEveryKeptValueIntoTheFileAsItIsThen)
{
    // The object reads the file here; the store right after stands in for an edit by hand that the
    // object never sees.
    store(path(), "[Nelvo]\r\nhote=a\r\n");
    ProfileFile file(path());
    store(path(), "[Nelvo]\r\nhote=edited\r\n[Mine]\r\nk=1\r\n");
    EXPECT_EQ(file.readString("Nelvo", "hote", {}), QStringLiteral("a"));

    ASSERT_EQ(file.writeString("Nelvo", "hote", "b"), std::nullopt);
    ASSERT_EQ(file.writeInteger("Nelvo", "Taille", 32), std::nullopt);
    // Writes stay in memory until save().
    EXPECT_EQ(contents(path()), QByteArray("[Nelvo]\r\nhote=edited\r\n[Mine]\r\nk=1\r\n")) << "written before save()";
    ASSERT_EQ(file.save(), std::nullopt);
    // The save merges into the file as it now is: the edited hote becomes b, Taille is added after
    // it, and [Mine], unknown to the object, is kept.
    EXPECT_EQ(contents(path()), QByteArray("[Nelvo]\r\nhote=b\r\nTaille=32\r\n[Mine]\r\nk=1\r\n"));

    // The values went with that save: the next one writes only newer ones.
    store(path(), "[Nelvo]\r\nhote=again\r\n");
    // With nothing written since the last save, this save leaves the newly edited file as it is.
    ASSERT_EQ(file.save(), std::nullopt);
    EXPECT_EQ(contents(path()), QByteArray("[Nelvo]\r\nhote=again\r\n"));
}

TEST_F(ProfileFileTest, ByteOrderMarkIsReadPastAndKept)
{
    store(path(), "\xEF\xBB\xBF[Nelvo]\r\nhote=a\r\n");
    ProfileFile file(path());
    EXPECT_EQ(file.readString("Nelvo", "hote", {}), QStringLiteral("a"));
    ASSERT_EQ(file.writeString("Nelvo", "hote", "b"), std::nullopt);
    ASSERT_EQ(file.save(), std::nullopt);
    EXPECT_EQ(contents(path()), QByteArray("\xEF\xBB\xBF[Nelvo]\r\nhote=b\r\n"));
}

// A settings file is never refused for its size: a refused read would make
// every close fail, and the window impossible to close.
TEST_F(ProfileFileTest, LargeFilesAreReadAndSaved)
{
    const QByteArray head("[Nelvo]\r\nhote=grand\r\n;");
    const qint64 size = 10 * 1024 * 1024;
    // The ten MiB end in one comment line of x's, because the head ends with ';'. The read must
    // still find hote, and the save must add fichier after it and keep the whole comment.
    const QByteArray bytes = head + QByteArray(size - head.size(), 'x') + "\r\n";
    store(path(), bytes);
    ProfileFile file(path());
    EXPECT_EQ(file.readString("Nelvo", "hote", "fallback"), QStringLiteral("grand"));
    ASSERT_EQ(file.writeString("Nelvo", "fichier", "f"), std::nullopt);
    EXPECT_EQ(file.save(), std::nullopt);
    EXPECT_EQ(contents(path()), QByteArray("[Nelvo]\r\nhote=grand\r\nfichier=f\r\n;") + bytes.mid(head.size()));
}

// Root ignores permission bits, so the refusal must not rest on the kernel.
TEST_F(ProfileFileTest, ReadOnlyFileRefusesUntilMadeWritable)
{
    const QByteArray before("[Nelvo]\r\nhote=a\r\n");
    store(path(), before);
    // Read-only mode: the save must be refused with a reason and leave the bytes as they were,
    // even under root.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0444), 0);

    ProfileFile file(path());
    ASSERT_EQ(file.writeString("Nelvo", "hote", "b"), std::nullopt);
    const auto refused = file.save();
    ASSERT_NE(refused, std::nullopt);
    EXPECT_FALSE(refused->reason.isEmpty());
    EXPECT_EQ(contents(path()), before);

    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    // The value is written again before the second save, which must then go through.
    ASSERT_EQ(file.writeString("Nelvo", "hote", "b"), std::nullopt);
    EXPECT_EQ(file.save(), std::nullopt);
    EXPECT_EQ(ProfileFile(path()).readString("Nelvo", "hote", {}), QStringLiteral("b"));
}

TEST_F(ProfileFileTest, PathsThatCannotHoldAFileRefuse)
{
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.ini")));
    store(path(QStringLiteral("plain")), "x");
    // One target is a folder and the other lies under a plain file, so neither can become a file.
    // The save returns an error, and a read then gives the fallback even after writeString.
    const QString cases[] = {path(QStringLiteral("folder.ini")), path(QStringLiteral("plain/nelvo.ini"))};
    for (const QString& target : cases) {
        ProfileFile file(target);
        ASSERT_EQ(file.writeString("Nelvo", "hote", "a"), std::nullopt);
        EXPECT_NE(file.save(), std::nullopt) << target.toStdString();
        EXPECT_EQ(file.readString("Nelvo", "hote", "fallback"), QStringLiteral("fallback"));
    }
}

// As the usual settings location does: "-c ~/.config/nelvo/routeur.ini" on a
// fresh account.
TEST_F(ProfileFileTest, MissingFoldersAreMadeAtTheFirstSave)
{
    // Three levels of folders are missing; the first save creates them.
    const QString target = path(QStringLiteral("no/such/folder/nelvo.ini"));
    ProfileFile file(target);
    ASSERT_EQ(file.writeString("Nelvo", "hote", "a"), std::nullopt);
    EXPECT_EQ(file.save(), std::nullopt);
    EXPECT_EQ(contents(target), QByteArray("[Nelvo]\r\nhote=a\r\n"));
}

TEST_F(ProfileFileTest, InvalidNamesAreRefusedWhenGiven)
{
    ProfileFile file(path());
    // Both names are refused when given, not at save. The save then has nothing to add and leaves
    // an empty file, which contents shows as an empty array rather than the missing marker.
    EXPECT_NE(file.writeString("Nelvo", "k=v", "a"), std::nullopt);
    EXPECT_NE(file.writeString("A]", "k", "a"), std::nullopt);
    ASSERT_EQ(file.save(), std::nullopt);
    EXPECT_EQ(contents(path()), QByteArray());
}

TEST_F(ProfileFileTest, ReplacingLeavesNoStrayFilesAndKeepsPermissions)
{
    store(path(), "[Nelvo]\r\nhote=a\r\n");
    // The 0600 mode set before the save must still be there afterwards, with nelvo.ini the only
    // entry in the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0600), 0);
    ProfileFile file(path());
    ASSERT_EQ(file.writeString("Nelvo", "hote", "b"), std::nullopt);
    ASSERT_EQ(file.writeString("Nelvo", "fichier", "c"), std::nullopt);
    ASSERT_EQ(file.save(), std::nullopt);

    EXPECT_EQ(entries(), QStringList{QStringLiteral("nelvo.ini")});
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(ProfileFileTest, LinkedFileIsWrittenThroughTheLink)
{
    store(path(QStringLiteral("real.ini")), "[Nelvo]\r\nhote=a\r\n");
    // path() is a symlink to real.ini. After the save it must still be a link, and the new bytes
    // must be in real.ini.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("real.ini")), path()));
    ProfileFile file(path());
    ASSERT_EQ(file.writeString("Nelvo", "hote", "b"), std::nullopt);
    ASSERT_EQ(file.save(), std::nullopt);

    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(contents(path(QStringLiteral("real.ini"))), QByteArray("[Nelvo]\r\nhote=b\r\n"));
}

// Owner, group and mode are compared and printed as one value, so a failed check shows all three;
// the defaulted == compares every field.
struct OwnerAndMode {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const OwnerAndMode&) const = default;
};

std::ostream& operator<<(std::ostream& os, const OwnerAndMode& o)
{
    // The mode is printed in octal, then the stream is set back to decimal.
    return os << o.uid << ':' << o.gid << " mode " << std::oct << o.mode << std::dec;
}

OwnerAndMode ownerAndMode(const QString& path)
{
    struct stat status {};
    // A failed stat gives all zeros, which match no expected value here, since none has a zero
    // mode.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {0, 0, 0};
    // 07777 keeps the set-id and sticky bits along with the permission bits.
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

void setOwnerAndMode(const QString& path, const OwnerAndMode& o)
{
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::chown(native.constData(), o.uid, o.gid), 0);
    // chmod comes after chown because a chown can clear set-id bits.
    ASSERT_EQ(::chmod(native.constData(), o.mode), 0);
}

// Used as the non-root user and group by the row tables and the child process below.
constexpr uid_t OtherUser = 65534; // nobody
constexpr gid_t OtherGroup = 65534;

// Root saving a user's settings (Nelvo started with sudo) must leave files
// the user can still write: a new copy renamed over the old one would be
// root's.
TEST_F(ProfileFileTest, RootWritingAUsersFileKeepsItsOwnerAndMode)
{
    // Only root can give files to another user, so other accounts skip this test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: writes files of another user";
    struct Row {
        const char* name;
        bool userOwnsTheFolder;
        OwnerAndMode file;
    };
    // The rows vary who owns the folder and who owns the file. In each row the file must keep its
    // owner, group and mode after the save, and no other entry may be left.
    const Row rows[] = {
        {"user's file, 644, user's folder", true, {OtherUser, OtherGroup, 0644}},
        {"user's private file, 600, user's folder", true, {OtherUser, OtherGroup, 0600}},
        {"user's file, group kept, 640, root's folder", false, {OtherUser, 0, 0640}},
        {"root's file with the user's group, 660, user's folder", true, {0, OtherGroup, 0660}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        if (row.userOwnsTheFolder) {
            ASSERT_NO_FATAL_FAILURE(setOwnerAndMode(folder.path(), {OtherUser, OtherGroup, 0755}));
        }
        const QString target = folder.filePath(QStringLiteral("nelvo.ini"));
        store(target, "[Nelvo]\r\nhote=a\r\n");
        ASSERT_NO_FATAL_FAILURE(setOwnerAndMode(target, row.file));

        ProfileFile file(target);
        ASSERT_EQ(file.writeString("Nelvo", "hote", "b"), std::nullopt);
        ASSERT_EQ(file.writeString("Nelvo", "fichier", "c"), std::nullopt);
        ASSERT_EQ(file.save(), std::nullopt);

        EXPECT_EQ(contents(target), QByteArray("[Nelvo]\r\nhote=b\r\nfichier=c\r\n"));
        EXPECT_EQ(ownerAndMode(target), row.file);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("nelvo.ini")});
    }
}

// A user may write a file that someone else owns (shared through its group
// or its mode) but may not give a new copy away: such a file is written in
// place and stays the other's.
TEST_F(ProfileFileTest, UserWritingSomeoneElsesFileLeavesItTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: switches to another user";
    // The folder belongs to the other user and the file to root with mode 0666. The child can
    // write the file and rename within the folder, but it cannot make a new copy root's. The file
    // must come out still root's, with the same mode.
    ASSERT_NO_FATAL_FAILURE(setOwnerAndMode(dir_.path(), {OtherUser, OtherGroup, 0755}));
    store(path(), "[Nelvo]\r\nhote=a\r\n");
    const OwnerAndMode rootsFile{0, 0, 0666};
    ASSERT_NO_FATAL_FAILURE(setOwnerAndMode(path(), rootsFile));

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The group is dropped before the user, because once the uid is no longer root, setresgid
        // would be refused.
        const bool switched = ::setresgid(OtherGroup, OtherGroup, OtherGroup) == 0
            && ::setresuid(OtherUser, OtherUser, OtherUser) == 0;
        // The child exits 0 only if the switch worked and both writeString and save returned
        // nullopt. _exit skips the exit handlers of the test framework copied by fork.
        ProfileFile file(path());
        ::_exit(switched && !file.writeString("Nelvo", "hote", "b") && !file.save() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that crashed or exited non-zero fails the test here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contents(path()), QByteArray("[Nelvo]\r\nhote=b\r\n"));
    EXPECT_EQ(ownerAndMode(path()), rootsFile);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("nelvo.ini")});
}

} // namespace
