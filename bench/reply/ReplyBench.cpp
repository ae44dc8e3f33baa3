// Cost of one echo reply in the monitoring logic, in a short and a long run.
// The cost per reply must not grow with the run: the statistics come from
// running sums and the result list drops one line per reply once it is full.
// Prints last "reply_cost_ratio_100000_vs_100 <ratio>".

#include "monitor/Monitor.h"
#include "ping/EchoOutcome.h"
#include "ping/PingComponent.h"
#include "platform/Clock.h"
#include "platform/Sound.h"
#include "platform/formats/RegionalFormats.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <map>

namespace {

using nelvo::monitor::StatLabel;

// Deque-backed so that deleting line 1 of a full list costs no more than the
// logic around it.
class BenchWindow final : public nelvo::monitor::IMonitorWindow {
public:
    void setButton1Enabled(bool) override {}
    void setEdit1Enabled(bool) override {}
    QString edit1Text() const override { return QStringLiteral("192.0.2.1"); }
    QString edit2Text() const override { return QString(); }
    QString caption() const override { return caption_; }
    void setCaption(const QString& caption) override { caption_ = caption; }
    void setApplicationTitle(const QString&) override {}
    // Indexes labels_ by the label's enum value, so every StatLabel value must stay below 7, the
    // array's size.
    QString labelCaption(StatLabel label) const override { return labels_[static_cast<int>(label)]; }
    void setLabelCaption(StatLabel label, const QString& caption) override { labels_[static_cast<int>(label)] = caption; }
    void setDepassShowHint(bool) override {}
    void memoClear() override { memo_.clear(); }
    // Returns the new line's index, which is the size minus one after the push: the first line
    // added to an empty memo gets index 0.
    int memoAdd(const QString& line) override
    {
        memo_.push_back(line);
        return static_cast<int>(memo_.size()) - 1;
    }
    // An index outside the memo is ignored rather than reported, here and in memoDelete.
    void memoReplace(int index, const QString& line) override
    {
        if (index >= 0 && static_cast<std::size_t>(index) < memo_.size())
            memo_[static_cast<std::size_t>(index)] = line;
    }
    void memoDelete(int index) override
    {
        if (index >= 0 && static_cast<std::size_t>(index) < memo_.size())
            memo_.erase(memo_.begin() + index);
    }
    // Unlike memoReplace and memoDelete, a bad index throws std::out_of_range here through at().
    QString memoLine(int index) const override { return memo_.at(static_cast<std::size_t>(index)); }
    int memoCount() const override { return static_cast<int>(memo_.size()); }
    // Fixed settings: one second between requests, a 50 ms threshold, and a size of 16 that
    // matches the outcome's DataSize set in BM_EchoReplyRun.
    int intervalValue() override { return 1; }
    int thresholdValue() override { return 50; }
    int sizeValue() override { return 16; }
    bool checkBox1Checked() const override { return false; }
    bool checkBox2Checked() const override { return false; }
    void setTimer1Enabled(bool) override {}

private:
    QString caption_;
    QString labels_[7];
    std::deque<QString> memo_;
};

class BenchPing final : public nelvo::ping::IPingComponent {
public:
    void setSize(std::int32_t) override {}
    std::int32_t ttl() const override { return 64; }
    void setAddress(const std::string&) override {}
    // Completes the lookup at once by calling the monitor back, so monitor must be set before the
    // first Button1Click.
    void DnsLookup(const std::string&) override { monitor->Ping1DnsLookupDone(0); }
    std::string DnsLookupResult() const override { return "192.0.2.1"; }
    // The outcome before Ping returns, as for an address the engine refuses:
    // the cost measured is the monitor's, not the event loop's.
    void Ping(std::function<void()> then) override
    {
        // Hands the monitor whatever outcome the benchmark loop last stored, then runs the
        // continuation it was given.
        monitor->Ping1EchoReply(outcome);
        then();
    }

    // Set after the Monitor is built, because the Monitor takes this object in its constructor.
    nelvo::monitor::Monitor* monitor = nullptr;
    nelvo::ping::EchoOutcome outcome;
};

class SilentSound final : public nelvo::platform::ISound {
public:
    // Counts beeps instead of sounding, so threshold or failure alerts cost only an increment.
    void beep() override { ++beeps; }
    long beeps = 0;
};

class FixedClock final : public nelvo::platform::IClock {
public:
    // A fixed time keeps every line's timestamp the same length and cost whatever the run's
    // length.
    QTime currentTime() const override { return QTime(14, 3, 27); }
};

void BM_EchoReplyRun(benchmark::State& state)
{
    // Replies per timed iteration: 100 or 100000, from the two Arg values registered below.
    const auto replies = state.range(0);
    BenchWindow window;
    BenchPing ping;
    SilentSound sound;
    FixedClock clock;
    const nelvo::platform::RegionalFormats formats(QLocale(QLocale::French, QLocale::France));
    nelvo::monitor::Monitor monitor(window, ping, sound, clock, formats);
    ping.monitor = &monitor;
    ping.outcome.replies = 1;
    ping.outcome.reply.DataSize = 16;
    ping.outcome.host = nelvo::platform::IpAddress::v4(0x010200C0); // 192.0.2.1

    for (auto _ : state) {
        // Because that first reply arrives through the synchronous lookup and Ping, the loop
        // starts at 1 and each iteration feeds exactly range(0) replies.
        monitor.Button1Click(); // the first reply comes inside
        for (std::int64_t i = 1; i < replies; ++i) {
            nelvo::ping::EchoOutcome& o = ping.outcome;
            // Every tenth reply is a failure: with 100 replies, i = 10, 20, …, 90 gives 9 failures
            // out of the 99 looped ones.
            const bool answered = i % 10 != 0;
            o.replies = answered ? 1 : 0;
            o.status = answered ? 0 : 11010;
            o.errorText = answered ? std::string() : std::string("Request timed out");
            // RTTs cycle through 5 to 64 ms: i = 1 gives 5 + 37 = 42 ms, i = 2 gives 5 + 74 % 60 =
            // 19 ms.
            o.reply.RoundTripTime = answered ? static_cast<std::uint32_t>(5 + (i * 37) % 60) : 0;
            o.roundTripUs = o.reply.RoundTripTime * 1000;
            monitor.Ping1EchoReply(o);
        }
        // Reading the standard deviation keeps the statistics work from being dropped by the
        // optimizer.
        benchmark::DoNotOptimize(monitor.state().RttStdDev);
    }
    state.SetItemsProcessed(state.iterations() * replies);
    // Rate then inverted gives time per reply; only the ratio of the two runs is printed, so its
    // unit cancels out.
    state.counters["ns_per_reply"] = benchmark::Counter(
        static_cast<double>(state.iterations() * replies), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EchoReplyRun)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Keeps the cost per reply of each run length for the closing line.
class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    // Keeps only per-iteration results, not aggregates, keyed by names such as
    // "BM_EchoReplyRun/100".
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            const auto it = run.counters.find("ns_per_reply");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                perReply[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perReply;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto shortRun = reporter.perReply.find("BM_EchoReplyRun/100");
    const auto longRun = reporter.perReply.find("BM_EchoReplyRun/100000");
    // A run left out, for instance by a benchmark filter, gives no ratio and exit code 1.
    if (shortRun == reporter.perReply.end() || longRun == reporter.perReply.end())
        return 1;
    // For example 300 ns per reply in the long run against 250 ns in the short one prints 1.200.
    std::printf("reply_cost_ratio_100000_vs_100 %.3f\n", longRun->second / shortRun->second);
    return 0;
}
