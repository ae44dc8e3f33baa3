#pragma once

#include "platform/AddressFamily.h"
#include "platform/IpAddress.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nelvo::platform {

// Socket-library codes that a name lookup answers with.
namespace LookupError {
inline constexpr std::uint16_t HostNotFound = 11001;
inline constexpr std::uint16_t TryAgain = 11002;
inline constexpr std::uint16_t NoData = 11004; // the name exists but has no address of the wanted family
inline constexpr std::uint16_t Interrupted = 10004;
inline constexpr std::uint16_t InvalidArgument = 10022;
} // namespace LookupError

// A host-name lookup that never blocks: start() returns at once and the
// answer comes later on the GUI thread, through the event loop, exactly once
// per started request unless that request is cancelled first.
class IAsyncLookup {
public:
    using RequestId = std::uint32_t;
    static constexpr RequestId NoRequest = 0;

    // error is 0 or a LookupError code. With 0, addresses holds at least one
    // address, each of the wanted family, in the order the system's resolver
    // gave them (getaddrinfo, so /etc/gai.conf decides between families);
    // with an error it is empty.
    using Completion =
        std::function<void(RequestId request, std::uint16_t error, const std::vector<IpAddress>& addresses)>;

    virtual ~IAsyncLookup() = default;

    virtual void setCompletion(Completion completion) = 0;
    // Starts looking `host` up (UTF-8, like every text inside the program): a
    // name, or a numeric address (IPv6 with an optional "%interface"), which
    // is answered without asking any server. Returns NoRequest when the
    // lookup cannot start; lastError() then tells why.
    virtual RequestId start(const std::string& host, AddressFamily family) = 0;
    // Cancels a pending request so that it never answers. False when the
    // request is not pending (already answered, cancelled or unknown).
    virtual bool cancel(RequestId request) = 0;
    virtual int lastError() const = 0;
};

} // namespace nelvo::platform
