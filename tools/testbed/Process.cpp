/*
 * Starts a program without a shell, with its standard output on a pipe, and keeps three pieces of
 * state: the child's pid, the pipe's read end, and text read but not yet handed out. fill appends
 * to that text under a deadline, readLine cuts lines from it, and finish drains the pipe to its
 * end before reaping. terminate and the destructor end any child still running, first with SIGTERM
 * and then SIGKILL. A move hands the pid and pipe over and sets them to -1 in the source, so its
 * destructor touches neither.
 */
#include "tools/testbed/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace nelvo::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative poll timeout would wait forever; a deadline already past polls
// once without blocking.
int millisLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv)
{
    int pipeFds[2];
    // Both pipe ends close on exec; the dup2 onto standard output makes a descriptor without that
    // flag, so only the child's stdout stays open.
    if (argv.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    ChildProcess child;
    child.pid_ = pid;
    child.out_ = pipeFds[0];
    return child;
}

ChildProcess::~ChildProcess()
{
    terminate();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
{
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        terminate();
        pid_ = std::exchange(other.pid_, -1);
        out_ = std::exchange(other.out_, -1);
        pending_ = std::move(other.pending_);
    }
    return *this;
}

bool ChildProcess::fill(Clock::time_point deadline)
{
    if (out_ < 0)
        return false;
    pollfd pfd{out_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, millisLeft(deadline));
    // A timeout or poll error leaves the pipe open, so a later call can still read from it.
    if (ready <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    // End of file or a read error closes the pipe, and each later call then returns false at once.
    if (n <= 0) {
        ::close(out_);
        out_ = -1;
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // A line already buffered is returned even when the timeout is zero.
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        if (Clock::now() >= deadline || !fill(deadline))
            return std::nullopt;
    }
}

int ChildProcess::reap(Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // Follows the shell's rule: a child killed by SIGTERM (15) gives 128 + 15 = 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Errors other than EINTR, such as a pid that is not our child, clear the pid so terminate
        // sends no signal to it.
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        // The timeout keeps the pid, so the caller can still kill and reap the child.
        if (Clock::now() >= deadline)
            return -1;
        ::usleep(2000);
    }
}

int ChildProcess::finish(std::string& output, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (out_ >= 0 && Clock::now() < deadline)
        fill(deadline);
    output = std::move(pending_);
    // Cleared so the moved-from buffer is left empty.
    pending_.clear();
    if (pid_ < 0)
        return -1;
    const int status = reap(deadline);
    // Still running after the deadline: killed, and the -1 from reap is returned.
    if (pid_ >= 0)
        terminate();
    return status;
}

void ChildProcess::terminate()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // A second SIGKILL step runs only on a timeout, since a failed wait has already cleared
        // the pid.
        if (reap(Clock::now() + std::chrono::seconds(1)) == -1 && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap(Clock::now() + std::chrono::seconds(5));
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

int runCommand(const std::vector<std::string>& argv, std::string* output)
{
    auto child = ChildProcess::start(argv);
    if (!child)
        return -1;
    std::string text;
    // Waits at most 30 seconds, covering both output and exit.
    const int status = child->finish(text, std::chrono::seconds(30));
    if (output)
        *output = std::move(text);
    return status;
}

} // namespace nelvo::tools
