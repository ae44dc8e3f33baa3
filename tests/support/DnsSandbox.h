#pragma once

#include "support/DnsStub.h"

#include <chrono>
#include <functional>

namespace nelvo::test {

// Runs a test's body where a real name lookup cannot reach any DNS server
// but ours. A lookup of a name that does not exist (anything under .invalid)
// is not answered from /etc/hosts: glibc sends it to the configured
// resolver, which would be traffic leaving the machine.
//
// So the calling test re-runs itself in a child process that has a network
// namespace of its own (only `lo`, up, and no route anywhere) and a mount
// namespace where /etc/resolv.conf names 127.0.0.1 and /etc/nsswitch.conf
// resolves hosts by files then dns, with nscd hidden. Inside, a DnsStub on
// 127.0.0.1:53 answers every query, by default "no such name". Both
// namespaces die with the child, whatever way it ends.
//
// In the test process: skips without root, otherwise waits for the child
// (killing it after `timeout`) and fails with its output unless it passed.
// In the child: checks that it is isolated, then calls body(stub).
//
//     TEST(Suite, Name)
//     {
//         nelvo::test::runInDnsSandbox([](nelvo::test::DnsStub& dns) {
//             ... look up "x.invalid", assert the outcome and dns.answered() ...
//         });
//     }
//
// Call it first in the test body, and put nothing after it.
void runInDnsSandbox(const std::function<void(DnsStub&)>& body,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace nelvo::test
