#pragma once

#include "platform/AddressFamily.h"
#include "platform/IpAddress.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nelvo::platform {

// IP option record of an echo request or reply (8 bytes, 32-bit layout).
struct IpOptionInformation {
    std::uint8_t Ttl = 0;
    std::uint8_t Tos = 0;
    std::uint8_t Flags = 0;
    std::uint8_t OptionsSize = 0;
    std::uint32_t OptionsData = 0; // offset into the reply buffer, never followed
};
static_assert(sizeof(IpOptionInformation) == 8);

// The 28-byte echo reply record. Its two "pointer" fields hold 32-bit offsets
// into the reply buffer so that the record keeps its size on 64-bit Linux.
struct IcmpEchoReply {
    std::uint32_t Address = 0;       // network byte order
    std::uint32_t Status = 0;
    std::uint32_t RoundTripTime = 0; // ms
    std::uint16_t DataSize = 0;
    std::uint16_t Reserved = 0;
    std::uint32_t Data = 0;          // offset into the reply buffer, never followed
    IpOptionInformation Options;
};
static_assert(sizeof(IcmpEchoReply) == 28);

using EchoHandle = std::intptr_t;
inline constexpr EchoHandle InvalidEchoHandle = -1;

// IP status codes written to LastError / GetLastError after an echo.
namespace IpStatus {
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t BufferTooSmall = 11001;
inline constexpr std::uint32_t DestNetUnreachable = 11002;
inline constexpr std::uint32_t DestHostUnreachable = 11003;
inline constexpr std::uint32_t DestProtUnreachable = 11004;
inline constexpr std::uint32_t DestPortUnreachable = 11005;
inline constexpr std::uint32_t NoResources = 11006;
inline constexpr std::uint32_t BadOption = 11007;
inline constexpr std::uint32_t HwError = 11008;
inline constexpr std::uint32_t PacketTooBig = 11009;
inline constexpr std::uint32_t RequestTimedOut = 11010;
inline constexpr std::uint32_t BadRequest = 11011;
inline constexpr std::uint32_t BadRoute = 11012;
inline constexpr std::uint32_t TtlExpiredTransit = 11013;
inline constexpr std::uint32_t TtlExpiredReassembly = 11014;
inline constexpr std::uint32_t ParamProblem = 11015;
inline constexpr std::uint32_t SourceQuench = 11016;
inline constexpr std::uint32_t BadDestination = 11018;
inline constexpr std::uint32_t GeneralFailure = 11050;
} // namespace IpStatus

// One echo request as the requester hands it over.
struct EchoRequest {
    IpAddress destination;
    std::vector<std::uint8_t> data; // sent exactly as it is
    std::uint8_t ttl = 64;          // 0: the system's default
    std::uint8_t flags = 0;         // 0x02: don't fragment
    std::uint32_t timeoutMs = 1000;
};

using EchoRequestId = std::uint64_t;
inline constexpr EchoRequestId NoEchoRequest = 0;

// How one echo request ended, as one value. The round trip is measured once,
// from the kernel's stamps, and every figure shown later is taken from here.
struct EchoResult {
    EchoRequestId id = NoEchoRequest;
    std::uint32_t status = IpStatus::RequestTimedOut; // Success, or the reason
    IpAddress from;                   // who answered, or the router that refused
    std::vector<std::uint8_t> data;   // the echoed data (success only)
    std::uint8_t ttl = 0;             // of the reply (the hop limit for IPv6)
    std::uint8_t tos = 0;
    std::uint8_t flags = 0;           // 0x02: the reply had don't-fragment set
    std::int64_t sentNs = 0;          // wall clock (CLOCK_REALTIME) at the send
    std::int64_t receivedNs = 0;      // the kernel's receive stamp, same clock as sentNs; 0: nothing came
    std::int64_t waitedNs = 0;        // monotonic time from the send to this outcome; 0: nothing went out

    bool answered() const { return status == IpStatus::Success; }
    // Whole milliseconds, truncated toward zero; 0 when nothing came or the
    // stamp is not after the send (a clock stepped back).
    std::uint32_t roundTripMs() const { return elapsed(1'000'000); }
    std::uint32_t roundTripUs() const { return elapsed(1'000); }

private:
    std::uint32_t elapsed(std::int64_t unitNs) const
    {
        const std::int64_t ns = receivedNs != 0 ? receivedNs - sentNs : 0;
        return ns > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(ns / unitNs, 0xFFFFFFFF)) : 0;
    }
};

// What the echo requester needs of the system: the socket library, the echo
// service and a blocking name lookup. The real one speaks ICMP over Linux
// sockets and waits through the event loop; tests substitute their own to
// drive every outcome and failure path.
class IEchoService {
public:
    using Completion = std::function<void(const EchoResult& result)>;

    virtual ~IEchoService() = default;

    // Socket library start (0 = ready) and clean-up.
    virtual int startup(std::uint16_t version) = 0;
    virtual void cleanup() = 0;
    // Loading the echo service and finding its three entry points.
    virtual bool loadLibrary() = 0;
    virtual bool findEntries() = 0;
    virtual void freeLibrary() = 0;

    virtual EchoHandle createFile() = 0;
    virtual void closeHandle(EchoHandle handle) = 0;

    // Sends one echo and returns at once. `done` runs later, on the thread
    // that runs the event loop, exactly once (never inside startEcho), unless
    // the request is cancelled first. A request that cannot even be sent
    // answers the same way, with the reason as its status.
    virtual EchoRequestId startEcho(EchoHandle handle, const EchoRequest& request, Completion done) = 0;
    // The request never answers. Unknown or finished requests are ignored.
    virtual void cancelEcho(EchoRequestId request) = 0;

    // Blocking lookup of a host name: its first address of the wanted
    // family in the resolver's order, or nothing (lastLookupError() then
    // tells why).
    virtual std::optional<IpAddress> getHostByName(const std::string& name, AddressFamily family) = 0;
    virtual std::uint32_t lastLookupError() = 0;
};

} // namespace nelvo::platform
