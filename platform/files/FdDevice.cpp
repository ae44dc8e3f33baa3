/*
 * Writes through a raw descriptor, retrying short and interrupted writes until every byte is out,
 * or keeping errno and failing.
 */
#include "platform/files/FdDevice.h"

#include <cerrno>
#include <unistd.h>

namespace nelvo::platform {

qint64 FdDevice::writeData(const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd_, data + done, static_cast<std::size_t>(size - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            return -1;
        }
        done += written;
    }
    return done;
}

} // namespace nelvo::platform
