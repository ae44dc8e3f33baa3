/*
 * Runs the monitor without a display. runProbe builds the application and the stop-signal watcher,
 * reads the settings into a ConsoleWindow, starts the metrics if asked, makes the ping, and adds
 * the outage alert, the metrics and RunEnd as observers of the monitor. The run starts from a
 * queued Button1Click once the loop runs; SIGTERM or SIGINT leads to Button2Click, and RunEnd's
 * ended signal exits the loop with its code. Every handler of the monitor runs through guarded,
 * which turns an exception into a warning and exit code ProbeFailed.
 */
#include "headless/Probe.h"

#include "headless/ConsoleWindow.h"
#include "headless/MetricsExport.h"
#include "headless/RunEnd.h"
#include "headless/StopSignals.h"
#include "monitor/Monitor.h"
#include "monitor/OutageAlert.h"
#include "monitor/ProgramName.h"
#include "ping/Ping.h"
#include "platform/files/FileRights.h"
#include "platform/Clock.h"
#include "platform/DateClock.h"
#include "platform/Sound.h"
#include "platform/echo/SystemEchoService.h"
#include "platform/formats/RegionalFormats.h"
#include "platform/lookup/SystemLookup.h"
#include "platform/notify/DBusNotifier.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace nelvo::headless {

namespace {

// A server has no one to hear a beep.
class Silence final : public platform::ISound {
public:
    void beep() override {}
};

// Without a session bus there is no desktop to tell, and nothing to say
// about it either.
class NoDesktop final : public platform::INotifier {
public:
    void notify(const platform::Notification&) override {}
};

void warn(const QString& line)
{
    // Flushed so the line shows before the process ends.
    std::fputs((QStringLiteral("Nelvo : ") + line + u'\n').toUtf8().constData(), stderr);
    std::fflush(stderr);
}

QString settingsFile(const ProbeOptions& options)
{
    // Without -c, the settings path follows from the executable's own path.
    return options.configFile.isEmpty() ? settings::settingsPath(QCoreApplication::applicationFilePath())
                                        : options.configFile;
}

std::unique_ptr<ping::TPing> makePing(platform::StartupSocket& icmpSocket, platform::AddressFamily family)
{
    auto ping = std::make_unique<ping::TPing>(nullptr, platform::makeSystemEchoService(icmpSocket),
                                              platform::makeSystemLookup());
    ping::configureAsPing1(*ping); // as the window sets its ping component
    // Any, or the family -4 or -6 asked for.
    ping->setAddressFamily(family);
    return ping;
}

// Runs a handler of the monitor; what it throws ends the probe, as the
// window's error box would leave a user with a run that cannot go on.
template <typename Handler>
void guarded(Handler handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        warn(QString::fromUtf8(e.what()));
        // exit has effect only inside the running loop, which is why the first handler,
        // Button1Click, is queued rather than called before exec.
        QCoreApplication::exit(ProbeFailed);
    }
}

void bind(ping::TPing& ping, monitor::Monitor& monitor, ConsoleWindow& window)
{
    // The monitor's deferred actions go through guarded too.
    monitor.setActionRunner([](const monitor::Monitor::Action& action) { guarded(action); });
    QObject::connect(&window.timer1(), &QTimer::timeout, &window, [&monitor] { guarded([&] { monitor.Timer1Timer(); }); });
    ping.OnDnsLookupDone = [&monitor](ping::TPing*, std::uint16_t error) {
        guarded([&] { monitor.Ping1DnsLookupDone(error); });
    };
    ping.OnEchoReply = [&monitor](ping::TPing*, ping::TICMP* icmp, std::int32_t) {
        guarded([&] { monitor.Ping1EchoReply(icmp->LastOutcome()); });
    };
    ping.OnDisplay = [&monitor](ping::TPing*, ping::TICMP*, const std::string& msg) {
        guarded([&] { monitor.Ping1Display(msg); });
    };
}

std::unique_ptr<platform::INotifier> desktopNotifier()
{
    // With a session bus, outages go to the desktop through D-Bus.
    if (QDBusConnection::sessionBus().isConnected())
        return std::make_unique<platform::DBusNotifier>();
    return std::make_unique<NoDesktop>();
}

} // namespace

int runProbe(int& argc, char** argv, const ProbeOptions& options, platform::StartupSocket& icmpSocket,
             std::unique_ptr<MetricsExport> metrics)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ProgramName));
    QCoreApplication::setApplicationVersion(QString::fromStdString(options.version));
    // Checked before anything else so a probe never runs without a way to stop it cleanly.
    StopSignals stops;
    if (!stops.isValid()) {
        warn(QStringLiteral("impossible de suivre SIGTERM et SIGINT"));
        return ProbeFailed;
    }

    ConsoleWindow window(stdout);
    const QString settingsPath = settingsFile(options);
    // The log its settings name is written by the same rule as the window's.
    platform::setProcessFileRights(platform::FileRights::forSettingsFile(settingsPath));
    settings::Settings settings(QString::fromLatin1(ProgramName));
    settings.FormCreate(window, settingsPath); // read only: a probe never writes it
    // A host on the command line replaces the saved one.
    if (options.host)
        window.setEdit1Text(*options.host);
    // A metrics export from the command line wins; the setting is used only when none was given.
    if (!metrics && !settings.metricsSetting().isEmpty()) {
        QString error;
        metrics = MetricsExport::start(settings.metricsSetting(), options.version, error);
        if (!metrics) {
            warn(QStringLiteral("réglage Metriques : ") + error);
            return ProbeFailed;
        }
    }

    std::unique_ptr<ping::TPing> ping;
    try {
        // A failure to make the ping is a startup error, reported before any run.
        ping = makePing(icmpSocket, options.family);
    } catch (const std::exception& e) {
        warn(QString::fromUtf8(e.what()));
        return ProbeFailed;
    }
    Silence silence;
    const platform::SystemClock clock;
    const platform::SystemDateClock dates;
    const platform::RegionalFormats formats(QLocale::system());
    const std::unique_ptr<platform::INotifier> notifier = desktopNotifier();

    // Declared after everything it refers to, so it is destroyed before them; metrics, a
    // parameter, outlives it as MetricsExport requires.
    monitor::Monitor monitor(window, *ping, silence, clock, formats);
    monitor::OutageAlert alert(*notifier, dates, formats);
    // The threshold comes from the settings just read into the window.
    alert.setThreshold(window.alertThreshold());
    // Added before metrics->follow, which reads the alert's state.
    monitor.addObserver(alert);
    if (metrics)
        metrics->follow(monitor, [&alert] { return alert.hostDown(); });
    RunEnd end;
    monitor.addObserver(end);
    bind(*ping, monitor, window);

    QObject::connect(&stops, &StopSignals::received, &window, [&] {
        // RunEnd hears of the request before Button2Click can end the run.
        end.stopAsked();
        guarded([&] { monitor.Button2Click(); });
    });
    // Queued, so the loop exits after the emitting handler has returned.
    QObject::connect(&end, &RunEnd::ended, &application, [](int code) { QCoreApplication::exit(code); },
                     Qt::QueuedConnection);
    QTimer::singleShot(0, &window, [&] { guarded([&] { monitor.Button1Click(); }); });
    const int code = QCoreApplication::exec();
    // Runs after the loop has stopped and before the locals it refers to are destroyed.
    monitor.shutdown();
    return code;
}

} // namespace nelvo::headless
