#include "platform/echo/StartupSocket.h"

#include <unistd.h>

#include <utility>

namespace nelvo::platform {

StartupSocket::StartupSocket()
    : opened_(openIcmpSocket())
{
}

StartupSocket::~StartupSocket()
{
    if (opened_ && opened_->fd >= 0)
        ::close(opened_->fd);
}

IcmpSocketResult StartupSocket::take()
{
    if (!opened_)
        return openIcmpSocket();
    IcmpSocketResult handed = std::move(*opened_);
    opened_.reset();
    return handed;
}

} // namespace nelvo::platform
