/*
 * Assembles the main window: the form's controls first, then a ping component owned by the form,
 * the monitor driving that form and ping, and the alerts observing the monitor, all handed to the
 * form before an optional graph is bound.
 */
#include "app/Composition.h"

#include "app/Alerts.h"
#include "monitor/Monitor.h"
#include "ping/Ping.h"
#include "platform/echo/SystemEchoService.h"
#include "platform/lookup/SystemLookup.h"

#include <utility>

namespace nelvo::app {

std::unique_ptr<TForm1> composeMainWindow(FormServices services, std::optional<GraphServices> graph)
{
    auto form = std::make_unique<TForm1>(WindowServices{services.sound, services.launcher, std::move(services.findExecutable),
                                                        services.guard, std::move(services.setApplicationTitle),
                                                        std::move(services.settingsPath)});
    // The form is the ping's owner, as attach requires.
    auto ping = services.makePing(form.get());
    ping::configureAsPing1(*ping);
    ping->setAddressFamily(services.addressFamily);
    auto monitor = std::make_unique<monitor::Monitor>(*form, *ping, services.sound, services.clock, services.formats);
    auto alerts = std::make_unique<Alerts>(services.notifier, services.dates, services.formats, *monitor,
                                           form->memoMenu());
    form->attach(std::move(ping), std::move(monitor), std::move(alerts));
    if (graph)
        bindGraph(*form, *graph);
    return form;
}

PingFactory systemPing(platform::StartupSocket& socket)
{
    // The socket is captured by reference, so it must outlive every ping this factory makes.
    return [&socket](QObject* owner) {
        return std::make_unique<ping::TPing>(owner, platform::makeSystemEchoService(socket),
                                             platform::makeSystemLookup());
    };
}

} // namespace nelvo::app
