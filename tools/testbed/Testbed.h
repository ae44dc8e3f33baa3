#pragma once

#include <memory>
#include <string>
#include <vector>

namespace nelvo::tools {

// Three network namespaces of our own, a chain client - router - server,
// for both families:
//
//   client 192.0.2.2/26     -- 192.0.2.1/26     router 192.0.2.129/26   -- 192.0.2.130/26 server
//          2001:db8:1::2/64 -- 2001:db8:1::1/64        2001:db8:2::1/64 -- 2001:db8:2::2/64
//                                                                          192.0.2.131/26, 2001:db8:2::3/64
//                                                                          (its second addresses)
//                                                      2001:db8:4::1/64 == 2001:db8:4::2/64
//                                                      (a second link, MTU 1280)
//
// The client routes 192.0.2.128/26, 192.0.2.64/26, 2001:db8:2::/64,
// 2001:db8:3::/64 and 2001:db8:4::/64 through the router, which knows no way
// to 192.0.2.64/26 nor 2001:db8:3::/64 (its own "no route" errors) and
// answers a larger request towards 2001:db8:4::/64 with "packet too big".
// Nothing has a default route, so no packet can leave the chain. IPv6
// addresses skip duplicate detection (nodad), so they work at once. The
// server's kernel ignores echo requests of both families: the test
// responder answers them. The client admits every group to ping sockets.
// Needs root; the namespaces are removed when the object goes.
class Testbed {
public:
    static constexpr const char* ClientAddress = "192.0.2.2";
    static constexpr const char* RouterAddress = "192.0.2.1";
    static constexpr const char* ServerAddress = "192.0.2.130";
    static constexpr const char* ServerSecondAddress = "192.0.2.131";
    static constexpr const char* UnroutedAddress = "192.0.2.70";
    static constexpr const char* ClientAddress6 = "2001:db8:1::2";
    static constexpr const char* RouterAddress6 = "2001:db8:1::1";
    static constexpr const char* ServerAddress6 = "2001:db8:2::2";
    static constexpr const char* ServerSecondAddress6 = "2001:db8:2::3";
    static constexpr const char* UnroutedAddress6 = "2001:db8:3::9";
    // The server's end of the narrow link, and that link's MTU.
    static constexpr const char* NarrowAddress6 = "2001:db8:4::2";
    static constexpr unsigned NarrowMtu = 1280;

    // Nothing when it cannot be built; `error` then says which step failed.
    static std::unique_ptr<Testbed> create(std::string& error);
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    const std::string& client() const { return client_; }
    const std::string& router() const { return router_; }
    const std::string& server() const { return server_; }

    // argv prefixed so that it runs inside the namespace.
    static std::vector<std::string> inNamespace(const std::string& ns, std::vector<std::string> argv);

private:
    Testbed();
    bool build(std::string& error);
    void remove();

    std::string client_;
    std::string router_;
    std::string server_;
};

// Echo requests received (ICMP InEchos) in the network namespace of the
// process `pid`, answered or not; -1 while that process is still the `ip`
// that takes it into the namespace, or when its counters cannot be read.
[[nodiscard]] int echoRequestsReceived(int pid);

} // namespace nelvo::tools
