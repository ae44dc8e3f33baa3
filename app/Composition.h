#pragma once

#include "app/Form1.h"
#include "app/GraphBinding.h"
#include "platform/AddressFamily.h"

#include <functional>
#include <memory>
#include <optional>

namespace nelvo::platform {
class IClock;
class IDateClock;
class INotifier;
class ISound;
class RegionalFormats;
class StartupSocket;
} // namespace nelvo::platform

namespace nelvo::app {

// Builds the ping component, with the echo service and lookup it runs on.
using PingFactory = std::function<std::unique_ptr<ping::TPing>(QObject* owner)>;

// Everything the main window and the parts behind it are given.
struct FormServices {
    platform::ISound& sound;
    const platform::IClock& clock;
    const platform::RegionalFormats& formats;
    platform::ILauncher& launcher;
    platform::ExecutableFinder findExecutable;
    HandlerGuard& guard;
    std::function<void(const QString&)> setApplicationTitle;
    QString settingsPath;
    PingFactory makePing;
    // Down and up alerts: where they go, and the dates they give.
    platform::INotifier& notifier;
    const platform::IDateClock& dates;
    // The host's addresses of one family only (-4, -6), or both.
    platform::AddressFamily addressFamily = platform::AddressFamily::Any;
};

// The composition root of the window: builds the window's controls, then
// Ping1 (with its echo service), the monitor, the alerts and, when `graph` is
// given, the run's history and its graph, and hands them to the window.
// Throws what the ping component throws when it cannot be built.
std::unique_ptr<TForm1> composeMainWindow(FormServices services, std::optional<GraphServices> graph = {});

// Ping1 over the system's echo service, its first socket the one opened at
// start-up (which must outlive it), and the system's name lookup.
PingFactory systemPing(platform::StartupSocket& socket);

} // namespace nelvo::app
