/*
 * Stands in for the asynchronous name lookup: started lookups, their families and their
 * cancellations go into a shared LookupScript. Nothing answers until the test calls the script's
 * answer, which invokes whatever completion the component registered through setCompletion. The
 * destructor clears that completion and marks the script destroyed, so an answer sent afterwards
 * reaches no one and the test can check that the fake was released.
 */
#pragma once

#include "platform/lookup/AsyncLookup.h"

#include <memory>
#include <string>
#include <vector>

namespace nelvo::test {

// Shared with the test so that it outlives the component that owns the fake.
struct LookupScript {
    bool startOk = true;
    bool cancelOk = true;
    int error = 10050;
    std::vector<std::string> started;
    std::vector<platform::AddressFamily> families; // of each started lookup
    std::vector<platform::IAsyncLookup::RequestId> cancelled;
    platform::IAsyncLookup::Completion completion;
    bool destroyed = false;

    // Delivers an answer as the event loop would.
    void answer(platform::IAsyncLookup::RequestId request, std::uint16_t code,
                std::vector<std::uint32_t> addresses = {}) const
    {
        // Each number becomes a v4 address, so an error code with an empty list delivers no
        // addresses.
        std::vector<platform::IpAddress> found;
        for (const std::uint32_t address : addresses)
            found.push_back(platform::IpAddress::v4(address));
        if (completion)
            completion(request, code, found);
    }
    void answer(platform::IAsyncLookup::RequestId request, std::vector<platform::IpAddress> found) const
    {
        if (completion)
            completion(request, 0, found);
    }
};

class FakeLookup final : public platform::IAsyncLookup {
public:
    explicit FakeLookup(std::shared_ptr<LookupScript> script)
        : s_(std::move(script))
    {
    }
    ~FakeLookup() override
    {
        s_->completion = nullptr;
        s_->destroyed = true;
    }

    void setCompletion(Completion completion) override { s_->completion = std::move(completion); }
    RequestId start(const std::string& host, platform::AddressFamily family) override
    {
        if (!s_->startOk)
            return NoRequest;
        s_->started.push_back(host);
        s_->families.push_back(family);
        // Ids are ten times the count of started lookups, so the first is 10 and the second 20; a
        // refused start returns NoRequest and records nothing.
        return static_cast<RequestId>(s_->started.size()) * 10;
    }
    bool cancel(RequestId request) override
    {
        s_->cancelled.push_back(request);
        return s_->cancelOk;
    }
    int lastError() const override { return s_->error; }

private:
    std::shared_ptr<LookupScript> s_;
};

} // namespace nelvo::test
