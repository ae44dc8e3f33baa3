#pragma once

#include "platform/lookup/AsyncLookup.h"

#include <QObject>

#include <map>
#include <memory>

namespace nelvo::platform {

namespace resolver {
struct Job;
struct Mailbox;
} // namespace resolver

// The system's name lookup: getaddrinfo, the resolver ping uses, on threads
// of the lookup's own, so that a name server that never answers holds no
// window. Answers arrive on the thread that owns this object, through its
// event loop.
//
// At most LookupThreads lookups run at once; the others wait their turn,
// and one cancelled while it waits never reaches a name server. The
// threads are the process's own and never hold its exit: one still inside
// getaddrinfo when the program ends ends with it.
class SystemLookup final : public QObject, public IAsyncLookup {
public:
    static constexpr int LookupThreads = 20;

    explicit SystemLookup(QObject* parent = nullptr);
    ~SystemLookup() override;

    void setCompletion(Completion completion) override;
    RequestId start(const std::string& host, AddressFamily family) override;
    bool cancel(RequestId request) override;
    int lastError() const override { return lastError_; }

    // Socket-library code for a getaddrinfo() outcome (0 on success).
    static std::uint16_t errorCode(int gaiError);
    // The addresses of an answer that are of the wanted family, in the
    // answer's order, once each. An IPv4-mapped IPv6 address stays IPv6.
    static std::vector<IpAddress> addressesOf(const std::vector<IpAddress>& found, AddressFamily family);
    // The outcome of a lookup as the completion gets it: success with no
    // address of the wanted family is NoData.
    static std::uint16_t outcome(std::uint16_t error, const std::vector<IpAddress>& addresses);

private:
    struct Pending {
        std::shared_ptr<resolver::Job> job; // null: answered without asking the resolver
        AddressFamily family = AddressFamily::Any;
    };

    RequestId nextRequest();
    // Answers through the event loop without asking the resolver.
    RequestId answerLater(std::uint16_t error, std::vector<IpAddress> addresses);
    void resolved(RequestId request, int gaiError, std::vector<IpAddress> found);
    void finish(RequestId request, std::uint16_t error, std::vector<IpAddress> addresses);

    Completion completion_;
    std::map<RequestId, Pending> pending_;
    // Where the lookup threads post their answers; closed when this object goes.
    std::shared_ptr<resolver::Mailbox> mailbox_;
    RequestId lastRequest_ = NoRequest;
    int lastError_ = 0;
};

std::unique_ptr<IAsyncLookup> makeSystemLookup();

} // namespace nelvo::platform
