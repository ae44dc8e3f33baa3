// Nelvo: pings one host over and over and keeps running statistics.
#include "app/Alerts.h"
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Composition.h"
#include "app/Form1.h"
#include "app/GraphBinding.h"
#include "app/HintStyle.h"
#include "app/ProgramImage.h"
#include "app/QtTranslation.h"
#include "graph/FileDialogs.h"
#include "headless/MetricsExport.h"
#include "headless/Probe.h"
#include "monitor/ProgramName.h"
#include "platform/Clock.h"
#include "platform/DateClock.h"
#include "platform/echo/StartupSocket.h"
#include "platform/files/FileRights.h"
#include "platform/formats/RegionalFormats.h"
#include "platform/notify/DBusNotifier.h"
#include "platform/widgets/ShellLaunch.h"
#include "platform/widgets/SystemSound.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>

#include <cstdio>
#include <memory>

namespace {

using namespace nelvo;

void printError(const QString& line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// The metrics of the command line are served before anything else starts,
// so that an address that cannot be served ends the program before any
// window; null when none were asked for there.
bool startCommandLineMetrics(const app::CommandLine& commandLine, const char* program,
                             std::unique_ptr<headless::MetricsExport>& metrics)
{
    if (commandLine.options.metrics.isEmpty())
        return true;
    QString error;
    metrics = headless::MetricsExport::start(commandLine.options.metrics, NELVO_VERSION, error);
    if (!metrics)
        printError(QFileInfo(QFile::decodeName(program)).fileName() + QStringLiteral(" : ") + error);
    return metrics != nullptr;
}

// The window's metrics: those of the command line, or else those its
// settings file asks for, which cannot stop the window from opening.
void followWithMetrics(app::TForm1& form, std::unique_ptr<headless::MetricsExport>& metrics)
{
    if (!metrics && !form.metricsSetting().isEmpty()) {
        QString error;
        metrics = headless::MetricsExport::start(form.metricsSetting(), NELVO_VERSION, error);
        if (!metrics)
            printError(QStringLiteral("Nelvo : réglage Metriques : ") + error + QStringLiteral(" ; pas de métriques"));
    }
    if (metrics)
        metrics->follow(form.monitor(), [&form] { return form.alerts().hostDown(); });
}

} // namespace

int main(int argc, char** argv)
{
    const app::CommandLine commandLine = app::parseCommandLine(app::argumentList(argc, argv), QStringLiteral(NELVO_VERSION));
    if (commandLine.exitCode) {
        app::printCommandLineOutput(commandLine);
        return *commandLine.exitCode;
    }
    // Next, while the process has a single thread: the capability drop then
    // holds for every thread Qt starts later.
    platform::StartupSocket icmpSocket;
    platform::preventSessionBusLaunch();
    // Its listening threads start after the drop too.
    std::unique_ptr<headless::MetricsExport> metrics;
    if (!startCommandLineMetrics(commandLine, argv[0], metrics))
        return app::UsageError;
    if (commandLine.options.headless) {
        const int exitCode = headless::runProbe(
            argc, argv, {commandLine.options.host, commandLine.options.configFile, NELVO_VERSION, commandLine.options.family}, icmpSocket,
            std::move(metrics));
        return exitCode;
    }
    QApplication qtApplication(argc, argv);
    const app::QtTranslation qtFrench; // Qt's own menus and buttons in French, whatever the locale
    QApplication::setApplicationName(QString::fromLatin1(ProgramName));
    QApplication::setApplicationVersion(QStringLiteral(NELVO_VERSION));
    QApplication::setWindowIcon(QIcon(app::programPixmap()));
    app::installHintStyle();
    QApplication::setDesktopFileName(QStringLiteral("nelvo"));

    platform::QtMessageBox messageBox;
    app::Application application(messageBox, QApplication::applicationFilePath());
    platform::SystemSound sound;
    platform::SystemClock clock;
    const platform::RegionalFormats formats(QLocale::system());
    platform::SystemLauncher launcher;
    platform::DBusNotifier notifier;
    const platform::SystemDateClock dates;
    graph::QtFileDialogs fileDialogs;

    const int exitCode = application.Start([&](app::Application& owner) {
        const QString settingsFile = commandLine.options.configFile.isEmpty() ? settings::settingsPath(owner.ExeName())
                                                                              : commandLine.options.configFile;
        // Root never writes, on a user's word, a file that user could not write.
        platform::setProcessFileRights(platform::FileRights::forSettingsFile(settingsFile));
        return app::composeMainWindow(app::FormServices{
            sound,
            clock,
            formats,
            launcher,
            platform::findOnPath,
            owner.guard(),
            [&owner](const QString& title) { owner.setTitle(title); },
            settingsFile,
            app::systemPing(icmpSocket),
            notifier,
            dates,
            commandLine.options.family,
        }, app::GraphServices{dates, fileDialogs, messageBox});
    }, [&commandLine, &metrics](app::TForm1& form) {
        app::applyCommandLine(commandLine.options, form);
        followWithMetrics(form, metrics);
    });
    return exitCode;
}
