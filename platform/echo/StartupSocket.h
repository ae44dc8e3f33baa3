#pragma once

#include "platform/echo/IcmpSocket.h"

#include <optional>

namespace nelvo::platform {

// The program's ICMP sockets, one for IPv4 and one for IPv6, opened first
// thing at start-up.
//
// Capabilities belong to each thread on Linux, and a thread starts with a
// copy of its creator's sets. Opening the sockets and dropping the
// capabilities while the process has one thread therefore leaves every later
// thread (Qt's event queue and bus threads, the name lookups) with the
// reduced sets. Build this before the QApplication object, which starts
// threads of its own.
class StartupSocket {
public:
    // Opens both sockets and drops the capabilities (see openIcmpSockets),
    // even when no socket can be opened.
    StartupSocket();
    // Closes the sockets that were never handed over.
    ~StartupSocket();
    StartupSocket(const StartupSocket&) = delete;
    StartupSocket& operator=(const StartupSocket&) = delete;

    // The first call for a family hands over what start-up opened for it, or
    // why it could not; later calls open a new socket, which by then the
    // dropped capabilities limit to a ping socket (one raw socket per family
    // and process). A family of no address gets no socket.
    IcmpSocketResult take(IpAddress::Family family);
    // The IPv4 socket.
    IcmpSocketResult take() { return take(IpAddress::Family::V4); }

private:
    std::optional<IcmpSocketResult>& slot(IpAddress::Family family);

    std::optional<IcmpSocketResult> v4_;
    std::optional<IcmpSocketResult> v6_;
};

} // namespace nelvo::platform
