#pragma once

#include "platform/EchoService.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nelvo::test {

// What the fake saw and what it is told to answer. Shared with the test so
// it stays readable after the requester (which owns the fake) is gone.
struct EchoScript {
    // Construction steps that fail.
    int startupResult = 0;
    bool loadLibraryOk = true;
    bool findEntriesOk = true;
    platform::EchoHandle handle = 7;

    // Answer of the next sends.
    std::uint32_t replies = 1;
    std::uint32_t errorAfterSend = 0;
    std::optional<platform::IcmpEchoReply> replyHead;
    std::optional<std::uint32_t> roundTripUs; // the service's finer figure, if it has one
    std::map<std::string, std::uint32_t> hosts; // name -> address, network order
    std::uint32_t lookupError = 11001;

    // Observations.
    std::vector<std::string> calls;
    std::vector<std::string> lookups;
    std::string requestData;
    std::uint16_t requestSize = 0;
    platform::IpOptionInformation requestOptions{};
    std::uint32_t replySize = 0;
    std::uint32_t timeoutMs = 0;
    std::uint32_t destination = 0;
    platform::EchoHandle sentOn = platform::InvalidEchoHandle;
    int sends = 0;
};

class FakeEchoService final : public platform::IEchoService {
public:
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

    std::uint32_t sendEcho(platform::EchoHandle handle, std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const platform::IpOptionInformation* requestOptions,
                           void* replyBuffer, std::uint32_t replySize, std::uint32_t timeoutMs) override
    {
        ++s_->sends;
        s_->sentOn = handle;
        s_->destination = destination;
        s_->requestData.assign(static_cast<const char*>(requestData), requestSize);
        s_->requestSize = requestSize;
        s_->requestOptions = *requestOptions;
        s_->replySize = replySize;
        s_->timeoutMs = timeoutMs;
        // The whole buffer must be writable: touch its last byte.
        static_cast<unsigned char*>(replyBuffer)[replySize - 1] = 0xAB;
        if (s_->replyHead)
            std::memcpy(replyBuffer, &*s_->replyHead, sizeof(platform::IcmpEchoReply));
        lastError_ = s_->errorAfterSend;
        return s_->replies;
    }

    std::uint32_t lastError() override { return lastError_; }
    std::optional<std::uint32_t> lastRoundTripMicroseconds() override { return s_->roundTripUs; }

    std::optional<std::uint32_t> getHostByName(const std::string& name) override
    {
        s_->lookups.push_back(name);
        const auto it = s_->hosts.find(name);
        if (it == s_->hosts.end()) {
            lastError_ = s_->lookupError;
            return std::nullopt;
        }
        return it->second;
    }

private:
    std::shared_ptr<EchoScript> s_;
    std::uint32_t lastError_ = 0;
};

} // namespace nelvo::test
