/*
 * Stands in for the platform echo service in ping tests: every call is recorded into a shared
 * EchoScript, and every answer is taken from it. startEcho copies the request's fields into the
 * script and builds a result from the script's status, address, TTL and round trip. It then either
 * queues the result in the script's held list for the test to deliver by hand, or posts it to the
 * event loop with a zero-delay timer. cancelEcho drops a held answer and marks its id so that a
 * posted one is skipped. Name lookups are answered from the script's hosts map, and the script
 * outlives the fake, so a test can read it after the owning requester is gone.
 */
#pragma once

#include "platform/EchoService.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nelvo::test {

// What the fake saw and what it is told to answer. Shared with the test so
// it stays readable after the requester (which owns the fake) is gone.
struct EchoScript {
    // Construction steps that fail.
    int startupResult = 0;
    bool loadLibraryOk = true;
    bool findEntriesOk = true;
    // Returned by createFile and closed at teardown, so a test expects "closeHandle 7"; setting it
    // to InvalidEchoHandle makes the handle step of construction fail.
    platform::EchoHandle handle = 7;

    // Answer of the next sends. A success echoes the request's data.
    std::uint32_t status = platform::IpStatus::Success;
    platform::IpAddress from;           // who answers; the destination when left empty
    std::uint8_t replyTtl = 63;
    // 12,000,000 ns, so a default answer arrives 12 ms after SentNs.
    std::int64_t roundTripNs = 12'000'000;
    // Held answers wait in `held` for the test to deliver them; the others
    // come through the event loop.
    bool hold = false;
    std::map<std::string, platform::IpAddress> hosts; // name -> address
    std::uint32_t lookupError = 11001;

    // Observations.
    std::vector<std::string> calls;
    std::vector<std::string> lookups;
    std::vector<platform::AddressFamily> lookupFamilies;
    // Fields of the latest request only; each send overwrites them.
    std::string requestData;
    std::uint8_t requestTtl = 0;
    std::uint8_t requestFlags = 0;
    std::uint32_t timeoutMs = 0;
    platform::IpAddress destination;
    platform::EchoHandle sentOn = platform::InvalidEchoHandle;
    int sends = 0;
    std::vector<platform::EchoRequestId> cancelled;
    // Answers waiting while hold is set, oldest first, each paired with the completion it must be
    // passed to.
    std::vector<std::pair<platform::EchoResult, platform::IEchoService::Completion>> held;

    // Delivers the oldest held answer, as the event loop would.
    void deliverHeld()
    {
        // Needs at least one held answer. The entry leaves the list before its completion runs, so
        // a completion that throws or sends again finds the list already without it.
        auto [result, done] = std::move(held.front());
        held.erase(held.begin());
        done(result);
    }
};

class FakeEchoService final : public platform::IEchoService {
public:
    // Send stamp of every result; an answer's receive stamp is this plus the script's round trip.
    static constexpr std::int64_t SentNs = 1'700'000'000'000'000'000;

    explicit FakeEchoService(std::shared_ptr<EchoScript> script)
        : s_(std::move(script))
    {
    }

    int startup(std::uint16_t version) override
    {
        s_->calls.push_back("startup " + std::to_string(version));
        return s_->startupResult;
    }
    void cleanup() override { s_->calls.push_back("cleanup"); }
    bool loadLibrary() override
    {
        s_->calls.push_back("loadLibrary");
        return s_->loadLibraryOk;
    }
    bool findEntries() override
    {
        s_->calls.push_back("findEntries");
        return s_->findEntriesOk;
    }
    void freeLibrary() override { s_->calls.push_back("freeLibrary"); }
    platform::EchoHandle createFile() override
    {
        s_->calls.push_back("createFile");
        return s_->handle;
    }
    void closeHandle(platform::EchoHandle handle) override
    {
        s_->calls.push_back("closeHandle " + std::to_string(handle));
    }

    platform::EchoRequestId startEcho(platform::EchoHandle handle, const platform::EchoRequest& request,
                                      Completion done) override
    {
        ++s_->sends;
        s_->sentOn = handle;
        s_->destination = request.destination;
        s_->requestData.assign(request.data.begin(), request.data.end());
        s_->requestTtl = request.ttl;
        s_->requestFlags = request.flags;
        s_->timeoutMs = request.timeoutMs;

        platform::EchoResult result;
        // Ids count from 1 for each service, so the first request of a fresh requester has id 1.
        result.id = ++lastId_;
        result.status = s_->status;
        // A null from means the destination itself answered.
        result.from = s_->from.isNull() ? request.destination : s_->from;
        result.sentNs = SentNs;
        // A timed-out result keeps no receive stamp.
        if (result.status != platform::IpStatus::RequestTimedOut)
            result.receivedNs = SentNs + s_->roundTripNs;
        // Only answered results carry the request's data back, along with the script's reply TTL.
        if (result.answered()) {
            result.data = request.data;
            result.ttl = s_->replyTtl;
        }
        if (s_->hold) {
            s_->held.emplace_back(result, std::move(done));
        } else {
            // Posted with zero delay on context_, so it runs on a later pass of the event loop and
            // never inside startEcho; an id cancelled in the meantime is skipped.
            QTimer::singleShot(0, &context_, [this, result, done = std::move(done)] {
                if (std::find(s_->cancelled.begin(), s_->cancelled.end(), result.id) == s_->cancelled.end())
                    done(result);
            });
        }
        return result.id;
    }

    // Recording the id also stops an answer already posted; a held answer with that id is removed.
    void cancelEcho(platform::EchoRequestId request) override
    {
        s_->cancelled.push_back(request);
        std::erase_if(s_->held, [request](const auto& entry) { return entry.first.id == request; });
    }

    // An unknown name sets the error that lastLookupError reports; a later success leaves that
    // error as it was.
    std::optional<platform::IpAddress> getHostByName(const std::string& name, platform::AddressFamily family) override
    {
        s_->lookups.push_back(name);
        s_->lookupFamilies.push_back(family);
        const auto it = s_->hosts.find(name);
        if (it == s_->hosts.end()) {
            lastLookupError_ = s_->lookupError;
            return std::nullopt;
        }
        return it->second;
    }
    std::uint32_t lastLookupError() override { return lastLookupError_; }

private:
    std::shared_ptr<EchoScript> s_;
    platform::EchoRequestId lastId_ = 0;
    std::uint32_t lastLookupError_ = 0;
    QObject context_; // answers still posted die with the service
};

} // namespace nelvo::test
