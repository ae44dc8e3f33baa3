#pragma once

// Setting up an ICMP socket of either family for the echo service, and
// giving each request its TTL (hop limit) and don't-fragment mode.

#include "platform/EchoService.h"
#include "platform/echo/EchoReceiver.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <span>

namespace nelvo::platform {

// Stamps, error reporting and, for a raw socket, the filter and identifier.
[[nodiscard]] bool configure(EchoSocket& socket);
[[nodiscard]] bool configure6(EchoSocket& socket);
// Sets the request's TTL and don't-fragment mode when they differ from the
// socket's last ones; 0 or the errno of the refusal.
[[nodiscard]] int applyOptions(EchoSocket& socket, const EchoRequest& request);
[[nodiscard]] int applyOptions6(EchoSocket& socket, const EchoRequest& request);
// One sendto() that never blocks, tried again when a signal interrupts it.
ssize_t sendRequest(int fd, std::span<const std::uint8_t> packet, const sockaddr_storage& to, socklen_t length);

} // namespace nelvo::platform
