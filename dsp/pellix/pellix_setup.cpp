/*
 * Prepares and releases the memory of a loudness and peak meter whose state sits in one block and
 * refers to its buffers by allocator handles, with 0 meaning none. SetUpPellixMeter checks its
 * arguments, zeroes the block, then has a Layout allocate zeroed buffers, handle tables and filter
 * records while it fills in the derived lengths. A failed allocation stops the ones after it, and
 * the set-up ends by calling ReleasePellixMeter on the half-filled block. That works because the
 * counts steering the release are stored before the tables they describe, and whatever was never
 * allocated still reads 0. The filter coefficients come from two constant tables, one picked by
 * sample rate and one shared by all rates.
 */
#include "dsp/pellix/pellix_setup.h"

#include <algorithm>
#include <cstring>

#include "dsp/pellix/pellix_internal.h"

namespace dsp {
namespace {

// One rate's filter as ten floats in a row: section s begins at taps[5 * s], so the second section
// occupies indexes 5 to 9.
struct KWeighting {
    std::uint32_t rate;
    float taps[10];  // b0, b1, b2, a1, a2 of each section; a0 = 1
};

// A rate counts as supported exactly when it has a row here, since PellixRateSupported,
// KWeightingTaps and SetUpPellixMeter all search this table.
constexpr KWeighting kKWeighting[] = {
    {44100, {1.53084481f, -2.65074921f, 1.16887915f, -1.66350317f, 0.712477922f,
             0.999559879f, -1.99911976f, 0.999559879f, -1.98916924f, 0.989198625f}},
    {48000, {1.5351249f, -2.69169617f, 1.19839287f, -1.69065928f, 0.732480764f,
             1.0f, -2.0f, 1.0f, -1.99004745f, 0.99007225f}},
    {88200, {1.55751777f, -2.90550447f, 1.36121881f, -1.83084083f, 0.844072819f,
             1.00227189f, -2.00454378f, 1.00227189f, -1.99457729f, 0.99458468f}},
    {96000, {1.55971646f, -2.92662835f, 1.37815416f, -1.84453642f, 0.855778635f,
             1.00249267f, -2.00498533f, 1.00249267f, -1.99501741f, 0.995023549f}},
    {176400, {1.57111669f, -3.03648138f, 1.46880972f, -1.91528893f, 0.918733954f,
              1.00363195f, -2.0072639f, 1.00363195f, -1.9972868f, 0.997288644f}},
    {192000, {1.57222843f, -3.047225f, 1.47791409f, -1.92216504f, 0.925082803f,
              1.00374258f, -2.00748515f, 1.00374258f, -1.9975071f, 0.997508705f}},
    {352800, {1.57797372f, -3.10283089f, 1.52573645f, -1.95762682f, 0.958506107f,
              1.00431311f, -2.00862622f, 1.00431311f, -1.99864292f, 0.998643398f}},
    {384000, {1.57853234f, -3.10824609f, 1.53045726f, -1.96106875f, 0.961812258f,
              1.00436842f, -2.00873685f, 1.00436842f, -1.99875319f, 0.998753548f}},
};

// Matches the rate exactly, with no nearest-rate fallback: 48000 is found, 47999 gives null.
const KWeighting* FindKWeighting(std::uint32_t rate) {
    for (const KWeighting& k : kKWeighting) {
        if (k.rate == rate) return &k;
    }
    return nullptr;
}

// Tied to the ten floats of KWeighting::taps (5 per section). Changing it means changing the table
// rows and the literal 10 that Cascade copies as well.
constexpr std::uint32_t kKWeightingSections = 2;

// Allocations of one set-up: each handle zeroed and tracked by the block's own words, so that a
// failed set-up is undone by the same walk as a release.
class Layout {
public:
    Layout(ListAllocator& memory) : memory_(memory) {}

    // Returns a zeroed allocation, or 0 after marking the whole layout failed. The failure is
    // sticky: later requests return 0 without reaching the allocator, so callers can chain
    // allocations and test failed() once at the end. A size of 0 also counts as a failure, so a
    // computed length that rounds down to nothing fails the set-up.
    std::uint32_t Bytes(std::size_t bytes) {
        if (failed_ || bytes == 0 || bytes > UINT32_MAX) return Fail();
        const std::uint32_t handle = memory_.Allocate(static_cast<std::uint32_t>(bytes));
        // A handle is useful only if it can be mapped, so one that cannot is given back at once;
        // nobody else holds it yet and it would otherwise leak.
        void* p = handle != 0 ? memory_.Map(handle, bytes) : nullptr;
        if (p == nullptr) {
            if (handle != 0) memory_.Free(handle);
            return Fail();
        }
        // Zeroing matters beyond the sample buffers: a table or record only partly filled when an
        // allocation fails must read 0 in its unset entries, because the release skips zeros and
        // frees everything else.
        std::memset(p, 0, bytes);
        return handle;
    }
    std::uint32_t Floats(std::size_t count) { return Bytes(count * sizeof(float)); }
    std::uint32_t Words(std::size_t count) { return Bytes(count * sizeof(std::uint32_t)); }
    template <class T>
    T* At(std::uint32_t handle, std::size_t count = 1) {
        return handle == 0 ? nullptr : static_cast<T*>(memory_.Map(handle, count * sizeof(T)));
    }
    bool failed() const { return failed_; }

private:
    std::uint32_t Fail() {
        failed_ = true;
        return 0;
    }
    ListAllocator& memory_;
    bool failed_ = false;
};

// A table of `count` handles, each to what `make` builds.
template <class Make>
std::uint32_t Table(Layout& layout, std::uint32_t count, Make make) {
    // The table itself is allocated first and its pointer is kept while make allocates more, so
    // this relies on mapped pointers staying valid across further allocations. If make fails part
    // way, the remaining entries become 0 and the table handle is still returned, so the release
    // can reach the entries already built.
    const std::uint32_t table = layout.Words(count);
    std::uint32_t* entries = layout.At<std::uint32_t>(table, count);
    if (entries == nullptr) return table;
    for (std::uint32_t i = 0; i < count; ++i) entries[i] = make(i);
    return table;
}

// Builds one channel's interpolator record with its own delay line and its own copy of the
// coefficients. The record handle is returned even if an inner allocation fails, so that it lands
// in the table and gets freed.
std::uint32_t Interpolator(Layout& layout) {
    const std::uint32_t handle = layout.Bytes(sizeof(PellixInterpolator));
    auto* f = layout.At<PellixInterpolator>(handle);
    if (f == nullptr) return handle;
    constexpr std::uint32_t taps = kTruePeakPhases * kTruePeakTapsPerPhase;
    f->tag = kPellixFilterTag;
    // With 4 phases of 24 taps this is (96 + 24) * 4 + 16 = 496.
    f->sizeCheck = (taps + kTruePeakTapsPerPhase) * 4 + 16;
    f->phases = kTruePeakPhases;
    f->tapsPerPhase = kTruePeakTapsPerPhase;
    f->delay = layout.Floats(kTruePeakTapsPerPhase);
    f->coefficients = layout.Floats(taps);
    if (float* c = layout.At<float>(f->coefficients, taps)) std::copy_n(kTruePeakTaps, taps, c);
    return handle;
}

// Builds one channel's filter record from the row chosen for the rate. The state holds two floats
// per section and starts at zero; the taps keep the row's order of five per section, without a0.
std::uint32_t Cascade(Layout& layout, const KWeighting& k) {
    const std::uint32_t handle = layout.Bytes(sizeof(PellixCascade));
    auto* f = layout.At<PellixCascade>(handle);
    if (f == nullptr) return handle;
    f->tag = kPellixFilterTag;
    // For two sections this is 28 * 2 + 12 = 68.
    f->sizeCheck = 28 * kKWeightingSections + 12;
    f->sections = kKWeightingSections;
    f->state = layout.Floats(2 * kKWeightingSections);
    f->taps = layout.Floats(5 * kKWeightingSections);
    if (float* t = layout.At<float>(f->taps, 5 * kKWeightingSections)) std::copy_n(k.taps, 10, t);
    return handle;
}

// Frees the handles of a table whose entries point to records with `inner` handles of their own
// at the given word offsets, then the table.
void FreeTable(ListAllocator& memory, std::uint32_t table, std::uint32_t count,
               std::initializer_list<std::size_t> inner = {}) {
    // The order is inner handles, then the record, then the table, because each level is read to
    // find the one below it. Zero handles are skipped at every level, which lets the walk handle a
    // set-up that stopped half way.
    if (table == 0) return;
    if (auto* entries = static_cast<std::uint32_t*>(memory.Map(table, count * 4))) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t entry = entries[i];
            if (entry == 0) continue;
            if (inner.size() != 0) {
                // Maps only the first 16 bytes of a record, so the offsets in inner must lie
                // between 0 and 3.
                if (auto* words = static_cast<std::uint32_t*>(memory.Map(entry, 16))) {
                    for (const std::size_t w : inner) {
                        if (words[w] != 0) memory.Free(words[w]);
                    }
                }
            }
            memory.Free(entry);
        }
    }
    memory.Free(table);
}

}  // namespace

// A 96-tap linear-phase low-pass at four times the rate (pass band to 20 kHz at 48 kHz, stop band
// from 28 kHz, about 61 dB down), split into four phases of 24 taps. Each phase is flat to within
// 0.01 dB up to 20 kHz, so no phase over-reads a tone there; the same table serves every rate.
const float kTruePeakTaps[kTruePeakPhases * kTruePeakTapsPerPhase] = {
    // phase 0, 1, 2, 3 of tap 0, then of tap 1, ...
    1.3698253310e-03f, -4.0323932015e-04f, -1.1880805183e-03f, -1.4877667270e-03f,
    -7.7158736839e-04f, 8.7420750356e-04f, 2.5099424771e-03f, 2.8059905334e-03f,
    1.0046896829e-03f, -2.2548084125e-03f, -4.9622053832e-03f, -4.8578831354e-03f,
    -1.1009677598e-03f, 4.6512540205e-03f, 8.7504164876e-03f, 7.7087417936e-03f,
    8.2507001473e-04f, -8.5441760758e-03f, -1.4355843517e-02f, -1.1552734750e-02f,
    6.4183554789e-05f, 1.4505805825e-02f, 2.2353398033e-02f, 1.6582694424e-02f,
    -1.9700720850e-03f, -2.3415059075e-02f, -3.3646706787e-02f, -2.3145713253e-02f,
    5.4888270321e-03f, 3.6705750690e-02f, 4.9814959550e-02f, 3.1919993520e-02f,
    -1.1701755811e-02f, -5.7236741965e-02f, -7.4259498392e-02f, -4.4567082554e-02f,
    2.2988668678e-02f, 9.2088449938e-02f, 1.1617523906e-01f, 6.6119622897e-02f,
    -4.6578068360e-02f, -1.6581003969e-01f, -2.1192729566e-01f, -1.2011451267e-01f,
    1.2245686062e-01f, 4.6078154421e-01f, 7.8816027868e-01f, 9.8903398455e-01f,
    9.8903398455e-01f, 7.8816027868e-01f, 4.6078154421e-01f, 1.2245686062e-01f,
    -1.2011451267e-01f, -2.1192729566e-01f, -1.6581003969e-01f, -4.6578068360e-02f,
    6.6119622897e-02f, 1.1617523906e-01f, 9.2088449938e-02f, 2.2988668678e-02f,
    -4.4567082554e-02f, -7.4259498392e-02f, -5.7236741965e-02f, -1.1701755811e-02f,
    3.1919993520e-02f, 4.9814959550e-02f, 3.6705750690e-02f, 5.4888270321e-03f,
    -2.3145713253e-02f, -3.3646706787e-02f, -2.3415059075e-02f, -1.9700720850e-03f,
    1.6582694424e-02f, 2.2353398033e-02f, 1.4505805825e-02f, 6.4183554789e-05f,
    -1.1552734750e-02f, -1.4355843517e-02f, -8.5441760758e-03f, 8.2507001473e-04f,
    7.7087417936e-03f, 8.7504164876e-03f, 4.6512540205e-03f, -1.1009677598e-03f,
    -4.8578831354e-03f, -4.9622053832e-03f, -2.2548084125e-03f, 1.0046896829e-03f,
    2.8059905334e-03f, 2.5099424771e-03f, 8.7420750356e-04f, -7.7158736839e-04f,
    -1.4877667270e-03f, -1.1880805183e-03f, -4.0323932015e-04f, 1.3698253310e-03f,
};

bool PellixRateSupported(std::uint32_t rate) { return FindKWeighting(rate) != nullptr; }

// Writes the rate's coefficients as six floats per section, with the a0 = 1 that the table leaves
// out put back between b2 and a1. The second section's source indexes 5 to 9 thus go to 6, 7, 8,
// 10 and 11, and index 9 receives 1. On an unknown rate or a null pointer it returns false and
// writes nothing.
bool KWeightingTaps(std::uint32_t rate, float taps[12]) {
    const KWeighting* k = FindKWeighting(rate);
    if (k == nullptr || taps == nullptr) return false;
    for (std::uint32_t s = 0; s < kKWeightingSections; ++s) {
        const float* t = k->taps + 5 * s;
        float* out = taps + 6 * s;
        out[0] = t[0];
        out[1] = t[1];
        out[2] = t[2];
        out[3] = 1.0f;
        out[4] = t[3];
        out[5] = t[4];
    }
    return true;
}

// Returns true only if every allocation succeeded. Refused arguments leave the block untouched,
// while a failed allocation leaves it released and zeroed.
bool SetUpPellixMeter(ListAllocator& memory, std::uint32_t blockAddress, std::uint32_t rate,
                      std::uint32_t period, std::uint32_t n) {
    const KWeighting* k = FindKWeighting(rate);
    if (k == nullptr || period < kBlockSamples || period > kPellixMaxBlockSamples ||
        (n != kPellixStereoChannels && n != kPellixSurroundChannels)) {
        return false;
    }
    auto* block = static_cast<PellixMeterBlock*>(memory.Map(blockAddress, sizeof(PellixMeterBlock)));
    if (block == nullptr) return false;
    // Any handles already in the block are forgotten here, not freed, so a block that was set up
    // before must go through ReleasePellixMeter first.
    std::memset(block, 0, sizeof *block);
    PellixMeterBlock& b = *block;
    Layout layout(memory);
    // Stored before the first allocation because ReleasePellixMeter sizes its table walks from it.
    b.channelCount = n;
    b.sampleRate = rate;

    // true peak
    b.tpPhases = kTruePeakPhases;
    // The product is formed in size_t so that it cannot wrap in 32 bits before Bytes checks the
    // size.
    b.tpScratch = layout.Floats(std::size_t{kTruePeakPhases} * period);
    b.tpScratch2 = layout.Floats(std::size_t{kTruePeakPhases} * period);
    b.tpMaximum = layout.Floats(n);
    b.tpPeakHold = layout.Floats(n);
    b.tpHeld = layout.Floats(n);
    b.tpHoldCounters = layout.Words(n);
    b.tpCurrent = layout.Floats(n);
    b.tpPosition = layout.Words(n);
    b.tpInterpolators = Table(layout, n, [&](std::uint32_t) { return Interpolator(layout); });

    // loudness
    const std::uint32_t excluded = n >= 6 || n == 4 ? 1 : 0;
    const std::uint32_t weighted = n >= 5 ? 2 : 0;
    const std::uint32_t measured = n - excluded;
    b.excludedChannels = excluded;
    b.weightedChannels = weighted;
    b.loudnessScratch = layout.Floats(period);
    b.momentarySums = layout.Bytes(pellix::MomentarySumsBytes(n));
    b.shortTermSums = layout.Floats(n + 1);
    b.thirdSums = layout.Floats(n + 1);
    b.momentaryHeld = layout.Floats(n + 1);
    b.shortTermHeld = layout.Floats(n + 1);
    b.thirdHeld = layout.Floats(n + 1);
    b.momentaryHoldCounters = layout.Words(n + 1);
    b.shortTermHoldCounters = layout.Words(n + 1);
    b.thirdHoldCounters = layout.Words(n + 1);
    // Lengths are counted in periods: ten seconds' worth, rounded down, plus two. With rate 48000
    // and period 480 that is 1000 + 2 = 1002. It has to be set before the next line, whose rows
    // take their size from it.
    b.ringLength = rate * 10 / period + 2;
    b.energyRings = Table(layout, measured, [&](std::uint32_t) { return layout.Floats(b.ringLength); });
    b.kFilters = Table(layout, measured, [&](std::uint32_t) { return Cascade(layout, *k); });
    // The single-precision 0.4 lies slightly above 0.4, so whole results survive the truncation:
    // 48000 and 480 give 40 periods.
    b.momentaryPeriods = static_cast<std::uint32_t>(static_cast<double>(rate) * static_cast<double>(0.4f) / period);
    b.shortTermPeriods = rate * 3 / period;
    b.thirdPeriods = 0;
    b.ringWrite = 0;
    // The write index starts at 0, so each leave index starts one window behind it, wrapped around
    // the ring. With 1002 slots and windows of 40 and 300 periods they begin at 962 and 702. Both
    // windows are shorter than the ring, so neither subtraction wraps.
    b.momentaryLeave = b.ringLength - b.momentaryPeriods;
    b.shortTermLeave = b.ringLength - b.shortTermPeriods;
    b.thirdLeave = 0;
    b.gateFlag = 1;
    b.relativeGateCopy = 1.0f;
    b.loudnessHoldCopy = -1;
    b.loudnessHoldFactor = 1.0f;
    // A quarter of the 0.4 s window in samples, 4800 at 48000.
    b.gateInterval = static_cast<std::uint32_t>(static_cast<double>(rate) * static_cast<double>(0.4f) * 0.25);
    // Both gates grow with the rate. The second factor is 7.5 times the first, the same ratio as
    // the 3 s window to the 0.4 s one.
    b.momentaryAbsoluteGate = static_cast<float>(rate) * 4.6898613e-8f;
    b.shortTermAbsoluteGate = static_cast<float>(rate) * 3.5173957e-7f;

    // correlation
    b.correlationWindow = rate / 50;
    // A square of n - 1 rows by n - 1 floats; the release must walk it with n - 1 too, unlike the
    // products table with its n rows.
    b.correlationTable = Table(layout, n - 1, [&](std::uint32_t) { return layout.Floats(n - 1); });
    b.correlationProducts = Table(layout, n, [&](std::uint32_t) { return layout.Floats(n); });

    // quasi-peak
    b.qpScratch = layout.Floats(period);
    b.qpEnvelopes = layout.Floats(n);
    b.qpDisplays = layout.Floats(n);
    b.qpMaximum = layout.Floats(n);
    b.qpHeld = layout.Floats(n);
    b.qpHoldCounters = layout.Words(n);
    b.qpPeriodMaximum = layout.Floats(n);
    b.qpPeriodPosition = layout.Words(n);

    // RMS
    b.rmsScratch = layout.Floats(period);
    b.rmsValues = layout.Floats(n);
    b.rmsHeld = layout.Floats(n);
    b.rmsHoldCounters = layout.Words(n);
    b.rmsSecondValues = layout.Floats(n);
    // One second in whole periods, 100 for rate 48000 and period 480.
    b.rmsRingLength = rate / period;
    b.rmsRings = Table(layout, n, [&](std::uint32_t) { return layout.Floats(b.rmsRingLength); });

    // sample peak capture (stereo) or pair window (surround)
    if (n == kPellixStereoChannels) {
        auto& capture = b.stemWork.capture;
        // 0.033 as the single-precision constant it is, the product taken exactly.
        capture.length = static_cast<std::uint32_t>(static_cast<double>(rate) * static_cast<double>(0.033f));
        capture.left = layout.Floats(capture.length);
        capture.right = layout.Floats(capture.length);
    }

    // The single check for all allocations above; the release walks whatever the block and its
    // tables hold by now.
    if (layout.failed()) {
        ReleasePellixMeter(memory, blockAddress);
        return false;
    }
    return true;
}

// Frees all that the block refers to and then clears it. A second call finds a channel count of 0
// and zero handles, and so frees nothing.
void ReleasePellixMeter(ListAllocator& memory, std::uint32_t blockAddress) {
    auto* block = static_cast<PellixMeterBlock*>(memory.Map(blockAddress, sizeof(PellixMeterBlock)));
    if (block == nullptr) return;
    PellixMeterBlock& b = *block;
    // Both counts are clamped so that a bad value in the block can neither run the walks past the
    // channel limit nor make the subtraction wrap.
    const std::uint32_t n = std::min(b.channelCount, kPellixMaxChannels);
    const std::uint32_t measured = n - std::min(b.excludedChannels, n);
    // Records with handles of their own: the interpolator's delay and coefficients (words 2, 3),
    // the cascade's state and taps (words 2, 3).
    FreeTable(memory, b.tpInterpolators, n, {2, 3});
    FreeTable(memory, b.kFilters, measured, {2, 3});
    FreeTable(memory, b.energyRings, measured);
    FreeTable(memory, b.rmsRings, n);
    // Keeps n - 1 from wrapping to a huge count when the block is empty.
    if (n >= 1) {
        FreeTable(memory, b.correlationTable, n - 1);
    }
    FreeTable(memory, b.correlationProducts, n);
    // Handles that point straight to a buffer with nothing nested inside. A new plain buffer in
    // SetUpPellixMeter has to be added here, or it leaks on release and on a failed set-up.
    const std::uint32_t plain[] = {
        b.tpScratch, b.tpScratch2, b.tpMaximum, b.tpPeakHold, b.tpHeld, b.tpHoldCounters,
        b.tpCurrent, b.tpPosition, b.loudnessScratch, b.momentarySums, b.shortTermSums,
        b.thirdSums, b.momentaryHeld, b.shortTermHeld, b.thirdHeld, b.momentaryHoldCounters,
        b.shortTermHoldCounters, b.thirdHoldCounters, b.qpScratch, b.qpEnvelopes, b.qpDisplays,
        b.qpMaximum, b.qpHeld, b.qpHoldCounters, b.qpPeriodMaximum, b.qpPeriodPosition,
        b.rmsScratch, b.rmsValues, b.rmsHeld, b.rmsHoldCounters, b.rmsSecondValues};
    for (const std::uint32_t handle : plain) {
        if (handle != 0) memory.Free(handle);
    }
    // The capture buffers are allocated for stereo only, so their handles are read back under the
    // same condition.
    if (b.channelCount == kPellixStereoChannels) {
        if (b.stemWork.capture.left != 0) memory.Free(b.stemWork.capture.left);
        if (b.stemWork.capture.right != 0) memory.Free(b.stemWork.capture.right);
    }
    std::memset(block, 0, sizeof *block);
}

}  // namespace dsp
