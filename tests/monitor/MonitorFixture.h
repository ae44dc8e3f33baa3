#pragma once

#include "monitor/Monitor.h"
#include "platform/Clock.h"
#include "platform/Sound.h"
#include "platform/formats/RegionalFormats.h"
#include "ping/EchoOutcome.h"
#include "ping/PingComponent.h"
#include "support/PlatformFakes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Readable failure messages for the texts of the window.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace nelvo::monitor::test {

using nelvo::test::CountingSound;
using nelvo::test::FixedClock;

// The main window reduced to what the monitor reads and writes.
class FakeWindow final : public IMonitorWindow {
public:
    void setButton1Enabled(bool enabled) override { button1Enabled = enabled; }
    void setEdit1Enabled(bool enabled) override { edit1Enabled = enabled; }
    QString edit1Text() const override { return edit1; }
    QString edit2Text() const override { return edit2; }
    QString caption() const override { return windowCaption; }
    void setCaption(const QString& text) override { windowCaption = text; }
    void setApplicationTitle(const QString& text) override { applicationTitle = text; }
    QString labelCaption(StatLabel label) const override
    {
        const auto it = labels.find(label);
        return it == labels.end() ? QString() : it->second;
    }
    void setLabelCaption(StatLabel label, const QString& text) override { labels[label] = text; }
    void setDepassShowHint(bool show) override { depassShowHint = show; }

    void memoClear() override { memo.clear(); }
    int memoAdd(const QString& line) override
    {
        memo.push_back(line);
        return static_cast<int>(memo.size()) - 1;
    }
    void memoReplace(int index, const QString& line) override
    {
        if (index >= 0 && index < memoCount())
            memo[static_cast<std::size_t>(index)] = line;
    }
    void memoDelete(int index) override
    {
        if (index >= 0 && index < memoCount())
            memo.erase(memo.begin() + index);
    }
    QString memoLine(int index) const override
    {
        return index >= 0 && index < memoCount() ? memo[static_cast<std::size_t>(index)] : QString();
    }
    int memoCount() const override { return static_cast<int>(memo.size()); }

    int intervalValue() override { return interval; }
    int thresholdValue() override { return threshold; }
    int sizeValue() override { return size; }
    bool checkBox1Checked() const override { return checkBox1; }
    bool checkBox2Checked() const override { return checkBox2; }
    void setTimer1Enabled(bool enabled) override { timer1Enabled = enabled; }

    bool button1Enabled = true;
    bool edit1Enabled = true;
    bool timer1Enabled = false;
    bool depassShowHint = false;
    bool checkBox1 = false;
    bool checkBox2 = false;
    int interval = 5;
    int threshold = 50;
    int size = 16;
    QString edit1 = QStringLiteral("192.168.1.10");
    QString edit2;
    QString windowCaption = QStringLiteral("Nelvo 1.3.2");
    QString applicationTitle;
    std::map<StatLabel, QString> labels;
    std::vector<QString> memo;
};

// What one request ends in.
struct Outcome {
    enum Kind { Reply, Failure, Display } kind = Reply;
    std::uint32_t rtt = 10;
    std::vector<std::string> messages; // Display only
    std::string error = "Request timed out";
    std::uint32_t status = 11010;  // Failure only: the IP status code
    std::uint8_t replyTtl = 64;    // Reply only: the TTL it arrived with

    static Outcome reply(std::uint32_t rtt) { return {Reply, rtt, {}, {}}; }
    static Outcome failure(std::string error = "Request timed out") { return {Failure, 0, {}, std::move(error)}; }
    static Outcome display(std::vector<std::string> messages) { return {Display, 0, std::move(messages), {}}; }
};

// A ping component driven by the test: a dotted address completes inside
// DnsLookup, a name when the test says so; each Ping() plays the next
// scripted outcome (a 10 ms reply when none is left) through the monitor's
// handlers, then runs the continuation. It does so before Ping returns, or,
// when `hold` is set, when the test calls release(), as the real component
// does once the echo comes back.
class FakePing final : public ping::IPingComponent {
public:
    void setSize(std::int32_t value) override { size = value; }
    std::int32_t ttl() const override { return 64; }
    void setAddress(const std::string& value) override { address = value; }

    void DnsLookup(const std::string& host) override
    {
        lookups.push_back(host);
        if (lookupError)
            throw std::runtime_error(host + ": can't start DNS lookup, error #10093");
        if (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos) {
            result = host;
            monitor->Ping1DnsLookupDone(0);
        }
    }
    std::string DnsLookupResult() const override { return result; }

    // Completes the pending name lookup (only the newest one can complete).
    void completeLookup(std::uint16_t error, const std::string& resolved = "198.51.100.7")
    {
        result = error == 0 ? resolved : std::string();
        monitor->Ping1DnsLookupDone(error);
    }

    void Ping(std::function<void()> then) override
    {
        ++pings;
        captionsAtPing.push_back(window->caption());
        Outcome next = Outcome::reply(10);
        if (!script.empty()) {
            next = script.front();
            script.pop_front();
        }
        // An unusable address is reported before Ping returns, whatever `hold` says.
        if (hold && next.kind != Outcome::Display) {
            waiting.emplace_back(next, std::move(then));
            return;
        }
        play(next, then);
    }

    // Reports the outcome of the oldest request still waiting.
    void release()
    {
        ASSERT_FALSE(waiting.empty()) << "no request waits";
        auto [next, then] = std::move(waiting.front());
        waiting.pop_front();
        play(next, then);
    }

    ping::EchoOutcome outcomeOf(const Outcome& next) const
    {
        ping::EchoOutcome o;
        o.host = platform::IpAddress::parse(address).value_or(platform::IpAddress());
        if (next.kind == Outcome::Reply) {
            o.replies = 1;
            o.reply.RoundTripTime = next.rtt;
            o.reply.DataSize = static_cast<std::uint16_t>(size);
            o.roundTripUs = next.rtt * 1000 + 123;
            o.ttl = next.replyTtl;
            o.reply.Options.Ttl = next.replyTtl;
        } else {
            o.status = next.status;
            o.errorText = next.error;
        }
        o.sentNs = 1'700'000'000'000'000'000 + pings;
        o.waitedNs = o.replies != 0 ? 1'000'000LL * next.rtt : 0;
        return o;
    }

    Monitor* monitor = nullptr;
    const FakeWindow* window = nullptr;
    std::deque<Outcome> script;
    std::vector<std::string> lookups;
    std::vector<QString> captionsAtPing;
    bool lookupError = false;
    bool hold = false;
    std::deque<std::pair<Outcome, std::function<void()>>> waiting;
    int pings = 0;
    std::int32_t size = 0;
    std::string address;
    std::string result;

private:
    void play(const Outcome& next, const std::function<void()>& then)
    {
        if (next.kind == Outcome::Display) {
            for (const auto& message : next.messages)
                monitor->Ping1Display(message);
        } else {
            monitor->Ping1EchoReply(outcomeOf(next));
        }
        if (then)
            then();
    }
};

// A monitor over the substitutes, French formats, and a log file in a
// temporary folder.
class MonitorTest : public ::testing::Test {
protected:
    MonitorTest()
    {
        ping.monitor = &monitor;
        ping.window = &window;
        window.edit2 = logDir.filePath(QStringLiteral("nelvo.log"));
    }

    void start(const QString& host = QStringLiteral("192.168.1.10"))
    {
        window.edit1 = host;
        monitor.Button1Click();
    }
    void play(std::initializer_list<Outcome> outcomes) { ping.script.insert(ping.script.end(), outcomes); }
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            monitor.Timer1Timer();
    }
    // A run at one request per second: the first outcome answers the start,
    // each further one a tick.
    void run(const std::vector<Outcome>& outcomes)
    {
        window.interval = 1;
        ping.script.assign(outcomes.begin(), outcomes.end());
        start();
        tick(static_cast<int>(outcomes.size()) - 1);
        ASSERT_EQ(ping.pings, static_cast<int>(outcomes.size()));
    }
    // Sends one request at once: an interval of 1 turns the next tick into a request.
    void request(const Outcome& outcome)
    {
        const int interval = window.interval;
        window.interval = 1;
        play({outcome});
        tick();
        window.interval = interval;
    }
    QString label(StatLabel which) const { return window.labelCaption(which); }
    const MonitorState& state() const { return monitor.state(); }

    QByteArray logBytes(const QString& name = QString()) const
    {
        QFile file(name.isEmpty() ? window.edit2 : name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir logDir;
    FakeWindow window;
    FakePing ping;
    CountingSound sound;
    FixedClock clock;
    platform::RegionalFormats formats{QLocale(QLocale::French, QLocale::France)};
    Monitor monitor{window, ping, sound, clock, formats};
};

} // namespace nelvo::monitor::test
