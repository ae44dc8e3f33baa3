// The ICMP sockets of both families as start-up opens them, in a network
// namespace of the test's own whose ping_group_range the test sets, inside a
// child process: opening drops capabilities, which the test process keeps.

#include "platform/echo/Icmp6Options.h"
#include "platform/echo/StartupSocket.h"
#include "support/ChildInNetwork.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/capability.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace nelvo::platform {
namespace {

using Report = nelvo::test::ChildReport;

void writeSysctl(const char* path, const char* value)
{
    std::ofstream(path) << value;
}

// Takes CAP_NET_RAW out of the permitted and effective sets: a user's copy
// that nobody granted the capability.
void loseNetRaw()
{
    cap_t caps = ::cap_get_proc();
    const cap_value_t netRaw[] = {CAP_NET_RAW};
    ::cap_set_flag(caps, CAP_EFFECTIVE, 1, netRaw, CAP_CLEAR);
    ::cap_set_flag(caps, CAP_PERMITTED, 1, netRaw, CAP_CLEAR);
    ::cap_set_proc(caps);
    ::cap_free(caps);
}

std::string statusLine(const char* key)
{
    std::ifstream in("/proc/thread-self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0)
            return line.substr(line.find_first_not_of(" \t", std::strlen(key)));
    }
    return "?";
}

std::string kindOf(const IcmpSocketResult& result)
{
    if (result.fd < 0)
        return "none";
    return result.kind == IcmpSocketKind::Raw ? "raw" : "ping";
}

// Which ICMPv6 types a raw socket's filter lets through, as "type:pass" words.
std::string filterOf(int fd)
{
    icmp6_filter filter{};
    socklen_t size = sizeof filter;
    if (::getsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, &size) != 0)
        return "unreadable";
    std::string passed;
    for (const int type : {1, 2, 3, 4, 128, 129, 133, 134, 135, 136})
        passed += std::to_string(type) + (ICMP6_FILTER_WILLPASS(type, &filter) ? ":pass " : ":block ");
    return passed;
}

Report openAtStartUp(const char* pingGroupRange, bool withNetRaw)
{
    writeSysctl("/proc/sys/net/ipv4/ping_group_range", pingGroupRange);
    if (!withNetRaw)
        loseNetRaw();
    StartupSocket startup;
    const IcmpSocketResult v4 = startup.take(IpAddress::Family::V4);
    const IcmpSocketResult v6 = startup.take(IpAddress::Family::V6);
    Report report{{"v4", kindOf(v4)},
                  {"v6", kindOf(v6)},
                  {"why4", v4.explanation.substr(0, v4.explanation.find('\n'))},
                  {"why6", v6.explanation.substr(0, v6.explanation.find('\n'))},
                  {"fix6", v6.explanation.find("setcap") != std::string::npos ? "yes" : "no"},
                  {"effective", statusLine("CapEff:")},
                  {"permitted", statusLine("CapPrm:")}};
    if (v6.kind == IcmpSocketKind::Raw && v6.fd >= 0)
        report["filter6"] = filterOf(v6.fd);
    // By now the capability is gone: a second raw socket cannot open.
    const IcmpSocketResult again = startup.take(IpAddress::Family::V6);
    report["again6"] = kindOf(again);
    for (const int fd : {v4.fd, v6.fd, again.fd}) {
        if (fd >= 0)
            ::close(fd);
    }
    return report;
}

constexpr const char* RootFileRights = "000000000000000f";
constexpr const char* Open = "0 2147483647";
constexpr const char* Closed = "1 0";

TEST(StartupSockets, OpenOneSocketPerFamilyAndKeepNoCapability)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: creates a network namespace and changes its ping_group_range";
    const struct {
        const char* name;
        const char* pingGroupRange;
        bool withNetRaw;
        const char* v4;
        const char* v6;
        const char* again6;
    } rows[] = {
        {"ping sockets open", Open, true, "ping", "ping", "ping"},
        {"ping sockets closed, with CAP_NET_RAW", Closed, true, "raw", "raw", "none"},
        {"ping sockets closed, without CAP_NET_RAW", Closed, false, "none", "none", "none"},
    };
    for (const auto& row : rows) {
        std::string error;
        Report report
            = nelvo::test::runInNetwork("", [&] { return openAtStartUp(row.pingGroupRange, row.withNetRaw); }, error);
        ASSERT_TRUE(error.empty()) << row.name << ": " << error;
        EXPECT_EQ(report["v4"], row.v4) << row.name << ": " << report["why4"];
        EXPECT_EQ(report["v6"], row.v6) << row.name << ": " << report["why6"];
        EXPECT_EQ(report["again6"], row.again6) << row.name;
        // Root keeps its file rights and nothing else, CAP_NET_RAW least of all.
        EXPECT_EQ(report["effective"], RootFileRights) << row.name;
        EXPECT_EQ(report["permitted"], RootFileRights) << row.name;
        if (report["v6"] == "raw") {
            EXPECT_EQ(report["filter6"], "1:pass 2:pass 3:pass 4:pass 128:block 129:pass 133:block 134:block "
                                         "135:block 136:block ")
                << row.name;
        }
        if (report["v6"] == "none") {
            EXPECT_NE(report["why6"].find("cannot open an ICMPv6 socket"), std::string::npos) << report["why6"];
            EXPECT_NE(report["why6"].find("ping_group_range"), std::string::npos) << report["why6"];
            EXPECT_NE(report["why6"].find("CAP_NET_RAW"), std::string::npos) << report["why6"];
            EXPECT_EQ(report["fix6"], "yes");
            EXPECT_NE(report["why4"].find("cannot open an ICMP socket"), std::string::npos) << report["why4"];
        }
    }
}

TEST(IcmpSocketExplanation, NamesIpv6WhenTheSystemHasNone)
{
    using Family = IpAddress::Family;
    EXPECT_NE(explainPingSocketError(EAFNOSUPPORT, Family::V6).find("IPv6 is disabled"), std::string::npos);
    EXPECT_NE(explainRawSocketError(EAFNOSUPPORT, Family::V6).find("IPv6 is disabled"), std::string::npos);
    EXPECT_NE(explainPingSocketError(EAFNOSUPPORT, Family::V4).find("kernel"), std::string::npos);
    EXPECT_NE(explainPingSocketError(EACCES, Family::V6).find("net.ipv4.ping_group_range"), std::string::npos);
}

} // namespace
} // namespace nelvo::platform
