/*
 * Checks the checkable alert entry in Memo1's right-click menu, how it moves the form's alert
 * threshold, and that a host that stops answering reaches the notifier. Each test writes an INI
 * file to the fixture's settings path before the form is made, so the form starts from those
 * values. entry() builds the menu afresh, as a right-click would, and saved() reads back what the
 * form wrote when it closed. The last test drives a real run through an echo service whose
 * requests all time out.
 */
#include "WindowFixture.h"

#include "app/Alerts.h"
#include "app/MemoMenu.h"

#include <QAction>
#include <QMenu>

namespace nelvo::test {
namespace {

class AlertMenuTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(services.folder.isValid()); }

    // The settings must be on disk before CreateForm, which reads them. The ping factory defaults
    // to fakePing() and is replaced only where a test needs another echo service.
    std::unique_ptr<app::TForm1> open(const QByteArray& settings, app::PingFactory makePing = fakePing())
    {
        QFile file(services.settingsPath());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(settings);
        file.close();
        return services.application.CreateForm(services.factory(std::move(makePing)));
    }

    // The entry as the next right-click on Memo1 shows it.
    static QAction* entry(app::TForm1& form)
    {
        const auto menu = form.memoMenu().create();
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Notifier les pannes"))
                return action;
        return nullptr;
    }

    QByteArray saved() const
    {
        QFile file(services.settingsPath());
        // A file that cannot be opened gives an empty array, so the contains() checks fail instead
        // of reading nothing silently.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    WindowServices services;
};

TEST_F(AlertMenuTest, EntrySwitchesTheAlertsOffAndBackToTheThresholdInUse)
{
    const auto form = open("[Nelvo]\r\nAlerte=5\r\n");
    ASSERT_TRUE(form);
    QAction* action = entry(*form);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isCheckable());
    EXPECT_TRUE(action->isChecked());

    // Unchecking sets the threshold to 0. Checking again returns to 5, the value in use before,
    // not to the default.
    action->trigger();
    EXPECT_FALSE(action->isChecked());
    EXPECT_EQ(form->alertThreshold(), 0);
    action->trigger();
    EXPECT_TRUE(action->isChecked());
    EXPECT_EQ(form->alertThreshold(), 5);

    // A third trigger leaves the alerts off, so closing must save Alerte=0 between CRLF line ends.
    action->trigger();
    ASSERT_TRUE(form->close());
    EXPECT_TRUE(saved().contains("\r\nAlerte=0\r\n")) << saved().toStdString();
}

TEST_F(AlertMenuTest, OffAtStartTheEntryTurnsThemOnAtTheDefault)
{
    const auto form = open("[Nelvo]\r\nAlerte=0\r\n");
    ASSERT_TRUE(form);
    QAction* action = entry(*form);
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(action->isChecked());
    // With no earlier threshold to go back to, checking gives 3.
    action->trigger();
    EXPECT_EQ(form->alertThreshold(), 3);
}

TEST_F(AlertMenuTest, TheWindowsRunReachesTheNotifier)
{
    // The answers callback always says no, so every request ends in a time-out. RefusingLookup is
    // never reached, since the host is a literal address.
    const auto makePing = [](QObject* owner) {
        return std::make_unique<ping::TPing>(owner, std::make_unique<FakeEchoService>(true, [] { return false; }),
                                             std::make_unique<RefusingLookup>());
    };
    const QByteArray log = services.folder.filePath(QStringLiteral("nelvo.log")).toUtf8();
    // The log goes into the fixture's temporary folder, and the run uses a one-second interval
    // with Alerte=1.
    const auto form = open("[Nelvo]\r\nhote=192.0.2.7\r\nfichier=" + log + "\r\nIntervalle=1\r\nAlerte=1\r\n", makePing);
    ASSERT_TRUE(form);
    form->Button1->click();
    ASSERT_TRUE(waitFor([&] { return !services.notifier.shown.empty(); }));
    ASSERT_EQ(services.notifier.shown.size(), 1u);
    EXPECT_EQ(services.notifier.shown[0].summary, QStringLiteral("Hôte injoignable : 192.0.2.7"));
    EXPECT_TRUE(services.notifier.shown[0].body.startsWith(QStringLiteral("En panne depuis le 17/12/2026 à 14:03:27.")))
        << services.notifier.shown[0].body.toStdString();
    // Stops the run before the form is destroyed at the end of scope.
    form->Button2->click();
}

} // namespace
} // namespace nelvo::test
