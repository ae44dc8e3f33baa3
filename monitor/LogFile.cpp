#include "monitor/LogFile.h"

#include "platform/CodePage.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nelvo::monitor {

namespace {

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// A log is a plain file, or one of the character devices a user may name on
// purpose (/dev/null, a terminal); a FIFO or a socket could hold the line and
// the window with it, so it gets nothing.
bool takesLines(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISCHR(status.st_mode));
}

} // namespace

bool appendLineToLogFile(const QString& fileName, const QString& text)
{
    // A NUL would cut the name short and send the line to another file.
    if (fileName.isEmpty() || fileName.contains(QChar(u'\0')))
        return false;

    const QByteArray path = QFile::encodeName(fileName);
    // Non-blocking: a FIFO without a reader refuses at once instead of
    // waiting for one, and a device that cannot take the line at once loses it.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return false;
    if (!takesLines(fd)) {
        ::close(fd);
        return false;
    }

    // One write for the whole line, so that O_APPEND keeps it in one piece
    // next to other writers.
    const bool written = writeAll(fd, platform::toWindows1252(text) + QByteArrayLiteral("\r\n"));
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

} // namespace nelvo::monitor
