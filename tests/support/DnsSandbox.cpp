#include "support/DnsSandbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace nelvo::test {
namespace {

// Names the test that the child runs; its presence marks the child.
constexpr char SandboxVariable[] = "NELVO_DNS_SANDBOX_TEST";
// Printed by the child before the body, so that a filter matching nothing
// (an exit status of 0 with no test run) cannot pass for success.
constexpr char StartedMarker[] = "[ DNS SANDBOX ] isolated, running the test body";
// Exit status of a child that could not get namespaces at all.
constexpr int NoNamespaceStatus = 77;
constexpr int SetupFailedStatus = 78;

std::string currentTestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// A failed attempt answers "try again" within a second rather than after the
// default 5 s x 2 tries, so a test that wrongly waits on it still ends soon.
QByteArray sandboxResolvConf()
{
    return "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
}

// The host's file with its hosts line replaced: modules such as resolve or
// mdns reach daemons outside the namespace through Unix sockets.
QByteArray sandboxNsswitch(const QByteArray& host)
{
    QByteArray out;
    for (const QByteArray& line : host.split('\n')) {
        if (!line.trimmed().startsWith("hosts:"))
            out += line + '\n';
    }
    return out + "hosts: files dns\n";
}

// Runs in the forked child before exec, so only async-signal-safe calls.
[[noreturn]] void failSetup(const char* what, int status)
{
    const char* reason = std::strerror(errno);
    const char* parts[] = {"DNS sandbox: ", what, ": ", reason, "\n"};
    for (const char* part : parts) {
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, part, std::strlen(part));
    }
    ::_exit(status);
}

struct SandboxFiles {
    std::string resolvConf;
    std::string nsswitch; // empty when the host has none
    bool hideNscd = false;
};

void enterSandbox(const SandboxFiles& files)
{
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        failSetup("unshare(CLONE_NEWNET | CLONE_NEWNS)", errno == EPERM ? NoNamespaceStatus : SetupFailedStatus);
    // Keep the mounts below from propagating back to the host.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        failSetup("making / private", SetupFailedStatus);
    if (::mount(files.resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        failSetup("bind-mounting /etc/resolv.conf", SetupFailedStatus);
    if (!files.nsswitch.empty()
        && ::mount(files.nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
        failSetup("bind-mounting /etc/nsswitch.conf", SetupFailedStatus);
    // glibc asks a running nscd before any module; it would resolve outside.
    if (files.hideNscd && ::mount("tmpfs", "/run/nscd", "tmpfs", 0, "size=16k") != 0)
        failSetup("hiding /run/nscd", SetupFailedStatus);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::memcpy(request.ifr_name, "lo", 3);
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        failSetup("reading the flags of lo", SetupFailedStatus);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        failSetup("bringing lo up", SetupFailedStatus);
    ::close(fd);
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

void runChild(const std::string& testName, std::chrono::milliseconds timeout)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid()) << dir.errorString().toStdString();
    SandboxFiles files;
    files.resolvConf = dir.filePath("resolv.conf").toStdString();
    ASSERT_TRUE(writeFile(dir.filePath("resolv.conf"), sandboxResolvConf()));
    QFile hostNsswitch("/etc/nsswitch.conf");
    if (hostNsswitch.open(QIODevice::ReadOnly)) {
        files.nsswitch = dir.filePath("nsswitch.conf").toStdString();
        ASSERT_TRUE(writeFile(dir.filePath("nsswitch.conf"), sandboxNsswitch(hostNsswitch.readAll())));
    }
    files.hideNscd = QDir("/run/nscd").exists();

    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(SandboxVariable, QString::fromStdString(testName));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier([files] { enterSandbox(files); });
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromStdString("--gtest_filter=" + testName), "--gtest_color=no"});
    ASSERT_TRUE(child.waitForStarted()) << child.errorString().toStdString();
    if (!child.waitForFinished(static_cast<int>(timeout.count()))) {
        child.kill();
        child.waitForFinished();
        FAIL() << "the sandboxed run of " << testName << " did not end within " << timeout.count()
               << " ms and was killed; its output:\n"
               << child.readAll().toStdString();
    }
    const std::string output = child.readAll().toStdString();
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == NoNamespaceStatus)
        GTEST_SKIP() << "cannot create a network namespace here, so no real lookup of a missing name can run "
                        "without traffic leaving the machine:\n"
                     << output;
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                && output.find(StartedMarker) != std::string::npos)
        << "the sandboxed run of " << testName << " failed"
        << (child.exitStatus() == QProcess::CrashExit ? " (crashed)" : "") << " with status " << child.exitCode()
        << "; its output:\n"
        << output;
}

// Checked before anything is looked up: a child started by hand with the
// variable set would otherwise query the host's resolver.
bool onlyLoopback(std::string& why)
{
    struct if_nameindex* interfaces = ::if_nameindex();
    if (interfaces == nullptr) {
        why = std::string("if_nameindex: ") + std::strerror(errno);
        return false;
    }
    for (const struct if_nameindex* at = interfaces; at->if_index != 0; ++at) {
        if (std::strcmp(at->if_name, "lo") != 0)
            why += std::string(why.empty() ? "" : ", ") + at->if_name;
    }
    ::if_freenameindex(interfaces);
    if (!why.empty())
        why = "interfaces other than lo: " + why;
    return why.empty();
}

void runBody(const std::string& testName, const std::function<void(DnsStub&)>& body)
{
    ASSERT_EQ(testName, currentTestName()) << SandboxVariable << " names another test";
    std::string why;
    ASSERT_TRUE(onlyLoopback(why)) << "not inside an isolated network namespace: " << why;
    QFile resolvConf("/etc/resolv.conf");
    ASSERT_TRUE(resolvConf.open(QIODevice::ReadOnly));
    ASSERT_EQ(resolvConf.readAll(), sandboxResolvConf()) << "/etc/resolv.conf is not the sandbox's";

    DnsStub dns;
    ASSERT_TRUE(dns.listening()) << dns.error();
    std::printf("%s\n", StartedMarker);
    std::fflush(stdout);
    body(dns);
}

} // namespace

void runInDnsSandbox(const std::function<void(DnsStub&)>& body, std::chrono::milliseconds timeout)
{
    if (const char* inside = std::getenv(SandboxVariable)) {
        runBody(inside, body);
        return;
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create the network namespace in which a real lookup of a missing name "
                        "runs without traffic leaving the machine";
    runChild(currentTestName(), timeout);
}

} // namespace nelvo::test
