#include "dsp/kernel/mixer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dsp/kernel/kernel_internal.h"
#include "dsp/kernel/level_meters.h"
#include "dsp/kernel/patches.h"
#include "dsp/kernel/sample_blocks.h"

namespace dsp {

// ---- ramped mixing --------------------------------------------------------------------------

namespace {

using Float4 = float __attribute__((vector_size(16)));

Float4 Load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store4(float* p, Float4 v) {
    std::memcpy(p, &v, sizeof v);
}

// Eight samples an iteration. Written on eight-lane vectors: the compiler splits them into
// pairs of four-lane operations where wider ones are not enabled, and the lanes' arithmetic is the
// same either way, so every build and every processor gives the same sums.
using Float8 = float __attribute__((vector_size(32)));

// Two interleaved four-lane gain accumulators, each advanced by eight steps an iteration; they
// drift from g + k x step by float rounding only.
template <bool Add>
[[gnu::always_inline]] inline void RampSegment(float* __restrict dst, const float* __restrict src,
                                               float gain, float step, std::uint32_t count) {
    const float g1 = gain + step, g2 = gain + 2.0f * step, g3 = gain + 3.0f * step;
    const float four = 4.0f * step;
    Float8 g = {gain, g1, g2, g3, gain + four, g1 + four, g2 + four, g3 + four};
    const Float8 stride = Float8{} + 8.0f * step;
    std::uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        Float8 x, v;
        std::memcpy(&x, src + k, sizeof x);
        v = x * g;
        if constexpr (Add) {
            Float8 y;
            std::memcpy(&y, dst + k, sizeof y);
            v += y;
        }
        std::memcpy(dst + k, &v, sizeof v);
        g += stride;
    }
    for (; k < count; ++k) {
        const float v = src[k] * (gain + static_cast<float>(k) * step);
        if constexpr (Add) {
            dst[k] += v;
        } else {
            dst[k] = v;
        }
    }
}

template <bool Add>
[[gnu::always_inline]] inline void RampMix(float* dst, const float* first, float step, float* gain,
                                           const float* second, std::uint32_t firstLength,
                                           std::uint32_t secondLength) {
    if (dst == nullptr) return;
    const float g = *gain;
    RampSegment<Add>(dst, first, g, step, firstLength);
    if (secondLength != 0) {
        RampSegment<Add>(dst + firstLength, second, g + static_cast<float>(firstLength) * step,
                         step, secondLength);
    }
    *gain = g + static_cast<float>(firstLength + secondLength) * step;
}

}  // namespace

void RampMixAdd(float* dst, const float* first, float step, float* gain, const float* second,
                std::uint32_t firstLength, std::uint32_t secondLength) {
    RampMix<true>(dst, first, step, gain, second, firstLength, secondLength);
}

void RampMixSet(float* dst, const float* first, float step, float* gain, const float* second,
                std::uint32_t firstLength, std::uint32_t secondLength) {
    RampMix<false>(dst, first, step, gain, second, firstLength, secondLength);
}

// ---- the stage mixers -----------------------------------------------------------------------

namespace {

// Where one bus of the slice goes this period.
struct Destination {
    float* out = nullptr;        // null: the crosspoints into it are dropped
    LiveEntry* entry = nullptr;  // the slot's entry; null when mixing into the bus buffer
    bool slot = false;           // the bus has an output slot
    bool written = false;        // its bus buffer holds this period's data from this call
    bool groupWritten = false;
    bool taken = false;  // the bus-by-bus walk has taken it this call
};

struct Mix {
    ModuleCall call;
    MixerRecord* record = nullptr;
    std::uint32_t strips = 0, buses = 0, mainBuses = 0;
    std::uint32_t position = 0, length = 0;
    float reciprocal = 0.0f;  // of the period
    const std::uint32_t* lines = nullptr;
    const std::uint32_t* busBuffers = nullptr;
    const std::uint32_t* busOutputs = nullptr;
    const float* targets = nullptr;
    const float* limits = nullptr;
    float* current = nullptr;
    const std::int32_t* delays = nullptr;
    const std::uint8_t* skip = nullptr;
    const std::int32_t* routing = nullptr;
    const std::int32_t* groups = nullptr;
    ChannelRange slice;
    Destination destinations[kMaxMixerBuses];

    Destination& To(std::uint32_t bus) { return destinations[bus - slice.first]; }
};

bool OpenMix(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t address,
             std::uint32_t position, std::uint32_t length, Mix& m) {
    if (!m.call.Open(instance, core, address, m.record)) return false;
    const MixerRecord& r = *m.record;
    m.strips = r.strips;
    m.buses = r.buses;
    if (m.strips == 0 || m.buses == 0 || m.buses > kMaxMixerBuses) return false;
    m.mainBuses = std::min(LoadShared(r.mainBuses), m.buses);
    m.position = position;
    m.length = length;
    const std::uint32_t period = m.call.Samples();
    if (length < period || position > length - period) return false;
    m.reciprocal = 1.0f / static_cast<float>(period);
    const std::uint64_t crosspoints = std::uint64_t{m.strips} * m.buses;
    const ModuleCall& c = m.call;
    m.lines = c.Table<std::uint32_t>(r.stripLines, m.strips);
    m.busBuffers = c.Table<std::uint32_t>(r.busBuffers, m.buses);
    m.busOutputs = c.Table<std::uint32_t>(r.busOutputs, m.buses);
    m.targets = c.Table<float>(r.targetGains, crosspoints);
    m.limits = c.Table<float>(r.stepLimits, crosspoints);
    m.current = c.Table<float>(r.currentGains, std::uint64_t{m.strips} * (m.buses + 1));
    m.delays = c.Table<std::int32_t>(r.delays, crosspoints);
    m.skip = c.Table<std::uint8_t>(r.skipTable, std::uint64_t{m.strips} * (m.buses + 1));
    m.routing = c.Table<std::int32_t>(r.routing, m.strips);
    m.groups = c.Table<std::int32_t>(r.groups, m.strips);
    if (m.lines == nullptr || m.targets == nullptr || m.limits == nullptr || m.current == nullptr ||
        m.delays == nullptr) {
        return false;
    }
    m.slice = c.Outputs(m.buses);
    for (std::uint32_t b = m.slice.first; b < m.slice.end; ++b) {
        Destination& d = m.To(b);
        const std::uint32_t slotAddress = m.busOutputs != nullptr ? m.busOutputs[b] : 0;
        if (slotAddress != 0) {
            d.slot = true;
            const std::uint32_t* slot = c.Space().Resolve<std::uint32_t>(slotAddress, 1);
            const std::uint32_t entry = slot != nullptr ? *slot : 0;
            d.entry = entry != 0 ? c.Entry(entry) : nullptr;
            d.out = d.entry != nullptr ? c.Samples(*d.entry) : nullptr;
        } else if (m.busBuffers != nullptr) {
            d.out = c.Period(m.busBuffers[b]);
        }
    }
    return true;
}

const float* StripLine(const Mix& m, std::uint32_t strip) {
    return m.call.Ring(m.lines[strip], m.length);
}

// Whether the destination already holds this period's data; marks it as holding it.
bool TakeDestination(const Mix& m, Destination& d) {
    if (d.entry != nullptr) return MarkWritten(*d.entry, m.call.Stamp());
    return std::exchange(d.written, true);
}

// dst = (or +=) src x gain over `count` samples: a settled crosspoint, where the ramp's gain would
// stay at `gain` for every sample.
template <bool Add>
[[gnu::always_inline]] inline void GainSegment(float* __restrict dst, const float* __restrict src,
                                               float gain, std::uint32_t count) {
    const Float8 g = {gain, gain, gain, gain, gain, gain, gain, gain};
    std::uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        Float8 x, v;
        std::memcpy(&x, src + k, sizeof x);
        v = x * g;
        if constexpr (Add) {
            Float8 y;
            std::memcpy(&y, dst + k, sizeof y);
            v += y;
        }
        std::memcpy(dst + k, &v, sizeof v);
    }
    for (; k < count; ++k) {
        if constexpr (Add) {
            dst[k] += src[k] * gain;
        } else {
            dst[k] = src[k] * gain;
        }
    }
}

// One crosspoint's period: ramped when `step` is not 0, else a plain multiply-add.
template <bool Add>
[[gnu::always_inline]] inline void MixRead(float* dst, const RingRead& read, float gain,
                                           float step) {
    if (step == 0.0f) {
        GainSegment<Add>(dst, read.first, gain, read.firstLength);
        if (read.secondLength != 0)
            GainSegment<Add>(dst + read.firstLength, read.second, gain, read.secondLength);
        return;
    }
    RampSegment<Add>(dst, read.first, gain, step, read.firstLength);
    if (read.secondLength != 0) {
        RampSegment<Add>(dst + read.firstLength, read.second,
                         gain + static_cast<float>(read.firstLength) * step, step,
                         read.secondLength);
    }
}

// Mixes crosspoint (s, b) into its destination with the ramp and step rules. False when nothing
// was written (no destination, or a delay the ring can't serve).
[[gnu::always_inline]] inline bool MixCrosspoint(const Mix& m, const float* line, std::uint32_t s,
                                                 std::uint32_t b, Destination& d) {
    if (d.out == nullptr || line == nullptr) return false;
    const std::size_t xp = std::size_t{s} * m.buses + b;
    RingRead read;
    if (!ReadRing(line, m.length, m.position, m.delays[xp], m.call.Samples(), read)) return false;
    float& current = m.current[std::size_t{s} * (m.buses + 1) + b];
    const float before = current;
    const float target = m.targets[xp];
    const float step = RampStep(before, target, m.reciprocal, m.limits[xp]);
    if (TakeDestination(m, d)) {
        MixRead<true>(d.out, read, before, step);
    } else {
        MixRead<false>(d.out, read, before, step);
    }
    const float after = before + static_cast<float>(m.call.Samples()) * step;
    current = SettleGain(before, after, target);
    return true;
}

// The steps of a strip's crosspoints [first, end) for this period, four at a time: the same
// rule as RampStep, lane by lane.
void RowSteps(const float* current, const float* targets, const float* limits, float reciprocal,
              std::uint32_t first, std::uint32_t end, float* steps) {
    std::uint32_t b = first;
    const Float4 r = Float4{} + reciprocal;
    const Float4 zero = {};
    const Float4 infinity = Float4{} + __builtin_inff();
    for (; b + 4 <= end; b += 4) {
        using Int4 = std::int32_t __attribute__((vector_size(16)));
        Float4 limit = Load4(limits + b);
        limit = (limit > zero) ? limit : zero;  // NaN and negatives: 0
        Float4 step = (Load4(targets + b) - Load4(current + b)) * r;
        step = (step <= limit) ? step : limit;
        const Float4 low = -limit;
        step = (step >= low) ? step : low;
        // Infinite steps (a limit that is infinite) become 0, as RampStep has it.
        const Int4 finite = (step < infinity) & (step > -infinity);
        step = finite ? step : zero;
        Store4(steps + b, step);
    }
    for (; b < end; ++b) steps[b] = RampStep(current[b], targets[b], reciprocal, limits[b]);
}

// Strip s's linked crosspoints from bus b (linked) up to `end`, along its skip row. What stays
// put over the period is looked up once, the steps of the row worked out together.
[[gnu::always_inline]] inline void MixRowBody(Mix& m, const float* line, std::uint32_t s,
                                              std::uint32_t b, std::uint32_t end,
                                              const std::uint8_t* skip) {
    const std::uint32_t samples = m.call.Samples();
    const float periodLength = static_cast<float>(samples);
    const std::size_t xp = std::size_t{s} * m.buses;
    const float* targets = m.targets + xp;
    const std::int32_t* delays = m.delays + xp;
    float* current = m.current + std::size_t{s} * (m.buses + 1);
    float steps[kMaxMixerBuses];
    RowSteps(current, targets, m.limits + xp, m.reciprocal, b, end, steps);
    RingRead read;
    std::int64_t readDelay = -2;  // no delay is this
    bool readable = false;
    for (; b < end; b += 1 + skip[b + 1]) {
        Destination& d = m.To(b);
        if (d.out == nullptr) continue;
        const std::int32_t delay = delays[b];
        if (delay != readDelay) {
            readDelay = delay;
            readable = ReadRing(line, m.length, m.position, delay, samples, read);
        }
        if (!readable) continue;
        const float before = current[b];
        const float step = steps[b];
        if (TakeDestination(m, d)) {
            MixRead<true>(d.out, read, before, step);
        } else {
            MixRead<false>(d.out, read, before, step);
        }
        current[b] = SettleGain(before, before + periodLength * step, targets[b]);
    }
}

// A strip's group bus. Several strips may share one: the first overwrites the group's entry, the
// others add to it, and the group bus's buffer gets the sum.
void MixGroup(Mix& m, const float* line, std::uint32_t s) {
    if (m.groups == nullptr || m.mainBuses == m.buses) return;
    const std::int32_t group = m.groups[s];
    if (group < 0 || static_cast<std::uint32_t>(group) < m.slice.first ||
        static_cast<std::uint32_t>(group) >= m.slice.end || line == nullptr) {
        return;
    }
    const auto g = static_cast<std::uint32_t>(group);
    Destination& d = m.To(g);
    if (d.entry == nullptr || d.out == nullptr) return;
    const std::size_t xp = std::size_t{s} * m.buses + g;
    float& current = m.current[std::size_t{s} * (m.buses + 1) + g];
    const float target = m.targets[xp];
    if (current == 0.0f && target == 0.0f) return;
    RingRead read;
    if (!ReadRing(line, m.length, m.position, m.delays[xp], m.call.Samples(), read)) return;

    const bool add = std::exchange(d.groupWritten, true);
    MarkWritten(*d.entry, m.call.Stamp());
    const float before = current;
    float gain = before;
    float step = 0.0f;
    if (!(before == 1.0f && target == 1.0f)) {
        step = RampStep(before, target, m.reciprocal, m.limits[xp]);
    }
    if (add) {
        RampMixAdd(d.out, read.first, step, &gain, read.second, read.firstLength,
                   read.secondLength);
    } else {
        RampMixSet(d.out, read.first, step, &gain, read.second, read.firstLength,
                   read.secondLength);
    }
    current = SettleGain(before, gain, target);
    if (m.busBuffers != nullptr) {
        if (float* buffer = m.call.Period(m.busBuffers[g]))
            CopyBlocks(buffer, d.out, m.call.Blocks());
    }
    d.written = true;
}


// ---- bus by bus -----------------------------------------------------------------------------
// The matrix walk mixes a bus at a time, keeping its sum in registers across the strips linked to
// it. Each sample still gets the same terms in the same strip order as the strip-by-strip walk,
// so the sums are the same to the bit. The work goes in windows of up to 16 strips by 32 buses:
// first each strip's row of the window is worked out eight buses side by side (the ramps' first
// gains, steps and sources; the gains kept after the period go back at once), laid out so that
// a bus finds its terms next to each other; then each bus sums its linked strips straight from
// that layout, with no other work a term.

constexpr std::uint32_t kWindowStrips = 16;
constexpr std::uint32_t kWindowBuses = 32;

struct Window {
    std::uint32_t firstStrip = 0, strips = 0;
    std::uint32_t firstBus = 0, buses = 0;
    const float* lines[kWindowStrips];
    std::uint32_t rows[kWindowStrips];  // bit k: the strip is linked to bus firstBus + k
    // Bit i: strip firstStrip + i is linked to the bus and its delay can be read; set as the
    // rows are worked out.
    std::uint32_t linked[kWindowBuses];
    // Of those, the ones whose read wraps round the ring's end.
    std::uint32_t wrapped[kWindowBuses];
    // A crosspoint's gains over its first eight samples as RampSegment lays them out (all the
    // gain before the period when it does not move), bus by bus; ramps[k][i][0] is the gain
    // before the period. Longer periods carry each ramp on here from one stretch to the next.
    alignas(32) float ramps[kWindowBuses][kWindowStrips][8];
    // Where its period starts in the strip's line (when it does not wrap).
    const float* sources[kWindowStrips][kWindowBuses];
    // Its gain's change over eight samples: 8 x step, or -0 when the gain does not move (adding
    // -0 changes no gain, not even a -0 one).
    float strides[kWindowStrips][kWindowBuses];
    float steps[kWindowStrips][kWindowBuses];
};

using Int8 = std::int32_t __attribute__((vector_size(32)));
using UInt8 = std::uint32_t __attribute__((vector_size(32)));
using UInt64x4 = std::uint64_t __attribute__((vector_size(32)));

template <class V>
[[gnu::always_inline]] inline void LoadV(V& v, const void* p) {
    std::memcpy(&v, p, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline void StoreV(void* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

[[gnu::always_inline]] inline void Magnitude(Float8& out, const Float8& v) {
    out = reinterpret_cast<Float8>(reinterpret_cast<Int8>(v) & 0x7FFFFFFF);
}

// Where a period read `delay` samples behind the position starts, as ReadRing has it; -1 when
// the delay does not fit the ring. The ring is below 2^30 samples here.
[[gnu::always_inline]] inline std::int32_t ReadStart(const Mix& m, std::int32_t delay) {
    if (delay < 0 || static_cast<std::uint32_t>(delay) > m.length) return -1;
    std::int32_t r = static_cast<std::int32_t>(m.position) - delay;
    if (r < 0) r += static_cast<std::int32_t>(m.length);
    return r;
}

// The window's figures of one crosspoint, and its kept gain when the period mixes it.
[[gnu::always_inline]] inline void PrepareCrosspoint(const Mix& m, Window& w, std::uint32_t i,
                                                     std::uint32_t k, float* current,
                                                     float target, float limit,
                                                     std::int32_t delay) {
    const float before = current[k];
    const float step = RampStep(before, target, m.reciprocal, limit);
    // A gain that does not move runs on by -0, which leaves every gain as it is.
    const float by = step == 0.0f ? -0.0f : step;
    float* ramp = w.ramps[k][i];
    ramp[0] = before;
    ramp[1] = before + by;
    ramp[2] = before + 2.0f * by;
    ramp[3] = before + 3.0f * by;
    const float four = 4.0f * by;
    for (int j = 4; j < 8; ++j) ramp[j] = ramp[j - 4] + four;
    w.strides[i][k] = 8.0f * by;
    w.steps[i][k] = step;
    const std::int32_t start = ReadStart(m, delay);
    if (start >= 0 && ((w.rows[i] >> k) & 1u) != 0) {
        w.sources[i][k] = w.lines[i] + start;
        current[k] = SettleGain(before, before + static_cast<float>(m.call.Samples()) * step,
                                target);
        w.linked[k] |= 1u << i;
        if (static_cast<std::uint32_t>(start) > m.length - m.call.Samples())
            w.wrapped[k] |= 1u << i;
    }
}

// What every row of a window works with, lane by lane.
struct RowConstants {
    Float8 reciprocal, length;
    UInt8 ring, position;
    Int8 wraps;  // a read that starts after this wraps round the ring's end

    explicit RowConstants(const Mix& m)
        : reciprocal(Float8{} + m.reciprocal),
          length(Float8{} + static_cast<float>(m.call.Samples())),
          ring(UInt8{} + m.length),
          position(UInt8{} + m.position),
          wraps(Int8{} + static_cast<std::int32_t>(m.length - m.call.Samples())) {}
};

// Strip row i of the window: RampStep, SettleGain and ReadStart lane by lane. The crosspoints
// the period mixes (linked, with a read) take their new gains here; the ramps start from the
// gains before.
[[gnu::always_inline]] inline void PrepareRow(const Mix& m, const RowConstants& c, Window& w,
                                              std::uint32_t i) {
    const std::uint32_t s = w.firstStrip + i;
    const std::size_t xp = std::size_t{s} * m.buses + w.firstBus;
    float* current = m.current + std::size_t{s} * (m.buses + 1) + w.firstBus;
    const float* targets = m.targets + xp;
    const float* limits = m.limits + xp;
    const std::int32_t* delays = m.delays + xp;
    // Kept apart from the window, which the stores below could otherwise be taken to change.
    const std::uint32_t buses = w.buses;
    std::uint32_t k = 0;
    if (buses >= 8) {
        constexpr std::size_t kBus = kWindowStrips * 8;  // from one bus's ramps to the next's
        float* ramps = w.ramps[0][i];
        const Float8 zero = {};
        const Float8 negativeZero = -zero;
        const Float8 infinity = Float8{} + __builtin_inff();
        const Float8 close = Float8{} + 1e-05f;
        const UInt64x4 line = UInt64x4{} + reinterpret_cast<std::uintptr_t>(w.lines[i]);
        const UInt8 row = UInt8{} + w.rows[i];
        const Int8 stripBit = Int8{} + static_cast<std::int32_t>(1u << i);
        UInt8 busBits = {1, 2, 4, 8, 16, 32, 64, 128};  // buses k to k + 7
        for (; k + 8 <= buses; k += 8, busBits <<= 8, ramps += 8 * kBus) {
            Float8 before, target, limit;
            LoadV(before, current + k);
            LoadV(target, targets + k);
            LoadV(limit, limits + k);
            limit = (limit > zero) ? limit : zero;
            Float8 step = (target - before) * c.reciprocal;
            step = (step <= limit) ? step : limit;
            const Float8 low = -limit;
            step = (step >= low) ? step : low;
            // Clamped, a step is a number: only an infinite limit lets it be infinite.
            Float8 stepSize;
            Magnitude(stepSize, step);
            step = (stepSize < infinity) ? step : zero;
            const Float8 after = before + c.length * step;
            // SettleGain: the gain reached when it is a number that moved and stayed 1e-05 or
            // more from a target that is one, else that target; a target that is not a number
            // keeps the gain reached, or 0.
            Float8 targetSize, afterSize, gap;
            Magnitude(targetSize, target);
            Magnitude(afterSize, after);
            Magnitude(gap, target - after);
            const Int8 afterFinite = afterSize < infinity;
            const Int8 keepAfter = afterFinite & (after != before) & (gap >= close);
            const Float8 reached = keepAfter ? after : target;
            const Float8 kept = afterFinite ? after : zero;
            const Float8 settled = (targetSize < infinity) ? reached : kept;
            // ReadStart: a delay within the ring reads from position - delay, wrapping. The
            // ring is below 2^30 samples, so a start that is read fits the lanes either way.
            UInt8 delay;
            LoadV(delay, delays + k);
            Int8 start = reinterpret_cast<Int8>(c.position - delay);
            start = (start < 0) ? start + reinterpret_cast<Int8>(c.ring) : start;
            const Int8 mixed = ((row & busBits) == busBits) & (delay <= c.ring);
            StoreV(current + k, mixed ? settled : before);
            const Int8 mixedBit = mixed & stripBit;
            Int8 links, wrapping;
            LoadV(links, w.linked + k);
            StoreV(w.linked + k, links | mixedBit);
            LoadV(wrapping, w.wrapped + k);
            StoreV(w.wrapped + k, wrapping | ((start > c.wraps) & mixedBit));
            // Where each read starts, as addresses (a lane that is not mixed is never read).
            const UInt8 offset = reinterpret_cast<UInt8>(start << 2);
            const UInt8 none = {};
            const auto first4 = __builtin_shufflevector(offset, none, 0, 8, 1, 9, 2, 10, 3, 11);
            const auto last4 = __builtin_shufflevector(offset, none, 4, 12, 5, 13, 6, 14, 7, 15);
            StoreV(&w.sources[i][k], line + reinterpret_cast<UInt64x4>(first4));
            StoreV(&w.sources[i][k + 4], line + reinterpret_cast<UInt64x4>(last4));
            // A gain that does not move runs on by -0, which leaves every gain as it is.
            const Float8 by = (step == zero) ? negativeZero : step;
            StoreV(w.steps[i] + k, step);
            StoreV(w.strides[i] + k, 8.0f * by);
            // Each crosspoint's first eight gains side by side. Gains 4-7 are gains 0-3 plus
            // 4 x by, so only gains 0-3 are transposed (4 x 8), and the sums are added after.
            const Float8 four = 4.0f * by;
            const Float8 g1 = before + by;
            const Float8 g2 = before + 2.0f * by;
            const Float8 g3 = before + 3.0f * by;
            const Float8 t0 = __builtin_shufflevector(before, g1, 0, 8, 1, 9, 4, 12, 5, 13);
            const Float8 t1 = __builtin_shufflevector(before, g1, 2, 10, 3, 11, 6, 14, 7, 15);
            const Float8 t2 = __builtin_shufflevector(g2, g3, 0, 8, 1, 9, 4, 12, 5, 13);
            const Float8 t3 = __builtin_shufflevector(g2, g3, 2, 10, 3, 11, 6, 14, 7, 15);
            // Bus j's gains 0-3 in the low half, bus j + 4's in the high half.
            const Float8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
            const Float8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
            const Float8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
            const Float8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
            // Their gains 4-7.
            const Float8 v0 = u0 + __builtin_shufflevector(four, four, 0, 0, 0, 0, 4, 4, 4, 4);
            const Float8 v1 = u1 + __builtin_shufflevector(four, four, 1, 1, 1, 1, 5, 5, 5, 5);
            const Float8 v2 = u2 + __builtin_shufflevector(four, four, 2, 2, 2, 2, 6, 6, 6, 6);
            const Float8 v3 = u3 + __builtin_shufflevector(four, four, 3, 3, 3, 3, 7, 7, 7, 7);
            StoreV(ramps, __builtin_shufflevector(u0, v0, 0, 1, 2, 3, 8, 9, 10, 11));
            StoreV(ramps + kBus, __builtin_shufflevector(u1, v1, 0, 1, 2, 3, 8, 9, 10, 11));
            StoreV(ramps + 2 * kBus, __builtin_shufflevector(u2, v2, 0, 1, 2, 3, 8, 9, 10, 11));
            StoreV(ramps + 3 * kBus, __builtin_shufflevector(u3, v3, 0, 1, 2, 3, 8, 9, 10, 11));
            StoreV(ramps + 4 * kBus, __builtin_shufflevector(u0, v0, 4, 5, 6, 7, 12, 13, 14, 15));
            StoreV(ramps + 5 * kBus, __builtin_shufflevector(u1, v1, 4, 5, 6, 7, 12, 13, 14, 15));
            StoreV(ramps + 6 * kBus, __builtin_shufflevector(u2, v2, 4, 5, 6, 7, 12, 13, 14, 15));
            StoreV(ramps + 7 * kBus, __builtin_shufflevector(u3, v3, 4, 5, 6, 7, 12, 13, 14, 15));
        }
    }
    for (; k < buses; ++k) PrepareCrosspoint(m, w, i, k, current, targets[k], limits[k], delays[k]);
}

template <int V>
[[gnu::always_inline]] inline void LoadSum(Float8 (&acc)[V], const float* p) {
#pragma GCC unroll 8
    for (int j = 0; j < V; ++j) LoadV(acc[j], p + 8 * j);
}

template <int V>
[[gnu::always_inline]] inline void StoreSum(float* p, const Float8 (&acc)[V]) {
#pragma GCC unroll 8
    for (int j = 0; j < V; ++j) StoreV(p + 8 * j, acc[j]);
}

// acc = (acc +) src x the ramp's gains, which run on from `g` by `*stride` every eight samples.
template <int V, bool Add>
[[gnu::always_inline]] inline void AddTerm(Float8 (&acc)[V], const float* src, Float8& g,
                                           const float* stride) {
    const float s = *stride;
    const Float8 by = {s, s, s, s, s, s, s, s};
#pragma GCC unroll 8
    for (int j = 0; j < V; ++j) {
        Float8 v;
        LoadV(v, src + 8 * j);
        v *= g;
        if constexpr (Add) v += acc[j];
        acc[j] = v;
        g += by;
    }
}

// The bus's terms as the walk takes them. Strip i's is at index t = i x kWindowBuses of the
// bus's columns of sources and strides, and t bytes into its ramps (eight floats a strip): one
// index serves all three.
static_assert(kWindowBuses == 8 * sizeof(float));
struct BusTerms {
    unsigned char* ramps;
    const float* const* sources;
    const float* strides;

    [[gnu::always_inline]] static std::size_t Index(std::uint64_t bits) {
        std::size_t t;
#if defined(__x86_64__)
        // Counted straight into a whole register: the builtin's int would be widened a term.
        asm("tzcnt %1, %0" : "=r"(t) : "r"(bits) : "cc");
#else
        t = static_cast<std::size_t>(__builtin_ctzll(bits));
#endif
        t *= kWindowBuses;
        // Kept whole, or the compiler works out a shifted copy for each of the three.
        asm("" : "+r"(t));
        return t;
    }
    [[gnu::always_inline]] void LoadRamp(Float8& g, std::size_t t) const { LoadV(g, ramps + t); }
    [[gnu::always_inline]] void StoreRamp(std::size_t t, const Float8& g) const {
        StoreV(ramps + t, g);
    }
};

[[gnu::always_inline]] inline BusTerms TermsOf(Window& w, std::uint32_t k) {
    return {reinterpret_cast<unsigned char*>(w.ramps[k][0]), &w.sources[0][k],
            &w.strides[0][k]};
}

// Whether the bus's place already holds this period's data (the first term then adds to it).
bool Take(const Mix& m, Destination& d) {
    if (d.taken) return true;
    d.taken = true;
    return TakeDestination(m, d);
}

// A bus one of whose reads wraps round the ring: each term goes through memory as the
// strip-by-strip walk has it, which gives the same sums.
[[gnu::noinline, gnu::cold]] void MixBusThroughMemory(const Mix& m, const Window& w,
                                                      std::uint32_t k, float* out, bool add) {
    const std::uint32_t samples = m.call.Samples();
    for (std::uint32_t bits = w.linked[k]; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::uint32_t>(__builtin_ctz(bits));
        const float* line = w.lines[i];
        const auto start = static_cast<std::uint32_t>(w.sources[i][k] - line);
        RingRead read;
        read.first = line + start;
        read.firstLength = std::min(m.length - start, samples);
        read.second = line;
        read.secondLength = samples - read.firstLength;
        const float gain = w.ramps[k][i][0];
        const float step = w.steps[i][k];
        if (add) {
            MixRead<true>(out, read, gain, step);
        } else {
            MixRead<false>(out, read, gain, step);
        }
        add = true;
    }
}

// A period of 8 x V samples, the whole sum in registers.
template <int V>
[[gnu::always_inline]] inline void MixBusInRegisters(Window& w, std::uint32_t k,
                                                     float* out, bool add) {
    const BusTerms terms = TermsOf(w, k);
    std::uint64_t bits = w.linked[k];  // whole, as Index counts it
    Float8 acc[V];
    if (add) {
        LoadSum<V>(acc, out);
    } else {
        const std::size_t t = BusTerms::Index(bits);
        bits &= bits - 1;
        Float8 g;
        terms.LoadRamp(g, t);
        AddTerm<V, false>(acc, terms.sources[t], g, terms.strides + t);
    }
    for (; bits != 0; bits &= bits - 1) {
        const std::size_t t = BusTerms::Index(bits);
        Float8 g;
        terms.LoadRamp(g, t);
        AddTerm<V, true>(acc, terms.sources[t], g, terms.strides + t);
    }
    StoreSum<V>(out, acc);
}

// One stretch of 8 x V samples at `offset`; each ramp carries on in the window for the next.
template <int V>
[[gnu::always_inline]] inline void MixStretch(Window& w, std::uint32_t k, float* out, bool add,
                                              std::uint32_t offset) {
    const BusTerms terms = TermsOf(w, k);
    std::uint64_t bits = w.linked[k];  // whole, as Index counts it
    Float8 acc[V];
    if (add) {
        LoadSum<V>(acc, out + offset);
    } else {
        const std::size_t t = BusTerms::Index(bits);
        bits &= bits - 1;
        Float8 g;
        terms.LoadRamp(g, t);
        AddTerm<V, false>(acc, terms.sources[t] + offset, g, terms.strides + t);
        terms.StoreRamp(t, g);
    }
    for (; bits != 0; bits &= bits - 1) {
        const std::size_t t = BusTerms::Index(bits);
        Float8 g;
        terms.LoadRamp(g, t);
        AddTerm<V, true>(acc, terms.sources[t] + offset, g, terms.strides + t);
        terms.StoreRamp(t, g);
    }
    StoreSum<V>(out + offset, acc);
}

// One window: its rows, then its buses.
[[gnu::always_inline]] inline void MixWindowBody(Mix& m, Window& w) {
    const RowConstants constants(m);
    for (std::uint32_t i = 0; i < w.strips; ++i) {
        if (w.lines[i] != nullptr) PrepareRow(m, constants, w, i);
    }
    const std::uint32_t samples = m.call.Samples();
    for (std::uint32_t k = 0; k < w.buses; ++k) {
        if (w.linked[k] == 0) continue;
        Destination& d = m.To(w.firstBus + k);
        const bool add = Take(m, d);
        if (w.wrapped[k] != 0) [[unlikely]] {
            MixBusThroughMemory(m, w, k, d.out, add);
            continue;
        }
        switch (samples) {
            case 16:
                MixBusInRegisters<2>(w, k, d.out, add);
                break;
            case 32:
                MixBusInRegisters<4>(w, k, d.out, add);
                break;
            case 48:
                MixBusInRegisters<6>(w, k, d.out, add);
                break;
            case 64:
                MixBusInRegisters<8>(w, k, d.out, add);
                break;
            default: {
                // Periods are whole 16-sample blocks.
                std::uint32_t offset = 0;
                if (samples % 16 != 0) {
                    MixBusThroughMemory(m, w, k, d.out, add);
                    break;
                }
                for (; offset + 32 <= samples; offset += 32)
                    MixStretch<4>(w, k, d.out, add, offset);
                for (; offset < samples; offset += 16) MixStretch<2>(w, k, d.out, add, offset);
            }
        }
    }
}

// The row and window walks built for the baseline processor, for eight-lane vectors and for
// AVX-512's wider register file. Every version does each lane's arithmetic in the same order
// (the file is built without contraction into fused multiply-adds), so all give the same sums.
#define TARN_MIXER_VERSION(suffix, ...)                                                          \
    __VA_ARGS__ void MixRow##suffix(Mix& m, const float* line, std::uint32_t s, std::uint32_t b, \
                                    std::uint32_t end, const std::uint8_t* skip) {               \
        MixRowBody(m, line, s, b, end, skip);                                                    \
    }                                                                                            \
    __VA_ARGS__ void MixWindow##suffix(Mix& m, Window& w) { MixWindowBody(m, w); }
TARN_MIXER_VERSION(Portable)
TARN_MIXER_VERSION(Avx2, __attribute__((target("avx2"))))
TARN_MIXER_VERSION(Avx512, __attribute__((target("avx2,avx512f,avx512bw,avx512vl"))))
#undef TARN_MIXER_VERSION

// In the order of VectorKernels.
struct MixVersion {
    void (*row)(Mix&, const float*, std::uint32_t, std::uint32_t, std::uint32_t,
                const std::uint8_t*);
    void (*window)(Mix&, Window&);
};
constexpr MixVersion kMixVersions[] = {
    {&MixRowPortable, &MixWindowPortable},
    {&MixRowAvx2, &MixWindowAvx2},
    {&MixRowAvx512, &MixWindowAvx512},
};
VersionChoice<MixVersion> g_mixVersion{kMixVersions};

const MixVersion& ChosenMix() { return g_mixVersion.Chosen(); }

void MixRow(Mix& m, const float* line, std::uint32_t s, std::uint32_t b, std::uint32_t end,
            const std::uint8_t* skip) {
    ChosenMix().row(m, line, s, b, end, skip);
}

// Whether the bus-by-bus walk gives the strip-by-strip sums: no two places the call writes a
// period to overlap (two buses feeding one entry, say), no group bus among the walk's, and the
// ring's numbers fit its lanes.
bool BusByBusFits(const Mix& m, std::uint32_t end) {
    if (m.length >= (1u << 30)) return false;
    if (m.groups != nullptr && m.mainBuses != m.buses) {
        // A group bus among the walk's buses takes its strips in between theirs.
        for (std::uint32_t s = 0; s < m.strips; ++s) {
            const std::int32_t group = m.groups[s];
            if (group >= static_cast<std::int32_t>(m.slice.first) &&
                group < static_cast<std::int32_t>(end)) {
                return false;
            }
        }
    }
    std::uintptr_t starts[2 * kMaxMixerBuses];
    std::uint32_t n = 0;
    for (std::uint32_t b = m.slice.first; b < m.slice.end; ++b) {
        const Destination& d = m.destinations[b - m.slice.first];
        if (d.out != nullptr) starts[n++] = reinterpret_cast<std::uintptr_t>(d.out);
        if (b >= m.mainBuses && d.entry != nullptr && m.busBuffers != nullptr) {
            // A group bus's buffer gets a copy of its entry.
            if (const float* buffer = m.call.Period(m.busBuffers[b]))
                starts[n++] = reinterpret_cast<std::uintptr_t>(buffer);
        }
    }
    // Buffers are mostly laid out in bus order, which an insertion sort passes through at once.
    for (std::uint32_t i = 1; i < n; ++i) {
        const std::uintptr_t v = starts[i];
        std::uint32_t j = i;
        for (; j > 0 && starts[j - 1] > v; --j) starts[j] = starts[j - 1];
        starts[j] = v;
    }
    const std::uintptr_t bytes = std::uintptr_t{m.call.Samples()} * sizeof(float);
    for (std::uint32_t i = 1; i < n; ++i) {
        if (starts[i] - starts[i - 1] < bytes) return false;
    }
    return true;
}

// Bit k: byte k of the first `count` (up to 64) is 0.
std::uint64_t ZeroBytes(const std::uint8_t* bytes, std::uint32_t count) {
    std::uint64_t mask = 0;
    std::uint32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        using Byte16 = std::uint8_t __attribute__((vector_size(16)));
        Byte16 v;
        std::memcpy(&v, bytes + k, sizeof v);
        const auto zero = reinterpret_cast<__attribute__((vector_size(16))) char>(v == 0);
        mask |= std::uint64_t{static_cast<std::uint16_t>(__builtin_ia32_pmovmskb128(zero))} << k;
    }
    for (; k < count; ++k) mask |= std::uint64_t{bytes[k] == 0} << k;
    return mask;
}

// The bus-by-bus walk over buses [slice.first, end). A strip is linked to the buses whose skip
// bytes are 0 (in a row the host keeps, exactly those its distances lead to); buses with
// nowhere to go are left out.
void MixBusByBus(Mix& m, std::uint32_t end) {
    const std::uint32_t row = m.buses + 1;
    const auto window = ChosenMix().window;
    Window w;
    for (std::uint32_t firstBus = m.slice.first; firstBus < end; firstBus += kWindowBuses) {
        w.firstBus = firstBus;
        w.buses = std::min(kWindowBuses, end - firstBus);
        std::uint64_t open = 0;  // buses with a place to go
        for (std::uint32_t k = 0; k < w.buses; ++k)
            open |= std::uint64_t{m.To(firstBus + k).out != nullptr} << k;
        if (open == 0) continue;
        for (std::uint32_t g = 0; g < m.strips; g += kWindowStrips) {
            w.firstStrip = g;
            w.strips = std::min(kWindowStrips, m.strips - g);
            std::fill(w.linked, w.linked + w.buses, 0u);
            std::fill(w.wrapped, w.wrapped + w.buses, 0u);
            bool any = false;
            for (std::uint32_t i = 0; i < w.strips; ++i) {
                w.lines[i] = nullptr;
                std::uint64_t linked =
                    ZeroBytes(m.skip + std::size_t{g + i} * row + firstBus, w.buses) & open;
                if (linked == 0) continue;
                const float* line = StripLine(m, g + i);
                if (line == nullptr) continue;
                w.lines[i] = line;
                w.rows[i] = static_cast<std::uint32_t>(linked);
                any = true;
            }
            if (any) window(m, w);
        }
    }
}

}  // namespace

bool SelectMixerKernels(MixerKernels kernels) { return g_mixVersion.Select(kernels); }

MixerKernels SelectMixerKernels() { return g_mixVersion.Select(); }

std::int32_t MatrixMix(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t record,
                       std::uint32_t position, std::uint32_t length, std::uint32_t) {
    Mix m;
    if (!OpenMix(instance, core, record, position, length, m) || m.slice.Empty() ||
        m.skip == nullptr) {
        return 0;
    }
    const std::uint32_t first = m.slice.first;
    const std::uint32_t last = m.slice.end - 1;
    const std::uint32_t end = std::min(m.slice.end, m.mainBuses);  // the matrix walk's buses
    const std::uint32_t row = m.buses + 1;
    if (first < end && BusByBusFits(m, end)) {
        MixBusByBus(m, end);
        // Group buses take their own places: their strips may follow the main buses.
        if (m.groups != nullptr && m.mainBuses != m.buses) {
            for (std::uint32_t s = 0; s < m.strips; ++s) {
                if (m.groups[s] >= 0) MixGroup(m, StripLine(m, s), s);
            }
        }
    } else {
        for (std::uint32_t s = 0; s < m.strips; ++s) {
            const std::uint8_t* skip = m.skip + std::size_t{s} * row;
            const float* line = nullptr;
            bool lineLooked = false;
            std::uint32_t b = first + skip[first];
            if (b < end) {
                line = StripLine(m, s);
                lineLooked = true;
            }
            if (line != nullptr) MixRow(m, line, s, b, end, skip);
            if (m.groups != nullptr && m.groups[s] >= 0 && m.mainBuses != m.buses) {
                MixGroup(m, lineLooked ? line : StripLine(m, s), s);
            }
        }
    }
    // A bus buffer that no crosspoint reached this period is silent.
    for (std::uint32_t b = first; b <= last; ++b) {
        Destination& d = m.To(b);
        if (!d.slot && !d.written && d.out != nullptr) FillBlocks(d.out, 0, m.call.Blocks());
    }
    return 0;
}

std::int32_t RoutingMix(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t record,
                        std::uint32_t position, std::uint32_t length, std::uint32_t) {
    Mix m;
    if (!OpenMix(instance, core, record, position, length, m) || m.slice.Empty() ||
        m.routing == nullptr) {
        return 0;
    }
    for (std::uint32_t s = 0; s < m.strips; ++s) {
        const std::int32_t bus = m.routing[s];
        if (bus < 0 || static_cast<std::uint32_t>(bus) < m.slice.first ||
            static_cast<std::uint32_t>(bus) >= m.slice.end) {
            continue;
        }
        const auto b = static_cast<std::uint32_t>(bus);
        const std::size_t xp = std::size_t{s} * m.buses + b;
        if (m.delays[xp] == -1) continue;
        Destination& d = m.To(b);
        const float current = m.current[std::size_t{s} * (m.buses + 1) + b];
        if (current != 0.0f || m.targets[xp] != 0.0f) {
            // Several strips routed to one bus buffer add up: the first sets it.
            MixCrosspoint(m, StripLine(m, s), s, b, d);
        } else if (!d.slot && !d.written && d.out != nullptr) {
            // A strip faded to silence leaves silence, not its last period over and over.
            FillBlocks(d.out, 0, m.call.Blocks());
            d.written = true;
        }
    }
    return 0;
}

std::int32_t DsdMix(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t record,
                    std::uint32_t position, std::uint32_t length, std::uint32_t) {
    Mix m;
    if (!OpenMix(instance, core, record, position, length, m)) return 0;
    if (m.strips != m.buses) return -1;
    for (std::uint32_t s = m.slice.first; s < m.slice.end; ++s) {
        Destination& d = m.To(s);
        if (d.out == nullptr) continue;
        RingRead read;
        if (!ReadRing(StripLine(m, s), m.length, m.position, m.delays[std::size_t{s} * m.buses],
                      m.call.Samples(), read)) {
            continue;
        }
        CopyRingRead(read, d.out);
        if (d.entry != nullptr) MarkWritten(*d.entry, m.call.Stamp());
    }
    return 0;
}

std::int32_t MixerProcess(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t record,
                          std::uint32_t position, std::uint32_t length, std::uint32_t) {
    if (instance == nullptr) return 0;
    const MixerRecord* r = instance->environment.addresses->Resolve<MixerRecord>(record, 1);
    if (r == nullptr) return 0;
    switch (LoadShared(r->mixingMode)) {
        case kMixingModeMatrix:
            return MatrixMix(instance, core, record, position, length, 0);
        case kMixingModeRouting:
            return RoutingMix(instance, core, record, position, length, 0);
        default:
            return 0;
    }
}

// ---- fused passes ---------------------------------------------------------------------------

namespace {

struct Fused {
    ModuleCall call;
    KernelEngineState* state = nullptr;
    MixerRecord* mixer = nullptr;
    InputPatchRecord* input = nullptr;
    OutputPatchRecord* preMix0 = nullptr;
    OutputPatchRecord* preMix1 = nullptr;
    OutputPatchRecord* postMix1 = nullptr;
    OutputPatchGainRecord* gain = nullptr;
    std::uint32_t strips = 0;
    const std::uint32_t* sources = nullptr;
    std::uint32_t* previous = nullptr;
    const std::uint32_t* lines = nullptr;
    PreMixLine* preMixLines = nullptr;
    float* stripLevels = nullptr;
    // The host may rewrite a count at any time: each is read once, with the tables it sizes.
    std::uint32_t mixerStrips = 0, mixerBuses = 0;
    const float* targets = nullptr;         // mixerStrips x mixerBuses
    const std::int32_t* routing = nullptr;  // mixerStrips
    std::uint32_t gainCount = 0;
    const float* masters = nullptr;
    std::uint32_t directCount = 0;
    const std::uint32_t* directTargets = nullptr;  // pre-mix group 0's targets
    std::uint32_t preMix1Count = 0;
    float* preMix1Levels = nullptr;
    std::uint32_t postMix1Count = 0;
    float* postMix1Levels = nullptr;
};

template <class T>
T* RecordAt(const CoreAddressSpace& space, std::uint32_t address) {
    return address == 0 ? nullptr : space.Resolve<T>(address, 1);
}

bool OpenFused(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t stateAddress,
               Fused& f) {
    if (instance == nullptr) return false;
    const CoreAddressSpace& space = *instance->environment.addresses;
    f.state = space.Resolve<KernelEngineState>(stateAddress, 1);
    if (f.state == nullptr || !f.call.Open(instance, core, f.state->mixer, f.mixer)) return false;
    f.input = RecordAt<InputPatchRecord>(space, f.state->inputPatch);
    if (f.input == nullptr) return false;
    f.preMix0 = RecordAt<OutputPatchRecord>(space, f.state->preMixPatch0);
    f.preMix1 = RecordAt<OutputPatchRecord>(space, f.state->preMixPatch1);
    f.postMix1 = RecordAt<OutputPatchRecord>(space, f.state->postMixPatch1);
    f.gain = RecordAt<OutputPatchGainRecord>(space, f.state->outputPatchGain);
    const ModuleCall& c = f.call;
    f.strips = f.input->header.count;
    f.sources = c.Table<std::uint32_t>(f.input->header.table1, f.strips);
    f.previous = c.Table<std::uint32_t>(f.input->previousSources, f.strips);
    f.lines = c.Table<std::uint32_t>(f.input->header.table2, f.strips);
    f.preMixLines = c.Table<PreMixLine>(f.input->preMixLines, f.strips);
    f.stripLevels = c.Table<float>(f.input->levels, f.strips);
    f.mixerStrips = LoadShared(f.mixer->strips);
    f.mixerBuses = LoadShared(f.mixer->buses);
    f.targets = c.Table<float>(f.mixer->targetGains, std::uint64_t{f.mixerStrips} * f.mixerBuses);
    f.routing = c.Table<std::int32_t>(f.mixer->routing, f.mixerStrips);
    if (f.gain != nullptr) {
        f.gainCount = LoadShared(f.gain->header.count);
        f.masters = c.Table<float>(f.gain->masterTargets, f.gainCount);
    }
    if (f.preMix0 != nullptr) {
        f.directCount = LoadShared(f.preMix0->header.count);
        f.directTargets = c.Table<std::uint32_t>(f.preMix0->header.table2, f.directCount);
    }
    if (f.preMix1 != nullptr) {
        f.preMix1Count = LoadShared(f.preMix1->header.count);
        f.preMix1Levels = c.Table<float>(f.preMix1->levels, f.preMix1Count);
    }
    if (f.postMix1 != nullptr) {
        f.postMix1Count = LoadShared(f.postMix1->header.count);
        f.postMix1Levels = c.Table<float>(f.postMix1->levels, f.postMix1Count);
    }
    return true;
}

LiveEntry* EntryAt(const ModuleCall& call, const std::uint32_t* table, std::uint32_t i) {
    if (table == nullptr || table[i] == 0) return nullptr;
    return call.Entry(table[i]);
}

void ZeroMixerBuses(const Fused& f) {
    const std::uint32_t buses = f.mixer->buses;
    const std::uint32_t* buffers = f.call.Table<std::uint32_t>(f.mixer->busBuffers, buses);
    if (buffers == nullptr) return;
    for (std::uint32_t b = 0; b < buses; ++b) {
        if (float* p = f.call.Period(buffers[b])) FillBlocks(p, 0, f.call.Blocks());
    }
}

// The fused passes keep the strip levels in the input patch and the bus levels in post-mix
// group 1; both reset per core as the patches do.
void ResetFusedLevels(const Fused& f, bool preMixStamp) {
    const std::uint32_t core = f.call.Core();
    const ChannelRange strips = f.call.Inputs(f.strips);
    const std::uint32_t inputStamp = LoadShared(f.input->resetStamp);
    bool reset = inputStamp != f.input->coreStamps[core];
    if (preMixStamp && f.preMix1 != nullptr) {
        const std::uint32_t stamp = LoadShared(f.preMix1->resetStamp);
        reset |= stamp != f.preMix1->coreStamps[core];
        f.preMix1->coreStamps[core] = stamp;
    }
    f.input->coreStamps[core] = inputStamp;
    if (reset && f.stripLevels != nullptr) {
        for (std::uint32_t s = strips.first; s < strips.end; ++s) f.stripLevels[s] = 0.0f;
    }
    if (f.postMix1 != nullptr) {
        ResetLevels(LoadShared(f.postMix1->resetStamp), f.postMix1->coreStamps[core],
                    f.postMix1Levels, f.call.Outputs(f.postMix1Count));
    }
}

// `to` holds `count` levels.
void CopyStripLevels(const Fused& f, float* to, std::uint32_t count) {
    if (f.stripLevels == nullptr || to == nullptr) return;
    const std::uint32_t n = std::min(f.strips, count);
    std::copy(f.stripLevels, f.stripLevels + n, to);
}

void RaiseBusLevel(const Fused& f, std::uint32_t bus, float level) {
    if (f.postMix1Levels == nullptr || bus >= f.postMix1Count) return;
    if (level > f.postMix1Levels[bus]) f.postMix1Levels[bus] = level;
}

// Writes period x gain into an output entry, adding when it already holds this period's data.
void WriteScaled(const Fused& f, LiveEntry& out, const float* period, float gain,
                 std::uint32_t stamp) {
    float* samples = f.call.Samples(out);
    if (samples == nullptr) return;
    float g = gain;
    if (MarkWritten(out, stamp)) {
        RampGainAdd(0.0f, &g, period, samples, f.call.Samples());
    } else {
        RampGainSet(0.0f, &g, period, samples, f.call.Samples());
    }
}

// Crosspoint and master gain of strip s routed to bus t.
bool RoutedGains(const Fused& f, std::uint32_t s, std::uint32_t t, float& crosspoint,
                 float& master) {
    if (f.targets == nullptr || s >= f.mixerStrips || t >= f.mixerBuses) return false;
    crosspoint = f.targets[std::size_t{s} * f.mixerBuses + t];
    master = 1.0f;
    if (f.masters != nullptr && t < f.gainCount) master = f.masters[t];
    return true;
}

std::int32_t RoutingOf(const Fused& f, std::uint32_t s) {
    return f.routing != nullptr && s < f.mixerStrips ? f.routing[s] : -1;
}

}  // namespace

std::int32_t RoutingPass(KernelEngineInstance* instance, std::uint32_t core,
                         std::uint32_t stateAddress, std::uint32_t, std::uint32_t, std::uint32_t) {
    Fused f;
    if (!OpenFused(instance, core, stateAddress, f)) return 0;
    const ModuleCall& c = f.call;
    ZeroMixerBuses(f);
    ResetFusedLevels(f, true);
    const std::uint32_t mainLength = LoadShared(f.state->mainRingLength);
    const std::uint32_t preMixPosition = LoadShared(f.state->preMixRingPosition);
    const std::uint32_t preMixLength = LoadShared(f.state->preMixRingLength);
    for (std::uint32_t s = 0; s < f.strips; ++s) {
        const std::int32_t t = RoutingOf(f, s);
        if (t < 0 || f.lines == nullptr) continue;
        float* main = c.RingPeriod(f.lines[s], 0, mainLength);
        if (main == nullptr) continue;
        float* preMix = f.preMixLines != nullptr
                            ? c.RingPeriod(f.preMixLines[s].line, preMixPosition, preMixLength)
                            : nullptr;
        const int code = InputCopy(instance, EntryAt(c, f.previous, s), EntryAt(c, f.sources, s),
                                   main, preMix, c.Blocks());
        if (f.previous != nullptr) f.previous[s] = f.sources != nullptr ? f.sources[s] : 0;
        if (code == kInputCopySilence) continue;
        if (f.preMix0 != nullptr)
            PreMixSendStrip(c, *f.preMix0, s, preMixPosition, preMixLength, 0);

        float crosspoint = 0.0f, master = 1.0f;
        if (!RoutedGains(f, s, static_cast<std::uint32_t>(t), crosspoint, master)) continue;
        float level = PeakOf(main, c.Samples());
        if (f.stripLevels != nullptr) level = std::max(level, f.stripLevels[s]);
        if (f.gain != nullptr) {
            if (LiveEntry* out = FirstOutputSlot(c, *f.gain, static_cast<std::uint32_t>(t))) {
                WriteScaled(f, *out, main, crosspoint * master, 0);
            }
        }
        if (f.stripLevels != nullptr) f.stripLevels[s] = level;
        RaiseBusLevel(f, static_cast<std::uint32_t>(t), crosspoint * level);
    }
    CopyStripLevels(f, f.preMix1Levels, f.preMix1Count);
    return 0;
}

std::int32_t DXDQuorin_Process(KernelEngineInstance* instance, std::uint32_t core,
                               std::uint32_t stateAddress, std::uint32_t, std::uint32_t,
                               std::uint32_t) {
    Printf(instance, "DXDQuorin_Process\n");
    Fused f;
    if (!OpenFused(instance, core, stateAddress, f)) return 0;
    const ModuleCall& c = f.call;
    if (f.mixerStrips != f.mixerBuses) {
        // Through the engine's printer: standard output could block the period.
        Printf(instance, "the mixer isn't square: %d X %d !!!\n", static_cast<int>(f.mixerStrips),
               static_cast<int>(f.mixerBuses));
        return 0;
    }
    ZeroMixerBuses(f);
    ResetFusedLevels(f, true);
    const std::uint32_t* directTargets = f.directTargets;
    const std::uint32_t directCount = f.directCount;
    for (std::uint32_t s = 0; s < f.strips; ++s) {
        LiveEntry* source = EntryAt(c, f.sources, s);
        const float* raw = source != nullptr ? c.Samples(*source) : nullptr;
        if (raw == nullptr || s >= directCount) continue;
        if (LiveEntry* target = EntryAt(c, directTargets, s))
            CopyToTarget(c, *target, raw, source->stamp);
    }
    DxdMeterState* meters = c.Table<DxdMeterState>(f.input->dxdMeterStates, f.strips);
    MeterResult* results = c.Table<MeterResult>(f.input->meterResults, f.strips);
    for (std::uint32_t s = 0; s < f.strips; ++s) {
        const std::int32_t t = RoutingOf(f, s);
        if (t < 0) continue;
        LiveEntry* source = EntryAt(c, f.sources, s);
        const float* samples = source != nullptr ? c.SourceOf(*source) : nullptr;
        if (samples == nullptr) continue;
        MarkRead(*source);
        float crosspoint = 0.0f, master = 1.0f;
        if (!RoutedGains(f, s, static_cast<std::uint32_t>(t), crosspoint, master)) continue;
        float level = 0.0f;
        if (meters != nullptr && results != nullptr) {
            level = DxdMeter(samples, c.Samples(), &results[s], &meters[s], instance->vuMode);
        }
        if (f.stripLevels != nullptr) {
            level = std::max(level, f.stripLevels[s]);
            f.stripLevels[s] = level;
        }
        if (f.gain != nullptr) {
            if (LiveEntry* out = FirstOutputSlot(c, *f.gain, static_cast<std::uint32_t>(t))) {
                WriteScaled(f, *out, samples, crosspoint * master, kAudioModeDxd);
            }
        }
        RaiseBusLevel(f, static_cast<std::uint32_t>(t), crosspoint * level);
    }
    CopyStripLevels(f, f.preMix1Levels, f.preMix1Count);
    return 0;
}

std::int32_t DsdPass(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t stateAddress,
                     std::uint32_t, std::uint32_t, std::uint32_t) {
    Fused f;
    if (!OpenFused(instance, core, stateAddress, f)) return 0;
    if (f.gain == nullptr || f.strips != f.gainCount) return 0;
    const ModuleCall& c = f.call;
    if (f.stripLevels != nullptr) {
        ResetLevels(LoadShared(f.input->resetStamp), f.input->coreStamps[core], f.stripLevels,
                    c.Inputs(f.strips));
    }
    const std::uint32_t* slots =
        c.Table<std::uint32_t>(f.gain->outputSlots, std::uint64_t{f.strips} * kOutputSlotsPerBus);
    const std::uint32_t* directTargets = f.directTargets;
    const std::uint32_t directCount = f.directCount;
    DsdMeterState* meters = c.Table<DsdMeterState>(f.input->dsdMeterStates, f.strips);
    MeterResult* results = c.Table<MeterResult>(f.input->meterResults, f.strips);
    for (std::uint32_t s = 0; s < f.strips; ++s) {
        LiveEntry* source = EntryAt(c, f.sources, s);
        const float* samples = source != nullptr ? c.Samples(*source) : nullptr;
        if (samples == nullptr) {
            if (f.stripLevels != nullptr) f.stripLevels[s] = 0.0f;
            continue;
        }
        MarkRead(*source);
        if (meters != nullptr && results != nullptr && f.stripLevels != nullptr) {
            const std::uint32_t* words = c.Words(*source);
            const float level =
                instance->mode == kAudioModeDsd64
                    ? DsdMeter64(words, c.Samples(), &results[s], &meters[s], instance->vuMode)
                    : DsdMeter128_256(words, c.Samples(), &results[s], &meters[s], instance->mode);
            f.stripLevels[s] = std::max(level, f.stripLevels[s]);
        }
        for (std::uint32_t k = 0; k < kOutputSlotsPerBus; ++k) {
            if (LiveEntry* out = EntryAt(c, slots, s * kOutputSlotsPerBus + k)) {
                CopyToTarget(c, *out, samples, c.Stamp());
            }
        }
        if (s < directCount) {
            if (LiveEntry* target = EntryAt(c, directTargets, s))
                CopyToTarget(c, *target, samples, c.Stamp());
        }
    }
    CopyStripLevels(f, f.preMix1Levels, f.preMix1Count);
    CopyStripLevels(f, f.postMix1Levels, f.postMix1Count);
    return 0;
}

// ---- active crosspoints ---------------------------------------------------------------------

void ClearSkipRow(std::uint8_t* row, std::uint32_t buses) {
    if (row == nullptr || buses > kMaxMixerBuses) return;
    for (std::uint32_t i = 0; i <= buses; ++i) row[i] = static_cast<std::uint8_t>(buses - i);
}

bool UpdateActiveCrosspoint(std::uint8_t* row, std::uint32_t buses, std::uint32_t bus,
                            bool linked) {
    if (row == nullptr || buses > kMaxMixerBuses || bus >= buses) return false;
    if (linked) {
        row[bus] = 0;
        std::uint8_t distance = 1;
        for (std::uint32_t i = bus; i-- > 0 && row[i] != 0;) row[i] = distance++;
    } else {
        row[bus] = static_cast<std::uint8_t>(row[bus + 1] + 1);
        for (std::uint32_t i = bus; i-- > 0 && row[i] != 0;)
            row[i] = static_cast<std::uint8_t>(row[i + 1] + 1);
    }
    return true;
}

bool IsCrosspointActive(const std::uint8_t* row, std::uint32_t buses, std::uint32_t bus) {
    return row != nullptr && bus < buses && row[bus] == 0;
}

std::uint32_t PurgeSilentCrosspoints(std::uint8_t* skipTable, const float* targetGains,
                                     const float* currentGains, std::uint32_t strips,
                                     std::uint32_t buses) {
    if (skipTable == nullptr || targetGains == nullptr || currentGains == nullptr ||
        buses > kMaxMixerBuses) {
        return 0;
    }
    std::uint32_t purged = 0;
    for (std::uint32_t s = 0; s < strips; ++s) {
        std::uint8_t* row = skipTable + std::size_t{s} * (buses + 1);
        for (std::uint32_t b = row[0]; b < buses; b += 1 + row[b + 1]) {
            if (targetGains[std::size_t{s} * buses + b] == 0.0f &&
                currentGains[std::size_t{s} * (buses + 1) + b] == 0.0f) {
                UpdateActiveCrosspoint(row, buses, b, false);
                ++purged;
            }
        }
    }
    return purged;
}

}  // namespace dsp
