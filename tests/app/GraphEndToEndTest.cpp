#include "GraphFixture.h"

#include "graph/GraphWindow.h"
#include "ping/Icmp.h"
#include "platform/echo/SystemEchoService.h"
#include "platform/lookup/SystemLookup.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace nelvo::test {
namespace {

// In a program of its own: the process gives up its capabilities once the
// first ICMP socket is open, so a second window could not open another.
TEST(GraphEndToEndTest, GraphFollowsARealRunAgainstLoopback)
{
    WindowServices services;
    ASSERT_TRUE(services.folder.isValid());
    std::unique_ptr<app::TForm1> form;
    try {
        form = services.makeForm([](QObject* owner) {
            return std::make_unique<ping::TPing>(owner, platform::makeSystemEchoService(), platform::makeSystemLookup());
        });
    } catch (const ping::TICMPException& error) {
        GTEST_SKIP() << "no ICMP socket can be opened here (" << error.what()
                     << "); run as root or allow ping sockets";
    }
    GraphServicesFake graph;
    app::GraphBinding& binding = app::bindGraph(*form, graph.services());
    form->FormCreate();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    binding.open();

    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    form->setIntervalValue(1);
    form->Button1->click();
    const monitor::RunHistory& history = binding.recorder().history();
    ASSERT_TRUE(waitFor([&] { return history.size() >= 3; }, std::chrono::seconds(10)));
    form->Button2->click();

    for (std::size_t i = 0; i < history.size(); ++i) {
        ASSERT_TRUE(history.succeededAt(i)) << history.failureTextAt(i).toStdString();
        // Loopback answers in tens of microseconds: more than nothing, far below a tenth of a second.
        EXPECT_GT(history.rttUsAt(i), 0u) << i;
        EXPECT_LT(history.rttUsAt(i), 100'000u) << i;
    }
    EXPECT_TRUE(binding.window()->summary()->text().startsWith(
        QStringLiteral("Requêtes : %1 ").arg(history.size())))
        << binding.window()->summary()->text().toStdString();
}

} // namespace
} // namespace nelvo::test
