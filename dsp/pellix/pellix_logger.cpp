// The Pellix logger: per interval of engine samples, the minimum and maximum (or the maximum and
// where it occurred) of 49 quantities of a meter block, handed to the host one interval at a
// time.

#include <algorithm>

#include "dsp/pellix/pellix.h"
#include "dsp/pellix/pellix_internal.h"

namespace dsp {
namespace {

using pellix::Acquire;
using pellix::Array;
using pellix::ChannelCountOk;
using pellix::Clamp;
using pellix::Release;
using pellix::Snapshot;
using pellix::TableEntry;

// Each period is placed on a grid of intervals counted from the host's origin, and the block's
// results are folded into one live pair per quantity id. The Kind chooses how Update folds a
// value: minimum and maximum, or the maximum with or without its position. A reset flag per id
// makes the next value start the pair afresh. PellixLoggerStep drives this, and at the period that
// closes an interval it copies the enabled pairs out for the host and prepares the live ones for
// the next interval.
enum class Kind { kMinMax, kMaxAt, kMax };

// Ids 0 to 9 are correlation pairs. The level quantities after them take six ids each, whatever
// the channel count, so an id keeps its meaning in stereo and surround.
constexpr std::uint32_t kFirstQuasiPeak = 10;
constexpr std::uint32_t kFirstRms = 16;
constexpr std::uint32_t kFirstTruePeak = 22;
// Each window takes seven ids in a row, six channels and then the total: 28 to 33 and 34 for the
// first.
constexpr std::uint32_t kFirstWindow[3] = {28, 35, 42};   // channels of each loudness window
constexpr std::uint32_t kWindowTotal[3] = {34, 41, 48};   // all channels together
constexpr std::uint32_t kWindowGroup[3] = {13, 14, 15};
constexpr std::uint32_t kWindowTotalGroup[3] = {16, 17, 18};

// The surround logger's channel pairs, by id.
constexpr std::uint32_t kSurroundPairs[10][2] = {{0, 2}, {3, 4}, {0, 3}, {2, 4}, {0, 1},
                                                  {1, 2}, {1, 3}, {1, 4}, {2, 3}, {0, 4}};

// Maps an id to the group whose enable switches it: each correlation pair is its own group, while
// a level's six channels share one. Id 36 falls in 35 to 40 and gives group 14; an id past 48
// gives kPellixLoggerGroups, which callers must test before indexing.
std::uint32_t GroupOf(std::uint32_t id) {
    if (id < kFirstQuasiPeak) return id;
    if (id < kFirstRms) return 10;
    if (id < kFirstTruePeak) return 11;
    if (id < kFirstTruePeak + 6) return 12;
    for (int w = 0; w < 3; ++w) {
        if (id == kWindowTotal[w]) return kWindowTotalGroup[w];
        if (id >= kFirstWindow[w] && id < kFirstWindow[w] + 6) return kWindowGroup[w];
    }
    return kPellixLoggerGroups;
}

// Must agree with the ids that UpdateQuantities folds as kMaxAt, because only their pairs carry a
// position to limit or move at an interval's end.
bool IsPositionId(std::uint32_t id) {
    return (id >= kFirstQuasiPeak && id < kFirstRms) || (id >= kFirstTruePeak && id < kFirstTruePeak + 6);
}

// The pair an id stands for in a logger of `channels` channels; false when it has none.
bool PairOf(std::uint32_t id, std::uint32_t channels, std::uint32_t& a, std::uint32_t& b) {
    if (channels == kPellixStereoChannels) {
        a = 0;
        b = 1;
        return id == 0;
    }
    // The table has ten rows, so the id must be below 10 here. Each row has its smaller channel
    // first, which the correlation lookup relies on.
    a = kSurroundPairs[id][0];
    b = kSurroundPairs[id][1];
    return b < channels;
}

// Whether the id stands for anything in a block of `channels` channels.
bool Exists(std::uint32_t id, std::uint32_t channels) {
    std::uint32_t a = 0, b = 0;
    if (id < kFirstQuasiPeak) return PairOf(id, channels, a, b);
    // The three level quantities are blocks of six ids from 10 on, so the remainder is the
    // channel: id 23 gives 13 % 6 = 1, channel 1.
    if (id < kFirstWindow[0]) return (id - kFirstQuasiPeak) % 6 < channels;
    for (int w = 0; w < 3; ++w) {
        if (id == kWindowTotal[w]) return true;
        if (id >= kFirstWindow[w] && id < kFirstWindow[w] + 6) return id - kFirstWindow[w] < channels;
    }
    return false;
}

struct Step {
    PellixLogger& logger;
    std::int64_t position;  // this period's start, from the origin
    std::int64_t intervalStart;
};

void Update(Step& s, std::uint32_t id, Kind kind, float value, std::uint32_t at = 0) {
    PellixLoggerPair& pair = s.logger.live[id];
    std::uint32_t& reset = s.logger.resetFlags[id];
    switch (kind) {
        case Kind::kMinMax:
            if (reset != 0) {
                pair.a = value;
                pair.b = value;
            } else {
                pair.a = std::min(pair.a, value);
                pair.b = std::max(pair.b, value);
            }
            break;
        case Kind::kMaxAt:
        case Kind::kMax:
            // The strict comparison keeps the earliest of equal maxima.
            if (reset != 0 || value > pair.a) {
                pair.a = value;
                if (kind == Kind::kMaxAt) {
                    // The offset counts from the interval's start and may reach past its end,
                    // since the closing period can straddle the boundary.
                    pair.position = static_cast<std::uint32_t>(s.position + at - s.intervalStart);
                }
            }
            break;
    }
    reset = 0;
}

// Updates every enabled quantity from the block; false when a source could not be read (the
// others are still updated).
bool UpdateQuantities(const CoreAddressSpace& space, Step& s, const PellixMeterBlock& block,
                      std::uint32_t n) {
    PellixLogger& log = s.logger;
    const std::uint32_t* on = log.groupEnableCopies;
    bool ok = true;

    bool correlations = false;
    for (std::uint32_t g = 0; g < 10; ++g) correlations |= on[g] != 0;
    // With a single channel there is no pair, and n - 1 would ask for rows of no entries.
    if (correlations && n >= 2) {
        const float* rows[kPellixMaxChannels] = {};
        bool rowsOk = true;
        for (std::uint32_t j = 0; j + 1 < n; ++j) {
            // Row j belongs to channel j + 1 and is indexed by the lower channel, so pair {2, 4}
            // is read at rows[3][2].
            rows[j] = TableEntry<const float>(space, block.correlationTable, j, n - 1);
            rowsOk &= rows[j] != nullptr;
        }
        if (!rowsOk) {
            ok = false;
        } else {
            for (std::uint32_t id = 0; id < 10; ++id) {
                std::uint32_t a = 0, b = 0;
                if (on[id] == 0 || !PairOf(id, n, a, b)) continue;
                Update(s, id, Kind::kMinMax, Clamp(rows[b - 1][a], -1.0f, 1.0f));
            }
        }
    }

    struct Levels {
        std::uint32_t group;
        std::uint32_t firstId;
        Kind kind;
        std::uint32_t values;
        std::uint32_t positions;
    };
    const Levels levels[] = {
        {10, kFirstQuasiPeak, Kind::kMaxAt, block.qpPeriodMaximum, block.qpPeriodPosition},
        {11, kFirstRms, Kind::kMax, block.rmsSecondValues, 0},
        {12, kFirstTruePeak, Kind::kMaxAt, block.tpCurrent, block.tpPosition},
    };
    for (const Levels& l : levels) {
        // The enable is tested before resolving, so a disabled group's missing array is not
        // reported as a failure.
        if (on[l.group] == 0) continue;
        const float* values = Array<const float>(space, Snapshot(l.values), n);
        const std::uint32_t* positions =
            l.kind == Kind::kMaxAt ? Array<const std::uint32_t>(space, Snapshot(l.positions), n) : nullptr;
        if (values == nullptr || (l.kind == Kind::kMaxAt && positions == nullptr)) {
            ok = false;
            continue;
        }
        for (std::uint32_t ch = 0; ch < n; ++ch) {
            Update(s, l.firstId + ch, l.kind, Clamp(values[ch], 0.0f, 1.0f),
                   positions ? positions[ch] : 0);
        }
    }

    const std::uint32_t lengths[3] = {Snapshot(block.momentaryPeriods),
                                      Snapshot(block.shortTermPeriods), Snapshot(block.thirdPeriods)};
    const std::uint32_t sums[3] = {block.momentarySums, block.shortTermSums, block.thirdSums};
    for (int w = 0; w < 3; ++w) {
        // Extremes gathered over another window length are not comparable, so the window's seven
        // ids start afresh. This comes before the enable test so that the copy follows the block
        // even while the groups are off.
        if (lengths[w] != log.windowPeriodCopies[w]) {
            log.windowPeriodCopies[w] = lengths[w];
            for (std::uint32_t ch = 0; ch < 6; ++ch) log.resetFlags[kFirstWindow[w] + ch] = 1;
            log.resetFlags[kWindowTotal[w]] = 1;
        }
        const bool channels = on[kWindowGroup[w]] != 0;
        const bool total = on[kWindowTotalGroup[w]] != 0;
        if (!channels && !total) continue;
        // The sums hold one value per channel and then the total, at index n.
        const float* values = Array<const float>(space, Snapshot(sums[w]), n + 1);
        if (values == nullptr) {
            ok = false;
            continue;
        }
        if (channels) {
            for (std::uint32_t ch = 0; ch < n; ++ch) Update(s, kFirstWindow[w] + ch, Kind::kMinMax, values[ch]);
        }
        if (total) Update(s, kWindowTotal[w], Kind::kMinMax, values[n]);
    }
    return ok;
}

}  // namespace

std::int32_t PellixLoggerStep(const CoreAddressSpace& space, PellixLogger* logger,
                              const PellixMeterBlock* block, std::uint32_t count,
                              std::uint64_t sampleTime) {
    if (logger == nullptr || block == nullptr || count == 0) return kPellixFailed;
    const std::uint32_t n = Snapshot(block->channelCount);
    if (n == 0) return kPellixFailed;
    PellixLogger& log = *logger;
    // Tested before the upper channel limit, so a disabled logger answers kPellixOk even for a
    // count above the maximum.
    if (Acquire(log.enable) == 0) return kPellixOk;
    if (!ChannelCountOk(n)) return kPellixFailed;
    // An interval shorter than a period could never be closed once per period.
    const std::int64_t length = Snapshot(log.intervalLength);
    if (length < count) return kPellixFailed;

    // 1. follow the engine's time; a jump starts a fresh grid
    const std::int64_t origin = Snapshot(log.origin);
    log.originCopy = origin;
    // The subtraction is done unsigned so that it wraps; a time before the origin becomes a
    // negative position.
    const std::int64_t now = static_cast<std::int64_t>(sampleTime - static_cast<std::uint64_t>(origin));
    log.position += count;
    // A moved origin shows up here as a jump too, since the expected position was counted from the
    // old one.
    if (log.position != now) {
        log.position = now;
        log.started = 0;
        std::fill(std::begin(log.resetFlags), std::end(log.resetFlags), 1u);
        // Division truncates toward zero, so a negative remainder takes one more off: now = -100
        // with length 480 gives 0 - 1 = -1 and an interval start of -480.
        const std::int64_t floor = now / length - (now % length < 0 ? 1 : 0);
        log.intervalStart = floor * length;
    }

    // 2. the period that holds the interval's last sample closes it
    const bool last = log.position + count >= log.intervalStart + length;
    // The partial interval after a jump is not published. Its closing period is still measured,
    // because a maximum found there may belong to the next interval.
    if (log.started == 0 && !last) return kPellixOk;

    // 3. quantities
    for (std::uint32_t g = 0; g < kPellixLoggerGroups; ++g) {
        const std::uint32_t change = Acquire(log.groupChanges[g]);
        // The enables are copied only when the group's counter moves, and the acquire read of the
        // counter comes before the read of the word it publishes.
        if (change != log.groupChangeCopies[g]) {
            log.groupChangeCopies[g] = change;
            log.groupEnableCopies[g] = Snapshot(log.groupEnables[g]);
        }
    }
    Step step{log, log.position, log.intervalStart};
    const bool ok = UpdateQuantities(space, step, *block, n);
    if (!last) return ok ? kPellixOk : kPellixFailed;

    // 4. publish, once the host has taken the previous interval
    const std::uint32_t counter = log.intervalCounter;
    // An interval that ends before the acknowledgement is not kept for later: its pairs go through
    // step 5 like the others and the counter stays.
    if (log.started != 0 && Acquire(log.acknowledged) == counter) {
        for (std::uint32_t id = 0; id < kPellixLoggerIds; ++id) {
            // An id of no group (the sentinel past the last) is never published.
            const std::uint32_t group = GroupOf(id);
            if (group >= kPellixLoggerGroups || log.groupEnableCopies[group] == 0 || !Exists(id, n))
                continue;
            PellixLoggerPair pair = log.live[id];
            // Only the published copy is limited to the interval. With length 1000, offset 1260 is
            // published as 999, while the live pair keeps 1260 for step 5.
            if (IsPositionId(id)) pair.position = static_cast<std::uint32_t>(std::min<std::int64_t>(pair.position, length - 1));
            log.published[id] = pair;
        }
        log.publishedStart = log.intervalStart;
        // The pairs and the start are written before this release store, so a host that reads the
        // new counter with acquire ordering sees the whole interval.
        Release(log.intervalCounter, counter + 1);
        Release(log.newInterval, 1);
    }

    // 5. a maximum found where the next interval begins is carried into it
    for (std::uint32_t id = 0; id < kPellixLoggerIds; ++id) {
        const std::int64_t at = log.live[id].position;
        // A set reset flag means the id took no value in this interval, so its position is stale
        // and must not be carried.
        if (IsPositionId(id) && log.resetFlags[id] == 0 && at + count >= length) {
            // Rebased to the next interval's start: with length 1000, offset 1260 becomes 260, and
            // an offset up to 1000 becomes 0.
            log.live[id].position = static_cast<std::uint32_t>(at > length ? at - length : 0);
        } else {
            log.resetFlags[id] = 1;
        }
    }
    // One step is enough: the length is at least a period, so the next period in sequence starts
    // inside the new interval.
    log.intervalStart += length;
    log.started = 1;
    return ok ? kPellixOk : kPellixFailed;
}

}  // namespace dsp
