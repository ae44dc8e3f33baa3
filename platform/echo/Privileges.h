#pragma once

// What the process keeps of its capabilities once its ICMP socket is open.

#include <string>

namespace nelvo::platform {

// Drops every capability this program does not need once its ICMP socket is
// open. A user keeps none. Root keeps exactly its file rights (CAP_CHOWN,
// CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER), so that it still reads
// and writes the user's files as root does; never CAP_NET_RAW. Inheritable
// and ambient sets end empty for everyone.
//
// Capabilities belong to each thread on Linux: this changes the calling
// thread only, and threads started later inherit its sets. Call it before
// anything starts a thread. Returns false, with the system's reason in
// `error`, when the system refused.
[[nodiscard]] bool dropCapabilities(std::string& error);

// Whether the process keeps root's file rights (effective user id 0).
[[nodiscard]] bool keepsRootFileRights();

} // namespace nelvo::platform
