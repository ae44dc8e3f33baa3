#include "platform/echo/SystemEchoService.h"

#include "platform/echo/LinuxEchoService.h"

namespace nelvo::platform {

std::unique_ptr<IEchoService> makeSystemEchoService()
{
    return std::make_unique<LinuxEchoService>();
}

} // namespace nelvo::platform
