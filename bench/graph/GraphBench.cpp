// The run's history and its graph must not slow down as the run grows: a
// week of requests at one a second against a minute of them.
// Prints last, one line each:
//   graph_bytes_per_request <heap bytes of the week's history per request>
//   graph_paint_ratio_week_vs_minute <whole-run repaint, 800 px wide>
//   graph_append_ratio_week_vs_minute <cost of one more request>

#include "graph/GraphPainter.h"
#include "monitor/RunHistory.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using nelvo::monitor::RunHistory;

constexpr std::int64_t Start = 1'796'000'000'000;
constexpr std::int64_t Minute = 60;
constexpr std::int64_t Week = 7 * 24 * 3600;
constexpr std::int64_t AppendBatch = 65'536;

const QString TimedOut = QStringLiteral("Ne peut pas pinguer l'hôte : 192.0.2.1. -> Request timed out");

// Request `i` of a flaky link: 12 ms with 2 ms of jitter, and every ten
// minutes half a minute of trouble, where RTTs climb to 90 ms and one
// request in four is lost.
void appendRequest(RunHistory& history, std::int64_t i)
{
    const std::int64_t t = Start + i * 1000;
    const std::uint32_t jitter = static_cast<std::uint32_t>((i * 7919) % 2000);
    const bool trouble = i % 600 < 30;
    if (trouble && i % 4 == 1)
        history.appendFailure(t, TimedOut);
    else
        history.appendReply(t, 12'000 + jitter + (trouble ? static_cast<std::uint32_t>((i * 104'729) % 78'000) : 0));
}

void fill(RunHistory& history, std::int64_t requests)
{
    history.restart(Start);
    for (std::int64_t i = 0; i < requests; ++i)
        appendRequest(history, i);
}

void BM_PaintWholeRun(benchmark::State& state)
{
    RunHistory history;
    fill(history, state.range(0));
    QImage image(800, 360, QImage::Format_RGB32);
    const nelvo::graph::GraphScene scene{history, {history.startMs(), history.lastMs()}, 50, QTimeZone(3600), QLocale::c()};
    for (auto _ : state) {
        QPainter painter(&image);
        nelvo::graph::paintGraph(painter, image.rect(), scene);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PaintWholeRun)->Arg(Minute)->Arg(Week)->Unit(benchmark::kMicrosecond);

// Leaves the processor's caches holding nothing of the history, so that
// both run lengths start their timed appends alike.
void evictCaches()
{
    static std::vector<std::uint64_t> other(4 * 1024 * 1024); // 32 MiB
    for (std::size_t i = 0; i < other.size(); i += 8)
        other[i] += i;
    benchmark::DoNotOptimize(other.data());
}

// A batch of requests added to a run already `range(0)` requests long. The
// appends of either run write to memory that is neither cached nor newly
// mapped (freed memory stays with the process, see main), so what is
// compared is the history's own work per request.
void BM_Append(benchmark::State& state)
{
    RunHistory history;
    for (auto _ : state) {
        state.PauseTiming();
        fill(history, state.range(0));
        evictCaches();
        state.ResumeTiming();
        for (std::int64_t i = 0; i < AppendBatch; ++i)
            appendRequest(history, state.range(0) + i);
        benchmark::DoNotOptimize(history.size());
    }
    state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations() * AppendBatch),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Append)->Arg(Minute)->Arg(Week)->Iterations(100)->Unit(benchmark::kMicrosecond);

class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            const auto it = run.counters.find("ns_per_op");
            if (it == run.counters.end())
                continue;
            // With --benchmark_repetitions the median stands for the run.
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = it->second.value;
            else if (run.run_type == Run::RT_Iteration)
                perOp[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perOp;
    std::map<std::string, double> medians;
};

double ratio(const RecordingReporter& reporter, const std::string& name)
{
    const auto& figures = reporter.medians.empty() ? reporter.perOp : reporter.medians;
    const auto shortRun = figures.find(name + "/" + std::to_string(Minute));
    const auto longRun = figures.find(name + "/" + std::to_string(Week));
    if (shortRun == figures.end() || longRun == figures.end())
        return -1;
    return longRun->second / shortRun->second;
}

} // namespace

int main(int argc, char** argv)
{
    // Text needs a GUI application; no display is needed to paint an image.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // Freed memory is kept rather than handed back to the kernel, so that
    // the long run's appends do not pay for fresh pages that the short
    // run's reuse.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    RunHistory week;
    fill(week, Week);
    const double paint = ratio(reporter, "BM_PaintWholeRun");
    const double append = ratio(reporter, "BM_Append");
    if (paint < 0 || append < 0)
        return 1;
    std::printf("graph_bytes_per_request %.2f\n", double(week.memoryBytes()) / double(week.size()));
    std::printf("graph_paint_ratio_week_vs_minute %.3f\n", paint);
    std::printf("graph_append_ratio_week_vs_minute %.3f\n", append);
    return 0;
}
