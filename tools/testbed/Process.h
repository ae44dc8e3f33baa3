#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nelvo::tools {

// A child process started without a shell, its standard output on a pipe.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // terminates and reaps a child still running
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched in PATH); nothing when it cannot be started.
    static std::optional<ChildProcess> start(const std::vector<std::string>& argv);

    // The next line of output (without its newline), or nothing when the
    // child closed its output or the time ran out.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Everything until the child closes its output, then its exit status
    // (-1 when it did not end within the time, in which case it is killed).
    int finish(std::string& output, std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it does not end within a second; reaps it.
    void terminate();

    pid_t pid() const { return pid_; }

private:
    bool fill(std::chrono::steady_clock::time_point deadline);
    int reap(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// Runs a command to its end; its exit status, or -1 when it could not run.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

} // namespace nelvo::tools
