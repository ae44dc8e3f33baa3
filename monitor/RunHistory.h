#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nelvo::monitor {

// Figures over a stretch of requests: what the graph draws in one pixel
// column and what its summary shows for the whole view.
struct HistoryAggregate {
    static constexpr std::uint32_t NoRtt = UINT32_MAX;

    std::uint64_t requests = 0;
    std::uint64_t failures = 0; // failed requests and engine messages
    std::uint64_t above = 0;    // successes above the threshold
    std::uint64_t sumUs = 0;    // of the successes' RTTs
    std::uint32_t minUs = NoRtt;
    std::uint32_t maxUs = 0;
    std::uint32_t firstUs = NoRtt; // first and last success, to join columns
    std::uint32_t lastUs = NoRtt;

    std::uint64_t successes() const { return requests - failures; }
    bool hasRtt() const { return successes() > 0; }
    double lossPercent() const { return requests == 0 ? 0 : 100.0 * double(failures) / double(requests); }
    double meanUs() const { return hasRtt() ? double(sumUs) / double(successes()) : 0; }
    // Share of the successes above the threshold, as the main window counts
    // its "Dépassements".
    double abovePercent() const { return hasRtt() ? 100.0 * double(above) / double(successes()) : 0; }
};

// Every request of one run: its place in time, and its RTT to the
// microsecond or its failure text. Requests are placed by a steady clock from
// the run's start, so that a wall clock set forward and back neither stops nor
// reorders them; the wall-clock time each request was taken at is kept too,
// as a correction recorded only where the two clocks part. Eight bytes a request, plus a summary per
// block of 16, 256, 4096 and 65536 requests built as blocks fill up, so that
// a stretch of any length is summed from a bounded number of pieces: a repaint
// costs the same for a week as for a minute, and an append is O(1).
class RunHistory {
public:
    RunHistory();
    ~RunHistory();
    RunHistory(const RunHistory&) = delete;
    RunHistory& operator=(const RunHistory&) = delete;

    // Forgets everything; the new run starts at `startMs` (ms since the epoch, UTC).
    void restart(std::int64_t startMs);
    // `timeMs` places the request (ms since the epoch on the run's steady
    // axis: its start plus the time since); `wallMs` is what the wall clock
    // read then, `timeMs` when omitted. A time earlier than the last one is
    // taken as the last one, so that the times stay in order.
    void appendReply(std::int64_t timeMs, std::uint32_t rttUs, std::optional<std::int64_t> wallMs = {});
    void appendFailure(std::int64_t timeMs, const QString& text, std::optional<std::int64_t> wallMs = {});

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::int64_t startMs() const { return startMs_; }
    // Time of the newest request; the start while there is none.
    std::int64_t lastMs() const { return size_ == 0 ? startMs_ : timeAt(size_ - 1); }

    std::int64_t timeAt(std::size_t index) const;
    // The wall-clock time of the request as it was taken, within
    // WallClockToleranceMs.
    std::int64_t wallTimeAt(std::size_t index) const;
    // The usual time between two requests of the run: the median of a few
    // dozen spacings taken across it; 0 with fewer than two requests.
    std::int64_t paceMs() const;
    bool succeededAt(std::size_t index) const;
    std::uint32_t rttUsAt(std::size_t index) const;       // 0 for a failure
    const QString& failureTextAt(std::size_t index) const; // empty for a success

    // First request at or after `timeMs`; past the end: size().
    std::size_t lowerBound(std::int64_t timeMs) const;
    // First request after `timeMs`.
    std::size_t upperBound(std::int64_t timeMs) const;

    // Requests [first, last). Successes count as above the threshold as in the
    // main window: whole milliseconds strictly greater than `thresholdMs`.
    HistoryAggregate aggregate(std::size_t first, std::size_t last, int thresholdMs) const;
    // Requests timed within [fromMs, toMs], both ends included.
    HistoryAggregate aggregateTimes(std::int64_t fromMs, std::int64_t toMs, int thresholdMs) const;
    // [fromMs, toMs] cut into `columns` equal stretches of time, each summed
    // (the M4 aggregation: first, last, minimum and maximum of each pixel
    // column draw the same line as every point; failures are counted; the
    // count above the threshold is left at 0).
    std::vector<HistoryAggregate> columns(std::int64_t fromMs, std::int64_t toMs, int columns) const;

    // Heap bytes held, for the benchmark.
    std::size_t memoryBytes() const;

    static bool isAbove(std::uint32_t rttUs, int thresholdMs);

    // The two clocks are read a moment apart, each to the millisecond: a
    // difference that moves by no more than this is the same difference.
    static constexpr std::int64_t WallClockToleranceMs = 2;

private:
    struct Sample {
        std::uint32_t offsetMs; // from the epoch base of its index
        std::uint32_t value;    // RTT in µs, or FailureBit | failure text index
    };
    struct Block {
        std::uint32_t minUs;
        std::uint32_t maxUs;
        std::uint32_t firstUs;
        std::uint32_t lastUs;
        std::uint64_t sumUs;
        std::uint32_t failures;
    };
    struct Epoch {
        std::size_t firstIndex;
        std::int64_t baseMs;
    };
    static constexpr std::uint32_t FailureBit = 0x8000'0000U;
    static constexpr std::size_t ChunkBits = 12;
    static constexpr std::size_t ChunkSize = std::size_t{1} << ChunkBits;
    static constexpr std::size_t FanoutBits = 4;
    static constexpr std::size_t Levels = 4;

    static constexpr std::size_t blockSize(std::size_t level) { return std::size_t{1} << (FanoutBits * (level + 1)); }

    struct WallStep {
        std::size_t firstIndex;
        std::int64_t wallMinusTimeMs; // from this request on
    };

    void append(std::int64_t timeMs, std::uint32_t value, std::optional<std::int64_t> wallMs);
    const Sample& sample(std::size_t index) const { return chunks_[index >> ChunkBits][index & (ChunkSize - 1)]; }
    void closeBlocks();
    Block summarize(std::size_t level, std::size_t block) const;
    void applyThreshold(int thresholdMs) const;
    std::size_t lowerBoundFrom(std::size_t from, std::int64_t timeMs) const;
    std::size_t firstAtOrAfter(std::size_t low, std::size_t high, std::int64_t timeMs) const;
    template <bool CountAbove>
    HistoryAggregate sum(std::size_t first, std::size_t last, int thresholdMs) const;
    static void addBlock(HistoryAggregate& into, const Block& block, std::size_t count, std::uint32_t above);
    std::uint32_t countAbove(std::size_t level, std::size_t block, int thresholdMs) const;

    std::int64_t startMs_ = 0;
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<Sample[]>> chunks_;
    std::vector<Epoch> epochs_;
    std::vector<WallStep> wallSteps_; // one a clock step, none while the clocks agree
    std::array<std::vector<Block>, Levels> blocks_; // complete blocks only
    std::vector<QString> failureTexts_;
    QHash<QString, std::uint32_t> failureIndex_;
    // The threshold the blocks' counts of successes above it were made for;
    // a new one recounts them once.
    mutable int blockThresholdMs_ = 0;
    mutable std::array<std::vector<std::uint32_t>, Levels> blockAbove_;
};

} // namespace nelvo::monitor
