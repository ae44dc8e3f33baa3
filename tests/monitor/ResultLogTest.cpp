/*
 * Checks the result log that a run appends to. The log is the file named by edit2, and it receives
 * failures, engine messages and, when checkBox1 and checkBox2 allow, success lines, each as
 * Windows-1252 bytes ended by CRLF. Tests play scripted outcomes through the fixture and compare
 * the file's raw bytes, and some call appendLineToLogFile directly. Names that cannot be written,
 * or that would block a writer (a FIFO, a listening socket), lose the line while the run and its
 * counts go on. Only a device that takes the write at once reports it as written.
 */
#include "MonitorFixture.h"

#include "monitor/LogFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace nelvo::monitor::test {
namespace {

using ResultLogTest = MonitorTest;

// Five outcomes give four lines: the first reply (9 ms) is neither logged nor averaged. That is
// why the mean after 12 and 10 is 11 ms, not 10.3. Each accented letter is a single byte in the
// expected text.
TEST_F(ResultLogTest, WritesWindows1252LinesWithCrLf)
{
    window.checkBox1 = true;
    run({Outcome::reply(9), Outcome::failure(), Outcome::reply(12), Outcome::display({"Invalid host address"}),
         Outcome::reply(10)});

    const QByteArray expected =
        "Ne peut pas pinguer l'h\xF4te : 192.168.1.10. -> Request timed out\r\n"
        "Re\xE7u 16 octets de 192.168.1.10 en \t12 ms (TTL=64) \xE0 \t14:03:27  - RTT moyen : 12ms\r\n"
        "Invalid host address\r\n"
        "Re\xE7u 16 octets de 192.168.1.10 en \t10 ms (TTL=64) \xE0 \t14:03:27  - RTT moyen : 11ms\r\n";
    EXPECT_EQ(logBytes(), expected);
}

// The earlier content must stay ahead of the new line, so the file is opened for appending, not
// truncated.
TEST_F(ResultLogTest, AppendsToAnExistingFile)
{
    {
        QFile file(window.edit2);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier\r\n");
    }
    run({Outcome::failure()});
    EXPECT_EQ(logBytes(), QByteArray("earlier\r\nNe peut pas pinguer l'h\xF4te : 192.168.1.10. -> Request timed out\r\n"));
}

// The mode a new file gets is filtered by the umask: 0666 with 027 removed gives 0640. The umask
// is restored before any assertion, so a failing one cannot leave it changed for later tests.
TEST_F(ResultLogTest, NewFileHonoursTheUmask)
{
    const mode_t previous = ::umask(027);
    const bool written = appendLineToLogFile(window.edit2, QStringLiteral("ligne"));
    ::umask(previous);
    ASSERT_TRUE(written);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(window.edit2).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

struct FilterCase {
    // The test's name in the parameterised suite.
    const char* name;
    // Whether success lines are logged at all.
    bool checkBox1;
    // Whether only successes above the threshold are logged.
    bool checkBox2;
    // RTT in ms of the one success that may be logged.
    std::uint32_t rtt;
    // Whether that success line is expected in the file.
    bool logged;
};

class LogFilterTest : public ResultLogTest, public ::testing::WithParamInterface<FilterCase> {};

// The first reply (10) is the uncounted one, so only the second can be logged. Its average equals
// its own RTT because it is the only counted reply. The failure line is always written, whatever
// the boxes say.
TEST_P(LogFilterTest, SuccessLinesPassOnlyWhenAsked)
{
    window.checkBox1 = GetParam().checkBox1;
    window.checkBox2 = GetParam().checkBox2;
    window.threshold = 50;
    run({Outcome::reply(10), Outcome::reply(GetParam().rtt), Outcome::failure()});

    const QByteArray failure = "Ne peut pas pinguer l'h\xF4te : 192.168.1.10. -> Request timed out\r\n";
    const QByteArray success = "Re\xE7u 16 octets de 192.168.1.10 en \t" + QByteArray::number(GetParam().rtt)
                               + " ms (TTL=64) \xE0 \t14:03:27  - RTT moyen : " + QByteArray::number(GetParam().rtt)
                               + "ms\r\n";
    EXPECT_EQ(logBytes(), GetParam().logged ? success + failure : failure);
}

// Threshold 50 with both boxes checked logs 51 but not 50: a success must be strictly above the
// threshold. With checkBox1 unchecked, checkBox2 has no effect.
INSTANTIATE_TEST_SUITE_P(CheckBoxes, LogFilterTest,
                         ::testing::Values(FilterCase{"Unchecked", false, false, 60, false},
                                           FilterCase{"Unchecked2", false, true, 60, false},
                                           FilterCase{"EverySuccess", true, false, 10, true},
                                           FilterCase{"AtThreshold", true, true, 50, false},
                                           FilterCase{"AboveThreshold", true, true, 51, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Changing edit2 between requests sends the next line to the new name. Removing the file makes the
// next line create it again rather than fail.
TEST_F(ResultLogTest, FileNameIsReadAtEachLine)
{
    const QString first = window.edit2;
    const QString second = logDir.filePath(QStringLiteral("autre.log"));
    run({Outcome::failure("A")});
    window.edit2 = second;
    request(Outcome::failure("B"));

    EXPECT_EQ(logBytes(first), QByteArray("Ne peut pas pinguer l'h\xF4te : 192.168.1.10. -> A\r\n"));
    EXPECT_EQ(logBytes(second), QByteArray("Ne peut pas pinguer l'h\xF4te : 192.168.1.10. -> B\r\n"));

    QFile::remove(second); // moved away between two lines: created afresh
    request(Outcome::failure("C"));
    EXPECT_EQ(logBytes(second), QByteArray("Ne peut pas pinguer l'h\xF4te : 192.168.1.10. -> C\r\n"));
}

struct UnwritableCase {
    const char* name;
    // nullptr leaves edit2 empty, and any other name is taken relative to logDir.
    const char* relativeName; // nullptr: empty name
};

class UnwritableLogTest : public ResultLogTest, public ::testing::WithParamInterface<UnwritableCase> {};

// Two failures are counted: the timeout and the engine message. The mean is 20 because the first
// reply is uncounted. The listing and the empty size show that no file or folder was created and
// the plain file got no bytes.
TEST_P(UnwritableLogTest, RunGoesOnWithoutTheLine)
{
    QFile plain(logDir.filePath(QStringLiteral("fichier")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QDir(logDir.path()).mkdir(QStringLiteral("dossier")));
    window.edit2 = GetParam().relativeName ? logDir.filePath(QString::fromUtf8(GetParam().relativeName)) : QString();
    window.checkBox1 = true;

    run({Outcome::reply(10), Outcome::failure(), Outcome::reply(20), Outcome::display({"Invalid host address"})});
    EXPECT_EQ(state().FailureCount, 2u);
    EXPECT_EQ(label(StatLabel::LblRTTmoy), QStringLiteral("RTT moyen : 20ms"));
    EXPECT_EQ(window.memo.back(), QStringLiteral("Invalid host address"));
    EXPECT_EQ(QDir(logDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("dossier"), QStringLiteral("fichier")}));
    EXPECT_EQ(QFileInfo(plain).size(), 0);
}

// The cases cover an empty name, a name in a missing folder, a name that is a folder, and a name
// below a regular file.
INSTANTIATE_TEST_SUITE_P(Names, UnwritableLogTest,
                         ::testing::Values(UnwritableCase{"Empty", nullptr},
                                           UnwritableCase{"MissingFolder", "absent/nelvo.log"},
                                           UnwritableCase{"Folder", "dossier"},
                                           UnwritableCase{"BelowAFile", "fichier/nelvo.log"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that would hold the window if the log waited for them, and the
// devices a user may name on purpose. Only what takes the line at once gets
// it; everything else loses it silently and the run goes on.
struct SpecialLog {
    // The test's name in the suite. Exactly one of make and device is set.
    const char* name;
    // Makes the file at `path`; returns a descriptor the test keeps open
    // (a FIFO's reader), or -1.
    int (*make)(const QString& path);
    // A device path to use instead of a file the test makes.
    const char* device; // named instead of a file made by the test
    // Whether appendLineToLogFile should report the line as written.
    bool taken;
};

// On success there is no descriptor to keep, so this returns -1. It returns -2 on error, which the
// test treats as a failed setup.
int makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0 ? -1 : -2;
}

// The read end is opened with O_NONBLOCK so the open returns at once even with no writer. The
// descriptor is kept so the FIFO has a reader during the run, and the test later reads it to check
// that nothing arrived.
int makeFifoWithReader(const QString& path)
{
    if (makeFifo(path) != -1)
        return -2;
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The path must fit sun_path with room for its terminating zero, hence >=. The zeroed sockaddr_un
// supplies that zero after the memcpy.
int makeSocket(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    if (static_cast<std::size_t>(native.size()) >= sizeof address.sun_path)
        return -2;
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -2;
    // Listening, so that a writer that connects would wait for it to accept.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -2;
    }
    // Returns the listening descriptor for the test to close; -2 means setup failed.
    return fd;
}

// Only /dev/null reports the line as written. Writes to /dev/full fail with no space left, so it
// takes nothing.
const SpecialLog kSpecialLogs[] = {
    {"FifoWithoutReader", makeFifo, nullptr, false},
    {"FifoWithReader", makeFifoWithReader, nullptr, false},
    {"Socket", makeSocket, nullptr, false},
    {"DevFull", nullptr, "/dev/full", false},
    {"DevNull", nullptr, "/dev/null", true},
};

class SpecialLogTest : public ResultLogTest, public ::testing::WithParamInterface<SpecialLog> {};

// -2 from make is a setup error, and errno is printed to say why. In the device cases, edit2 is
// replaced by the device path.
TEST_P(SpecialLogTest, NeverWaitsAndOnlyDevicesThatTakeTheLineAtOnceGetIt)
{
    const SpecialLog& c = GetParam();
    int kept = -1;
    if (c.make) {
        kept = c.make(window.edit2);
        ASSERT_NE(kept, -2) << std::strerror(errno);
    } else {
        window.edit2 = QString::fromLatin1(c.device);
    }
    window.checkBox1 = true;

    // An open or a write that blocks ends the test here rather than at the
    // harness's time-out.
    ::alarm(20);
    // The direct call is checked against taken before the run writes to the same name.
    EXPECT_EQ(appendLineToLogFile(window.edit2, QStringLiteral("ligne")), c.taken);
    run({Outcome::reply(10), Outcome::failure(), Outcome::reply(20)});
    ::alarm(0);
    // One failure is counted, and the mean of 20 excludes the uncounted first reply. This shows
    // the run went on despite the log.
    EXPECT_EQ(state().FailureCount, 1u);
    EXPECT_EQ(label(StatLabel::LblRTTmoy), QStringLiteral("RTT moyen : 20ms"));

    if (kept >= 0) {
        if (std::string_view(c.name) == "FifoWithReader") {
            char byte;
            // On an empty FIFO that no writer holds open, read returns 0. With a writer still
            // open, it returns -1 for no data. Either way, a result of 0 or less means no byte was
            // written.
            EXPECT_LE(::read(kept, &byte, 1), 0) << "the reader got a line";
        }
        ::close(kept);
    }
}

// Each row of kSpecialLogs becomes one test named by its name field.
INSTANTIATE_TEST_SUITE_P(Kinds, SpecialLogTest, ::testing::ValuesIn(kSpecialLogs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nelvo::monitor::test
