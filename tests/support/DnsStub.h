#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace nelvo::test {

// A DNS server that knows no names: every query on 127.0.0.1 (UDP) gets an
// answer with the same id and question, no records, and the chosen response
// code. It serves on its own thread from construction to destruction.
class DnsStub {
public:
    enum class Rcode : std::uint8_t { ServerFailure = 2, NameError = 3 };

    // Port 0 picks a free port; the resolver inside a sandbox needs 53.
    explicit DnsStub(std::uint16_t port = 53);
    ~DnsStub();
    DnsStub(const DnsStub&) = delete;
    DnsStub& operator=(const DnsStub&) = delete;

    // False when the socket could not be bound; error() says why.
    bool listening() const { return socket_ >= 0; }
    const std::string& error() const { return error_; }
    std::uint16_t port() const { return port_; }

    void setRcode(Rcode rcode) { rcode_.store(rcode); }
    // A silent stub takes every query and answers none: a resolver that
    // never answers, for as long as the resolver's time-out.
    void setSilent(bool silent) { silent_.store(silent); }
    // Queries taken so far, answered or not.
    int received() const { return received_.load(); }
    // Whether some query asked about `name` (dotted, without the final dot).
    bool asked(const std::string& name) const;
    // Queries answered so far: proves that a lookup's answer came from here.
    int answered() const { return answered_.load(); }

private:
    void serve();
    void answer(const unsigned char* query, std::size_t size, const void* peer, unsigned peerSize);

    int socket_ = -1;
    int wake_ = -1; // eventfd that ends serve()
    std::uint16_t port_ = 0;
    std::string error_;
    std::atomic<Rcode> rcode_{Rcode::NameError};
    std::atomic<int> answered_{0};
    std::atomic<bool> silent_{false};
    std::atomic<int> received_{0};
    mutable std::mutex namesMutex_;
    std::set<std::string> names_;
    std::thread thread_;
};

} // namespace nelvo::test
