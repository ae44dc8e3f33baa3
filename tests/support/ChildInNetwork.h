#pragma once

#include <functional>
#include <map>
#include <string>

namespace nelvo::test {

// What a child reports back: "key=value" pairs, values on one line.
using ChildReport = std::map<std::string, std::string>;

// Runs `body` in a forked child inside a network namespace: the one named
// `netns` (as `ip netns` names it), or a new one with `lo` up when `netns` is
// empty. For what must not touch the test process itself: opening ICMP
// sockets drops capabilities, and namespace settings stay with the child.
// Returns body's report; on failure `error` says why and the report is empty.
// Needs root.
ChildReport runInNetwork(const std::string& netns, const std::function<ChildReport()>& body, std::string& error);

} // namespace nelvo::test
