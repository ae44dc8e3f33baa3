#pragma once

#include "platform/echo/IcmpSocket.h"

#include <optional>

namespace nelvo::platform {

// The program's ICMP socket, opened first thing at start-up.
//
// Capabilities belong to each thread on Linux, and a thread starts with a
// copy of its creator's sets. Opening the socket and dropping the
// capabilities while the process has one thread therefore leaves every later
// thread (Qt's event queue and bus threads, the name lookups) with the
// reduced sets. Build this before the QApplication object, which starts
// threads of its own.
class StartupSocket {
public:
    // Opens the socket and drops the capabilities (see openIcmpSocket), even
    // when no socket can be opened.
    StartupSocket();
    // Closes the socket when it was never handed over.
    ~StartupSocket();
    StartupSocket(const StartupSocket&) = delete;
    StartupSocket& operator=(const StartupSocket&) = delete;

    // The first call hands over what start-up opened, or why it could not;
    // later calls open a new socket, which by then the dropped capabilities
    // limit to a ping socket (one raw socket per process).
    IcmpSocketResult take();

private:
    std::optional<IcmpSocketResult> opened_;
};

} // namespace nelvo::platform
