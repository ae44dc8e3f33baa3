/*
 * Tests that replaceFile, appendToFile and readRegularFile, run as root for an unprivileged user,
 * act only as that user could. Links, root-only files and folders the user may not change are
 * refused with a FileFailure kind and left as they were. OnAUsersWord builds a temporary tree with
 * a folder owned by the user and a root folder holding a root-only secret, and its tests end by
 * checking that the secret is unchanged. Parameterised tables cover appends to several targets and
 * replaces of things that are not regular files. Other tests check that a failed write or a full
 * disk keeps the old file or leaves none. The helpers read, write, lstat and list files straight
 * through Qt and POSIX, so each check is independent of the code under test.
 */
#include "platform/files/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace nelvo::platform {
namespace {

// Uid the tests act for; rights_ is built from it, and files the tests give to the user are
// chowned to it.
constexpr uid_t Nobody = 65534;
using Kind = FileFailure::Kind;

QByteArray native(const QString& path)
{
    // Gives the path in the filesystem's byte encoding for the POSIX calls (chmod, chown, lstat,
    // mkfifo, mknod, mount).
    return QFile::encodeName(path);
}

// A failing ASSERT here returns only from this helper, not from the calling test.
void store(const QString& path, const QByteArray& bytes, mode_t mode = 0644, uid_t owner = 0)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    // chmod after writing sets the exact mode, whatever the umask gave the new file.
    ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
    // chown only as root; a non-root run keeps the caller as owner, and the tests that need
    // another owner skip without root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(native(path).constData(), owner, owner), 0);
    }
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as "<missing>", so a before/after comparison still works
    // when nothing exists at the path.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct stat lstatOf(const QString& path)
{
    // lstat, not stat: a link is described as itself, which the S_ISLNK and inode checks rely on.
    struct stat status {};
    ::lstat(native(path).constData(), &status);
    return status;
}

std::function<bool(QIODevice&)> writing(const QByteArray& bytes)
{
    // Turns fixed bytes into the writer callback replaceFile takes; it returns true only when the
    // whole buffer was written.
    return [bytes](QIODevice& out) { return out.write(bytes) == bytes.size(); };
}

QStringList entries(const QString& folder)
{
    // Hidden and System entries are listed too, so a leftover dotfile, fifo or socket beside the
    // target shows up in the expected lists; sorting by name fixes their order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Root running with the settings of a user (nobody) whose folder holds
// them: what that user planted or named, and what they may write.
class OnAUsersWord : public ::testing::Test {
public:
    // Builds top/user, owned by the user so they may add and remove entries there, and top/root,
    // owned by root with mode 0755, holding secret with mode 0600.
    void SetUp() override
    {
        // chown to another uid and a root-owned secret both need an effective uid of 0.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the rule is root's";
        ASSERT_TRUE(top_.isValid());
        users_ = top_.filePath(QStringLiteral("user"));
        roots_ = top_.filePath(QStringLiteral("root"));
        ASSERT_TRUE(QDir().mkdir(users_));
        ASSERT_TRUE(QDir().mkdir(roots_));
        ASSERT_EQ(::chown(native(users_).constData(), Nobody, Nobody), 0);
        ASSERT_EQ(::chmod(native(roots_).constData(), 0755), 0);
        secret_ = roots_ + QStringLiteral("/secret");
        store(secret_, "root only\n", 0600);
    }

    // Path of an entry in the user's folder, e.g. user("nelvo.ini") is users_ + "/nelvo.ini".
    QString user(const char* name) const { return users_ + u'/' + QString::fromUtf8(name); }

    // Masking with 07777 leaves only the permission bits, so the file-type bits do not enter the
    // mode check.
    void expectSecretUntouched() const
    {
        EXPECT_EQ(contents(secret_), QByteArray("root only\n"));
        const struct stat status = lstatOf(secret_);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(status.st_uid, 0u);
    }

    QTemporaryDir top_;
    QString users_;
    QString roots_;
    QString secret_;
    // The rights every operation in this fixture is judged by: those of the user, not of root.
    const FileRights rights_ = FileRights::ofUser(Nobody);
};

// The user swaps their settings file for a link to a root-only file while
// the window is open: the close must not write through it.
TEST_F(OnAUsersWord, APlantedLinkIsNeverWrittenThroughNorRead)
{
    // The link is made as root in the user's folder and points at the root-only secret.
    ASSERT_TRUE(QFile::link(secret_, user("nelvo.ini")));
    // The payload only has to be recognisable: it must reach neither the secret nor the user's
    // folder.
    const auto failure = replaceFile(user("nelvo.ini"), writing("hote=$(touch /tmp/x)\r\n"), rights_,
                                     {.settingsFile = true, .createFolder = true});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Kind::Link);
    // The link is still there and was not replaced by a regular file.
    EXPECT_TRUE(S_ISLNK(lstatOf(user("nelvo.ini")).st_mode));
    // Reading through the link is refused too, so the secret's bytes never come back as settings.
    EXPECT_EQ(readRegularFile(user("nelvo.ini"), rights_).status, FileBytes::Status::Unreadable);
    expectSecretUntouched();
    // The one entry left is the link: no temporary file stays beside it.
    EXPECT_EQ(entries(users_), QStringList{QStringLiteral("nelvo.ini")});
}

// One append target: make sets the path and may create what sits there; refused is empty when the
// append must succeed.
struct AppendCase {
    const char* name;
    // A plain function pointer, filled by captureless lambdas, that gets the fixture so a case can
    // use its paths after SetUp ran.
    void (*make)(const OnAUsersWord&, QString& path);
    std::optional<Kind> refused;
};

class AppendOnAUsersWord : public OnAUsersWord, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendOnAUsersWord, WritesOnlyWhatTheUserCould)
{
    QString path;
    GetParam().make(*this, path);
    // Kept to show that a refused append changed nothing; for a path with nothing at it this is
    // "<missing>".
    const QByteArray before = contents(path);
    const auto failure = appendToFile(path, "ligne\r\n", rights_);
    if (GetParam().refused) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, *GetParam().refused);
        EXPECT_EQ(contents(path), before);
    } else {
        // The message is only built when the expectation fails, that is when failure holds a
        // value, so failure->text() is never called on an empty optional.
        EXPECT_FALSE(failure) << failure->text().toStdString();
        // "UsersOwnLog" gives "ancienne\r\n" + "ligne\r\n"; "NewLogInTheUsersFolder" starts from
        // "<missing>", taken as empty, and gives "ligne\r\n".
        EXPECT_EQ(contents(path), (before == "<missing>" ? QByteArray() : before) + "ligne\r\n");
        // Holds for a log created by this call, although the process runs as root.
        EXPECT_EQ(lstatOf(path).st_uid, Nobody) << "a log made on the user's word is the user's";
    }
    expectSecretUntouched();
}

// The secret itself and a new file in the root folder are refused as NotAllowed; both links in the
// user's folder are refused as Link; the user's own log and a new log in their folder are appended
// to.
const AppendCase kAppendCases[] = {
    {"RootOnlyFileNamedByTheSettings", [](const OnAUsersWord& t, QString& p) { p = t.secret_; }, Kind::NotAllowed},
    {"LinkToARootOnlyFile",
     [](const OnAUsersWord& t, QString& p) {
         p = t.user("nelvo.log");
         ASSERT_TRUE(QFile::link(t.secret_, p));
     },
     Kind::Link},
    {"DanglingLinkToARootFolder",
     [](const OnAUsersWord& t, QString& p) {
         p = t.user("nelvo.log");
         // secret.new does not exist, so following this link would create a file in the root
         // folder.
         ASSERT_TRUE(QFile::link(t.secret_ + QStringLiteral(".new"), p));
     },
     Kind::Link},
    {"NewFileInARootFolder",
     [](const OnAUsersWord& t, QString& p) { p = t.secret_ + QStringLiteral(".new"); }, Kind::NotAllowed},
    {"UsersOwnLog",
     [](const OnAUsersWord& t, QString& p) {
         p = t.user("nelvo.log");
         store(p, "ancienne\r\n", 0600, Nobody);
     },
     std::nullopt},
    {"NewLogInTheUsersFolder", [](const OnAUsersWord& t, QString& p) { p = t.user("nouveau.log"); }, std::nullopt},
};

// The case name becomes the test's name, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AppendOnAUsersWord, ::testing::ValuesIn(kAppendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnAUsersWord, TheUsersOwnFilesAreReadAndReplacedAsTheirs)
{
    // Mode 0640, owned by the user: the replace below must keep both.
    store(user("nelvo.ini"), "[Nelvo]\r\n", 0640, Nobody);
    const FileBytes read = readRegularFile(user("nelvo.ini"), rights_);
    EXPECT_EQ(read.status, FileBytes::Status::Read);
    EXPECT_EQ(read.bytes, QByteArray("[Nelvo]\r\n"));
    // Replacing a settings file the user owns succeeds; mode and owner are checked after it.
    ASSERT_EQ(replaceFile(user("nelvo.ini"), writing("[Nelvo]\r\nhote=a\r\n"), rights_, {.settingsFile = true}),
              std::nullopt);
    // A new file without options is still created as the user's.
    ASSERT_EQ(replaceFile(user("export.csv"), writing("heure\r\n"), rights_), std::nullopt);
    EXPECT_EQ(contents(user("nelvo.ini")), QByteArray("[Nelvo]\r\nhote=a\r\n"));
    EXPECT_EQ(lstatOf(user("nelvo.ini")).st_uid, Nobody);
    EXPECT_EQ(lstatOf(user("nelvo.ini")).st_mode & 07777, 0640u);
    EXPECT_EQ(lstatOf(user("export.csv")).st_uid, Nobody);
    // Exactly the two named files: no temporary file is left in the folder.
    EXPECT_EQ(entries(users_), (QStringList{QStringLiteral("export.csv"), QStringLiteral("nelvo.ini")}));

    // A root-only file in the user's folder is not the user's to read.
    store(user("nelvo.ini"), "[Nelvo]\r\n", 0600, 0);
    EXPECT_EQ(readRegularFile(user("nelvo.ini"), rights_).status, FileBytes::Status::Unreadable);
}

// A settings file an older version left as root's in the user's build
// folder: the user could remove it and make another, so the close goes
// through, and the file becomes the user's.
TEST_F(OnAUsersWord, ARootFileInTheUsersFolderIsReplacedAsTheUsers)
{
    // Root-owned with mode 0644, in a folder the user owns.
    store(user("nelvo.ini"), "[Nelvo]\r\n", 0644, 0);
    ASSERT_EQ(replaceFile(user("nelvo.ini"), writing("[Nelvo]\r\nhote=a\r\n"), rights_, {.settingsFile = true}),
              std::nullopt);
    EXPECT_EQ(contents(user("nelvo.ini")), QByteArray("[Nelvo]\r\nhote=a\r\n"));
    EXPECT_EQ(lstatOf(user("nelvo.ini")).st_uid, Nobody);
    // The owner becomes the user while the old mode is kept.
    EXPECT_EQ(lstatOf(user("nelvo.ini")).st_mode & 07777, 0644u);
    EXPECT_EQ(contents(secret_), QByteArray("root only\n"));
}

// In a folder the user may not change, only a file the user may write is
// written (in place), and one they may not is refused.
TEST_F(OnAUsersWord, InAFolderTheUserCannotChangeOnlyTheirWritableFileIsWritten)
{
    // The user owns this file, but the folder is root's with mode 0755, so the user may write the
    // file yet may not create or rename entries beside it.
    const QString theirs = roots_ + QStringLiteral("/theirs.ini");
    store(theirs, "[Nelvo]\r\n", 0644, Nobody);
    ASSERT_EQ(replaceFile(theirs, writing("[Nelvo]\r\nhote=b\r\n"), rights_, {.settingsFile = true}), std::nullopt);
    EXPECT_EQ(contents(theirs), QByteArray("[Nelvo]\r\nhote=b\r\n"));
    // The secret is root's with mode 0600: the user may not write it, so it is refused.
    const auto refused = replaceFile(secret_, writing("x"), rights_, {.settingsFile = true});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, Kind::NotAllowed);
    expectSecretUntouched();
    // Only the two files: writing in place left no temporary file in root's folder.
    EXPECT_EQ(entries(roots_), (QStringList{QStringLiteral("secret"), QStringLiteral("theirs.ini")}));
}

// What may sit at an export's path instead of a regular file: each is refused
// at once, left as it was, and nothing is left beside it.
struct OddTarget {
    const char* name;
    // Set for the device node, as mknod of a character device needs root.
    bool needsRoot;
    void (*make)(const QString& path);
};

// Binding a Unix socket creates a socket file at the path; closing the descriptor leaves that file
// there.
void makeSocket(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = native(path);
    // The path must fit in sun_path with room for a terminating zero, which the zeroed address
    // already holds after the copy.
    ASSERT_LT(std::size_t(bytes.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Each entry makes one odd thing at the path: a fifo, a character device node, a link to
// /dev/null, a socket or a folder.
const OddTarget kOddTargets[] = {
    {"Fifo", false, [](const QString& p) { ASSERT_EQ(::mkfifo(native(p).constData(), 0666), 0); }},
    {"DeviceNode", true,
     [](const QString& p) { ASSERT_EQ(::mknod(native(p).constData(), S_IFCHR | 0666, makedev(1, 3)), 0); }},
    {"LinkToDevNull", false, [](const QString& p) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), p)); }},
    {"Socket", false, makeSocket},
    {"Folder", false, [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }},
};

class ReplaceOddTarget : public ::testing::TestWithParam<OddTarget> {};

TEST_P(ReplaceOddTarget, IsRefusedWithoutWaitingAndLeftAsItWas)
{
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "needs root: makes a device node";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("export"));
    GetParam().make(path);
    // Kept to prove afterwards, by the same mode and inode, that the entry was neither replaced
    // nor changed.
    const struct stat before = lstatOf(path);
    // A write that waits ends the test here rather than at the harness's time-out.
    ::alarm(20);
    // Opening a fifo for writing with no reader would block; if it did, the pending alarm's
    // SIGALRM ends the process by default.
    const auto failure = replaceFile(path, writing("x"), FileRights());
    ::alarm(0);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Kind::NotARegularFile);
    // The same French text for every kind in the table.
    EXPECT_EQ(failure->text(),
              QStringLiteral("ce n'est pas un fichier ordinaire (périphérique, tube nommé, socket ou dossier)"));
    const struct stat after = lstatOf(path);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Only the odd entry is left: no temporary file stays beside it.
    EXPECT_EQ(entries(folder.path()), QStringList{QStringLiteral("export")});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplaceOddTarget, ::testing::ValuesIn(kOddTargets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileOrNoFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString old = folder.filePath(QStringLiteral("ancien.csv"));
    store(old, "ancien\r\n");
    // Writes part of the data and then reports failure, as a writer that stops midway would.
    const auto refuse = [](QIODevice& out) {
        out.write("moitié");
        return false;
    };
    // Over an old file, the failure is returned; the old content is checked after.
    EXPECT_TRUE(replaceFile(old, refuse, FileRights()));
    // For a new path, the failure is returned and no file may be left.
    EXPECT_TRUE(replaceFile(folder.filePath(QStringLiteral("neuf.csv")), refuse, FileRights()));
    EXPECT_EQ(contents(old), QByteArray("ancien\r\n"));
    // Only the old file: no temporary file and no new one remain.
    EXPECT_EQ(entries(folder.path()), QStringList{QStringLiteral("ancien.csv")});
}

// A full disk: a tmpfs of a few pages.
TEST(ReplaceFile, AFullDiskIsSaidInFrenchAndLeavesNoFile)
{
    // mount needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: mounts a small tmpfs";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A tmpfs of 16k is mounted over the temporary folder, so every write in it lands on the small
    // filesystem; errno's text is shown if mounting fails.
    ASSERT_EQ(::mount("tmpfs", native(folder.path()).constData(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    const QString path = folder.filePath(QStringLiteral("graphe.png"));
    // 256 * 1024 = 262144 bytes, sixteen times the 16k size, so the write must run out of space.
    const auto failure = replaceFile(path, writing(QByteArray(256 * 1024, 'x')), FileRights());
    // Listed before unmounting, since afterwards the folder underneath is seen instead.
    const QStringList left = entries(folder.path());
    ::umount2(native(folder.path()).constData(), MNT_DETACH);
    // The assertions come after the unmount, so a failing ASSERT cannot leave the tmpfs mounted.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), QStringLiteral("le disque est plein"));
    EXPECT_EQ(left, QStringList());
}

} // namespace
} // namespace nelvo::platform
