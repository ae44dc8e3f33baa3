#pragma once

// What the two halves of the test responder share: its options and the
// queue of answers waiting for their time.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nelvo::tools::responder {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

struct Options {
    int delayMs = 0;
    std::string mode = "reply";
    int code = 1;
    int mtu = 1280; // what a "too-big" answer claims
    int lifetimeS = 120;
    bool realtime = false;
    int repeat = 1;
    int spacingMs = 0;
    std::string from4; // empty: answer from the address asked
    std::string from6;
};

struct Outgoing {
    Clock::time_point due;
    Bytes icmp;
    sockaddr_in6 to{}; // a sockaddr_in for IPv4, in the same room
    // IPv6 answers name their source: the address asked, or --from.
    in6_pktinfo source{};
};

// When the request reached this host, on the steady clock, from the
// kernel's receive stamp in `msg` when it has one.
Clock::time_point arrival(msghdr& msg);

// Queues every answer for one request at its time, `repeat` times over.
void enqueue(const Options& o, Clock::time_point arrived, const std::vector<Bytes>& answers, const Outgoing& shape,
             std::vector<Outgoing>& queue);

// The raw ICMPv6 socket that hears echo requests; -1 when it cannot open.
int openIcmp6(const Options& o);
// Reads one ICMPv6 echo request from `fd` and queues its answers.
void receive6(int fd, const Options& o, std::vector<Outgoing>& queue);
// Sends one queued IPv6 answer; false when the kernel refused it.
bool send6(int fd, const Outgoing& answer);

} // namespace nelvo::tools::responder
