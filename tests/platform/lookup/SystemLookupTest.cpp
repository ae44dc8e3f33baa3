/*
 * Tests SystemLookup, which resolves names asynchronously: start() returns a RequestId and the
 * answer comes later through the completion callback, with an error code and a list of addresses.
 * The fixture records each callback in order and waits for answers with waitFor. Tests that would
 * ask a DNS server run in runInDnsSandbox against a DnsStub whose reply code or silence they
 * choose and whose queries they count. Cancellation, destruction and separate request ids are
 * checked against answers that must or must not arrive. The static helpers errorCode, addressesOf
 * and outcome are checked directly with tables.
 */
#include "platform/lookup/SystemLookup.h"
#include "support/DnsSandbox.h"
#include "support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/mount.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

namespace nelvo::platform {

// Declared in the namespace of IpAddress so gtest finds it by argument-dependent lookup and prints
// addresses as text in failure messages; a null address prints as "(none)".
void PrintTo(const IpAddress& address, std::ostream* out)
{
    *out << (address.isNull() ? "(none)" : address.text());
}

namespace {

using ::testing::ElementsAre;
using nelvo::test::DnsStub;

// One call of the completion callback, as recorded by the fixture.
struct Answer {
    IAsyncLookup::RequestId request;
    std::uint16_t error;
    std::vector<IpAddress> addresses;
};

IpAddress ip(const char* text)
{
    // The parse result is dereferenced without a check, so this takes only literal addresses the
    // tests know to be valid.
    return *IpAddress::parse(text);
}

struct LookupRow {
    const char* host;
    AddressFamily family;
    std::uint16_t error;
    std::vector<IpAddress> addresses;
};

class SystemLookupTest : public ::testing::Test {
protected:
    // Held by a unique_ptr so a test can destroy the lookup while requests are pending.
    std::unique_ptr<SystemLookup> lookup = std::make_unique<SystemLookup>();
    std::vector<Answer> answers;

    void SetUp() override
    {
        // Each answer is appended in arrival order; tests read answers.back() as the newest.
        lookup->setCompletion([this](IAsyncLookup::RequestId request, std::uint16_t error,
                                     const std::vector<IpAddress>& addresses) {
            answers.push_back({request, error, addresses});
        });
    }

    // Gives a cancelled or dropped lookup every chance to answer anyway;
    // true when more than `expected` answers arrived.
    bool answersBeyond(std::size_t expected)
    {
        // A wait whose expected result is false: it only passes after 300 ms with no extra answer.
        return nelvo::test::waitFor([&] { return answers.size() > expected; }, std::chrono::milliseconds(300));
    }

    // Starts a lookup and waits for its one answer.
    Answer lookUp(const std::string& host, AddressFamily family)
    {
        const auto before = answers.size();
        const auto request = lookup->start(host, family);
        // The answer itself is not in the result, since start() only queues the lookup.
        EXPECT_NE(request, IAsyncLookup::NoRequest) << host;
        // On a time-out an empty Answer is returned, so the caller's checks fail instead of
        // reading answers.back() from too short a list.
        if (!nelvo::test::waitFor([&] { return answers.size() > before; }, std::chrono::seconds(20))) {
            ADD_FAILURE() << host << ": no answer";
            return {};
        }
        EXPECT_EQ(answers.back().request, request) << host;
        return answers.back();
    }

    // One lookup a row, each answered with the row's error and addresses.
    template <std::size_t N>
    void expectAnswers(const LookupRow (&rows)[N])
    {
        // Rows run one after another: each waits for its answer before the next starts.
        for (const LookupRow& row : rows) {
            const Answer answer = lookUp(row.host, row.family);
            EXPECT_EQ(answer.error, row.error) << row.host;
            EXPECT_EQ(answer.addresses, row.addresses) << row.host;
        }
    }
};

TEST_F(SystemLookupTest, LocalhostAnswersLaterThroughTheEventLoop)
{
    const auto request = lookup->start("localhost", AddressFamily::Any);
    ASSERT_NE(request, IAsyncLookup::NoRequest);
    // An empty list right after start() proves the callback is not called from inside start().
    EXPECT_TRUE(answers.empty()) << "answered inside start()";
    ASSERT_TRUE(nelvo::test::waitFor([&] { return !answers.empty(); }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].request, request);
    EXPECT_EQ(answers[0].error, 0);
    ASSERT_FALSE(answers[0].addresses.empty());
    EXPECT_EQ(answers[0].addresses[0], ip("127.0.0.1"));
    // The request answers exactly once.
    EXPECT_FALSE(answersBeyond(1));
}

// Lookups of missing names would go to the machine's resolver, so they run
// in a network namespace of the test's own, against a stub DNS server.
TEST_F(SystemLookupTest, AMissingNameIsNotFoundAndAFailingServerIsNot)
{
    nelvo::test::runInDnsSandbox([this](nelvo::test::DnsStub& dns) {
        const struct {
            const char* name;
            DnsStub::Rcode rcode;
            std::uint16_t error;
        } rows[] = {
            {"no-such-host.invalid", DnsStub::Rcode::NameError, LookupError::HostNotFound},
            {"failing-server.invalid", DnsStub::Rcode::ServerFailure, LookupError::TryAgain},
        };
        for (const auto& row : rows) {
            // The reply code is set before each lookup, and the stub's count is taken so the
            // answer can be shown to come from it.
            dns.setRcode(row.rcode);
            const int asked = dns.answered();
            const auto before = answers.size();
            const auto request = lookup->start(row.name, AddressFamily::Any);
            ASSERT_TRUE(nelvo::test::waitFor([&] { return answers.size() > before; }, std::chrono::seconds(20)))
                << row.name;
            EXPECT_EQ(answers.back().request, request) << row.name;
            // NameError must give HostNotFound, while ServerFailure gives TryAgain, as the failure
            // may pass.
            EXPECT_EQ(answers.back().error, row.error) << row.name;
            EXPECT_TRUE(answers.back().addresses.empty()) << row.name;
            EXPECT_GT(dns.answered(), asked) << row.name << ": the answer did not come from a DNS server";
        }
    });
}

TEST_F(SystemLookupTest, EachRequestGetsItsOwnAnswer)
{
    const auto first = lookup->start("localhost", AddressFamily::Any);
    const auto second = lookup->start("127.0.0.1", AddressFamily::Any);
    EXPECT_NE(first, second);
    ASSERT_TRUE(nelvo::test::waitFor([&] { return answers.size() == 2; }));
    std::vector<IAsyncLookup::RequestId> requests{answers[0].request, answers[1].request};
    std::sort(requests.begin(), requests.end());
    // Answers may come in either order, so both id lists are compared sorted.
    EXPECT_THAT(requests, ElementsAre(std::min(first, second), std::max(first, second)));
}

TEST_F(SystemLookupTest, ACancelledRequestNeverAnswers)
{
    const auto cancelled = lookup->start("localhost", AddressFamily::Any);
    // The first cancel succeeds; the second fails and sets lastError to InvalidArgument.
    EXPECT_TRUE(lookup->cancel(cancelled));
    EXPECT_FALSE(lookup->cancel(cancelled)) << "cancelled twice";
    EXPECT_EQ(lookup->lastError(), LookupError::InvalidArgument);

    // A later request still answers, and only it does.
    const auto kept = lookup->start("localhost", AddressFamily::Any);
    ASSERT_TRUE(nelvo::test::waitFor([&] { return !answers.empty(); }));
    // Gives the cancelled lookup time to answer after the kept one; none may.
    EXPECT_FALSE(answersBeyond(1));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].request, kept);
}

// A cancelled lookup that has not yet started is taken back, so it never
// takes a lookup thread nor asks the server: with every thread held by a
// server that never answers, it waits its turn until then.
TEST_F(SystemLookupTest, ACancelledLookupWaitingForAThreadNeverReachesTheServer)
{
    nelvo::test::runInDnsSandbox([this](nelvo::test::DnsStub& dns) {
        // A silent stub never replies, so each lookup sent to it holds a lookup thread until the
        // resolver gives up.
        dns.setSilent(true);
        // Twice as many as the lookup threads, so that the last one waits.
        constexpr std::size_t busy = 2 * SystemLookup::LookupThreads;
        // E.g. with 4 lookup threads, 8 lookups are started, so all threads are busy and more
        // lookups wait.
        for (std::size_t i = 0; i < busy; ++i)
            lookup->start("occupe" + std::to_string(i) + ".invalid", AddressFamily::Any);
        const auto waiting = lookup->start("en-attente.invalid", AddressFamily::Any);
        // Precondition: the last lookup must still be waiting, not already sent, for the cancel to
        // prove anything.
        ASSERT_FALSE(dns.asked("en-attente.invalid")) << "not waiting for a thread: the test proves nothing";
        ASSERT_TRUE(lookup->cancel(waiting));

        // The busy lookups do answer in the end, after the resolver's time-out.
        ASSERT_TRUE(nelvo::test::waitFor([&] { return answers.size() == busy; }, std::chrono::seconds(30)));
        // For 1.5 s more, the stub must not be asked the cancelled name.
        EXPECT_FALSE(nelvo::test::waitFor([&] { return dns.asked("en-attente.invalid"); },
                                          std::chrono::milliseconds(1500)));
        EXPECT_FALSE(answersBeyond(busy));
        for (const Answer& answer : answers)
            EXPECT_NE(answer.request, waiting);
    });
}

// Cut at the zero byte, the text would be an address that answers.
TEST_F(SystemLookupTest, ANameWithAZeroByteIsNotFound)
{
    nelvo::test::runInDnsSandbox([this](nelvo::test::DnsStub&) {
        using namespace std::string_literals;
        const auto request = lookup->start("127.0.0.1\0junk"s, AddressFamily::Any);
        ASSERT_TRUE(nelvo::test::waitFor([&] { return !answers.empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(answers[0].request, request);
        EXPECT_EQ(answers[0].error, LookupError::HostNotFound);
        EXPECT_TRUE(answers[0].addresses.empty());
    });
}

TEST_F(SystemLookupTest, AnAnsweredRequestCannotBeCancelled)
{
    const auto request = lookup->start("localhost", AddressFamily::Any);
    ASSERT_TRUE(nelvo::test::waitFor([&] { return !answers.empty(); }));
    // An answered request can no longer be cancelled, and NoRequest never can.
    EXPECT_FALSE(lookup->cancel(request));
    EXPECT_FALSE(lookup->cancel(IAsyncLookup::NoRequest));
}

TEST_F(SystemLookupTest, DestructionDropsPendingAnswers)
{
    nelvo::test::runInDnsSandbox([this](nelvo::test::DnsStub&) {
        lookup->start("localhost", AddressFamily::Any);
        lookup->start("no-such-host.invalid", AddressFamily::Any);
        // Destroys the lookup with two requests pending; no answer may arrive afterwards.
        lookup.reset();
        EXPECT_FALSE(answersBeyond(0));
    });
}

TEST(SystemLookupAnswer, MapsResolverOutcomesToSocketLibraryCodes)
{
    const struct {
        const char* name;
        int gaiError;
        std::uint16_t code;
    } rows[] = {
        {"success", 0, 0},
        {"no such name", EAI_NONAME, LookupError::HostNotFound},
        {"the server refused for good", EAI_FAIL, LookupError::HostNotFound},
        {"the name has no address", EAI_NODATA, LookupError::HostNotFound},
        {"no server answered", EAI_AGAIN, LookupError::TryAgain},
        {"the resolver could not ask", EAI_SYSTEM, LookupError::TryAgain},
        {"out of memory", EAI_MEMORY, LookupError::TryAgain},
    };
    // getaddrinfo codes map onto two codes: a name that is missing for good is HostNotFound, and a
    // failure that may pass is TryAgain.
    for (const auto& row : rows)
        EXPECT_EQ(SystemLookup::errorCode(row.gaiError), row.code) << row.name;
}

TEST(SystemLookupAnswer, KeepsTheWantedFamilyInTheResolversOrder)
{
    // The list repeats 2001:db8::1 and holds an IPv4-mapped address and a scoped link-local one,
    // the cases the filter must handle.
    const std::vector<IpAddress> found{ip("2001:db8::1"), ip("192.0.2.7"), ip("::ffff:198.51.100.1"),
                                       ip("2001:db8::1"),  ip("fe80::1%1"), ip("127.0.0.1")};
    const struct {
        const char* name;
        AddressFamily family;
        std::vector<IpAddress> expected;
    } rows[] = {
        {"any, in order, once each",
         AddressFamily::Any,
         {ip("2001:db8::1"), ip("192.0.2.7"), ip("::ffff:198.51.100.1"), ip("fe80::1%1"), ip("127.0.0.1")}},
        {"IPv4 only: a mapped address is IPv6", AddressFamily::V4Only, {ip("192.0.2.7"), ip("127.0.0.1")}},
        {"IPv6 only, with its scope",
         AddressFamily::V6Only,
         {ip("2001:db8::1"), ip("::ffff:198.51.100.1"), ip("fe80::1%1")}},
    };
    // Any drops the repeat and keeps the first place; V4Only excludes the mapped address; V6Only
    // keeps it and the scoped one.
    for (const auto& row : rows)
        EXPECT_EQ(SystemLookup::addressesOf(found, row.family), row.expected) << row.name;
    // The scope written as "%1" is kept as 1.
    EXPECT_EQ(SystemLookup::addressesOf(found, AddressFamily::V6Only)[2].scope(), 1u);
}

TEST(SystemLookupAnswer, SuccessWithoutAnAddressIsNoData)
{
    // A success with no address becomes NoData; any error is passed on unchanged.
    EXPECT_EQ(SystemLookup::outcome(0, {}), LookupError::NoData);
    EXPECT_EQ(SystemLookup::outcome(0, {ip("::1")}), 0);
    EXPECT_EQ(SystemLookup::outcome(LookupError::HostNotFound, {}), LookupError::HostNotFound);
}

// A numeric address is its own answer: no server is asked for its name,
// which could hold the answer for the resolver's whole time-out.
TEST_F(SystemLookupTest, ANumericAddressAnswersWithoutAskingAServer)
{
    nelvo::test::runInDnsSandbox([this](nelvo::test::DnsStub& dns) {
        // A silent stub: any query sent would hang, and received() staying 0 proves none was sent.
        dns.setSilent(true);
        // A mixed-case, fully written IPv6 address compares equal to its short form; an address of
        // the other family gives NoData.
        const LookupRow rows[] = {
            {"2001:db8:1::2", AddressFamily::Any, 0, {ip("2001:db8:1::2")}},
            {"2001:DB8:1:0:0:0:0:2", AddressFamily::V6Only, 0, {ip("2001:db8:1::2")}},
            {"fe80::1%lo", AddressFamily::Any, 0, {ip("fe80::1%lo")}},
            {"192.0.2.1", AddressFamily::V4Only, 0, {ip("192.0.2.1")}},
            {"2001:db8:1::2", AddressFamily::V4Only, LookupError::NoData, {}},
            {"192.0.2.1", AddressFamily::V6Only, LookupError::NoData, {}},
        };
        expectAnswers(rows);
        EXPECT_EQ(dns.received(), 0);
    });
}

// A name with only an AAAA record, and one with both kinds, from the
// sandbox's own hosts file, as the system's resolver reads it.
TEST_F(SystemLookupTest, ANameIsAnsweredWithTheAddressesOfTheWantedFamily)
{
    nelvo::test::runInDnsSandbox([this](nelvo::test::DnsStub&) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string hosts = dir.filePath("hosts").toStdString();
        std::ofstream(hosts) << "127.0.0.1 localhost\n2001:db8::6 seulement6.test\n"
                                "192.0.2.5 double.test\n2001:db8::5 double.test\n";
        // The temporary hosts file is bind-mounted over /etc/hosts, where the resolver reads it.
        ASSERT_EQ(::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);

        const LookupRow rows[] = {
            {"seulement6.test", AddressFamily::Any, 0, {ip("2001:db8::6")}},
            {"seulement6.test", AddressFamily::V6Only, 0, {ip("2001:db8::6")}},
            {"seulement6.test", AddressFamily::V4Only, LookupError::NoData, {}},
            {"double.test", AddressFamily::V4Only, 0, {ip("192.0.2.5")}},
            {"double.test", AddressFamily::V6Only, 0, {ip("2001:db8::5")}},
        };
        expectAnswers(rows);
        const Answer both = lookUp("double.test", AddressFamily::Any);
        // The order for Any follows the resolver, so only the set of addresses is checked.
        EXPECT_THAT(both.addresses, ::testing::UnorderedElementsAre(ip("192.0.2.5"), ip("2001:db8::5")));
    });
}

} // namespace
} // namespace nelvo::platform
