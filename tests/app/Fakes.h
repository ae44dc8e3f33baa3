#pragma once

#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/Sound.h"
#include "platform/lookup/AsyncLookup.h"
#include "platform/widgets/ErrorDisplay.h"
#include "platform/widgets/ShellLaunch.h"
#include "support/PlatformFakes.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

namespace nelvo::test {

// Answers every echo through the event loop, at once, with a 3 ms reply
// carrying the request's data, or, when `answers` says no, with a time-out as
// on a link that is down. With `hold`, answers wait until release().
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

    platform::EchoRequestId startEcho(platform::EchoHandle, const platform::EchoRequest& request,
                                      Completion done) override
    {
        platform::EchoResult result;
        result.id = ++lastId_;
        result.from = request.destination;
        result.sentNs = 1'700'000'000'000'000'000 + static_cast<std::int64_t>(lastId_) * 1'000'000'000;
        if (!answers_ || answers_()) {
            result.status = platform::IpStatus::Success;
            result.receivedNs = result.sentNs + 3'000'000;
            result.data = request.data;
            result.ttl = request.ttl;
        }
        ++sent;
        if (hold) {
            held_.emplace_back(result, std::move(done));
        } else {
            QTimer::singleShot(0, &context_, [result, done = std::move(done)] { done(result); });
        }
        return result.id;
    }
    void cancelEcho(platform::EchoRequestId request) override
    {
        std::erase_if(held_, [request](const auto& entry) { return entry.first.id == request; });
    }
    std::optional<platform::IpAddress> getHostByName(const std::string&, platform::AddressFamily) override
    {
        return std::nullopt;
    }
    std::uint32_t lastLookupError() override { return 11001; }

    // Answers the oldest request held back, from the event loop.
    void release()
    {
        if (held_.empty())
            return;
        auto entry = std::move(held_.front());
        held_.erase(held_.begin());
        QTimer::singleShot(0, &context_, [entry = std::move(entry)] { entry.second(entry.first); });
    }
    std::size_t waiting() const { return held_.size(); }

    bool hold = false;
    int sent = 0;

private:
    bool handleOpens_;
    std::function<bool()> answers_;
    platform::EchoRequestId lastId_ = 0;
    std::vector<std::pair<platform::EchoResult, Completion>> held_;
    QObject context_;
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
