#include "support/DnsStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace nelvo::test {
namespace {

constexpr std::size_t HeaderSize = 12;
constexpr unsigned QueryResponse = 0x8000;
// Opcode and recursion-desired are copied from query to reply.
constexpr unsigned OpcodeMask = 0x7800;
constexpr unsigned RecursionDesired = 0x0100;
constexpr unsigned RecursionAvailable = 0x0080;

unsigned read16(const unsigned char* at)
{
    // Big-endian: bytes 0x12 0x34 give 0x1234.
    return (unsigned{at[0]} << 8) | at[1];
}

void write16(unsigned char* at, unsigned value)
{
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

// Size of header plus the single question, or nothing when the datagram is
// not a well-formed one-question query (those get no answer, like from a
// server that drops garbage).
std::optional<std::size_t> questionEnd(const unsigned char* query, std::size_t size)
{
    // Rejects datagrams under 12 bytes, responses with QR set, and any question count other than
    // 1.
    if (size < HeaderSize || (read16(query + 2) & QueryResponse) != 0 || read16(query + 4) != 1)
        return std::nullopt;
    std::size_t at = HeaderSize;
    // A label running past size ends the loop and is caught by the size check below.
    while (at < size && query[at] != 0) {
        if ((query[at] & 0xC0) != 0) // no compression inside a question
            return std::nullopt;
        at += 1 + query[at];
    }
    // For "x.invalid" the zero root label sits at 22, so the question ends at 27, the whole query.
    at += 1 + 4; // root label, type, class
    if (at > size)
        return std::nullopt;
    return at;
}

// The question's name in dotted form, as far as it can be read.
std::string questionName(const unsigned char* query, std::size_t size)
{
    std::string name;
    std::size_t at = HeaderSize;
    // Stops at the root label, a pointer, or a label that would run past the datagram, so a cut
    // query yields a partial name.
    while (at < size && query[at] != 0 && (query[at] & 0xC0) == 0 && at + 1 + query[at] <= size) {
        if (!name.empty())
            name += '.';
        name.append(reinterpret_cast<const char*>(query + at + 1), query[at]);
        at += 1 + query[at];
    }
    return name;
}

std::string describe(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

bool DnsStub::asked(const std::string& name) const
{
    const std::lock_guard lock(namesMutex_);
    return names_.count(name) != 0;
}

DnsStub::DnsStub(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = describe("socket");
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // getsockname fills in the port the kernel chose when port was 0.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        error_ = describe("bind 127.0.0.1");
        ::close(fd);
        return;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        error_ = describe("eventfd");
        ::close(fd);
        return;
    }
    // Set only on full success, so listening() is false whenever the constructor returned early,
    // and then no thread runs.
    socket_ = fd;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

DnsStub::~DnsStub()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // Any write makes the eventfd readable, which serve() takes as its signal to return.
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (socket_ >= 0)
        ::close(socket_);
    if (wake_ >= 0)
        ::close(wake_);
}

void DnsStub::serve()
{
    pollfd fds[] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // 65536 bytes holds any UDP payload, so no datagram is cut.
    std::vector<unsigned char> query(65536);
    for (;;) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Checked before the socket, so a stop request wins even while queries wait.
        if ((fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        // MSG_DONTWAIT keeps a spurious readiness from blocking the thread and with it the
        // destructor's join.
        const ssize_t size = ::recvfrom(socket_, query.data(), query.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&peer), &peerSize);
        if (size <= 0)
            continue;
        {
            const std::lock_guard lock(namesMutex_);
            // Recorded before the silent check, so asked() also sees unanswered or malformed
            // queries.
            names_.insert(questionName(query.data(), static_cast<std::size_t>(size)));
        }
        ++received_;
        if (!silent_.load())
            answer(query.data(), static_cast<std::size_t>(size), &peer, peerSize);
    }
}

void DnsStub::answer(const unsigned char* query, std::size_t size, const void* peer, unsigned peerSize)
{
    const auto end = questionEnd(query, size);
    if (!end)
        return;
    // Copying up to the question's end keeps id and question and drops anything after, such as
    // additional records.
    std::vector<unsigned char> reply(query, query + *end);
    const unsigned flags = read16(query + 2);
    // Query flags 0x0100 with code 3 give 0x8000 | 0x0100 | 0x0080 | 3 = 0x8183.
    write16(reply.data() + 2, QueryResponse | (flags & (OpcodeMask | RecursionDesired)) | RecursionAvailable
                                  | static_cast<unsigned>(rcode_.load()));
    // Offsets 6, 8 and 10 hold the answer, authority and additional counts; the question count
    // stays 1.
    for (std::size_t count = 6; count < HeaderSize; count += 2) // no answer, authority or additional records
        write16(reply.data() + count, 0);
    // Counted before sending: the resolver may act on the reply at once.
    ++answered_;
    ::sendto(socket_, reply.data(), reply.size(), 0, static_cast<const sockaddr*>(peer), peerSize);
}

} // namespace nelvo::test
