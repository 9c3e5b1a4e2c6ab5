// The split of the engine's work over processors and working threads: plain arithmetic on
// masks and channel counts, beneath the engine that uses it.

#include "vorak/work_split.h"

#include <algorithm>

namespace vorak {
namespace {

std::int64_t CeilDiv(std::int64_t value, std::int64_t divisor) {
    if (value <= 0) return 0;
    return (value + divisor - 1) / divisor;
}

}  // namespace

std::size_t PlanWorkingThreads(DWORD_PTR mask, unsigned masterProcessor, bool reserveCore,
                               std::span<WorkingThreadPlan, kMaxWorkingThreads> plan,
                               int* reserved) {
    if (reserved != nullptr) *reserved = -1;
    std::size_t processors = 0;
    int first = -1;
    for (unsigned p = 0; p < kMaxWorkingThreads; ++p) {
        if ((mask >> p & 1) == 0) continue;
        if (first < 0) first = static_cast<int>(p);
        ++processors;
    }
    const auto isReserved = [&](unsigned p) {
        return processors > 1 && reserveCore && static_cast<int>(p) == first;
    };
    if (first >= 0 && isReserved(static_cast<unsigned>(first)) && reserved != nullptr) {
        *reserved = first;
    }
    std::size_t count = 0;
    // The master's own processor first, wherever it lies in the mask: work too small to
    // spread stays on the first slot, and there it runs inline, waking no thread.
    const bool masterHasSlot = masterProcessor < kMaxWorkingThreads &&
                               (mask >> masterProcessor & 1) != 0 && !isReserved(masterProcessor);
    if (masterHasSlot) plan[count++] = {masterProcessor, true};
    for (unsigned p = 0; p < kMaxWorkingThreads; ++p) {
        if ((mask >> p & 1) == 0 || isReserved(p) || (masterHasSlot && p == masterProcessor)) {
            continue;
        }
        plan[count++] = {p, false};
    }
    return count;
}

void DistributeChannels(std::uint32_t channels, std::span<const EffectChannels> effects,
                        std::span<ChannelRange> ranges) {
    std::fill(ranges.begin(), ranges.end(), ChannelRange{0, 0});
    const auto threads = static_cast<std::int64_t>(ranges.size());
    if (threads == 0 || channels == 0) return;
    const std::int64_t n = channels;
    auto give = [&](std::int64_t slot, std::int64_t from, std::int64_t to) {
        ranges[static_cast<std::size_t>(slot)] = {static_cast<std::uint32_t>(from),
                                                  static_cast<std::uint32_t>(to - from + 1)};
    };

    std::int64_t cost = n + 2 * static_cast<std::int64_t>(effects.size());
    std::int64_t target = CeilDiv(cost, threads);
    std::int64_t slot = 0;
    std::int64_t from = 0;     // first channel of the range being built
    std::int64_t covered = 0;  // last channel it takes so far
    std::int64_t taken = 1;    // its cost so far
    for (std::size_t e = 0; e < effects.size() && from < n; ++e) {
        // An effect can reach no further than the last channel.
        const std::int64_t last = std::min<std::int64_t>(effects[e].last, n - 1);
        if (last > covered) {
            taken += last - covered;
            covered = last;
        }
        taken += 2;
        const bool overlapsNext = e + 1 < effects.size() && effects[e + 1].first <= covered;
        // The last thread takes whatever is left, so it is never cut off: that also keeps the
        // next target's divisor from reaching 0.
        if (!overlapsNext && taken >= target && slot < threads - 1) {
            give(slot, from, covered);
            cost -= taken;
            ++slot;
            target = CeilDiv(cost, threads - slot);
            from = covered + 1;
            covered = from;
            taken = 1;
        }
    }
    while (covered < n && slot < threads - 1) {
        if (taken >= target) {
            give(slot, from, covered);
            ++slot;
            from = covered + 1;
            taken = 0;
        }
        ++taken;
        ++covered;
    }
    if (from < n) give(threads - 1, from, n - 1);
}

std::size_t ThreadsWorthUsing(std::uint64_t cost, std::size_t threads,
                              std::uint32_t costPerThread) {
    if (threads == 0) return 0;
    if (costPerThread <= 1) return threads;
    const std::uint64_t worth = (cost + costPerThread - 1) / costPerThread;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(worth, 1, threads));
}

void SplitDecimation(std::uint32_t sources, std::span<ChannelRange> ranges) {
    std::fill(ranges.begin(), ranges.end(), ChannelRange{0, 0});
    if (ranges.empty() || sources == 0) return;
    const std::uint32_t chunk =
        static_cast<std::uint32_t>(CeilDiv(sources, static_cast<std::int64_t>(ranges.size())));
    std::uint32_t next = 0;
    for (std::size_t slot = ranges.size(); slot-- > 0 && next < sources;) {
        const std::uint32_t count = std::min(chunk, sources - next);
        ranges[slot] = {next, count};
        next += count;
    }
}

}  // namespace vorak
