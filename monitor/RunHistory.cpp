/*
 * Keeps every request of a run as 8-byte samples in chunks of 4096, each holding a 32-bit offset
 * from the base of its epoch and either an RTT in microseconds or FailureBit with the index of a
 * shared failure text. Each append keeps times in order, starts a new epoch when the offset would
 * pass 32 bits, records a wall-clock step when the clocks part, and closes the summary blocks it
 * completes, lower level first. Range queries add up raw samples at the edges and the largest
 * aligned blocks in between. Counts above the threshold are kept per block and recounted lazily
 * when a query brings a new threshold.
 */
#include "monitor/RunHistory.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace nelvo::monitor {

namespace {

// The largest RTT below FailureBit: clamping to it keeps a reply from being read back as a
// failure.
constexpr std::uint32_t MaxRttUs = 0x7FFF'FFFFU;

} // namespace

// Runs restart so that epochs_ holds its first epoch before any append relies on epochs_.back().
RunHistory::RunHistory() { restart(0); }

RunHistory::~RunHistory() = default;

void RunHistory::restart(std::int64_t startMs)
{
    startMs_ = startMs;
    size_ = 0;
    chunks_.clear();
    // Releasing capacity, not only clearing, lets a long run's memory go and keeps memoryBytes
    // true for the new run.
    chunks_.shrink_to_fit();
    // There is always one epoch, starting at index 0, so timeAt can always step back from
    // upper_bound to a valid epoch.
    epochs_.assign(1, Epoch{0, startMs});
    wallSteps_.clear();
    wallSteps_.shrink_to_fit();
    for (auto& level : blocks_) {
        level.clear();
        level.shrink_to_fit();
    }
    for (auto& level : blockAbove_) {
        level.clear();
        level.shrink_to_fit();
    }
    failureTexts_.clear();
    failureIndex_.clear();
}

void RunHistory::appendReply(std::int64_t timeMs, std::uint32_t rttUs, std::optional<std::int64_t> wallMs)
{
    // For example, an RTT of 0x9000'0000 µs is stored as MaxRttUs and still reads as a success.
    append(timeMs, std::min(rttUs, MaxRttUs), wallMs);
}

void RunHistory::appendFailure(std::int64_t timeMs, const QString& text, std::optional<std::int64_t> wallMs)
{
    // A run repeats a handful of failure texts: each is kept once.
    auto it = failureIndex_.constFind(text);
    if (it == failureIndex_.constEnd()) {
        // The index is the text's position in failureTexts_, so equal texts share one entry and
        // the index fits below FailureBit.
        it = failureIndex_.insert(text, static_cast<std::uint32_t>(failureTexts_.size()));
        failureTexts_.push_back(text);
    }
    append(timeMs, FailureBit | *it, wallMs);
}

void RunHistory::append(std::int64_t timeMs, std::uint32_t value, std::optional<std::int64_t> wallMs)
{
    // Keeps times non-decreasing, which every bisection and gallop relies on. For example, after a
    // request at 1000, one stamped 990 is stored at 1000. The first request is never placed before
    // startMs.
    timeMs = std::max(timeMs, lastMs());
    const std::int64_t wallMinusTime = wallMs.value_or(timeMs) - timeMs;
    const std::int64_t current = wallSteps_.empty() ? 0 : wallSteps_.back().wallMinusTimeMs;
    // For example, with the current difference at 0, a difference of 2 stays with it, while 3
    // opens a new step at this index.
    if (std::abs(wallMinusTime - current) > WallClockToleranceMs)
        wallSteps_.push_back(WallStep{size_, wallMinusTime});
    // The offset cannot be negative: timeMs is at least lastMs, which is at least the base of the
    // newest epoch.
    std::int64_t offset = timeMs - epochs_.back().baseMs;
    // 32-bit offsets last 49 days; a longer run opens a new base.
    if (offset > std::numeric_limits<std::uint32_t>::max()) {
        epochs_.push_back(Epoch{size_, timeMs});
        offset = 0;
    }
    if ((size_ & (ChunkSize - 1)) == 0)
        chunks_.push_back(std::make_unique_for_overwrite<Sample[]>(ChunkSize));
    chunks_.back()[size_ & (ChunkSize - 1)] = Sample{static_cast<std::uint32_t>(offset), value};
    ++size_;
    closeBlocks();
}

// Summarizes each block the new request completes: one in 16 requests closes
// a first-level block, one in 256 a second-level one, and so on.
void RunHistory::closeBlocks()
{
    for (std::size_t level = 0; level < Levels; ++level) {
        // Level sizes are 16, 256, 4096 and 65536. Once one level is not complete, no higher level
        // can be, so the loop stops there.
        if (size_ % blockSize(level) != 0)
            return;
        const std::size_t block = size_ / blockSize(level) - 1;
        // At size_ 256 this closes level 0 block 15 and then level 1 block 0. Level 1 reads the
        // level 0 block that was pushed just before it.
        blocks_[level].push_back(summarize(level, block));
        blockAbove_[level].push_back(countAbove(level, block, blockThresholdMs_));
    }
}

RunHistory::Block RunHistory::summarize(std::size_t level, std::size_t block) const
{
    // Minimum NoRtt, maximum 0 and no first or last RTT are neutral values, so a child that holds
    // only failures changes nothing but the failure count.
    Block b{HistoryAggregate::NoRtt, 0, HistoryAggregate::NoRtt, HistoryAggregate::NoRtt, 0, 0};
    const std::size_t fanout = std::size_t{1} << FanoutBits;
    const auto add = [&b](std::uint32_t minUs, std::uint32_t maxUs, std::uint32_t firstUs, std::uint32_t lastUs,
                          std::uint64_t sumUs, std::uint32_t failures) {
        b.minUs = std::min(b.minUs, minUs);
        b.maxUs = std::max(b.maxUs, maxUs);
        if (b.firstUs == HistoryAggregate::NoRtt)
            b.firstUs = firstUs;
        if (lastUs != HistoryAggregate::NoRtt)
            b.lastUs = lastUs;
        b.sumUs += sumUs;
        b.failures += failures;
    };
    // The sixteen children are samples at level 0 and, above it, the blocks one level down.
    for (std::size_t i = block * fanout; i < (block + 1) * fanout; ++i) {
        if (level == 0) {
            const std::uint32_t v = sample(i).value;
            if ((v & FailureBit) != 0)
                add(HistoryAggregate::NoRtt, 0, HistoryAggregate::NoRtt, HistoryAggregate::NoRtt, 0, 1);
            else
                add(v, v, v, v, v, 0);
        } else {
            const Block& c = blocks_[level - 1][i];
            add(c.minUs, c.maxUs, c.firstUs, c.lastUs, c.sumUs, c.failures);
        }
    }
    return b;
}

std::uint32_t RunHistory::countAbove(std::size_t level, std::size_t block, int thresholdMs) const
{
    const std::size_t fanout = std::size_t{1} << FanoutBits;
    std::uint32_t above = 0;
    for (std::size_t i = block * fanout; i < (block + 1) * fanout; ++i) {
        if (level > 0) {
            above += blockAbove_[level - 1][i];
            continue;
        }
        const std::uint32_t v = sample(i).value;
        // A failure is never counted as above.
        above += (v & FailureBit) == 0 && isAbove(v, thresholdMs) ? 1 : 0;
    }
    return above;
}

// The threshold is the user's to change at any time: the counts above it are
// made again, once per change, level by level.
void RunHistory::applyThreshold(int thresholdMs) const
{
    if (thresholdMs == blockThresholdMs_)
        return;
    blockThresholdMs_ = thresholdMs;
    // Lower levels are recounted first, because each higher level sums the level below it. The
    // cost is about one step per block, paid once for each new threshold.
    for (std::size_t level = 0; level < Levels; ++level)
        for (std::size_t block = 0; block < blockAbove_[level].size(); ++block)
            blockAbove_[level][block] = countAbove(level, block, thresholdMs);
}

bool RunHistory::isAbove(std::uint32_t rttUs, int thresholdMs)
{
    // Compared in whole milliseconds, rounded down: 1999 µs is 1 ms and not above a threshold of
    // 1, while 2000 µs is. A negative threshold counts every success as above.
    return thresholdMs < 0 || rttUs / 1000 > static_cast<std::uint32_t>(thresholdMs);
}

std::int64_t RunHistory::timeAt(std::size_t index) const
{
    const Sample& s = sample(index);
    if (epochs_.size() == 1)
        return epochs_.front().baseMs + s.offsetMs;
    // Finds the first epoch starting after index; the one before it holds the request.
    const auto after = std::upper_bound(epochs_.begin(), epochs_.end(), index,
                                        [](std::size_t i, const Epoch& e) { return i < e.firstIndex; });
    return std::prev(after)->baseMs + s.offsetMs;
}

bool RunHistory::succeededAt(std::size_t index) const { return (sample(index).value & FailureBit) == 0; }

std::uint32_t RunHistory::rttUsAt(std::size_t index) const
{
    return succeededAt(index) ? sample(index).value : 0;
}

const QString& RunHistory::failureTextAt(std::size_t index) const
{
    // Static, so the returned reference outlives the call.
    static const QString none;
    return succeededAt(index) ? none : failureTexts_[sample(index).value & ~FailureBit];
}

std::size_t RunHistory::lowerBound(std::int64_t timeMs) const
{
    return firstAtOrAfter(0, size_, timeMs);
}

std::size_t RunHistory::upperBound(std::int64_t timeMs) const
{
    // The max check keeps timeMs + 1 from overflowing.
    return timeMs == std::numeric_limits<std::int64_t>::max() ? size_ : lowerBound(timeMs + 1);
}

void RunHistory::addBlock(HistoryAggregate& into, const Block& block, std::size_t count, std::uint32_t above)
{
    into.requests += count;
    into.failures += block.failures;
    into.above += above;
    into.sumUs += block.sumUs;
    // A block with no success leaves the RTT figures alone; otherwise its lastUs is a real RTT and
    // it replaces the running last.
    if (block.firstUs == HistoryAggregate::NoRtt)
        return; // failures only
    into.minUs = std::min(into.minUs, block.minUs);
    into.maxUs = std::max(into.maxUs, block.maxUs);
    if (into.firstUs == HistoryAggregate::NoRtt)
        into.firstUs = block.firstUs;
    into.lastUs = block.lastUs;
}

HistoryAggregate RunHistory::aggregate(std::size_t first, std::size_t last, int thresholdMs) const
{
    // Brings the stored counts above up to this threshold before sum reads them.
    applyThreshold(thresholdMs);
    return sum<true>(first, last, thresholdMs);
}

// Left to right, each step takes the largest summarized block that starts
// here and fits: at most 15 pieces of each size on either side. Blocks are
// complete up to size_, and last <= size_, so a block that fits exists.
template <bool CountAbove>
HistoryAggregate RunHistory::sum(std::size_t first, std::size_t last, int thresholdMs) const
{
    HistoryAggregate result;
    last = std::min(last, size_);
    std::size_t pos = first;
    while (pos < last) {
        // Uses raw samples while pos is off a 16-boundary or fewer than 16 requests are left. The
        // stretch never crosses a chunk, because 4096 is a multiple of 16, so the pointer walk
        // stays valid.
        if ((pos & (blockSize(0) - 1)) != 0 || pos + blockSize(0) > last) {
            // Up to the next first-level block: one stretch of a chunk.
            const std::size_t stop = std::min(last, (pos | (blockSize(0) - 1)) + 1);
            const Sample* s = &sample(pos);
            for (; pos < stop; ++pos, ++s) {
                const std::uint32_t v = s->value;
                ++result.requests;
                if ((v & FailureBit) != 0) {
                    ++result.failures;
                    continue;
                }
                result.minUs = std::min(result.minUs, v);
                result.maxUs = std::max(result.maxUs, v);
                if (result.firstUs == HistoryAggregate::NoRtt)
                    result.firstUs = v;
                result.lastUs = v;
                result.sumUs += v;
                if constexpr (CountAbove)
                    result.above += isAbove(v, thresholdMs) ? 1 : 0;
            }
            continue;
        }
        std::size_t level = 0;
        // Climbs while pos is aligned to the next size and that block still ends by last. For
        // example, [5, 600) is split as samples 5..15, fifteen level 0 blocks up to 256, one level
        // 1 block 256..511, five level 0 blocks and then samples 592..599.
        while (level + 1 < Levels && (pos & (blockSize(level + 1) - 1)) == 0 && pos + blockSize(level + 1) <= last)
            ++level;
        // A block's index is pos divided by its size.
        const std::size_t block = pos >> (FanoutBits * (level + 1));
        addBlock(result, blocks_[level][block], blockSize(level), CountAbove ? blockAbove_[level][block] : 0);
        pos += blockSize(level);
    }
    return result;
}

HistoryAggregate RunHistory::aggregateTimes(std::int64_t fromMs, std::int64_t toMs, int thresholdMs) const
{
    if (toMs < fromMs)
        return {};
    // Both ends are included: upperBound(toMs) is the first request after toMs.
    return aggregate(lowerBound(fromMs), upperBound(toMs), thresholdMs);
}

std::vector<HistoryAggregate> RunHistory::columns(std::int64_t fromMs, std::int64_t toMs, int columns) const
{
    std::vector<HistoryAggregate> result;
    if (columns <= 0 || toMs < fromMs)
        return result;
    result.reserve(static_cast<std::size_t>(columns));
    const std::int64_t span = toMs - fromMs + 1;
    std::size_t begin = lowerBound(fromMs);
    for (int c = 0; c < columns; ++c) {
        // Column c ends at fromMs + span(c+1)/columns, and the last one ends just past toMs. With
        // 0..99 in 4 columns they end at 25, 50, 75 and 100. Each column starts where the last one
        // ended, so no request is counted twice or skipped.
        const std::int64_t columnEnd = c + 1 == columns ? toMs + 1 : fromMs + span * (c + 1) / columns;
        const std::size_t end = lowerBoundFrom(begin, columnEnd);
        // Columns leave the count above at 0, so the threshold is neither applied nor read here.
        result.push_back(sum<false>(begin, end, 0));
        begin = end;
    }
    return result;
}

// Requests come at a steady pace, so the end of a column is guessed from the
// pace of the rest of the run, then found by galloping out from the guess:
// a few steps per column however long the run.
std::size_t RunHistory::lowerBoundFrom(std::size_t from, std::int64_t timeMs) const
{
    if (from >= size_ || timeAt(from) >= timeMs)
        return from;
    const std::int64_t firstMs = timeAt(from);
    const std::int64_t lastMs = timeAt(size_ - 1);
    if (lastMs < timeMs)
        return size_;
    // timeAt(from) < timeMs <= timeAt(size_ - 1)
    const double share = double(timeMs - firstMs) / double(lastMs - firstMs);
    // Linear interpolation: from 0 at 0 ms to index 1000 at 1,000,000 ms, a time of 250,000 ms
    // gives guess 250.
    std::size_t guess = from + static_cast<std::size_t>(share * double(size_ - 1 - from));
    guess = std::clamp(guess, from, size_ - 1);
    std::size_t step = 1;
    if (timeAt(guess) < timeMs) {
        std::size_t before = guess;
        std::size_t after = guess + 1;
        while (timeAt(after) < timeMs) { // timeAt(size_ - 1) >= timeMs ends it
            before = after;
            // Steps of 1, 2, 4 and so on, capped at the last index. Its time is at least timeMs,
            // so the loop ends.
            after = std::min(size_ - 1, after + step);
            step *= 2;
        }
        // before is below timeMs and after is at or above it, so the answer lies in (before,
        // after].
        return firstAtOrAfter(before + 1, after, timeMs);
    }
    std::size_t after = guess;
    std::size_t before = guess - 1; // guess > from, as timeAt(from) < timeMs
    while (timeAt(before) >= timeMs) {
        after = before;
        // Never steps below from, whose time is below timeMs, so the loop ends.
        before = before - from > step ? before - step : from;
        step *= 2;
    }
    return firstAtOrAfter(before + 1, after, timeMs);
}

// The first request at or after `timeMs` in [low, high), by bisection; high
// when there is none.
std::size_t RunHistory::firstAtOrAfter(std::size_t low, std::size_t high, std::int64_t timeMs) const
{
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (timeAt(mid) < timeMs)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

std::int64_t RunHistory::wallTimeAt(std::size_t index) const
{
    const auto after = std::upper_bound(wallSteps_.begin(), wallSteps_.end(), index,
                                        [](std::size_t i, const WallStep& s) { return i < s.firstIndex; });
    // Before the first step the clocks agree, so no correction is added.
    return timeAt(index) + (after == wallSteps_.begin() ? 0 : std::prev(after)->wallMinusTimeMs);
}

std::int64_t RunHistory::paceMs() const
{
    if (size_ < 2)
        return 0;
    // Spread over the whole run, so that a long stretch without requests is
    // one spacing among many and leaves the median alone.
    constexpr std::size_t Samples = 31;
    const std::size_t spacings = size_ - 1;
    std::array<std::int64_t, Samples> taken{};
    const std::size_t count = std::min(Samples, spacings);
    for (std::size_t k = 0; k < count; ++k) {
        // Spreads the spacings evenly from the first to the last. With 101 requests, 100 spacings
        // give count 31 and i = 0, 3, 6, up to 99.
        const std::size_t i = count == 1 ? 0 : k * (spacings - 1) / (count - 1);
        taken[k] = timeAt(i + 1) - timeAt(i);
    }
    const auto middle = taken.begin() + static_cast<std::ptrdiff_t>(count / 2);
    // With an even count this takes the upper of the two middle spacings.
    std::nth_element(taken.begin(), middle, taken.begin() + static_cast<std::ptrdiff_t>(count));
    return *middle;
}

std::size_t RunHistory::memoryBytes() const
{
    // Every chunk is counted at its full 4096 samples, because it is allocated whole.
    std::size_t bytes = chunks_.size() * ChunkSize * sizeof(Sample) + chunks_.capacity() * sizeof(chunks_[0]);
    bytes += epochs_.capacity() * sizeof(Epoch) + wallSteps_.capacity() * sizeof(WallStep);
    for (std::size_t level = 0; level < Levels; ++level)
        bytes += blocks_[level].capacity() * sizeof(Block) + blockAbove_[level].capacity() * sizeof(std::uint32_t);
    bytes += failureTexts_.capacity() * sizeof(QString);
    for (const QString& text : failureTexts_)
        bytes += static_cast<std::size_t>(text.capacity()) * sizeof(QChar);
    return bytes;
}

} // namespace nelvo::monitor
