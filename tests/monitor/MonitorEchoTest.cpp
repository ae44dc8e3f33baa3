// The monitoring logic over the real ping component and the system's echo
// service, against 127.0.0.1 only. Needs root, the raw-socket capability or
// open ping sockets; skips otherwise.
#include "MonitorFixture.h"

#include "ping/Ping.h"
#include "platform/echo/SystemEchoService.h"
#include "platform/lookup/SystemLookup.h"
#include "platform/CodePage.h"
#include "support/WaitFor.h"

#include <QRegularExpression>

namespace nelvo::monitor::test {
namespace {

// Runs against the real ping component, so completion is awaited by polling instead of being
// scripted; the time 14:03:27 expected in every line comes from the fixed clock.
TEST(MonitorEchoTest, LoopbackRunFillsListLabelsAndLog)
{
    std::unique_ptr<ping::TPing> ping;
    try {
        // The constructor throws TICMPException when no ICMP socket can be opened, and the test
        // then skips instead of failing.
        ping = std::make_unique<ping::TPing>(nullptr, platform::makeSystemEchoService(), platform::makeSystemLookup());
    } catch (const ping::TICMPException& e) {
        GTEST_SKIP() << "no ICMP socket (" << e.what()
                     << "): run as root, grant cap_net_raw or open net.ipv4.ping_group_range";
    }
    ping->setTimeout(1000);

    QTemporaryDir logDir;
    FakeWindow window;
    window.edit2 = logDir.filePath(QStringLiteral("nelvo.log"));
    window.checkBox1 = true;
    // An interval of 1 makes each Timer1Timer call send a request, which the loop below checks
    // after every tick.
    window.interval = 1;
    CountingSound sound;
    FixedClock clock;
    const platform::RegionalFormats formats(QLocale(QLocale::French, QLocale::France));
    Monitor monitor(window, *ping, sound, clock, formats);
    // The real component reports only through these callbacks, so each one is forwarded to the
    // matching monitor handler; the reply callback passes on the outcome that the ICMP object
    // recorded last.
    ping->OnDnsLookupDone = [&](ping::TPing*, std::uint16_t error) { monitor.Ping1DnsLookupDone(error); };
    ping->OnEchoReply = [&](ping::TPing*, ping::TICMP* icmp, std::int32_t) {
        monitor.Ping1EchoReply(icmp->LastOutcome());
    };
    ping->OnDisplay = [&](ping::TPing*, ping::TICMP*, const std::string& msg) { monitor.Ping1Display(msg); };

    window.edit1 = QStringLiteral("localhost"); // a name: answered through the event loop
    monitor.Button1Click();
    // The two lines are the address line and the first success's line; the wait also needs that
    // echo to be answered, so the first tick finds no request pending.
    ASSERT_TRUE(nelvo::test::waitFor([&] { return window.memo.size() >= 2 && !monitor.requestWaiting(); }));
    for (int i = 0; i < 3; ++i) {
        monitor.Timer1Timer();
        ASSERT_TRUE(monitor.requestWaiting()) << "the tick sent a request";
        ASSERT_TRUE(nelvo::test::waitFor([&] { return !monitor.requestWaiting(); }));
    }
    monitor.Button2Click();

    const QRegularExpression success(
        QStringLiteral("^Reçu 16 octets de 127\\.0\\.0\\.1 en \\t\\d+ ms \\(TTL=64\\) à \\t14:03:27 $"));
    ASSERT_EQ(window.memo.size(), 5u) << "address, three counted replies, stop";
    EXPECT_EQ(window.memo[0], QStringLiteral("Ping de l'adresse : 127.0.0.1"));
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(success.match(window.memo[i]).hasMatch()) << window.memo[i].toStdString();
    EXPECT_EQ(window.labelCaption(StatLabel::LblNbPing), QStringLiteral("Nb Ping : 3"));
    EXPECT_EQ(monitor.state().FailureCount, 0u);

    QFile log(window.edit2);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log is read as Windows-1252 and split on CRLF, so the ending of the last line leaves an
    // empty fourth item.
    const QStringList logged = platform::fromWindows1252(log.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_EQ(logged.size(), 4) << "three counted replies and the end of the last line";
    // Each logged reply repeats its list line and appends the running mean after a dash.
    EXPECT_TRUE(logged[0].startsWith(window.memo[1] + QStringLiteral(" - RTT moyen : ")));
}

} // namespace
} // namespace nelvo::monitor::test
