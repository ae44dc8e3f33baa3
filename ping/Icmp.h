#pragma once

#include "platform/EchoService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nelvo::ping {

// Raised when the echo requester cannot be set up.
class TICMPException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TICMP;
using TICMPDisplay = std::function<void(TICMP& Sender, const std::string& Msg)>;
using TICMPEchoRequest = std::function<void(TICMP& Sender)>;
using TICMPEchoReply = std::function<void(TICMP& Sender, std::int32_t Status)>;

// Sends one ICMP echo request at a time to one IPv4 host and keeps the head
// of the reply. The address text is resolved on the first Ping after it
// changes and the result is reused until the text changes again.
class TICMP {
public:
    // Banner carried at the start of every request's data.
    static constexpr std::string_view EchoBanner = "Pinging from Tamsic code written by Q. Xandor";
    static constexpr std::int32_t ReplyHeaderSize = sizeof(platform::IcmpEchoReply);

    // Starts the socket library, loads the echo service and opens its handle;
    // throws TICMPException after releasing whatever was already set up.
    explicit TICMP(std::unique_ptr<platform::IEchoService> service);
    ~TICMP();

    TICMP(const TICMP&) = delete;
    TICMP& operator=(const TICMP&) = delete;

    const std::string& address() const { return address_; }
    // A text that differs in any byte forgets the resolved address.
    void setAddress(const std::string& address);

    std::int32_t size() const { return size_; }
    void setSize(std::int32_t size) { size_ = size; }
    std::int32_t timeout() const { return timeout_; }
    void setTimeout(std::int32_t timeout) { timeout_ = timeout; }
    std::int32_t ttl() const { return ttl_; }
    void setTtl(std::int32_t ttl) { ttl_ = ttl; }
    std::int32_t flags() const { return flags_; }
    void setFlags(std::int32_t flags) { flags_ = flags; }

    // Sends one echo and blocks for at most timeout() ms; returns the number
    // of replies, 0 when there was none or the address is unusable.
    std::int32_t Ping();

    const platform::IcmpEchoReply& LastReply() const { return lastReply_; }
    // The last reply's round trip in microseconds (0 without a reply); the
    // record's milliseconds times 1000 when the service measures no finer.
    std::uint32_t LastRoundTripMicroseconds() const { return lastRoundTripUs_; }
    std::uint32_t LastError() const { return lastError_; }
    std::string LastErrorText() const;
    const std::string& HostAddressText() const { return hostAddressText_; }
    std::uint32_t HostAddress() const { return hostAddress_; }
    bool AddressResolved() const { return addressResolved_; }

    // Optional; called on the thread that calls Ping.
    TICMPDisplay DisplayCallback;
    TICMPEchoRequest EchoRequestCallback;
    TICMPEchoReply EchoReplyCallback;

private:
    void setUp();
    void tearDown() noexcept;
    void ResolveAddress();
    void display(const std::string& msg);
    std::int32_t sendEcho();

    std::unique_ptr<platform::IEchoService> service_;
    bool libraryLoaded_ = false;
    platform::EchoHandle icmpHandle_ = platform::InvalidEchoHandle;
    platform::IcmpEchoReply lastReply_{};
    std::string address_;
    std::string hostAddressText_;
    std::uint32_t hostAddress_ = 0;
    std::int32_t size_ = 56;
    std::int32_t timeout_ = 4000;
    std::int32_t ttl_ = 64;
    std::int32_t flags_ = 0;
    std::uint32_t lastError_ = 0;
    std::uint32_t lastRoundTripUs_ = 0;
    bool addressResolved_ = false;
};

// Text of an IP status code as shown to the user.
std::string icmpErrorText(std::uint32_t code);

} // namespace nelvo::ping
