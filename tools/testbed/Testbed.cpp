#include "tools/testbed/Testbed.h"

#include "tools/testbed/Process.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nelvo::tools {
namespace {

using Argv = std::vector<std::string>;

std::string uniqueName(const char* role)
{
    // The pid keeps parallel test processes apart; the counter, testbeds of
    // one process.
    static std::atomic<int> counter{0};
    return std::string("nelvo-") + role + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string joined(const Argv& argv)
{
    std::string text;
    for (const auto& a : argv)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

} // namespace

Testbed::Testbed()
    : client_(uniqueName("c"))
    , router_(uniqueName("r"))
    , server_(uniqueName("s"))
{
}

Argv Testbed::inNamespace(const std::string& ns, Argv argv)
{
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return argv;
}

std::unique_ptr<Testbed> Testbed::create(std::string& error)
{
    std::unique_ptr<Testbed> bed(new Testbed());
    if (!bed->build(error))
        return nullptr; // the destructor removed what was made
    return bed;
}

bool Testbed::build(std::string& error)
{
    const auto sysctl = [](const std::string& ns, const std::string& setting) {
        return inNamespace(ns, {"sysctl", "-q", "-w", setting});
    };
    const std::vector<Argv> steps = {
        {"ip", "netns", "add", client_},
        {"ip", "netns", "add", router_},
        {"ip", "netns", "add", server_},
        // Links made from here on skip duplicate detection for their
        // link-local addresses too, which neighbour discovery uses.
        sysctl(client_, "net.ipv6.conf.default.accept_dad=0"),
        sysctl(router_, "net.ipv6.conf.default.accept_dad=0"),
        sysctl(server_, "net.ipv6.conf.default.accept_dad=0"),
        {"ip", "-n", client_, "link", "add", "eth0", "type", "veth", "peer", "name", "left", "netns", router_},
        {"ip", "-n", server_, "link", "add", "eth0", "type", "veth", "peer", "name", "right", "netns", router_},
        {"ip", "-n", server_, "link", "add", "narrow", "mtu", "1280", "type", "veth", "peer", "name", "narrow",
         "mtu", "1280", "netns", router_},
        {"ip", "-n", client_, "addr", "add", "192.0.2.2/26", "dev", "eth0"},
        {"ip", "-n", router_, "addr", "add", "192.0.2.1/26", "dev", "left"},
        {"ip", "-n", router_, "addr", "add", "192.0.2.129/26", "dev", "right"},
        {"ip", "-n", server_, "addr", "add", "192.0.2.130/26", "dev", "eth0"},
        {"ip", "-n", server_, "addr", "add", "192.0.2.131/26", "dev", "eth0"},
        {"ip", "-n", client_, "addr", "add", "2001:db8:1::2/64", "dev", "eth0", "nodad"},
        {"ip", "-n", router_, "addr", "add", "2001:db8:1::1/64", "dev", "left", "nodad"},
        {"ip", "-n", router_, "addr", "add", "2001:db8:2::1/64", "dev", "right", "nodad"},
        {"ip", "-n", router_, "addr", "add", "2001:db8:4::1/64", "dev", "narrow", "nodad"},
        {"ip", "-n", server_, "addr", "add", "2001:db8:2::2/64", "dev", "eth0", "nodad"},
        {"ip", "-n", server_, "addr", "add", "2001:db8:2::3/64", "dev", "eth0", "nodad"},
        {"ip", "-n", server_, "addr", "add", "2001:db8:4::2/64", "dev", "narrow", "nodad"},
        {"ip", "-n", client_, "link", "set", "lo", "up"},
        {"ip", "-n", router_, "link", "set", "lo", "up"},
        {"ip", "-n", server_, "link", "set", "lo", "up"},
        {"ip", "-n", client_, "link", "set", "eth0", "up"},
        {"ip", "-n", router_, "link", "set", "left", "up"},
        {"ip", "-n", router_, "link", "set", "right", "up"},
        {"ip", "-n", server_, "link", "set", "eth0", "up"},
        {"ip", "-n", router_, "link", "set", "narrow", "up"},
        {"ip", "-n", server_, "link", "set", "narrow", "up"},
        {"ip", "-n", client_, "route", "add", "192.0.2.128/26", "via", "192.0.2.1"},
        {"ip", "-n", client_, "route", "add", "192.0.2.64/26", "via", "192.0.2.1"},
        {"ip", "-n", server_, "route", "add", "192.0.2.0/26", "via", "192.0.2.129"},
        {"ip", "-n", client_, "-6", "route", "add", "2001:db8:2::/64", "via", "2001:db8:1::1"},
        {"ip", "-n", client_, "-6", "route", "add", "2001:db8:3::/64", "via", "2001:db8:1::1"},
        {"ip", "-n", client_, "-6", "route", "add", "2001:db8:4::/64", "via", "2001:db8:1::1"},
        {"ip", "-n", server_, "-6", "route", "add", "2001:db8:1::/64", "via", "2001:db8:2::1"},
        sysctl(router_, "net.ipv4.ip_forward=1"),
        sysctl(router_, "net.ipv6.conf.all.forwarding=1"),
        // Kernel-made errors must come at every request. An empty rate mask
        // takes every ICMP type out of both limits (per peer and the
        // namespace's whole budget); the per-peer one is zeroed as well.
        // Errors for a missing route also pass the route cache's own limit
        // (net.ipv4.route.error_cost and error_burst, host-wide, not settable
        // here): a burst of 5 per source, then 1 a second, so no test asks
        // more than 5 of them of one testbed.
        sysctl(router_, "net.ipv4.icmp_ratemask=0"),
        sysctl(router_, "net.ipv4.icmp_ratelimit=0"),
        // ICMPv6 has limits of its own, the same way round (packet too big
        // is outside the default mask already).
        sysctl(router_, "net.ipv6.icmp.ratemask="),
        sysctl(router_, "net.ipv6.icmp.ratelimit=0"),
        sysctl(server_, "net.ipv4.icmp_echo_ignore_all=1"),
        sysctl(server_, "net.ipv6.icmp.echo_ignore_all=1"),
        sysctl(client_, "net.ipv4.ping_group_range=0 2147483647"),
    };
    for (const auto& step : steps) {
        if (runCommand(step) != 0) {
            error = "testbed step failed: " + joined(step);
            return false;
        }
    }
    return true;
}

void Testbed::remove()
{
    for (const auto* ns : {&client_, &router_, &server_})
        runCommand({"ip", "netns", "delete", *ns});
}

Testbed::~Testbed()
{
    remove();
}

int echoRequestsReceived(int pid)
{
    const std::string process = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (std::filesystem::read_symlink(process + "/exe", error).filename() == "ip" || error)
        return -1;
    // Two "Icmp:" lines: the counters' names, then their values.
    std::ifstream snmp(process + "/net/snmp");
    std::string names;
    std::string values;
    while (std::getline(snmp, names)) {
        if (names.rfind("Icmp: ", 0) != 0 || !std::getline(snmp, values))
            continue;
        std::istringstream name(names);
        std::istringstream value(values);
        std::string n;
        std::string v;
        while (name >> n && value >> v) {
            if (n == "InEchos")
                return std::stoi(v);
        }
        return -1;
    }
    return -1;
}

} // namespace nelvo::tools
