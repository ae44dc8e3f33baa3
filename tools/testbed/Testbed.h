#pragma once

#include <memory>
#include <string>
#include <vector>

namespace nelvo::tools {

// Three network namespaces of our own, a chain client - router - server:
//
//   client 192.0.2.2/26 -- 192.0.2.1/26 router 192.0.2.129/26 -- 192.0.2.130/26 server
//                                                                   192.0.2.131/26 (its second address)
//
// The client routes 192.0.2.128/26 and 192.0.2.64/26 through the router,
// which knows no way to the latter (its own "net unreachable"). Nothing has
// a default route, so no packet can leave the chain. The server's kernel
// ignores echo requests: the test responder answers them. The client admits
// every group to ping sockets. Needs root; the namespaces are removed when
// the object goes.
class Testbed {
public:
    static constexpr const char* ClientAddress = "192.0.2.2";
    static constexpr const char* RouterAddress = "192.0.2.1";
    static constexpr const char* ServerAddress = "192.0.2.130";
    static constexpr const char* ServerSecondAddress = "192.0.2.131";
    static constexpr const char* UnroutedAddress = "192.0.2.70";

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

} // namespace nelvo::tools
