#pragma once

#include "platform/EchoService.h"

#include <memory>

namespace nelvo::platform {

// The echo service this system uses on Linux.
std::unique_ptr<IEchoService> makeSystemEchoService();

} // namespace nelvo::platform
