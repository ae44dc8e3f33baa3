/*
 * Runs the form with the system echo service and the system lookup against loopback. It waits for
 * reply lines to appear, then closes the form and compares the saved settings file byte for byte.
 * When making the form throws TICMPException, the test is skipped, since no ICMP socket can be
 * opened.
 */
#include "WindowFixture.h"

#include "ping/Icmp.h"
#include "platform/echo/SystemEchoService.h"
#include "platform/lookup/SystemLookup.h"
#include "platform/widgets/SpinEdit.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>

namespace nelvo::test {
namespace {

app::PingFactory systemPing()
{
    return [](QObject* owner) {
        return std::make_unique<ping::TPing>(owner, platform::makeSystemEchoService(),
                                             platform::makeSystemLookup());
    };
}

// Every memo line that names the address is counted, not only the reply lines.
int replyLines(app::TForm1& form)
{
    int count = 0;
    for (int i = 0; i < form.memoCount(); ++i)
        count += form.memoLine(i).contains(QStringLiteral("127.0.0.1")) ? 1 : 0;
    return count;
}

TEST(EndToEndTest, PingsLoopbackEverySecondAndSavesTheSettingsOnClose)
{
    WindowServices services;
    ASSERT_TRUE(services.folder.isValid());
    std::unique_ptr<app::TForm1> form;
    try {
        form = services.makeForm(systemPing());
    } catch (const ping::TICMPException& error) {
        GTEST_SKIP() << "no ICMP socket can be opened here (" << error.what()
                     << "); run as root or allow ping sockets";
    }
    // FormCreate loads the settings before the fields are set below, so the values set by hand
    // win.
    form->FormCreate();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    form->setIntervalValue(1);
    form->Button1->click();
    // Four lines with a one-second interval and a ten-second limit leave time for slow starts.
    ASSERT_TRUE(waitFor([&] { return replyLines(*form) >= 4; }, std::chrono::seconds(10)))
        << form->Memo1->toPlainText().toStdString();
    EXPECT_TRUE(services.messageBox.shown.empty());

    EXPECT_TRUE(form->close());
    QFile file(services.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only the host and the interval were set. The log name, RTTmax and Taille are written with
    // the values the form had already.
    EXPECT_EQ(file.readAll(), QByteArray("[Nelvo]\r\n"
                                         "hote=127.0.0.1\r\n"
                                         "fichier=nelvo.log\r\n"
                                         "Intervalle=1\r\n"
                                         "RTTmax=50\r\n"
                                         "Taille=16\r\n"));
}

} // namespace
} // namespace nelvo::test
