// Measures how soon a window answers a window manager's ping
// (_NET_WM_PING): sends COUNT pings, one every INTERVAL_MS, and prints the
// median and the 95th percentile of the answer times. For an X server that
// runs no window manager, such as the scripts' Xvfb.
//
//   nelvo_wm_ping WINDOW_ID [COUNT] [INTERVAL_MS]     (display from $DISPLAY)
//
// Last lines: "wm_ping_median_ms <ms>" and "wm_ping_p95_ms <ms>"; a ping not
// answered within 3 s counts as 3 s.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for the window's answer to the ping stamped `stamp`: the same
// message, sent back to the root window.
bool awaitAnswer(Display* display, Atom ping, long stamp, double limitMs, Clock::time_point start)
{
    const int fd = ConnectionNumber(display);
    while (msSince(start) < limitMs) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == ping
                && event.xclient.data.l[1] == stamp)
                return true;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 5000};
        ::select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s WINDOW_ID [COUNT] [INTERVAL_MS]\n", argv[0]);
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const int count = argc > 2 ? std::atoi(argv[2]) : 100;
    const int intervalMs = argc > 3 ? std::atoi(argv[3]) : 100;
    Display* display = XOpenDisplay(nullptr);
    if (!display || window == 0 || count <= 0) {
        std::fprintf(stderr, "cannot open the display, or bad arguments\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    // Answers come back to the root window for clients that watch its structure.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

    constexpr double LimitMs = 3000;
    std::vector<double> times;
    for (long i = 1; i <= count; ++i) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = i; // the stamp the answer must carry back
        event.xclient.data.l[2] = static_cast<long>(window);
        const Clock::time_point start = Clock::now();
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        times.push_back(awaitAnswer(display, ping, i, LimitMs, start) ? msSince(start) : LimitMs);
        ::usleep(static_cast<useconds_t>(intervalMs) * 1000);
    }
    XCloseDisplay(display);
    std::sort(times.begin(), times.end());
    std::printf("wm_ping_median_ms %.1f\n", times[times.size() / 2]);
    std::printf("wm_ping_p95_ms %.1f\n", times[static_cast<std::size_t>(0.95 * static_cast<double>(times.size() - 1))]);
    return 0;
}
