// The notifier against a real session bus of the test's own, with the tests'
// notification service on it, without the service, and without any bus.

#include "platform/notify/DBusNotifier.h"
#include "support/SessionBus.h"
#include "support/WaitFor.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nelvo::platform {
namespace {

using namespace std::chrono_literals;
using nelvo::test::waitFor;
using Urgency = Notification::Urgency;

class DBusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(bus_.start(error)) << error.toStdString();
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(connectionName()); }

    static QString connectionName() { return QStringLiteral("nelvo-notifier-test"); }

    std::unique_ptr<DBusNotifier> notifierAt(const QString& address)
    {
        return std::make_unique<DBusNotifier>(
            [address] { return QDBusConnection::connectToBus(address, connectionName()); },
            [this](const QString& line) { warnings_.push_back(line); });
    }

    // Sends one notification and waits for the service's answer.
    void notifyAndWait(DBusNotifier& notifier, const Notification& notification)
    {
        QSignalSpy finished(&notifier, &DBusNotifier::callFinished);
        notifier.notify(notification);
        ASSERT_TRUE(finished.wait(5000)) << "no answer from the bus";
    }

    nelvo::test::PrivateSessionBus bus_;
    std::vector<QString> warnings_;
};

TEST_F(DBusNotifierTest, DownThenUpReachTheServiceAndTheReturnReplacesTheOutage)
{
    nelvo::test::RecordedNotifications service;
    QString error;
    ASSERT_TRUE(service.start(QStringLiteral(NELVO_TEST_NOTIFICATIONS), bus_, error)) << error.toStdString();
    const auto notifier = notifierAt(bus_.address());

    notifyAndWait(*notifier, {QStringLiteral("Hôte injoignable : r"), QStringLiteral("En panne\nDernier"), Urgency::Critical, false});
    notifyAndWait(*notifier, {QStringLiteral("Hôte de nouveau joignable : r"), QStringLiteral("Injoignable pendant 2 s"), Urgency::Normal, true});

    ASSERT_TRUE(waitFor([&] { return service.calls().size() == 2; }));
    const QJsonObject down = service.calls()[0];
    const QJsonObject up = service.calls()[1];
    EXPECT_EQ(down["app"].toString(), "Nelvo");
    EXPECT_EQ(down["icon"].toString(), "nelvo");
    EXPECT_EQ(down["desktopEntry"].toString(), "nelvo");
    EXPECT_EQ(down["summary"].toString(), QStringLiteral("Hôte injoignable : r"));
    EXPECT_EQ(down["body"].toString(), QStringLiteral("En panne\nDernier"));
    EXPECT_EQ(down["urgency"].toInt(), 2);
    EXPECT_EQ(down["urgencyType"].toString(), "uchar") << "urgency goes over the bus as a byte";
    EXPECT_EQ(down["replaces"].toInt(), 0);
    EXPECT_EQ(down["expire"].toInt(), -1);
    EXPECT_EQ(down["actions"].toInt(), 0);

    EXPECT_EQ(up["summary"].toString(), QStringLiteral("Hôte de nouveau joignable : r"));
    EXPECT_EQ(up["urgency"].toInt(), 1);
    EXPECT_EQ(up["replaces"].toInt(), down["id"].toInt()) << "the return takes the outage's place";
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(DBusNotifierTest, BusWithoutServiceSaysSoOnceAndGoesOn)
{
    const auto notifier = notifierAt(bus_.address());
    for (int i = 0; i < 3; ++i)
        notifyAndWait(*notifier, {QStringLiteral("s"), QStringLiteral("b"), Urgency::Critical, i > 0});
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith(QStringLiteral("Nelvo : le service de notification ne répond pas")))
        << warnings_[0].toStdString();
    EXPECT_FALSE(warnings_[0].contains(u'\n'));
}

TEST_F(DBusNotifierTest, NoBusSaysSoOnceAndGoesOn)
{
    const auto notifier = notifierAt(bus_.deadAddress());
    for (int i = 0; i < 3; ++i)
        notifier->notify({QStringLiteral("s"), QStringLiteral("b"), Urgency::Critical, false});
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith(QStringLiteral("Nelvo : pas de bus de session"))) << warnings_[0].toStdString();
}

} // namespace
} // namespace nelvo::platform
