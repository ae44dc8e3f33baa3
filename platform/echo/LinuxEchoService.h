#pragma once

#include "platform/EchoService.h"
#include "platform/echo/EchoReceiver.h"
#include "platform/echo/IcmpSocket.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nelvo::platform {

// The echo service over Linux ICMP sockets. One handle is one socket with
// its own identifier and sequence counter.
class LinuxEchoService final : public IEchoService {
public:
    using Opener = std::function<IcmpSocketResult()>;
    using ErrorSink = std::function<void(const std::string&)>;

    // `open` makes the socket for createFile (default: ping socket, else
    // raw); `reportError` receives the explanation when no socket can be
    // opened (default: standard error).
    explicit LinuxEchoService(Opener open = {}, ErrorSink reportError = {});
    ~LinuxEchoService() override;
    LinuxEchoService(const LinuxEchoService&) = delete;
    LinuxEchoService& operator=(const LinuxEchoService&) = delete;

    int startup(std::uint16_t version) override;
    void cleanup() override;
    bool loadLibrary() override;
    bool findEntries() override;
    void freeLibrary() override;

    EchoHandle createFile() override;
    void closeHandle(EchoHandle handle) override;
    std::uint32_t sendEcho(EchoHandle handle, std::uint32_t destination,
                           const void* requestData, std::uint16_t requestSize,
                           const IpOptionInformation* requestOptions,
                           void* replyBuffer, std::uint32_t replySize,
                           std::uint32_t timeoutMs) override;
    std::uint32_t lastError() override;
    std::optional<std::uint32_t> lastRoundTripMicroseconds() override { return lastRoundTripUs_; }
    std::optional<std::uint32_t> getHostByName(const std::string& name) override;

    using Socket = EchoSocket;

private:
    std::uint32_t echo(Socket& socket, std::uint32_t destination,
                       const std::uint8_t* data, std::uint16_t size,
                       const IpOptionInformation* options,
                       std::uint8_t* reply, std::uint32_t replySize, std::uint32_t timeoutMs);

    Opener open_;
    ErrorSink reportError_;
    std::map<EchoHandle, Socket> sockets_;
    std::uint32_t lastError_ = 0;
    std::optional<std::uint32_t> lastRoundTripUs_;
    std::vector<std::uint8_t> packet_; // request and receive scratch, reused
};

// Windows socket-library code for a getaddrinfo() failure.
[[nodiscard]] std::uint32_t lookupErrorCode(int gaiError);
// IP status code for a sendto() refused by the kernel.
[[nodiscard]] std::uint32_t sendErrorStatus(int error);
// Round-trip time of a reply stamped `receivedNs` by the kernel for a request
// sent at `sentNs` on the same clock: whole milliseconds truncated toward
// zero, and 0 when the stamp is not after the send (a clock stepped back).
[[nodiscard]] std::uint32_t roundTripMs(std::int64_t sentNs, std::int64_t receivedNs);

} // namespace nelvo::platform
