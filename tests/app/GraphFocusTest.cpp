// Ctrl+G on a real X server (an Xvfb of the test's own, no window manager,
// so Qt activates the window itself): the plot has the focus, and the keys
// the user then types, sent through the X server, zoom and pan it.
#include "GraphFixture.h"

#include "graph/GraphWindow.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nelvo::test {
namespace {

// Sends a key press and release to `window`, as the X server does for the
// window that has the input focus.
void pressKey(WId window, KeySym key, unsigned modifiers = 0)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XKeyEvent event{};
    event.display = display;
    event.window = static_cast<Window>(window);
    event.root = DefaultRootWindow(display);
    event.same_screen = True;
    event.state = modifiers;
    event.keycode = XKeysymToKeycode(display, key);
    for (const int type : {KeyPress, KeyRelease}) {
        event.type = type;
        XSendEvent(display, event.window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&event));
    }
    XSync(display, False);
    XCloseDisplay(display);
}

class GraphFocusTest : public WindowTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "no X server (Debian package xvfb)";
        WindowTest::SetUp();
        binding = &app::bindGraph(*form, graph.services());
    }

    GraphServicesFake graph;
    app::GraphBinding* binding = nullptr;
};

TEST_F(GraphFocusTest, AfterCtrlGThePlotHasTheFocusAndTakesTheKeys)
{
    focus(form->Edit1);
    pressKey(form->winId(), XK_g, ControlMask);
    ASSERT_TRUE(waitFor([&] { return binding->window() && QApplication::activeWindow() == binding->window(); }))
        << "the graph window was not activated";
    graph::GraphWindow& window = *binding->window();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == window.view(); }))
        << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")
        << " " << (QApplication::focusWidget() ? QApplication::focusWidget()->property("text").toString().toStdString() : "");

    // Space would pick "5 min" were a button focused; End makes the whole
    // run a followed stretch, which is no preset.
    ASSERT_TRUE(window.presetButton(3)->isChecked());
    pressKey(window.winId(), XK_space);
    pressKey(window.winId(), XK_End);
    ASSERT_TRUE(waitFor([&] { return !window.presetButton(3)->isChecked(); })) << "End did not reach the plot";
    EXPECT_FALSE(window.presetButton(0)->isChecked()) << "Space picked \"5 min\"";
}

} // namespace
} // namespace nelvo::test

// Starts an Xvfb on a display number it picks itself and runs the tests on
// it; without Xvfb, they run offscreen and skip. Listing the tests needs no
// screen.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    int fds[2];
    pid_t server = -1;
    std::string display;
    if (pipe(fds) == 0 && (server = fork()) == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x800x24",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    if (server > 0) {
        close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        char buffer[16] = {};
        if (poll(&ready, 1, 20'000) == 1 && read(fds[0], buffer, sizeof buffer - 1) > 0) {
            display = ":" + std::string(buffer).substr(0, std::string(buffer).find('\n'));
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }
    if (display.empty())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return result;
}
