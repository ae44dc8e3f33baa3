/*
 * Holds the sockets opened at start-up until the echo service asks for them, handing each family's
 * result over once and opening fresh sockets afterwards.
 */
#include "platform/echo/StartupSocket.h"

#include <unistd.h>

#include <utility>

namespace nelvo::platform {

StartupSocket::StartupSocket()
{
    IcmpSocketPair opened = openIcmpSockets();
    v4_ = std::move(opened.v4);
    v6_ = std::move(opened.v6);
}

StartupSocket::~StartupSocket()
{
    // Only a slot still holding a result owns its descriptor: take() empties the slot it hands
    // over, so a socket given away is never closed here.
    for (const auto* opened : {&v4_, &v6_}) {
        if (*opened && (*opened)->fd >= 0)
            ::close((*opened)->fd);
    }
}

std::optional<IcmpSocketResult>& StartupSocket::slot(IpAddress::Family family)
{
    return family == IpAddress::Family::V6 ? v6_ : v4_;
}

IcmpSocketResult StartupSocket::take(IpAddress::Family family)
{
    if (family == IpAddress::Family::None)
        return {-1, IcmpSocketKind::Ping, "nelvo: no ICMP socket for an empty address\n"};
    std::optional<IcmpSocketResult>& opened = slot(family);
    if (!opened)
        return openIcmpSocket(family);
    IcmpSocketResult handed = std::move(*opened);
    opened.reset();
    return handed;
}

} // namespace nelvo::platform
