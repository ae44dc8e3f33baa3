// The HTTP side of the metrics against real sockets on 127.0.0.1.

#include "platform/metrics/MetricsServer.h"

#include <prometheus/counter.h>
#include <prometheus/registry.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace nelvo::platform {
namespace {

// One HTTP/1.0 exchange; the whole answer, or empty when none came.
std::string exchange(int port, const std::string& request)
{
    // SOCK_CLOEXEC keeps the descriptor out of any child process.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A 5 s receive time-out bounds each recv, so a server that never answers ends the exchange
    // with what arrived.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // The request is sent only when connect succeeds, and read only when it was sent whole;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t got;
        // Reads until the server closes the connection, as HTTP/1.0 does after an answer, or until
        // an error or the time-out.
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

// "404 Not Found": civetweb answers in the request's HTTP version.
std::string status(const std::string& answer)
{
    // Takes the text between the first space and the first CRLF; an empty answer has neither, the
    // start becomes 0 and the result is empty.
    const std::size_t start = answer.find(' ') + 1;
    return answer.substr(start, answer.find("\r\n") - start);
}

class MetricsServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A counter incremented by 3, so the metrics body holds a known line.
        prometheus::BuildCounter().Name("nelvo_test_total").Help("test").Register(*registry).Add({}).Increment(3);
        std::string error;
        // Port 0 lets the system choose a free port, which port() then reports.
        server = MetricsServer::start("127.0.0.1:0", registry, error);
        ASSERT_TRUE(server) << error;
        ASSERT_GT(server->port(), 0);
    }

    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
    std::unique_ptr<MetricsServer> server;
};

TEST_F(MetricsServerTest, AnswersGetMetricsInTheTextFormat)
{
    const std::string answer = exchange(server->port(), "GET /metrics HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status(answer), "200 OK");
    EXPECT_NE(answer.find("\r\nContent-Type: text/plain"), std::string::npos) << answer;
    // The leading newline makes this match a whole line of the text format, with the value 3 from
    // SetUp.
    EXPECT_NE(answer.find("\nnelvo_test_total 3\n"), std::string::npos) << answer;
}

struct RefusedCase {
    const char* name;
    const char* request;
    const char* status;
};

TEST_F(MetricsServerTest, RefusesEverythingElse)
{
    // Each request must be refused with the given status, including a file path and a path that
    // climbs upward, so no file is ever served.
    const RefusedCase cases[] = {
        {"the root", "GET / HTTP/1.0\r\n\r\n", "404 Not Found"},
        {"below the path", "GET /metrics/x HTTP/1.0\r\n\r\n", "404 Not Found"},
        {"a file of the working folder", "GET /CMakeCache.txt HTTP/1.0\r\n\r\n", "404 Not Found"},
        {"a way up", "GET /../../etc/passwd HTTP/1.0\r\n\r\n", "404 Not Found"},
        {"POST", "POST /metrics HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "405 Method Not Allowed"},
        {"PUT", "PUT /metrics HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "405 Method Not Allowed"},
        {"DELETE", "DELETE /metrics HTTP/1.0\r\n\r\n", "405 Method Not Allowed"},
    };
    for (const RefusedCase& c : cases) {
        const std::string answer = exchange(server->port(), c.request);
        EXPECT_EQ(status(answer), c.status) << c.name;
        // No refused answer carries the metrics body.
        EXPECT_EQ(answer.find("nelvo_test_total"), std::string::npos) << c.name;
    }
}

TEST_F(MetricsServerTest, APortAlreadyTakenIsRefusedWithAReason)
{
    std::string error;
    // Binding the port the first server holds must fail.
    const auto second = MetricsServer::start("127.0.0.1:" + std::to_string(server->port()), registry, error);
    EXPECT_FALSE(second);
    // The failure must come with a reason in error.
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace nelvo::platform
