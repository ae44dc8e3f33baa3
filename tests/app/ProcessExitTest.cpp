// The real executable, on a real X server, closed while name lookups hang
// against a resolver that never answers: the process must end at once and
// not when the resolver gives up.
#include "support/DnsSandbox.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>

namespace nelvo::test {
namespace {

using namespace std::chrono_literals;

// An Xvfb of the test's own, on a display number it picks itself.
class VirtualScreen {
public:
    ~VirtualScreen()
    {
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
    }

    bool start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        server_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1280x800x24")});
        if (!waitFor([this] { return server_.canReadLine() || server_.state() == QProcess::NotRunning; }, 20s))
            return false;
        display_ = QStringLiteral(":") + QString::fromLatin1(server_.readLine().trimmed());
        return display_.size() > 1;
    }

    const QString& display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};

// A client connection to that screen: finds the program's window and sends
// it what a user's keyboard and window manager would.
class ScreenClient {
public:
    explicit ScreenClient(const QString& display)
        : display_(XOpenDisplay(display.toLatin1().constData()), XCloseDisplay)
    {
    }

    bool connected() const { return display_ != nullptr; }

    // The mapped top-level window of the process `pid`, or 0.
    Window windowOf(qint64 pid) const
    {
        Display* d = display_.get();
        const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0)
            return 0;
        for (unsigned i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(d, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &value) == Success
                && value != nullptr) {
                if (items == 1 && *reinterpret_cast<unsigned long*>(value) == static_cast<unsigned long>(pid))
                    found = children[i];
                XFree(value);
            }
        }
        XFree(children);
        return found;
    }

    // The window's title, which names the host while a run lasts.
    QString title(Window window) const
    {
        Display* d = display_.get();
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        QString text;
        if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                               XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &after, &value)
                == Success
            && value != nullptr) {
            text = QString::fromUtf8(reinterpret_cast<const char*>(value), static_cast<qsizetype>(items));
            XFree(value);
        }
        return text;
    }

    // Without a window manager nobody gives the window the focus; the program
    // takes its shortcuts only in the active window.
    void focus(Window window) const
    {
        XSetInputFocus(display_.get(), window, RevertToParent, CurrentTime);
        XSync(display_.get(), False);
    }

    void press(Window window, KeySym key, unsigned modifiers) const
    {
        Display* d = display_.get();
        XKeyEvent event{};
        event.display = d;
        event.window = window;
        event.root = DefaultRootWindow(d);
        event.same_screen = True;
        event.state = modifiers;
        event.keycode = XKeysymToKeycode(d, key);
        for (const int type : {KeyPress, KeyRelease}) {
            event.type = type;
            XSendEvent(d, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       reinterpret_cast<XEvent*>(&event));
        }
        XSync(d, False);
    }

    // What a window manager sends when the user closes the window.
    void close(Window window) const
    {
        Display* d = display_.get();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, window, False, NoEventMask, &event);
        XSync(d, False);
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
};

TEST(ProcessExit, EndsWithinASecondOfTheCloseWhateverLookupsArePending)
{
    runInDnsSandbox([](DnsStub& dns) {
        dns.setSilent(true);
        VirtualScreen screen;
        if (!screen.start())
            GTEST_SKIP() << "no Xvfb to show the real window on (Debian package xvfb)";

        // A copy of its own, so that its settings file lives in the folder.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("nelvo"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(NELVO_EXECUTABLE), program));
        QFile settings(dir.filePath(QStringLiteral("nelvo.ini")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Nelvo]\r\nhote=lent.invalid\r\n");
        settings.close();

        QProcess nelvo;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), screen.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Each query waits 30 s for the silent server: far longer than the
        // second the program has to end.
        environment.insert(QStringLiteral("RES_OPTIONS"), QStringLiteral("timeout:30 attempts:1"));
        nelvo.setProcessEnvironment(environment);
        nelvo.setProcessChannelMode(QProcess::ForwardedChannels);
        nelvo.start(program, {});
        ASSERT_TRUE(nelvo.waitForStarted());

        ScreenClient client(screen.display());
        ASSERT_TRUE(client.connected());
        Window window = 0;
        ASSERT_TRUE(waitFor([&] { return (window = client.windowOf(nelvo.processId())) != 0; }, 20s))
            << "the window never showed";
        client.focus(window);

        // Start, stop and start again: one lookup superseded, one pending.
        // The title names the host while a run lasts.
        const QString running = QStringLiteral("Nelvo lent.invalid");
        client.press(window, XK_l, Mod1Mask); // "&Lancer"
        ASSERT_TRUE(waitFor([&] { return dns.received() > 0; }, 10s)) << "the run did not start a lookup";
        ASSERT_TRUE(waitFor([&] { return client.title(window) == running; }, 10s));
        client.press(window, XK_c, ControlMask);
        ASSERT_TRUE(waitFor([&] { return client.title(window) == QStringLiteral("Nelvo"); }, 10s));
        client.press(window, XK_l, Mod1Mask);
        ASSERT_TRUE(waitFor([&] { return client.title(window) == running; }, 10s));

        QElapsedTimer sinceClose;
        client.close(window);
        sinceClose.start();
        ASSERT_TRUE(nelvo.waitForFinished(10000)) << "still running 10 s after its window closed";
        EXPECT_LT(sinceClose.elapsed(), 1000) << "ms from the close to the end of the process";
        EXPECT_EQ(nelvo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(nelvo.exitCode(), 0);

        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        EXPECT_TRUE(settings.readAll().contains("Intervalle=")) << "the settings were not saved before the end";
    });
}

// With no session bus in its environment (an X session started by hand,
// ssh -X), the program launches none, though Qt asks for one at start-up:
// a `dbus-launch` first on the PATH records any attempt.
TEST(ProcessStart, WithoutASessionBusLaunchesNone)
{
    VirtualScreen screen;
    if (!screen.start())
        GTEST_SKIP() << "no Xvfb to show the real window on (Debian package xvfb)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("runtime")));
    const QString attempts = dir.filePath(QStringLiteral("attempts"));
    QFile launcher(dir.filePath(QStringLiteral("bin/dbus-launch")));
    ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
    launcher.write("#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(attempts) + "'\nexit 1\n");
    launcher.close();
    ASSERT_TRUE(launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess nelvo;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PATH"),
                       dir.filePath(QStringLiteral("bin")) + u':' + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("DISPLAY"), screen.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    nelvo.setProcessEnvironment(environment);
    nelvo.start(QStringLiteral(NELVO_EXECUTABLE), {QStringLiteral("-c"), dir.filePath(QStringLiteral("nelvo.ini"))});
    ASSERT_TRUE(nelvo.waitForStarted());

    ScreenClient client(screen.display());
    ASSERT_TRUE(client.connected());
    Window window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = client.windowOf(nelvo.processId())) != 0; }, 20s))
        << "the window never showed";
    client.close(window);
    ASSERT_TRUE(nelvo.waitForFinished(10000));
    EXPECT_EQ(nelvo.exitCode(), 0);
    QFile record(attempts);
    EXPECT_FALSE(record.exists()) << "dbus-launch was called: "
                                  << (record.open(QIODevice::ReadOnly) ? record.readAll().toStdString() : "");
}

} // namespace
} // namespace nelvo::test
