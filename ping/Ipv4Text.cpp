#include "ping/Ipv4Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace nelvo::ping {

std::uint32_t parseIpv4(const std::string& text)
{
    // inet_addr stops at the first zero byte; a text carrying one is not an
    // address, whatever precedes it.
    if (text.find('\0') != std::string::npos)
        return NoIpv4Address;
    return ::inet_addr(text.c_str());
}

std::string ipv4Text(std::uint32_t networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char buffer[INET_ADDRSTRLEN] = {};
    // inet_ntop cannot fail for AF_INET with a buffer of this size; unlike
    // inet_ntoa it keeps no shared static buffer.
    ::inet_ntop(AF_INET, &address, buffer, sizeof buffer);
    return buffer;
}

} // namespace nelvo::ping
