/*
 * Runs a callback in a forked child that first joins a named network namespace or unshares a fresh
 * one, then carries the callback's map back over a pipe as key=value lines. The parent reads the
 * pipe to end of file, reaps the child and parses the text, turning an "error" key into the
 * caller's error string.
 */
#include "support/ChildInNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace nelvo::test {
namespace {

// Empty when the child is where it should be, else why not.
std::string enter(const std::string& netns)
{
    if (!netns.empty()) {
        const std::string path = "/run/netns/" + netns;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
            return "entering " + path + ": " + std::strerror(errno);
        ::close(fd);
        return {};
    }
    // A fresh namespace starts with lo down, so loopback fails until IFF_UP is added below; the
    // other flags stay as read.
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::memcpy(request.ifr_name, "lo", 3);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0
        && (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP), ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    return up ? std::string() : std::string("bringing lo up: ") + std::strerror(errno);
}

[[noreturn]] void childMain(int out, const std::string& netns, const std::function<ChildReport()>& body)
{
    std::string text;
    const std::string why = enter(netns);
    if (!why.empty()) {
        text = "error=" + why + "\n";
    } else {
        for (const auto& [key, value] : body())
            text += key + "=" + value + "\n";
    }
    // write may take fewer bytes than asked, so the loop resumes at done; on failure the parent
    // simply receives shorter text.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(out, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

} // namespace

ChildReport runInNetwork(const std::string& netns, const std::function<ChildReport()>& body, std::string& error)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        childMain(pipeFds[1], netns, body);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    // End of file comes once both write ends are closed: the parent's just above, the child's when
    // it exits.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    // A failed fork also ends here, after read met end of file at once because no child holds the
    // write end.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the child process failed";
        return {};
    }
    ChildReport report;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=', so a value may itself contain '='; a repeated key keeps its
        // last value.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (report.count("error") != 0) {
        error = report["error"];
        return {};
    }
    return report;
}

} // namespace nelvo::test
