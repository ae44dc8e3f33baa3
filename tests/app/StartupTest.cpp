/*
 * Tests the start-up path of the application: the title taken from the executable's name, a failed
 * ping handle that ends the start with one error box and no window, settings read before the form
 * shows, and a close that is refused while the settings file cannot be written. The close tests
 * write to a settings file in the fixture's temporary folder and change its permissions between
 * closes.
 */
#include "WindowFixture.h"

#include "monitor/MonitorState.h"
#include "platform/widgets/ErrorDisplay.h"
#include "platform/widgets/SpinEdit.h"
#include "support/NextModal.h"

#include <QFile>
#include <QLineEdit>

namespace nelvo::test {
namespace {

TEST(ApplicationTitleTest, ComesFromTheExecutableName)
{
    struct Row {
        const char* name;
        QString path;
        QString title;
    };
    const Row rows[] = {
        {"installed", "/usr/bin/nelvo", "nelvo"},
        {"Windows style", "C:/Programs/NELVO.EXE", "Nelvo"},
        {"cut at the first dot", "/home/a.b/Nelvo.tar.gz", "Nelvo"},
        {"rest lower-cased", "/x/nELVO", "nelvo"},
        {"accented", "/x/ÉCHO", "Écho"},
        {"dot first", "/x/.nelvo", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The title is the file name up to its first dot, its first letter kept and the rest
        // lower-cased: "NELVO.EXE" gives "Nelvo", "nELVO" gives "nelvo", and ".nelvo" leaves
        // nothing before the dot.
        EXPECT_EQ(app::titleFromExeName(row.path), row.title);
    }
}

bool anyFormOnScreen()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget* widget) {
        return qobject_cast<app::TForm1*>(widget) && widget->isVisible();
    });
}

TEST(StartupTest, WithoutAnIcmpSocketOneErrorAndNoWindow)
{
    WindowServices services;
    // A ping factory whose handle does not open makes Start show the error and return 0 without
    // showing a form.
    const int exitCode = services.application.Start(services.factory(fakePing(false)));
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(services.messageBox.shown.size(), 1u);
    EXPECT_EQ(services.messageBox.shown[0].caption, "Nelvo");
    EXPECT_EQ(services.messageBox.shown[0].text, "Unable to get ping handle.");
    EXPECT_FALSE(anyFormOnScreen());
}

TEST(StartupTest, SettingsAreLoadedBeforeTheWindowShows)
{
    WindowServices services;
    QFile file(services.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Nelvo]\r\nhote=10.1.2.3\r\nIntervalle=5000\r\n");
    file.close();
    const auto form = services.application.CreateForm(services.factory());
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->Edit1->text(), "10.1.2.3");
    // The stored 5000 comes back as 999 from the form, while a typed 5000 is saved as typed, as
    // the last test shows.
    EXPECT_EQ(form->intervalValue(), 999);
    EXPECT_TRUE(services.messageBox.shown.empty());
}

TEST_F(WindowTest, RefusedSettingsWriteKeepsTheWindowOpenUntilItSucceeds)
{
    const QString path = services.settingsPath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Read-only for everyone: the write on close is refused, so the close must be refused and one
    // error shown.
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    form->Edit1->setText(QStringLiteral("192.0.2.9"));

    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(services.messageBox.shown.size(), 1u);
    EXPECT_EQ(services.messageBox.shown[0].caption, "Nelvo");
    EXPECT_TRUE(services.messageBox.shown[0].text.startsWith("Impossible d'écrire dans "));
    EXPECT_TRUE(services.messageBox.shown[0].text.endsWith("Nelvo.ini."));

    ASSERT_TRUE(file.setPermissions(file.permissions() | QFile::WriteOwner));
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    // The successful close adds no second box.
    EXPECT_EQ(services.messageBox.shown.size(), 1u);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("hote=192.0.2.9\r\n"));
}

// The error box of a refused close takes the focus from a field that still
// holds a typed number; the next close saves the number as typed.
TEST_F(WindowTest, IntervalTypedBeyondItsLimitIsSavedAsTypedThroughARefusedClose)
{
    QFile file(services.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner));
    bool boxSeen = false;
    // Shows a real modal box as well as recording it, and closes it as soon as it opens; that box
    // is what takes the focus from the spin edit.
    services.messageBox.alsoShow = [&](const QString& caption, const QString& text) {
        NextModal close([](QWidget* box) { box->close(); });
        platform::QtMessageBox().critical(caption, text);
        boxSeen = close.seen();
    };
    focus(form->CSpinEdit1);
    QTest::keyClicks(form->CSpinEdit1, "5000");

    EXPECT_FALSE(form->close());
    ASSERT_TRUE(boxSeen);
    // The window is made active again so that the field is checked after the box has given the
    // focus back.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->CSpinEdit1->text(), "5000");

    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_TRUE(form->close());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Intervalle=5000\r\n"));
}

} // namespace
} // namespace nelvo::test
