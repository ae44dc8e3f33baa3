/*
 * Builds the Linux echo service, either with its default opener or with one that draws its sockets
 * from the start-up holder.
 */
#include "platform/echo/SystemEchoService.h"

#include "platform/echo/LinuxEchoService.h"
#include "platform/echo/StartupSocket.h"

namespace nelvo::platform {

std::unique_ptr<IEchoService> makeSystemEchoService()
{
    return std::make_unique<LinuxEchoService>();
}

std::unique_ptr<IEchoService> makeSystemEchoService(StartupSocket& socket)
{
    return std::make_unique<LinuxEchoService>([&socket](IpAddress::Family family) { return socket.take(family); });
}

} // namespace nelvo::platform
