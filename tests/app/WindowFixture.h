#pragma once

#include "Fakes.h"

#include "app/Application.h"
#include "app/Composition.h"
#include "app/Form1.h"
#include "monitor/Monitor.h"
#include "ping/Ping.h"
#include "platform/formats/RegionalFormats.h"
#include "support/NotifyFakes.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace nelvo::test {

// A ping component over the substitute echo service; without a handle its
// construction fails as it does when no ICMP socket can be opened.
inline app::PingFactory fakePing(bool handleOpens = true)
{
    return [handleOpens](QObject* owner) {
        return std::make_unique<ping::TPing>(owner, std::make_unique<FakeEchoService>(handleOpens),
                                             std::make_unique<RefusingLookup>());
    };
}

// Everything the window is given, as substitutes: echo replies without a
// network, a recorded error box and launcher, a settings file in a
// temporary folder.
class WindowServices {
public:
    WindowServices() : application(messageBox, QStringLiteral("/opt/nelvo/bin/Nelvo.bin")) {}

    std::unique_ptr<app::TForm1> makeForm(app::PingFactory makePing = fakePing())
    {
        app::FormServices services{
            sound,
            clock,
            formats,
            launcher,
            [](const QString& name) { return name == "mousepad" ? QStringLiteral("/usr/bin/mousepad") : QString(); },
            application.guard(),
            [this](const QString& title) { application.setTitle(title); },
            settingsPath(),
            std::move(makePing),
            notifier,
            dates,
        };
        return app::composeMainWindow(std::move(services));
    }

    app::Application::FormFactory factory(app::PingFactory makePing = fakePing())
    {
        return [this, makePing](app::Application&) { return makeForm(makePing); };
    }

    QString settingsPath() const { return folder.filePath(QStringLiteral("Nelvo.ini")); }

    QTemporaryDir folder;
    RecordingMessageBox messageBox;
    app::Application application;
    CountingSound sound;
    FixedClock clock;
    platform::RegionalFormats formats{QLocale(QLocale::French, QLocale::France)};
    RecordingLauncher launcher;
    RecordingNotifier notifier;
    SteppingDateClock dates;
};

// The real window, settings loaded, shown and active.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(services.folder.isValid());
        form = services.application.CreateForm(services.factory());
        ASSERT_TRUE(form);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    void focus(QWidget* widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == widget; }));
    }

    void startRun()
    {
        form->Edit1->setText(QStringLiteral("127.0.0.1"));
        form->Button1->click();
        ASSERT_FALSE(form->Button1->isEnabled());
        // Timer1 runs once the first request has its outcome.
        ASSERT_TRUE(waitFor([&] { return form->Timer1->isActive(); }));
    }

    bool running() const { return !form->Button1->isEnabled(); }

    // Lets the request that waits, if any, come to its outcome and the
    // input held meanwhile act.
    void settle()
    {
        ASSERT_TRUE(waitFor([&] { return !form->monitor().requestWaiting(); }));
        QCoreApplication::processEvents();
    }

    WindowServices services;
    std::unique_ptr<app::TForm1> form;
};

} // namespace nelvo::test
