/*
 * Tests DnsStub directly over UDP on a free loopback port, and tests runInDnsSandbox from inside
 * its sandboxed child. The fixture binds the stub to port 0, connects a client socket to the
 * chosen port, and offers send() and a receive() that gives up after five seconds with an empty
 * vector. query() builds both the sent datagrams and the expected replies, so each reply is
 * compared byte for byte with a query whose flags differ. The sandbox tests check that no address
 * outside is routable and that getaddrinfo maps the stub's two response codes to distinct errors.
 */
#include "support/DnsSandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace nelvo::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Header (id, flags, counts) then one question for "x.invalid", type A, class IN.
Bytes query(unsigned id, unsigned flags, unsigned questions = 1)
{
    // Twelve header bytes, big-endian: id, flags, question count in the low byte of its field,
    // then zero answer, authority and additional counts; questions must fit in one byte.
    Bytes out{static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id), static_cast<unsigned char>(flags >> 8),
              static_cast<unsigned char>(flags), 0, static_cast<unsigned char>(questions), 0, 0, 0, 0, 0, 0};
    const Bytes question{1, 'x', 7, 'i', 'n', 'v', 'a', 'l', 'i', 'd', 0, 0, 1, 0, 1};
    // Appended right after the header, so the question starts at offset 12, where the stub begins
    // reading names.
    out.insert(out.end(), question.begin(), question.end());
    return out;
}

class DnsStubTest : public ::testing::Test {
protected:
    // Port 0 lets the kernel pick a free port, so these tests need neither root nor the sandbox.
    DnsStub dns{0};
    int client = -1;

    void SetUp() override
    {
        ASSERT_TRUE(dns.listening()) << dns.error();
        client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(dns.port());
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connecting fixes the peer, so send and recv need no address.
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    }
    void TearDown() override
    {
        if (client >= 0)
            ::close(client);
    }

    void send(const Bytes& datagram) { ASSERT_EQ(::send(client, datagram.data(), datagram.size(), 0), ssize_t(datagram.size())); }

    Bytes receive()
    {
        pollfd ready{client, POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1)
            return {};
        // A failed recv also yields an empty vector, which no expected reply equals.
        Bytes reply(512);
        const ssize_t size = ::recv(client, reply.data(), reply.size(), 0);
        reply.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        return reply;
    }
};

TEST_F(DnsStubTest, AnswersWithTheQuestionAndTheChosenCode)
{
    struct Row {
        const char* name;
        DnsStub::Rcode rcode;
        unsigned queryFlags;
        unsigned replyFlags;
    };
    // Reply flags: 0x8000 response, 0x0080 recursion available, the code (3 or 2), plus 0x0100
    // when the query set it; so 0x0100 becomes 0x8183 and 0x0000 becomes 0x8083.
    const Row rows[] = {
        {"no such name, recursion desired", DnsStub::Rcode::NameError, 0x0100, 0x8183},
        {"no such name, no recursion", DnsStub::Rcode::NameError, 0x0000, 0x8083},
        {"server failure", DnsStub::Rcode::ServerFailure, 0x0100, 0x8182},
    };
    unsigned id = 0x1200;
    for (const auto& row : rows) {
        dns.setRcode(row.rcode);
        Bytes sent = query(++id, row.queryFlags);
        // Byte 11 is the low byte of the additional count; the expected reply has it zero, so the
        // stub must clear it.
        sent[11] = 1; // an additional record the reply must not claim to carry
        send(sent);
        Bytes expected = query(id, row.replyFlags);
        EXPECT_EQ(receive(), expected) << row.name;
    }
    EXPECT_EQ(dns.answered(), 3);
}

TEST_F(DnsStubTest, DropsWhatIsNotAOneQuestionQuery)
{
    Bytes truncated = query(2, 0x0100);
    truncated.resize(truncated.size() - 1);
    const struct {
        const char* name;
        Bytes datagram;
    } rows[] = {
        {"shorter than a header", Bytes(11, 0)},
        {"a response", query(3, 0x8180)},
        {"two questions", query(4, 0x0100, 2)},
        {"question cut short", truncated},
    };
    // Each fails the stub's questionEnd: too short, response bit set, two questions, and the class
    // bytes one short.
    for (const auto& row : rows)
        send(row.datagram);
    // Datagrams are handled in order: the first reply must be for this one.
    send(query(5, 0x0100));
    EXPECT_EQ(receive(), query(5, 0x8183));
    // All five datagrams are received, but only the last is answered.
    EXPECT_EQ(dns.answered(), 1);
}

TEST(DnsSandbox, NothingIsRoutedOutOfTheSandbox)
{
    runInDnsSandbox([](DnsStub&) {
        // connect() on UDP only chooses a route; no datagram is sent.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in outside{};
        outside.sin_family = AF_INET;
        outside.sin_port = htons(53);
        // A documentation address; with only lo in the namespace there is no route to it.
        outside.sin_addr.s_addr = ::inet_addr("192.0.2.1");
        const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&outside), sizeof outside);
        // Saved before close, which may change errno.
        const int error = errno;
        ::close(fd);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, ENETUNREACH) << std::strerror(error);
    });
}

TEST(DnsSandbox, GetaddrinfoTellsAMissingNameFromAFailingServer)
{
    runInDnsSandbox([](DnsStub& dns) {
        const struct {
            const char* name;
            DnsStub::Rcode rcode;
            int expected;
        } rows[] = {
            {"no such name", DnsStub::Rcode::NameError, EAI_NONAME},
            {"server failure", DnsStub::Rcode::ServerFailure, EAI_AGAIN},
        };
        for (const auto& row : rows) {
            dns.setRcode(row.rcode);
            // Taken per row, so the check below proves this row's query reached the stub, not an
            // earlier one.
            const int before = dns.answered();
            addrinfo hints{};
            hints.ai_family = AF_INET;
            addrinfo* found = nullptr;
            const int result = ::getaddrinfo("nelvo-test.invalid", nullptr, &hints, &found);
            if (found != nullptr)
                ::freeaddrinfo(found);
            // A name error should be final (EAI_NONAME), a server failure temporary (EAI_AGAIN).
            EXPECT_EQ(result, row.expected) << row.name << ": " << ::gai_strerror(result);
            EXPECT_GT(dns.answered(), before) << row.name << ": the stub was never asked";
        }
    });
}

} // namespace
} // namespace nelvo::test
