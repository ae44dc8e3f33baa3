#pragma once

#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/Sound.h"
#include "platform/lookup/AsyncLookup.h"
#include "platform/widgets/ErrorDisplay.h"
#include "platform/widgets/ShellLaunch.h"
#include "support/PlatformFakes.h"

#include <QStringList>
#include <QUrl>

#include <cstring>
#include <functional>
#include <vector>

namespace nelvo::test {

// Answers every echo at once with a 3 ms reply carrying the request's data,
// or, when `answers` says no, with a time-out as on a link that is down.
class FakeEchoService final : public platform::IEchoService {
public:
    explicit FakeEchoService(bool handleOpens = true, std::function<bool()> answers = {})
        : handleOpens_(handleOpens), answers_(std::move(answers))
    {
    }

    int startup(std::uint16_t) override { return 0; }
    void cleanup() override {}
    bool loadLibrary() override { return true; }
    bool findEntries() override { return true; }
    void freeLibrary() override {}
    platform::EchoHandle createFile() override { return handleOpens_ ? 7 : platform::InvalidEchoHandle; }
    void closeHandle(platform::EchoHandle) override {}

    std::uint32_t sendEcho(platform::EchoHandle, std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const platform::IpOptionInformation* options,
                           void* replyBuffer, std::uint32_t replySize, std::uint32_t) override
    {
        platform::IcmpEchoReply reply;
        if (replySize < sizeof reply + requestSize)
            return 0;
        reply.Address = destination;
        if (answers_ && !answers_()) {
            reply.Status = lastError_ = platform::IpStatus::RequestTimedOut;
            std::memcpy(replyBuffer, &reply, sizeof reply);
            return 0;
        }
        lastError_ = 0;
        reply.RoundTripTime = 3;
        reply.DataSize = requestSize;
        reply.Data = sizeof reply;
        reply.Options.Ttl = options ? options->Ttl : 0;
        auto* bytes = static_cast<unsigned char*>(replyBuffer);
        std::memcpy(bytes, &reply, sizeof reply);
        std::memcpy(bytes + sizeof reply, requestData, requestSize);
        return 1;
    }
    std::uint32_t lastError() override { return lastError_; }
    std::optional<std::uint32_t> getHostByName(const std::string&) override { return std::nullopt; }

private:
    bool handleOpens_;
    std::function<bool()> answers_;
    std::uint32_t lastError_ = 0;
};

// A name lookup that cannot start: DnsLookup on a name then throws.
class RefusingLookup final : public platform::IAsyncLookup {
public:
    void setCompletion(Completion) override {}
    RequestId start(const std::string&, platform::AddressFamily) override { return NoRequest; }
    bool cancel(RequestId) override { return false; }
    int lastError() const override { return platform::LookupError::InvalidArgument; }
};

struct ShownError {
    QString caption;
    QString text;
};

class RecordingMessageBox final : public platform::IMessageBox {
public:
    void critical(const QString& caption, const QString& text) override
    {
        shown.push_back({caption, text});
        if (alsoShow)
            alsoShow(caption, text);
    }
    std::vector<ShownError> shown;
    // Set to put a real box on screen too, for what it does to the focus.
    std::function<void(const QString& caption, const QString& text)> alsoShow;
};

class RecordingLauncher final : public platform::ILauncher {
public:
    bool startDetached(const QString& program, const QStringList& arguments) override
    {
        programs << program;
        argumentLists.push_back(arguments);
        return false; // a failed launch must show nothing
    }
    bool openUrl(const QUrl& url) override
    {
        urls.push_back(url);
        return false;
    }
    QStringList programs;
    std::vector<QStringList> argumentLists;
    std::vector<QUrl> urls;
};

} // namespace nelvo::test
