// Start-up benchmark: the real program against a bare Qt 6 window built in
// the tree, each from its start until its first window is mapped on an Xvfb
// of the benchmark's own, in turn, 15 times each; with a session bus of the
// benchmark's own, and with none at all (no DBUS_SESSION_BUS_ADDRESS and no
// $XDG_RUNTIME_DIR/bus, as in an X session started by hand or over ssh -X).
// Then the same against a Qt window with the program's controls and nothing
// behind them, which tells what the program adds to what its window costs;
// and a bare window holding one label against the bare one, which tells
// what the first text of any window costs.
//
//   ./bench/startup/bench_startup        (from the build directory)
//
// The last lines are the figures, medians over medians, goal <= 1.1 each:
//   startup_ratio_vs_bare_qt_bus <n>   startup_ratio_vs_bare_qt_nobus <n>
//   startup_ratio_vs_qt_controls_bus <n>   startup_ratio_vs_qt_controls_nobus <n>
//   startup_ratio_label_vs_bare_qt_bus <n>   startup_ratio_label_vs_bare_qt_nobus <n>
// and, without a bus, how many bus daemons were left running by the runs
// (libdbus launches one for a program that asks for the session bus):
//   startup_buses_launched_nobus <n>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rounds = 15;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
    std::exit(1);
}

// Starts `argv` with `environment`, its output thrown away; the child reports
// the descriptor `keepFd` (or none: -1) to its parent and keeps it open.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int keepFd = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (keepFd < 0)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        fail("cannot start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

// The first line a child writes on the pipe it was given, within 20 s.
std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, 20'000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

std::vector<std::string> environmentWithout(const std::vector<std::string>& names)
{
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(names.begin(), names.end(), name) == names.end())
            result.push_back(entry);
    }
    return result;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Processes of a bus daemon or of its launcher now running, but `ours`.
std::vector<pid_t> busProcesses(pid_t ours)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == ours)
            continue;
        char comm[64] = {};
        FILE* file = std::fopen(("/proc/" + std::string(entry->d_name) + "/comm").c_str(), "r");
        if (file == nullptr)
            continue;
        if (std::fgets(comm, sizeof comm, file) != nullptr
            && (std::strncmp(comm, "dbus-daemon", 11) == 0 || std::strncmp(comm, "dbus-launch", 11) == 0))
            found.push_back(pid);
        std::fclose(file);
    }
    closedir(proc);
    return found;
}

class MapWatch {
public:
    explicit MapWatch(const std::string& name) : display_(XOpenDisplay(name.c_str()))
    {
        if (display_ == nullptr)
            fail("cannot open display " + name);
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
        XSync(display_, False);
    }
    ~MapWatch() { XCloseDisplay(display_); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // Waits for a top-level window of `pid` to be mapped.
    std::optional<Window> mappedWindowOf(pid_t pid)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify && pidOf(event.xmap.window) == pid)
                    return event.xmap.window;
            }
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            poll(&ready, 1, 50);
        }
        return std::nullopt;
    }

    // What a window manager sends when the user closes the window.
    void close(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }

private:
    pid_t pidOf(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty(display_, window, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &value) == Success
            && value != nullptr) {
            if (items == 1)
                pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value));
            XFree(value);
        }
        return pid;
    }

    Display* display_;
    Atom pidAtom_ = 0;
};

// Milliseconds from the start of `argv` to its first mapped window; then
// closes the window and waits for the program to end.
double startupMs(MapWatch& screen, const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    const auto started = Clock::now();
    const pid_t pid = spawn(argv, environment);
    const std::optional<Window> window = screen.mappedWindowOf(pid);
    const auto shown = Clock::now();
    if (!window) {
        stop(pid);
        fail(argv[0] + " showed no window");
    }
    screen.close(*window);
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return std::chrono::duration<double, std::milli>(shown - started).count();
        usleep(10'000);
    }
    stop(pid);
    fail(argv[0] + " did not end after its window closed");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Medians {
    double measuredMs;
    double yardstickMs;
};

// A program and a yardstick window in turn, the yardstick first in every
// other round, after one run each to warm the caches.
Medians compare(MapWatch& screen, const std::vector<std::string>& measured, const std::vector<std::string>& yardstick,
                const std::vector<std::string>& environment, const char* label)
{
    startupMs(screen, measured, environment);
    startupMs(screen, yardstick, environment);
    std::vector<double> measuredRuns;
    std::vector<double> yardstickRuns;
    for (int round = 0; round < Rounds; ++round) {
        if (round % 2 == 0) {
            measuredRuns.push_back(startupMs(screen, measured, environment));
            yardstickRuns.push_back(startupMs(screen, yardstick, environment));
        } else {
            yardstickRuns.push_back(startupMs(screen, yardstick, environment));
            measuredRuns.push_back(startupMs(screen, measured, environment));
        }
        std::printf("%s round %2d: %s %.1f ms, %s %.1f ms\n", label, round + 1, std::filesystem::path(measured[0]).filename().c_str(),
                    measuredRuns.back(), std::filesystem::path(yardstick[0]).filename().c_str(), yardstickRuns.back());
        std::fflush(stdout);
    }
    const Medians m{median(measuredRuns), median(yardstickRuns)};
    std::printf("%s medians of %d: %s %.1f ms, %s %.1f ms\n", label, Rounds, std::filesystem::path(measured[0]).filename().c_str(), m.measuredMs,
                std::filesystem::path(yardstick[0]).filename().c_str(), m.yardstickMs);
    return m;
}

} // namespace

int main()
{
    char folderTemplate[] = "/tmp/nelvo-bench-startup-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr)
        fail("no temporary folder");
    const std::string runtime = std::string(folder) + "/runtime"; // with no bus socket in it
    mkdir(runtime.c_str(), 0700);
    const std::vector<std::string> nelvo{NELVO_EXECUTABLE, "-c", std::string(folder) + "/nelvo.ini"};

    int displayPipe[2];
    if (pipe(displayPipe) != 0)
        fail("no pipe");
    const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-nolisten", "tcp", "-screen", "0",
                              "1280x800x24"},
                             environmentWithout({}), displayPipe[1]);
    close(displayPipe[1]);
    const std::string display = ":" + readLine(displayPipe[0]);
    if (display.size() < 2)
        fail("Xvfb did not start (Debian package xvfb)");

    int busPipe[2];
    if (pipe(busPipe) != 0)
        fail("no pipe");
    const pid_t bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(busPipe[1])},
                            environmentWithout({}), busPipe[1]);
    close(busPipe[1]);
    const std::string address = readLine(busPipe[0]);
    if (address.empty())
        fail("dbus-daemon did not start (Debian package dbus-daemon)");

    std::vector<std::string> common =
        environmentWithout({"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"});
    common.push_back("DISPLAY=" + display);
    common.push_back("QT_QPA_PLATFORM=xcb");
    common.push_back("XDG_RUNTIME_DIR=" + runtime);
    std::vector<std::string> withBus = common;
    withBus.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

    int launched = 0;
    const std::vector<std::string> bare{NELVO_BARE_WINDOW};
    const std::vector<std::string> controls{NELVO_CONTROLS_WINDOW};
    const std::vector<std::string> oneLabel{NELVO_LABEL_WINDOW};
    Medians busFigures{};
    Medians noBusFigures{};
    Medians busControls{};
    Medians noBusControls{};
    Medians busLabel{};
    Medians noBusLabel{};
    {
        MapWatch screen(display);
        busFigures = compare(screen, nelvo, bare, withBus, "bus");
        busControls = compare(screen, nelvo, controls, withBus, "bus");
        busLabel = compare(screen, oneLabel, bare, withBus, "bus");
        const std::vector<pid_t> before = busProcesses(bus);
        noBusFigures = compare(screen, nelvo, bare, common, "no bus");
        noBusControls = compare(screen, nelvo, controls, common, "no bus");
        noBusLabel = compare(screen, oneLabel, bare, common, "no bus");
        for (const pid_t pid : busProcesses(bus)) {
            if (std::find(before.begin(), before.end(), pid) == before.end()) {
                ++launched;
                kill(pid, SIGTERM);
            }
        }
    }
    stop(bus);
    stop(xvfb);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    std::printf("startup_ratio_vs_bare_qt_bus %.3f\n", busFigures.measuredMs / busFigures.yardstickMs);
    std::printf("startup_ratio_vs_bare_qt_nobus %.3f\n", noBusFigures.measuredMs / noBusFigures.yardstickMs);
    std::printf("startup_ratio_vs_qt_controls_bus %.3f\n", busControls.measuredMs / busControls.yardstickMs);
    std::printf("startup_ratio_vs_qt_controls_nobus %.3f\n", noBusControls.measuredMs / noBusControls.yardstickMs);
    std::printf("startup_ratio_label_vs_bare_qt_bus %.3f\n", busLabel.measuredMs / busLabel.yardstickMs);
    std::printf("startup_ratio_label_vs_bare_qt_nobus %.3f\n", noBusLabel.measuredMs / noBusLabel.yardstickMs);
    std::printf("startup_buses_launched_nobus %d\n", launched);
    return 0;
}
