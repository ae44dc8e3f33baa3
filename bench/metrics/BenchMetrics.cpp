// Metrics benchmark: what scraping costs a headless run.
//
// Run as root from the build directory:   sudo ./bench/metrics/bench_metrics [seconds]
//
// Runs the real program headless against 127.0.0.1 at one request a second
// with its metrics on, twice for the same time (60 s unless told): once left
// alone, once scraped ten times a second. Each scrape is timed from the
// connection to the last byte of the answer. The requests of each run are
// read from its last scrape.
//
// The last two lines are the figures:
//   metrics_scrape_p99_ms <n>     99th percentile of the scrape times
//   metrics_cadence_ratio <n>     requests scraped over requests left alone

#include "tools/testbed/Process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nelvo::tools;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string scrape(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[16384];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

std::optional<long> requestsIn(const std::string& metrics)
{
    static const std::regex total(R"(\nnelvo_requests_total\{[^}]*\} (\d+))");
    std::smatch match;
    if (!std::regex_search(metrics, match, total))
        return std::nullopt;
    return std::stol(match[1]);
}

struct Run {
    long requests = 0;
    std::vector<double> scrapeMs;
};

// One headless run of `seconds`, scraped `perSecond` times a second (0: never).
std::optional<Run> run(const std::string& settings, int seconds, int perSecond)
{
    const int port = freePort();
    auto probe = ChildProcess::start({NELVO_EXECUTABLE, "--headless", "-c", settings, "--metrics", std::to_string(port)});
    if (!probe || !probe->readLine(10s))
        return std::nullopt; // the address line: the run has started
    Run result;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next = Clock::now();
    while (Clock::now() < end) {
        if (perSecond > 0) {
            const auto start = Clock::now();
            if (scrape(port).find("nelvo_requests_total") == std::string::npos)
                return std::nullopt;
            result.scrapeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            next += std::chrono::milliseconds(1000 / perSecond);
        } else {
            next += 100ms;
        }
        // Drain the output so that the probe never waits on a full pipe.
        while (probe->readLine(1ms)) {
        }
        std::this_thread::sleep_until(next);
    }
    const auto requests = requestsIn(scrape(port));
    probe->terminate();
    if (!requests)
        return std::nullopt;
    result.requests = *requests;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_metrics: run as root (the probe needs a raw ICMP socket)\n");
        return 1;
    }
    char folder[] = "/tmp/bench_metrics.XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    const std::string settings = std::string(folder) + "/nelvo.ini";
    std::ofstream(settings) << "[Nelvo]\r\nhote=127.0.0.1\r\nfichier=" << folder << "/nelvo.log\r\nIntervalle=1\r\n";

    std::printf("two headless runs of %d s against 127.0.0.1 at one request a second\n", seconds);
    const auto alone = run(settings, seconds, 0);
    const auto scraped = run(settings, seconds, 10);
    runCommand({"rm", "-rf", folder});
    if (!alone || !scraped || alone->requests == 0 || scraped->scrapeMs.empty()) {
        std::fprintf(stderr, "bench_metrics: a run failed\n");
        return 1;
    }
    std::vector<double> times = scraped->scrapeMs;
    std::sort(times.begin(), times.end());
    const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    std::printf("left alone: %ld requests; scraped %zu times: %ld requests; scrape median %.3f ms, max %.3f ms\n",
                alone->requests, times.size(), scraped->requests, times[times.size() / 2], times.back());
    std::printf("metrics_scrape_p99_ms %.3f\n", p99);
    std::printf("metrics_cadence_ratio %.3f\n", static_cast<double>(scraped->requests) / static_cast<double>(alone->requests));
    return 0;
}
