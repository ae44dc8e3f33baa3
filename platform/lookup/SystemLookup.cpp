#include "platform/lookup/SystemLookup.h"

#include <QAbstractEventDispatcher>
#include <QUrl>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace nelvo::platform {

namespace resolver {

// Where the lookup threads post their answers: the lookup object that asked,
// for as long as it lives.
struct Mailbox {
    std::mutex mutex;
    QObject* owner = nullptr; // null once it is gone
    // Called on the owner's thread, while the owner lives.
    std::function<void(IAsyncLookup::RequestId, int gaiError, std::vector<IpAddress> found)> deliver;

    void post(IAsyncLookup::RequestId request, int gaiError, std::vector<IpAddress> found)
    {
        const std::lock_guard lock(mutex);
        if (owner == nullptr)
            return;
        // Qt drops what is posted to an object when the object dies, so the
        // call runs only while the owner, and so this mailbox, lives.
        QMetaObject::invokeMethod(
            owner,
            [this, request, gaiError, found = std::move(found)]() mutable {
                deliver(request, gaiError, std::move(found));
            },
            Qt::QueuedConnection);
    }
};

struct Job {
    QByteArray name; // as the resolver takes it
    IAsyncLookup::RequestId request = IAsyncLookup::NoRequest;
    std::shared_ptr<Mailbox> mailbox;
};

} // namespace resolver

namespace {

using resolver::Job;
using resolver::Mailbox;

struct Resolved {
    int gaiError = 0;
    std::vector<IpAddress> addresses;
};

Resolved resolve(const QByteArray& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Addresses of a family this machine has no address of could not be pinged.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (rc == EAI_BADFLAGS) {
        hints.ai_flags = 0;
        rc = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    }
    Resolved resolved{rc, {}};
    if (rc != 0)
        return resolved;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (const auto address = IpAddress::fromSockaddr(a->ai_addr, a->ai_addrlen))
            resolved.addresses.push_back(*address);
    }
    ::freeaddrinfo(list);
    return resolved;
}

// The lookup threads, shared by every lookup object of the process. Never
// destroyed: a thread may still be inside getaddrinfo when the program ends.
class Pool {
public:
    static Pool& instance()
    {
        static Pool* const pool = new Pool;
        return *pool;
    }

    // False when no thread could be started to take the job.
    bool submit(std::shared_ptr<Job> job)
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        const bool idleEnough = threads_ - running_ >= static_cast<int>(queue_.size());
        if (idleEnough || threads_ >= SystemLookup::LookupThreads)
            return true;
        try {
            std::thread([this] { work(); }).detach();
            ++threads_;
        } catch (const std::system_error&) {
            if (threads_ == 0) {
                queue_.pop_back();
                return false;
            }
        }
        return true;
    }

    // Takes a job back while it still waits for a thread.
    void takeBack(const std::shared_ptr<Job>& job)
    {
        const std::lock_guard lock(mutex_);
        std::erase(queue_, job);
    }

private:
    Pool() = default;

    void work()
    {
        std::unique_lock lock(mutex_);
        while (!queue_.empty()) {
            const std::shared_ptr<Job> job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            lock.unlock();
            Resolved resolved = resolve(job->name);
            job->mailbox->post(job->request, resolved.gaiError, std::move(resolved.addresses));
            lock.lock();
            --running_;
        }
        --threads_;
    }

    std::mutex mutex_;
    std::deque<std::shared_ptr<Job>> queue_;
    int threads_ = 0; // started and not yet ended
    int running_ = 0; // inside getaddrinfo
};

bool wanted(const IpAddress& address, AddressFamily family)
{
    switch (family) {
    case AddressFamily::V4Only:
        return address.isV4();
    case AddressFamily::V6Only:
        return address.isV6();
    case AddressFamily::Any:
        break;
    }
    return true;
}

} // namespace

SystemLookup::SystemLookup(QObject* parent)
    : QObject(parent)
    , mailbox_(std::make_shared<Mailbox>())
{
    mailbox_->owner = this;
    mailbox_->deliver = [this](RequestId request, int gaiError, std::vector<IpAddress> found) {
        resolved(request, gaiError, std::move(found));
    };
}

// Lookups not yet under way never start; one already running finishes on
// its thread but answers nobody.
SystemLookup::~SystemLookup()
{
    {
        const std::lock_guard lock(mailbox_->mutex);
        mailbox_->owner = nullptr;
    }
    for (const auto& [request, pending] : pending_) {
        if (pending.job)
            Pool::instance().takeBack(pending.job);
    }
}

void SystemLookup::setCompletion(Completion completion)
{
    completion_ = std::move(completion);
}

IAsyncLookup::RequestId SystemLookup::nextRequest()
{
    do {
        ++lastRequest_;
    } while (lastRequest_ == NoRequest || pending_.count(lastRequest_) != 0);
    return lastRequest_;
}

IAsyncLookup::RequestId SystemLookup::start(const std::string& host, AddressFamily family)
{
    if (QAbstractEventDispatcher::instance(thread()) == nullptr) { // no answer could come
        lastError_ = LookupError::InvalidArgument;
        return NoRequest;
    }
    // getaddrinfo looks up what precedes a zero byte; no host is named with one.
    if (host.find('\0') != std::string::npos)
        return answerLater(LookupError::HostNotFound, {});
    // The resolver would ask the name server for the name of a numeric
    // address, which nobody reads here and which can take its whole time-out.
    if (const auto numeric = IpAddress::parse(host))
        return answerLater(0, wanted(*numeric, family) ? std::vector{*numeric} : std::vector<IpAddress>{});
    // An internationalised name goes to the resolver in its ASCII form; one
    // that has none names no host.
    const QByteArray name = QUrl::toAce(QString::fromStdString(host));
    if (name.isEmpty())
        return answerLater(LookupError::HostNotFound, {});
    const RequestId request = nextRequest();
    auto job = std::make_shared<Job>(Job{name, request, mailbox_});
    if (!Pool::instance().submit(job)) {
        lastError_ = LookupError::TryAgain;
        return NoRequest;
    }
    pending_[request] = {std::move(job), family};
    lastError_ = 0;
    return request;
}

IAsyncLookup::RequestId SystemLookup::answerLater(std::uint16_t error, std::vector<IpAddress> addresses)
{
    const RequestId request = nextRequest();
    pending_[request] = {nullptr, AddressFamily::Any};
    QMetaObject::invokeMethod(
        this,
        [this, request, error, addresses = std::move(addresses)] {
            if (pending_.count(request) == 0)
                return; // cancelled meanwhile
            finish(request, error, addresses);
        },
        Qt::QueuedConnection);
    lastError_ = 0;
    return request;
}

bool SystemLookup::cancel(RequestId request)
{
    const auto it = pending_.find(request);
    if (it == pending_.end()) {
        lastError_ = LookupError::InvalidArgument;
        return false;
    }
    // Taken back while it waits for a thread, it never reaches a name
    // server; an answer on its way is dropped by forgetting the request.
    if (it->second.job)
        Pool::instance().takeBack(it->second.job);
    pending_.erase(it);
    lastError_ = 0;
    return true;
}

void SystemLookup::resolved(RequestId request, int gaiError, std::vector<IpAddress> found)
{
    const auto it = pending_.find(request);
    if (it == pending_.end())
        return; // cancelled
    finish(request, errorCode(gaiError), addressesOf(found, it->second.family));
}

void SystemLookup::finish(RequestId request, std::uint16_t error, std::vector<IpAddress> addresses)
{
    pending_.erase(request);
    error = outcome(error, addresses);
    if (error != 0)
        addresses.clear();
    if (completion_) {
        const auto completion = completion_;
        completion(request, error, addresses);
    }
}

std::uint16_t SystemLookup::errorCode(int gaiError)
{
    switch (gaiError) {
    case 0:
        return 0;
    case EAI_NONAME:
    case EAI_FAIL:
    case EAI_NODATA:
        return LookupError::HostNotFound;
    default:
        // No server answered, or the resolver could not ask: worth trying again.
        return LookupError::TryAgain;
    }
}

std::vector<IpAddress> SystemLookup::addressesOf(const std::vector<IpAddress>& found, AddressFamily family)
{
    std::vector<IpAddress> addresses;
    for (const IpAddress& address : found) {
        if (wanted(address, family) && std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    return addresses;
}

std::uint16_t SystemLookup::outcome(std::uint16_t error, const std::vector<IpAddress>& addresses)
{
    if (error == 0 && addresses.empty())
        return LookupError::NoData;
    return error;
}

std::unique_ptr<IAsyncLookup> makeSystemLookup()
{
    return std::make_unique<SystemLookup>();
}

} // namespace nelvo::platform
