// Nelvo: pings one host over and over and keeps running statistics.
#include "app/Application.h"
#include "app/Form1.h"
#include "app/HintStyle.h"
#include "app/QtTranslation.h"
#include "monitor/ProgramName.h"
#include "ping/Ping.h"
#include "platform/Clock.h"
#include "platform/echo/SystemEchoService.h"
#include "platform/formats/RegionalFormats.h"
#include "platform/lookup/HostInfoLookup.h"
#include "platform/widgets/ShellLaunch.h"
#include "platform/widgets/SystemSound.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>

int main(int argc, char** argv)
{
    using namespace nelvo;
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

    return application.Start([&](app::Application& owner) {
        app::FormServices services{
            sound,
            clock,
            formats,
            launcher,
            platform::findOnPath,
            owner.guard(),
            [&owner](const QString& title) { owner.setTitle(title); },
            settings::settingsPath(owner.ExeName()),
            [](QObject* parent) {
                return std::make_unique<ping::TPing>(parent, platform::makeSystemEchoService(),
                                                     platform::makeSystemLookup());
            },
        };
        return std::make_unique<app::TForm1>(std::move(services));
    });
}
