#pragma once

#include "platform/EchoService.h"

#include <memory>

namespace nelvo::platform {

class StartupSocket;

// The echo service this system uses on Linux: each handle opens its own
// socket.
std::unique_ptr<IEchoService> makeSystemEchoService();

// The same, its first handle being the socket opened at start-up; `socket`
// must outlive the service.
std::unique_ptr<IEchoService> makeSystemEchoService(StartupSocket& socket);

} // namespace nelvo::platform
