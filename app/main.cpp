// Nelvo: pings one host over and over and keeps running statistics.
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Form1.h"
#include "app/GraphBinding.h"
#include "app/HintStyle.h"
#include "app/ProcessEnd.h"
#include "app/QtTranslation.h"
#include "graph/FileDialogs.h"
#include "monitor/ProgramName.h"
#include "ping/Ping.h"
#include "platform/Clock.h"
#include "platform/DateClock.h"
#include "platform/echo/StartupSocket.h"
#include "platform/echo/SystemEchoService.h"
#include "platform/files/FileRights.h"
#include "platform/formats/RegionalFormats.h"
#include "platform/lookup/HostInfoLookup.h"
#include "platform/notify/DBusNotifier.h"
#include "platform/widgets/ShellLaunch.h"
#include "platform/widgets/SystemSound.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>

int main(int argc, char** argv)
{
    using namespace nelvo;
    const app::CommandLine commandLine = app::parseCommandLine(app::argumentList(argc, argv), QStringLiteral(NELVO_VERSION));
    if (commandLine.exitCode) {
        app::printCommandLineOutput(commandLine);
        return *commandLine.exitCode;
    }
    // Next, while the process has a single thread: the capability drop then
    // holds for every thread Qt starts later.
    platform::StartupSocket icmpSocket;
    QApplication qtApplication(argc, argv);
    const app::QtTranslation qtFrench; // Qt's own menus and buttons in French, whatever the locale
    QApplication::setApplicationName(QString::fromLatin1(ProgramName));
    QApplication::setApplicationVersion(QStringLiteral(NELVO_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/nelvo/nelvo.png")));
    QApplication::setStyle(new app::HintStyle);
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
        app::FormServices services{
            sound,
            clock,
            formats,
            launcher,
            platform::findOnPath,
            owner.guard(),
            [&owner](const QString& title) { owner.setTitle(title); },
            settingsFile,
            [&icmpSocket](QObject* parent) {
                return std::make_unique<ping::TPing>(parent, platform::makeSystemEchoService(icmpSocket),
                                                     platform::makeSystemLookup());
            },
            notifier,
            dates,
        };
        auto form = std::make_unique<app::TForm1>(std::move(services));
        app::bindGraph(*form, {dates, fileDialogs, messageBox});
        return form;
    }, [&commandLine](app::TForm1& form) { app::applyCommandLine(commandLine.options, form); });
    app::endProcessWithinDeadline(exitCode);
    return exitCode;
}
