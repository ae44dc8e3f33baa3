#pragma once

#include "platform/AddressFamily.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace nelvo::platform {
class StartupSocket;
}

namespace nelvo::headless {

class MetricsExport;

// What the command line asks of a probe.
struct ProbeOptions {
    std::optional<QString> host; // in place of the saved host
    QString configFile;          // absolute; empty: the usual settings file
    std::string version;
    platform::AddressFamily family = platform::AddressFamily::Any; // -4, -6
};

// Exit codes of a probe.
inline constexpr int ProbeStopped = 0; // SIGTERM, SIGINT, or a single request done
inline constexpr int ProbeFailed = 1;  // unknown host, no ICMP socket, an unusable setting

// Runs as the window does after Start, without a display: reads the settings
// file (and never writes it), writes the result list's lines to standard
// output, the log file as the window does, the metrics when `metrics` is
// given or the settings ask for them, and tells the desktop of outages only
// when a session bus is there. Builds the QCoreApplication itself; returns
// the exit code.
int runProbe(int& argc, char** argv, const ProbeOptions& options, platform::StartupSocket& icmpSocket,
             std::unique_ptr<MetricsExport> metrics);

} // namespace nelvo::headless
