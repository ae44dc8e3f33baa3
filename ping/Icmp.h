#pragma once

#include "ping/EchoOutcome.h"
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

// Sends one ICMP echo request at a time to one host and keeps the head of the
// reply. The address text is resolved on the first Ping after it changes and
// the result is reused until the text changes again.
//
// Ping never blocks: it sends and returns, and the outcome is reported later
// from the event loop (EchoReplyCallback, then the continuation given to
// Ping). Only an unusable address is reported before Ping returns.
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
    // The family a host name may resolve to (-4, -6); a numeric address is
    // taken as it is.
    platform::AddressFamily addressFamily() const { return family_; }
    void setAddressFamily(platform::AddressFamily family) { family_ = family; }

    // Runs once the outcome of a Ping has been reported.
    using Continuation = std::function<void()>;

    // Sends one echo; the outcome comes within timeout() ms, through
    // EchoReplyCallback (or DisplayCallback alone for an unusable address,
    // before Ping returns), and `then` runs right after it. A Ping while a
    // request still waits sends nothing and reports nothing.
    void Ping(Continuation then = {});
    // A request is out and its outcome not yet reported.
    bool Waiting() const { return request_ != platform::NoEchoRequest; }

    const platform::IcmpEchoReply& LastReply() const { return lastOutcome_.reply; }
    // The last reply, the last failure, whole: what OnEchoReply reports.
    const EchoOutcome& LastOutcome() const { return lastOutcome_; }
    std::uint32_t LastError() const { return lastError_; }
    std::string LastErrorText() const;
    const std::string& HostAddressText() const { return hostAddressText_; }
    // The IPv4 address in network order; all ones when the address is
    // unresolved (or not an IPv4 one).
    std::uint32_t HostAddress() const { return host_.isV4() ? host_.v4() : 0xFFFFFFFFu; }
    const platform::IpAddress& HostIp() const { return host_; }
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
    void sendEcho(Continuation then);
    void echoEnded(const platform::EchoResult& result, const Continuation& then);

    std::unique_ptr<platform::IEchoService> service_;
    bool libraryLoaded_ = false;
    platform::EchoHandle icmpHandle_ = platform::InvalidEchoHandle;
    EchoOutcome lastOutcome_;
    platform::EchoRequestId request_ = platform::NoEchoRequest;
    std::string address_;
    platform::AddressFamily family_ = platform::AddressFamily::Any;
    std::string hostAddressText_;
    platform::IpAddress host_;
    std::int32_t size_ = 56;
    std::int32_t timeout_ = 4000;
    std::int32_t ttl_ = 64;
    std::int32_t flags_ = 0;
    std::uint32_t lastError_ = 0;
    bool addressResolved_ = false;
};

// Text of an IP status code as shown to the user.
std::string icmpErrorText(std::uint32_t code);

// The 28-byte record of an echo's outcome: the designed view of an IPv4
// reply (an IPv6 answerer leaves its Address at 0).
platform::IcmpEchoReply replyRecord(const platform::EchoResult& result);

} // namespace nelvo::ping
