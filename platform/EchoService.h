#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// What the echo requester needs of the system: the socket library, the echo
// service and a blocking name lookup. The real one speaks ICMP over Linux
// sockets; tests substitute their own to check every byte and failure path.
class IEchoService {
public:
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
    // Sends one echo carrying exactly `requestData[0..requestSize)`, waits at
    // most `timeoutMs`, writes the replies as IcmpEchoReply records at the
    // start of `replyBuffer` and returns their number (0 on failure/time-out).
    virtual std::uint32_t sendEcho(EchoHandle handle, std::uint32_t destination,
                                   const void* requestData, std::uint16_t requestSize,
                                   const IpOptionInformation* requestOptions,
                                   void* replyBuffer, std::uint32_t replySize,
                                   std::uint32_t timeoutMs) = 0;
    // Reason of the last failed call: an IP status code after sendEcho, the
    // lookup's error code after getHostByName.
    virtual std::uint32_t lastError() = 0;
    // Round trip of the last sendEcho that was answered, in microseconds,
    // when the service measures finer than the record's whole milliseconds;
    // nothing otherwise (the record's figure is then all there is).
    virtual std::optional<std::uint32_t> lastRoundTripMicroseconds() { return std::nullopt; }

    // Blocking lookup of a host name; the first IPv4 address in network byte
    // order, or nothing (lastError() then tells why).
    virtual std::optional<std::uint32_t> getHostByName(const std::string& name) = 0;
};

} // namespace nelvo::platform
