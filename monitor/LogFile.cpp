#include "monitor/LogFile.h"

#include "platform/CodePage.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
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

} // namespace

bool appendLineToLogFile(const QString& fileName, const QString& text)
{
    // A NUL would cut the name short and send the line to another file.
    if (fileName.isEmpty() || fileName.contains(QChar(u'\0')))
        return false;

    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;

    // One write for the whole line, so that O_APPEND keeps it in one piece
    // next to other writers.
    const bool written = writeAll(fd, platform::toWindows1252(text) + QByteArrayLiteral("\r\n"));
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

} // namespace nelvo::monitor
