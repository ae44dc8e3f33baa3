#pragma once

#include "platform/EchoService.h"
#include "platform/IpAddress.h"

#include <cstdint>
#include <string>

namespace nelvo::ping {

// How one Ping ended, as one value handed to whoever follows the request:
// the designed reply record and status beside the finer figures the kernel
// gave. Built once, when the outcome comes, and never read back piecemeal.
struct EchoOutcome {
    std::int32_t replies = 0;          // what OnEchoReply's Status counts: 1 answered, 0 not
    std::uint32_t status = 0;          // IP status code (LastError)
    std::string errorText;             // its text (LastErrorText)
    platform::IcmpEchoReply reply{};   // the 28-byte record (LastReply), the IPv4 view
    platform::IpAddress host;          // the address pinged
    platform::IpAddress from;          // who answered, or the router that refused
    std::uint32_t roundTripUs = 0;     // from the kernel's stamps; 0 without a reply
    std::uint8_t ttl = 0;              // of the reply
    std::int64_t sentNs = 0;           // wall clock at the send; 0 when nothing went out
    std::int64_t waitedNs = 0;         // from the send to this outcome; 0 when nothing went out

    bool answered() const { return replies > 0; }
    std::uint32_t roundTripMs() const { return reply.RoundTripTime; }
};

} // namespace nelvo::ping
