// Echo benchmark: Nelvo's echo service against the system's ping (iputils).
//
// Run as root from the build directory:   sudo ./bench/echo/bench_echo
//
// 1. Inside namespaces of its own (client - router - server, with the test
//    responder on the server, under a real-time policy so that its delays
//    hold on a busy machine), sends echoes at responder delays of 0, 5, 20,
//    100 and 400 ms with both, interleaved echo by echo (each tool first in
//    turn) so that both see the same load, and compares each of Nelvo's
//    whole-millisecond RTTs with the floor of ping's RTT of the same round.
// 2. Sends 5000 echoes to 127.0.0.1 with each, both run as child processes,
//    21 times in turn, and compares their median CPU time (user + system).
// Both again over IPv6, on the same path (the server's IPv6 address, ping -6)
// and to ::1.
//
// The last six lines are the figures:
//   rtt_floor_match_pct <n>   rtt_p99_diff_ms <n>   rtt_max_diff_ms <n>
//   cpu_per_echo_ratio_vs_ping <n>
//   rtt6_floor_match_pct <n>  cpu6_per_echo_ratio_vs_ping <n>

#include "tools/testbed/Process.h"
#include "tools/testbed/Testbed.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace nelvo::tools;
using namespace std::chrono_literals;

constexpr int TimeoutMs = 1000;
constexpr const char* Size = "16";
constexpr int LoopbackEchoes = 5000;
constexpr int LoopbackRounds = 21;

struct DelayRun {
    int delayMs;
    int count;
};

const DelayRun Delays[] = {{0, 200}, {5, 200}, {20, 200}, {100, 200}, {400, 50}};

// One family's targets and the ping option that keeps to it.
struct Family {
    const char* name;
    const char* server;
    const char* loopback;
    const char* pingOption;
};

const Family Ipv4{"IPv4", Testbed::ServerAddress, "127.0.0.1", "-4"};
const Family Ipv6{"IPv6", Testbed::ServerAddress6, "::1", "-6"};

std::vector<double> numbersAfter(const std::string& output, const std::regex& pattern)
{
    std::vector<double> values;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), pattern); it != std::sregex_iterator(); ++it)
        values.push_back(std::stod((*it)[1].str()));
    return values;
}

std::string run(const std::vector<std::string>& argv, std::chrono::seconds limit)
{
    auto child = ChildProcess::start(argv);
    if (!child) {
        std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
        std::exit(1);
    }
    std::string output;
    if (child->finish(output, limit) != 0)
        std::fprintf(stderr, "warning: %s did not end cleanly\n", argv[0].c_str());
    return output;
}

// Nelvo's whole-millisecond RTT of one echo; none without a reply.
std::optional<long> nelvoRtt(const Testbed& bed, const Family& family)
{
    const std::string output = run(Testbed::inNamespace(bed.client(),
        {NELVO_ECHO_PROBE, "--count", "1", "--timeout", std::to_string(TimeoutMs), "--size", Size,
         family.server}), 10s);
    const std::vector<double> rtts = numbersAfter(output, std::regex(R"(replies=1 status=0 rtt=(\d+))"));
    if (rtts.empty())
        return std::nullopt;
    return static_cast<long>(rtts.front());
}

// ping's RTT of one echo in microseconds. ping prints fewer decimals as the
// RTT grows ("time=401 ms"), but its summary keeps microseconds.
std::optional<double> pingRttUs(const Testbed& bed, const Family& family)
{
    const std::string output = run(Testbed::inNamespace(bed.client(),
        {"ping", family.pingOption, "-q", "-n", "-c", "1", "-s", Size, "-W", "1", family.server}), 10s);
    const std::vector<double> ms = numbersAfter(output, std::regex(R"(rtt min/avg/max/mdev = ([0-9.]+)/)"));
    if (ms.empty())
        return std::nullopt;
    return ms.front() * 1000.0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double childCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of one child run, taken from the difference around it.
double cpuOf(const std::vector<std::string>& argv)
{
    const double before = childCpuSeconds();
    run(argv, 600s);
    return childCpuSeconds() - before;
}

struct RttFigures {
    int compared = 0;
    int matched = 0;
    std::vector<long> diffs; // |Nelvo's RTT - floor(ping's)| of each round with both replies
};

// The 99th percentile (nearest rank) of the differences.
long percentile99(std::vector<long> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(v.size())));
    return v[std::max<std::size_t>(rank, 1) - 1];
}

void compareAtDelay(const Testbed& bed, const DelayRun& d, const Family& family, RttFigures& figures)
{
    auto responder = ChildProcess::start(Testbed::inNamespace(bed.server(),
        {NELVO_TEST_RESPONDER, "--delay", std::to_string(d.delayMs), "--lifetime", "600", "--realtime", "1"}));
    if (!responder || responder->readLine(10s) != std::optional<std::string>("ready")) {
        std::fprintf(stderr, "the responder did not start\n");
        std::exit(1);
    }
    int nelvoReplies = 0;
    int pingReplies = 0;
    int matched = 0;
    std::vector<long> diffs;
    for (int round = 0; round < d.count; ++round) {
        std::optional<long> nelvo;
        std::optional<double> ping;
        if (round % 2 == 0) {
            nelvo = nelvoRtt(bed, family);
            ping = pingRttUs(bed, family);
        } else {
            ping = pingRttUs(bed, family);
            nelvo = nelvoRtt(bed, family);
        }
        nelvoReplies += nelvo ? 1 : 0;
        pingReplies += ping ? 1 : 0;
        if (!nelvo || !ping)
            continue; // a lost request counts against the match
        const long floorMs = static_cast<long>(std::floor(*ping / 1000.0));
        matched += *nelvo == floorMs ? 1 : 0;
        diffs.push_back(std::labs(*nelvo - floorMs));
    }
    responder->terminate();
    if (diffs.empty()) {
        std::fprintf(stderr, "%s: no replies at %d ms (nelvo %d, ping %d)\n", family.name, d.delayMs, nelvoReplies,
                     pingReplies);
        std::exit(1);
    }
    figures.compared += d.count;
    figures.matched += matched;
    figures.diffs.insert(figures.diffs.end(), diffs.begin(), diffs.end());
    std::printf("%s delay %3d ms: nelvo %d/%d replies, ping %d/%d replies, match %d/%d, "
                "diff p99 %ld ms, max %ld ms\n",
                family.name, d.delayMs, nelvoReplies, d.count, pingReplies, d.count, matched, d.count, percentile99(diffs),
                *std::max_element(diffs.begin(), diffs.end()));
    std::fflush(stdout);
}

// One run lasts a few tens of milliseconds, so a burst of other work on the
// machine skews it: alternate many runs of each and compare medians.
double loopbackCpuRatio(const Family& family)
{
    const std::string count = std::to_string(LoopbackEchoes);
    std::vector<double> nelvoRuns;
    std::vector<double> pingRuns;
    for (int round = 1; round <= LoopbackRounds; ++round) {
        const double nelvo = cpuOf({NELVO_ECHO_PROBE, "--quiet", "--count", count, "--timeout",
                                    std::to_string(TimeoutMs), "--size", Size, family.loopback});
        const double ping = cpuOf({"ping", family.pingOption, "-q", "-n", "-c", count, "-i", "0", "-s", Size, "-W", "1",
                                   family.loopback});
        std::printf("%s loopback round %d, %d echoes each: nelvo %.1f us CPU per echo, ping %.1f us CPU per echo\n",
                    family.name, round, LoopbackEchoes, nelvo / LoopbackEchoes * 1e6, ping / LoopbackEchoes * 1e6);
        nelvoRuns.push_back(nelvo);
        pingRuns.push_back(ping);
    }
    const double nelvoCpu = median(nelvoRuns);
    const double pingCpu = median(pingRuns);
    std::printf("%s loopback median of %d runs: nelvo %.2f us CPU per echo, ping %.2f us CPU per echo\n",
                family.name, LoopbackRounds, nelvoCpu / LoopbackEchoes * 1e6, pingCpu / LoopbackEchoes * 1e6);
    std::fflush(stdout);
    return pingCpu > 0 ? nelvoCpu / pingCpu : 0.0;
}

} // namespace

int main()
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_echo needs root: it creates network namespaces (sudo %s)\n", NELVO_BENCH_NAME);
        return 1;
    }
    std::string error;
    const auto bed = Testbed::create(error);
    if (!bed) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    RttFigures rtt;
    for (const DelayRun& d : Delays)
        compareAtDelay(*bed, d, Ipv4, rtt);
    // The first IPv6 packet over the new links waits for neighbour discovery.
    run(Testbed::inNamespace(bed->client(), {"ping", "-6", "-q", "-c", "1", "-W", "3", Testbed::RouterAddress6}), 10s);
    run(Testbed::inNamespace(bed->server(), {"ping", "-6", "-q", "-c", "1", "-W", "3", "2001:db8:2::1"}), 10s);
    RttFigures rtt6;
    for (const DelayRun& d : Delays)
        compareAtDelay(*bed, d, Ipv6, rtt6);

    const double cpuRatio = loopbackCpuRatio(Ipv4);
    const double cpuRatio6 = loopbackCpuRatio(Ipv6);

    std::printf("rtt_floor_match_pct %.2f\n", 100.0 * rtt.matched / rtt.compared);
    std::printf("rtt_p99_diff_ms %ld\n", percentile99(rtt.diffs));
    std::printf("rtt_max_diff_ms %ld\n", *std::max_element(rtt.diffs.begin(), rtt.diffs.end()));
    std::printf("cpu_per_echo_ratio_vs_ping %.3f\n", cpuRatio);
    std::printf("rtt6_floor_match_pct %.2f\n", 100.0 * rtt6.matched / rtt6.compared);
    std::printf("cpu6_per_echo_ratio_vs_ping %.3f\n", cpuRatio6);
    return 0;
}
