// The notifier against a real session bus of the test's own, with the tests'
// notification service on it, without the service, and without any bus.

#include "platform/notify/DBusNotifier.h"
#include "support/SessionBus.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nelvo::platform {
namespace {

using namespace std::chrono_literals;
using nelvo::test::waitFor;
using Urgency = Notification::Urgency;

// Each test built on this fixture starts with a private session bus of its own. A failed start
// ends the test before its body runs and reports the bus's error text. Lines the notifier warns
// with are gathered in warnings_ so tests can count them.
class DBusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(bus_.start(error)) << error.toStdString();
    }
    // Qt hands back the existing connection when connectToBus is given a name already in use.
    // Dropping the named connection here makes the next test's notifier open a fresh connection to
    // its own bus.
    void TearDown() override { QDBusConnection::disconnectFromBus(connectionName()); }

    // notifierAt and TearDown must share this name, or the teardown would leave the test's
    // connection open.
    static QString connectionName() { return QStringLiteral("nelvo-notifier-test"); }

    // The notifier gets a function that opens the connection, not an open connection, and the
    // address is captured by value. The warning callback holds this, so the notifier has to be
    // destroyed before the fixture, as the tests' locals are.
    std::unique_ptr<DBusNotifier> notifierAt(const QString& address)
    {
        return std::make_unique<DBusNotifier>(
            [address] { return QDBusConnection::connectToBus(address, connectionName()); },
            [this](const QString& line) { warnings_.push_back(line); });
    }

    // Sends one notification and waits for the service's answer.
    void notifyAndWait(DBusNotifier& notifier, const Notification& notification)
    {
        // The spy is in place before notify() runs. wait() then runs the event loop, which is what
        // lets the asynchronous reply come in, and gives up after 5000 ms so a silent bus fails
        // the test instead of hanging it.
        QSignalSpy finished(&notifier, &DBusNotifier::callFinished);
        notifier.notify(notification);
        ASSERT_TRUE(finished.wait(5000)) << "no answer from the bus";
    }

    nelvo::test::PrivateSessionBus bus_;
    std::vector<QString> warnings_;
};

// The fourth field marks a return: the first call is an outage sent as critical, the second its
// return sent as normal. Under the desktop notifications specification, critical urgency is 2 and
// normal is 1. A replaces value of 0 asks for a new notification, and an expire value of -1 leaves
// the timeout to the server.
TEST_F(DBusNotifierTest, DownThenUpReachTheServiceAndTheReturnReplacesTheOutage)
{
    nelvo::test::RecordedNotifications service;
    QString error;
    // The service has to be on the bus before the notifier sends, or the first call would meet no
    // service and produce a warning.
    ASSERT_TRUE(service.start(QStringLiteral(NELVO_TEST_NOTIFICATIONS), bus_, error)) << error.toStdString();
    const auto notifier = notifierAt(bus_.address());

    notifyAndWait(*notifier, {QStringLiteral("Hôte injoignable : r"), QStringLiteral("En panne\nDernier"), Urgency::Critical, false});
    notifyAndWait(*notifier, {QStringLiteral("Hôte de nouveau joignable : r"), QStringLiteral("Injoignable pendant 2 s"), Urgency::Normal, true});

    // Replies are recorded asynchronously, so waitFor polls until both are there; calls() keeps
    // them in arrival order, which makes index 0 the outage.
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
    // The service gives the outage's id only in its reply to Notify, so this checks that the
    // notifier carried that id into the next call.
    EXPECT_EQ(up["replaces"].toInt(), down["id"].toInt()) << "the return takes the outage's place";
    EXPECT_TRUE(warnings_.empty());
}

// A busy daemon answers each Notify late: the return, sent at once, still
// replaces exactly the outage it answers, also when the host flaps.
TEST_F(DBusNotifierTest, EachReturnReplacesItsOwnOutageWhenTheServiceAnswersLate)
{
    nelvo::test::RecordedNotifications service;
    QString error;
    // The service is told to delay each answer, so all four notify() calls below are made before
    // the first id can have come back. The replaces values checked afterwards must still pair each
    // return with the outage just before it.
    ASSERT_TRUE(service.start(QStringLiteral(NELVO_TEST_NOTIFICATIONS), bus_, error,
                              {QStringLiteral("--answer-after"), QStringLiteral("300")}))
        << error.toStdString();
    const auto notifier = notifierAt(bus_.address());
    QSignalSpy finished(notifier.get(), &DBusNotifier::callFinished);
    for (int flap = 0; flap < 2; ++flap) {
        notifier->notify({QStringLiteral("Hôte injoignable : r"), QStringLiteral("b"), Urgency::Critical, false});
        notifier->notify({QStringLiteral("Hôte de nouveau joignable : r"), QStringLiteral("b"), Urgency::Normal, true});
    }
    ASSERT_TRUE(waitFor([&] { return finished.size() == 4; }, 10s)) << finished.size() << " answers";
    // Asserting the count first keeps the indexing below inside the four recorded calls.
    ASSERT_EQ(service.calls().size(), 4u);
    const auto& calls = service.calls();
    EXPECT_EQ(calls[0]["replaces"].toInt(), 0);
    EXPECT_EQ(calls[1]["replaces"].toInt(), calls[0]["id"].toInt()) << "the first return";
    EXPECT_EQ(calls[2]["replaces"].toInt(), 0) << "a new outage is a notification of its own";
    // Distinct ids make sure calls[3] points at the second outage and not at the first.
    EXPECT_NE(calls[2]["id"].toInt(), calls[0]["id"].toInt());
    EXPECT_EQ(calls[3]["replaces"].toInt(), calls[2]["id"].toInt()) << "the second return";
    EXPECT_TRUE(warnings_.empty());
}

// The session bus of the environment, as the program finds it: gone, it is
// said once; back, notifications reach the service again.
TEST_F(DBusNotifierTest, SessionBusThatGoesAwayIsConnectedAgainWhenItComesBack)
{
    // The service is held by pointer so it can be destroyed before the bus stops, and a new one
    // started once the bus is back.
    auto service = std::make_unique<nelvo::test::RecordedNotifications>();
    QString error;
    ASSERT_TRUE(service->start(QStringLiteral(NELVO_TEST_NOTIFICATIONS), bus_, error)) << error.toStdString();
    QProcessEnvironment environment;
    // Only the address variable is set, so sessionBus sees this test's bus and nothing from the
    // real environment.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    DBusNotifier notifier(DBusNotifier::sessionBus(environment),
                          [this](const QString& line) { warnings_.push_back(line); });
    const Notification down{QStringLiteral("Hôte injoignable : r"), QStringLiteral("b"), Urgency::Critical, false};
    notifyAndWait(notifier, down);
    ASSERT_TRUE(waitFor([&] { return service->calls().size() == 1; }));

    // The service goes first, while its bus still runs; then the bus itself is stopped under the
    // connected notifier.
    service.reset();
    bus_.stop();
    // A spy made now counts only the three calls sent after the bus is gone.
    QSignalSpy finished(&notifier, &DBusNotifier::callFinished);
    for (int i = 0; i < 3; ++i)
        notifier.notify(down);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 3; })) << finished.size() << " of 3 done";
    // Three failed calls give one warning: the loss of the bus is reported once, not once per
    // notification.
    ASSERT_EQ(warnings_.size(), 1u);
    // The first may still go out on the old connection before it is seen gone.
    EXPECT_TRUE(warnings_[0].startsWith(QStringLiteral("Nelvo : pas de bus de session"))
                || warnings_[0].startsWith(QStringLiteral("Nelvo : le service de notification ne répond pas")))
        << warnings_[0].toStdString();

    ASSERT_TRUE(bus_.start(error)) << error.toStdString();
    service = std::make_unique<nelvo::test::RecordedNotifications>();
    ASSERT_TRUE(service->start(QStringLiteral(NELVO_TEST_NOTIFICATIONS), bus_, error)) << error.toStdString();
    notifyAndWait(notifier, down);
    ASSERT_TRUE(waitFor([&] { return service->calls().size() == 1; })) << "nothing reached the bus that came back";
    // Getting through again adds no warning, and the earlier one is not repeated.
    EXPECT_EQ(warnings_.size(), 1u);
}

// The rows fix the order of precedence. DBUS_SESSION_BUS_ADDRESS wins when set. Otherwise a socket
// named bus under XDG_RUNTIME_DIR is used. A missing socket, a plain file, no variables at all, or
// the value disabled: each give an empty address.
TEST(SessionBusAddress, ComesFromTheEnvironmentAndIsNeverLaunched)
{
    nelvo::test::PrivateSessionBus bus; // its socket stands for a user session's $XDG_RUNTIME_DIR/bus
    QString error;
    ASSERT_TRUE(bus.start(error)) << error.toStdString();
    // section(u'=', 1) keeps everything after the first '=', so unix:path=/tmp/d/bus gives
    // /tmp/d/bus. section(u'/', 0, -2) then drops the last path part and gives /tmp/d.
    const QString socket = bus.address().section(u'=', 1);
    const QString runtimeWithSocket = socket.section(u'/', 0, -2);
    QTemporaryDir withoutSocket;
    ASSERT_TRUE(withoutSocket.isValid());
    QTemporaryDir withFile;
    ASSERT_TRUE(withFile.isValid());
    QFile file(withFile.filePath(QStringLiteral("bus")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The runtime rows rely on the socket being named exactly bus in that folder.
    ASSERT_EQ(socket, runtimeWithSocket + QStringLiteral("/bus"));

    struct Row {
        const char* name;
        QString address;
        QString runtime;
        QString expected;
    };
    const Row rows[] = {
        {"the variable first", QStringLiteral("unix:path=/run/x"), runtimeWithSocket, QStringLiteral("unix:path=/run/x")},
        {"the user session's socket", {}, runtimeWithSocket, QStringLiteral("unix:path=") + socket},
        {"no socket in the runtime folder", {}, withoutSocket.path(), {}},
        {"a plain file is no socket", {}, withFile.path(), {}},
        {"neither", {}, {}, {}},
        {"told there is none", QStringLiteral("disabled:"), runtimeWithSocket, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment environment;
        // An empty field leaves the variable unset rather than set to an empty string.
        if (!row.address.isEmpty())
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), row.address);
        if (!row.runtime.isEmpty())
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), row.runtime);
        EXPECT_EQ(sessionBusAddress(environment), row.expected);
    }
}

TEST(SessionBusAbsent, WithoutAnAddressSaysSoOnce)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0")); // what lets libdbus autolaunch
    std::vector<QString> warnings;
    DBusNotifier notifier(DBusNotifier::sessionBus(environment), [&](const QString& line) { warnings.push_back(line); });
    for (int i = 0; i < 2; ++i)
        notifier.notify({QStringLiteral("s"), QStringLiteral("b"), Urgency::Critical, false});
    // The count is taken right after the loop, without running the event loop. So the warning is
    // expected during notify() itself, and only on the first of the two calls.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], QStringLiteral("Nelvo : pas de bus de session, les pannes ne sont pas notifiées "
                                          "(aucune adresse de bus de session)."))
        << warnings[0].toStdString();
}

// No notification service is started, yet every call must still end in callFinished. Setting i > 0
// raises the return flag on later calls although no outage id was ever received. The single
// warning has to fit on one line.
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
    // deadAddress has no bus behind it, so notify is called without waiting, and the one warning
    // is checked straight after the loop.
    const auto notifier = notifierAt(bus_.deadAddress());
    for (int i = 0; i < 3; ++i)
        notifier->notify({QStringLiteral("s"), QStringLiteral("b"), Urgency::Critical, false});
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith(QStringLiteral("Nelvo : pas de bus de session"))) << warnings_[0].toStdString();
}

} // namespace
} // namespace nelvo::platform
