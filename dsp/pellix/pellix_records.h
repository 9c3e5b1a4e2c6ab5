#pragma once
// The records of Pellix metering that the engine shares with the host: the module record with
// its stems and fold-down, one meter block per stem and one logger per stem, and the filter
// records the meter blocks point to. They sit in shared memory, so their layouts are fixed to the
// byte and every address in them is a 32-bit core address (dsp/core_address_space.h).
//
// Who writes what: the host writes parameters, change counters and reset counters, and before it
// enables metering it lays out every buffer, filter, ring and length of a block (see
// dsp/pellix_setup.h). The engine writes results and its own working words, and reads the rest.

#include <cstddef>
#include <cstdint>

#include "dsp/kernel/kernel_records.h"

namespace dsp {

inline constexpr std::uint32_t kPellixMaxChannels = 6;
inline constexpr std::uint32_t kPellixStereoChannels = 2;
inline constexpr std::uint32_t kPellixSurroundChannels = 6;
inline constexpr std::uint32_t kPellixHistogramBins = 2048;
inline constexpr std::uint32_t kPellixLoggerIds = 49;
inline constexpr std::uint32_t kPellixLoggerGroups = 19;
// Set in a meter block's change counter while the host rewrites the counter's group; the
// finished publication leaves the counter one above where it was, without the mark.
inline constexpr std::uint32_t kPellixChangePublishing = 0x80000000u;

// ---- filters the meter blocks point to ------------------------------------------------------

inline constexpr std::uint32_t kPellixFilterTag = 1;

// A biquad cascade: `sections` sections of two state floats and five taps (b0, b1, b2, a1, a2,
// divided by a0) each. sizeCheck = 28 x sections + 12.
struct PellixCascade {
    std::uint32_t tag;
    std::uint32_t sizeCheck;
    std::uint32_t state;  // 2 floats a section
    std::uint32_t taps;   // 5 floats a section
    std::int32_t sections;
};
static_assert(sizeof(PellixCascade) == 20);
static_assert(offsetof(PellixCascade, state) == 8);
static_assert(offsetof(PellixCascade, taps) == 12);
static_assert(offsetof(PellixCascade, sections) == 16);

// A polyphase interpolator: the coefficient of phase p and tap t at p + phases x t.
// sizeCheck = (phases x tapsPerPhase + tapsPerPhase) x 4 + 16.
struct PellixInterpolator {
    std::uint32_t tag;
    std::uint32_t sizeCheck;
    std::uint32_t delay;         // tapsPerPhase floats
    std::uint32_t coefficients;  // phases x tapsPerPhase floats
    std::uint32_t phases;
    std::uint32_t tapsPerPhase;
};
static_assert(sizeof(PellixInterpolator) == 24);
static_assert(offsetof(PellixInterpolator, delay) == 8);
static_assert(offsetof(PellixInterpolator, coefficients) == 12);
static_assert(offsetof(PellixInterpolator, phases) == 16);
static_assert(offsetof(PellixInterpolator, tapsPerPhase) == 20);

// ---- meter block ----------------------------------------------------------------------------

// What the stereo block's sample-peak meter and the surround block's pair meter keep: the one
// stem kind never uses the other's words.
union PellixStemResults {
    struct {
        float peak;              // since the reset counter moved
        std::uint32_t captured;  // samples in the capture buffers
    } stereo;
    struct {
        float peaks[5];          // channels 0..4, this period
        float largest;
        float pairs[6];          // (0,1), (0,3), (3,4), (2,4), (1,2), (0,2)
        std::uint32_t count;     // samples accumulated
    } surround;
};
static_assert(sizeof(PellixStemResults) == 52);

inline constexpr std::uint32_t kPairChannels = 5;

union PellixStemWords {
    struct {
        std::uint32_t length;  // samples
        std::uint32_t left;    // capture buffers, length floats each
        std::uint32_t right;
        std::uint32_t resetCopy;
    } capture;
    struct {
        std::uint32_t resetCopy;
        std::uint32_t window;  // samples
        float products[kPairChannels][kPairChannels];  // [a][b], a <= b
    } pairs;
};
static_assert(sizeof(PellixStemWords) == 108);

// One stem's meters (2 or 6 channels). "Array" fields are core addresses of n floats or ints
// (n + 1 for the loudness windows: the channels, then all channels together); "table" fields are
// core addresses of tables of core addresses, one per channel (or row).
struct PellixMeterBlock {
    // -- parameters and counters (host)
    std::uint32_t paused;
    std::uint32_t peakEnable;           // sample peak (stereo) or pair peaks (surround)
    std::uint32_t peakChange;
    std::uint32_t peakReset;
    std::uint32_t correlationEnable;
    std::uint32_t correlationLogEnable;
    std::uint32_t correlationChange;
    std::uint32_t rmsEnable;
    std::uint32_t rmsReadCounter;
    std::uint32_t rmsLogEnable;
    float rmsWindowSeconds;
    std::uint32_t rmsChange;
    float rmsRelease;                   // per period
    std::int32_t rmsHoldSamples;        // -1: until reset
    std::uint32_t rmsHoldReset;
    std::uint32_t qpEnable;
    std::uint32_t qpReadCounter;
    std::uint32_t qpLogEnable;
    float qpDecay;                      // per sample
    float qpAttack;
    float qpSmoothing;
    std::uint32_t qpChange;
    std::int32_t qpHoldSamples;
    std::uint32_t qpHoldReset;
    std::uint32_t tpEnable;
    std::uint32_t tpReadCounter;
    std::uint32_t tpLogEnable;
    std::uint32_t tpChange;
    float tpRelease;                    // per period
    std::int32_t tpHoldSamples;
    std::uint32_t tpHoldReset;
    std::uint32_t tpMaximumEnable;
    std::uint32_t tpMaximumReset;
    std::uint32_t momentaryEnable;      // with held values
    std::uint32_t shortTermEnable;
    std::uint32_t thirdEnable;
    std::uint32_t momentaryLogEnable;   // the running sums alone
    std::uint32_t shortTermLogEnable;
    std::uint32_t thirdLogEnable;
    std::uint32_t thirdWindowPeriods;
    float relativeGateFactor;
    std::uint32_t loudnessChange;
    std::int32_t loudnessHoldSamples;
    std::uint32_t loudnessHoldReset;
    std::uint32_t loudnessReadCounter;
    std::uint32_t momentaryIntegrationEnable;
    std::uint32_t shortTermIntegrationEnable;
    std::uint32_t momentaryMaximumEnable;
    std::uint32_t shortTermMaximumEnable;
    std::uint32_t integrationReset;
    std::uint32_t momentaryMaximumReset;
    std::uint32_t shortTermMaximumReset;
    // -- results
    PellixStemResults stem;
    std::uint32_t correlationTable;     // n - 1 rows of n - 1 floats; pair (i < j) at [j - 1][i]
    std::uint32_t correlationCount;
    std::uint32_t rmsValues;            // array
    std::uint32_t rmsHeld;              // array
    std::uint32_t rmsSamples;
    std::uint32_t rmsSecondValues;      // array
    std::uint32_t qpMaximum;            // array
    std::uint32_t qpHeld;               // array
    std::uint32_t qpSamples;
    std::uint32_t qpPeriodMaximum;      // array
    std::uint32_t qpPeriodPosition;     // array of u32
    std::uint32_t tpMaximum;            // array
    std::uint32_t tpHeld;               // array
    std::uint32_t tpSamples;
    std::uint32_t tpCurrent;            // array
    std::uint32_t tpPosition;           // array of u32
    float tpOverallMaximum;
    std::uint32_t momentaryPeriods;
    std::uint32_t momentarySums;        // array of n + 1
    std::uint32_t shortTermPeriods;
    std::uint32_t shortTermSums;        // array of n + 1
    std::uint32_t thirdPeriods;         // the length in use
    std::uint32_t thirdSums;            // array of n + 1
    std::uint32_t loudnessSamples;
    std::uint32_t momentaryHeld;        // array of n + 1
    std::uint32_t shortTermHeld;        // array of n + 1
    std::uint32_t thirdHeld;            // array of n + 1
    std::uint32_t gateFlag;
    std::uint32_t momentaryGatedCount;
    std::uint32_t shortTermGatedCount;
    float momentaryGatedEnergy;
    float shortTermGatedEnergy;
    std::uint32_t momentaryHistogram[kPellixHistogramBins];
    std::uint32_t shortTermHistogram[kPellixHistogramBins];
    float momentaryMaximum;
    float shortTermMaximum;
    std::uint32_t channelCount;         // 2 or 6
    std::uint32_t sampleRate;           // Hz
    // -- engine working words
    std::uint32_t latchedPause;
    std::uint32_t peakEnableCopy;
    std::uint32_t peakChangeCopy;
    PellixStemWords stemWork;
    std::uint32_t correlationEnableCopy;
    std::uint32_t correlationLogEnableCopy;
    std::uint32_t correlationChangeCopy;
    std::uint32_t correlationWindow;    // samples
    std::uint32_t correlationProducts;  // n rows of n floats
    std::uint32_t rmsEnableCopy;
    std::uint32_t rmsReadCopy;
    std::uint32_t rmsLogEnableCopy;
    std::uint32_t rmsChangeCopy;
    float rmsReleaseCopy;
    std::uint32_t rmsScratch;
    std::uint32_t rmsWrite;
    std::uint32_t rmsFirst;             // first ring entry of the window
    std::uint32_t rmsWindowPeriods;
    std::uint32_t rmsRings;             // table: a ring of rmsRingLength floats a channel
    std::uint32_t rmsRingLength;
    float rmsWindowCopy;
    float rmsHoldBand;
    std::uint32_t rmsHoldCounters;      // array of u32
    std::uint32_t rmsHoldResetCopy;
    std::uint32_t qpEnableCopy;
    std::uint32_t qpReadCopy;
    std::uint32_t qpLogEnableCopy;
    std::uint32_t qpChangeCopy;
    std::uint32_t qpScratch;
    float qpDecayCopy;
    float qpAttackCopy;
    float qpSmoothingCopy;
    std::uint32_t qpEnvelopes;          // array
    std::uint32_t qpDisplays;           // array
    std::uint32_t qpHoldCounters;       // array of u32
    std::uint32_t qpHoldResetCopy;
    float qpHoldBand;
    std::uint32_t tpEnableCopy;
    std::uint32_t tpLogEnableCopy;
    std::uint32_t tpReadCopy;
    std::uint32_t tpChangeCopy;
    std::uint32_t tpPhases;             // the oversampling factor
    std::uint32_t tpScratch;            // phases x period floats
    std::uint32_t tpScratch2;
    std::uint32_t tpInterpolators;      // table of PellixInterpolator
    float tpReleaseCopy;
    std::uint32_t tpHoldCounters;       // array of u32
    std::uint32_t tpHoldResetCopy;
    std::uint32_t tpPeakHold;           // array
    std::uint32_t tpMaximumEnableCopy;
    std::uint32_t tpMaximumResetCopy;
    std::uint32_t windowEnableCopies[6];  // momentary, short-term, third; then the same alone
    std::uint32_t loudnessChangeCopy;
    std::uint32_t weightedChannels;     // S: the channels before the excluded ones, x 1.41
    std::uint32_t excludedChannels;     // E: the last channels of the stem
    std::uint32_t kFilters;             // table of PellixCascade, one a measured channel
    std::uint32_t loudnessScratch;      // one period
    std::uint32_t energyRings;          // table: a ring of ringLength floats a measured channel
    std::uint32_t ringLength;
    float relativeGateCopy;
    std::uint32_t ringWrite;
    std::uint32_t momentaryLeave;
    std::uint32_t shortTermLeave;
    std::uint32_t thirdLeave;
    std::uint32_t momentaryHoldCounters;  // arrays of n + 1 u32
    std::uint32_t shortTermHoldCounters;
    std::uint32_t thirdHoldCounters;
    std::int32_t loudnessHoldCopy;
    float loudnessHoldFactor;
    std::uint32_t loudnessReadCopy;
    std::uint32_t integrationEnableCopies[4];  // momentary, short-term; their maxima
    std::uint32_t integrationResetCopy;
    std::uint32_t momentaryMaximumResetCopy;
    std::uint32_t shortTermMaximumResetCopy;
    std::uint32_t loudnessHoldResetCopy;
    std::uint32_t gateCounter;          // samples
    std::uint32_t gateInterval;         // samples
    float momentaryAbsoluteGate;        // block energies
    float shortTermAbsoluteGate;
    float momentaryBlockEnergy;
    float shortTermBlockEnergy;
    std::uint32_t momentaryStep;        // samples
    std::uint32_t shortTermStep;
    std::uint32_t fullPeriods;          // since the block energies restarted, up to short-term
};
static_assert(sizeof(PellixMeterBlock) == 17260);
static_assert(offsetof(PellixMeterBlock, peakEnable) == 4);
static_assert(offsetof(PellixMeterBlock, correlationEnable) == 16);
static_assert(offsetof(PellixMeterBlock, correlationChange) == 24);
static_assert(offsetof(PellixMeterBlock, rmsEnable) == 28);
static_assert(offsetof(PellixMeterBlock, rmsWindowSeconds) == 40);
static_assert(offsetof(PellixMeterBlock, rmsHoldReset) == 56);
static_assert(offsetof(PellixMeterBlock, qpEnable) == 60);
static_assert(offsetof(PellixMeterBlock, qpDecay) == 72);
static_assert(offsetof(PellixMeterBlock, qpChange) == 84);
static_assert(offsetof(PellixMeterBlock, qpHoldReset) == 92);
static_assert(offsetof(PellixMeterBlock, tpEnable) == 96);
static_assert(offsetof(PellixMeterBlock, tpChange) == 108);
static_assert(offsetof(PellixMeterBlock, tpRelease) == 112);
static_assert(offsetof(PellixMeterBlock, tpMaximumReset) == 128);
static_assert(offsetof(PellixMeterBlock, momentaryEnable) == 132);
static_assert(offsetof(PellixMeterBlock, thirdWindowPeriods) == 156);
static_assert(offsetof(PellixMeterBlock, relativeGateFactor) == 160);
static_assert(offsetof(PellixMeterBlock, loudnessChange) == 164);
static_assert(offsetof(PellixMeterBlock, loudnessHoldSamples) == 168);
static_assert(offsetof(PellixMeterBlock, loudnessReadCounter) == 176);
static_assert(offsetof(PellixMeterBlock, momentaryIntegrationEnable) == 180);
static_assert(offsetof(PellixMeterBlock, momentaryMaximumEnable) == 188);
static_assert(offsetof(PellixMeterBlock, integrationReset) == 196);
static_assert(offsetof(PellixMeterBlock, shortTermMaximumReset) == 204);
static_assert(offsetof(PellixMeterBlock, stem) == 208);
static_assert(offsetof(PellixMeterBlock, correlationTable) == 260);
static_assert(offsetof(PellixMeterBlock, correlationCount) == 264);
static_assert(offsetof(PellixMeterBlock, rmsValues) == 268);
static_assert(offsetof(PellixMeterBlock, rmsSecondValues) == 280);
static_assert(offsetof(PellixMeterBlock, qpMaximum) == 284);
static_assert(offsetof(PellixMeterBlock, qpPeriodPosition) == 300);
static_assert(offsetof(PellixMeterBlock, tpMaximum) == 304);
static_assert(offsetof(PellixMeterBlock, tpCurrent) == 316);
static_assert(offsetof(PellixMeterBlock, tpOverallMaximum) == 324);
static_assert(offsetof(PellixMeterBlock, momentaryPeriods) == 328);
static_assert(offsetof(PellixMeterBlock, momentarySums) == 332);
static_assert(offsetof(PellixMeterBlock, shortTermPeriods) == 336);
static_assert(offsetof(PellixMeterBlock, thirdPeriods) == 344);
static_assert(offsetof(PellixMeterBlock, thirdSums) == 348);
static_assert(offsetof(PellixMeterBlock, loudnessSamples) == 352);
static_assert(offsetof(PellixMeterBlock, momentaryHeld) == 356);
static_assert(offsetof(PellixMeterBlock, thirdHeld) == 364);
static_assert(offsetof(PellixMeterBlock, gateFlag) == 368);
static_assert(offsetof(PellixMeterBlock, momentaryGatedCount) == 372);
static_assert(offsetof(PellixMeterBlock, momentaryGatedEnergy) == 380);
static_assert(offsetof(PellixMeterBlock, shortTermGatedEnergy) == 384);
static_assert(offsetof(PellixMeterBlock, momentaryHistogram) == 388);
static_assert(offsetof(PellixMeterBlock, shortTermHistogram) == 8580);
static_assert(offsetof(PellixMeterBlock, momentaryMaximum) == 16772);
static_assert(offsetof(PellixMeterBlock, shortTermMaximum) == 16776);
static_assert(offsetof(PellixMeterBlock, channelCount) == 16780);
static_assert(offsetof(PellixMeterBlock, sampleRate) == 16784);
static_assert(offsetof(PellixMeterBlock, latchedPause) == 16788);
static_assert(offsetof(PellixMeterBlock, peakEnableCopy) == 16792);
static_assert(offsetof(PellixMeterBlock, stemWork) == 16800);
static_assert(offsetof(PellixMeterBlock, stemWork) + offsetof(PellixStemWords, pairs.products) ==
              16808);
static_assert(offsetof(PellixMeterBlock, correlationEnableCopy) == 16908);
static_assert(offsetof(PellixMeterBlock, correlationWindow) == 16920);
static_assert(offsetof(PellixMeterBlock, correlationProducts) == 16924);
static_assert(offsetof(PellixMeterBlock, rmsEnableCopy) == 16928);
static_assert(offsetof(PellixMeterBlock, rmsReleaseCopy) == 16944);
static_assert(offsetof(PellixMeterBlock, rmsScratch) == 16948);
static_assert(offsetof(PellixMeterBlock, rmsWrite) == 16952);
static_assert(offsetof(PellixMeterBlock, rmsWindowPeriods) == 16960);
static_assert(offsetof(PellixMeterBlock, rmsRings) == 16964);
static_assert(offsetof(PellixMeterBlock, rmsRingLength) == 16968);
static_assert(offsetof(PellixMeterBlock, rmsHoldBand) == 16976);
static_assert(offsetof(PellixMeterBlock, rmsHoldResetCopy) == 16984);
static_assert(offsetof(PellixMeterBlock, qpEnableCopy) == 16988);
static_assert(offsetof(PellixMeterBlock, qpScratch) == 17004);
static_assert(offsetof(PellixMeterBlock, qpEnvelopes) == 17020);
static_assert(offsetof(PellixMeterBlock, qpHoldBand) == 17036);
static_assert(offsetof(PellixMeterBlock, tpEnableCopy) == 17040);
static_assert(offsetof(PellixMeterBlock, tpPhases) == 17056);
static_assert(offsetof(PellixMeterBlock, tpInterpolators) == 17068);
static_assert(offsetof(PellixMeterBlock, tpPeakHold) == 17084);
static_assert(offsetof(PellixMeterBlock, tpMaximumResetCopy) == 17092);
static_assert(offsetof(PellixMeterBlock, windowEnableCopies) == 17096);
static_assert(offsetof(PellixMeterBlock, loudnessChangeCopy) == 17120);
static_assert(offsetof(PellixMeterBlock, weightedChannels) == 17124);
static_assert(offsetof(PellixMeterBlock, excludedChannels) == 17128);
static_assert(offsetof(PellixMeterBlock, kFilters) == 17132);
static_assert(offsetof(PellixMeterBlock, loudnessScratch) == 17136);
static_assert(offsetof(PellixMeterBlock, energyRings) == 17140);
static_assert(offsetof(PellixMeterBlock, ringLength) == 17144);
static_assert(offsetof(PellixMeterBlock, relativeGateCopy) == 17148);
static_assert(offsetof(PellixMeterBlock, ringWrite) == 17152);
static_assert(offsetof(PellixMeterBlock, momentaryLeave) == 17156);
static_assert(offsetof(PellixMeterBlock, thirdLeave) == 17164);
static_assert(offsetof(PellixMeterBlock, momentaryHoldCounters) == 17168);
static_assert(offsetof(PellixMeterBlock, loudnessHoldCopy) == 17180);
static_assert(offsetof(PellixMeterBlock, loudnessHoldFactor) == 17184);
static_assert(offsetof(PellixMeterBlock, loudnessReadCopy) == 17188);
static_assert(offsetof(PellixMeterBlock, integrationEnableCopies) == 17192);
static_assert(offsetof(PellixMeterBlock, integrationResetCopy) == 17208);
static_assert(offsetof(PellixMeterBlock, loudnessHoldResetCopy) == 17220);
static_assert(offsetof(PellixMeterBlock, gateCounter) == 17224);
static_assert(offsetof(PellixMeterBlock, gateInterval) == 17228);
static_assert(offsetof(PellixMeterBlock, momentaryAbsoluteGate) == 17232);
static_assert(offsetof(PellixMeterBlock, shortTermAbsoluteGate) == 17236);
static_assert(offsetof(PellixMeterBlock, momentaryBlockEnergy) == 17240);
static_assert(offsetof(PellixMeterBlock, shortTermBlockEnergy) == 17244);
static_assert(offsetof(PellixMeterBlock, momentaryStep) == 17248);
static_assert(offsetof(PellixMeterBlock, shortTermStep) == 17252);
static_assert(offsetof(PellixMeterBlock, fullPeriods) == 17256);

// ---- logger ---------------------------------------------------------------------------------

// One minimum and maximum, or maximum and position, of a quantity.
struct PellixLoggerPair {
    float a;
    union {
        float b;
        std::uint32_t position;
    };
};
static_assert(sizeof(PellixLoggerPair) == 8);

struct PellixLogger {
    std::uint32_t enable;
    std::uint8_t reserved4[4];
    std::int64_t origin;
    std::uint32_t groupEnables[kPellixLoggerGroups];
    std::uint32_t groupChanges[kPellixLoggerGroups];
    std::uint32_t acknowledged;
    std::uint8_t reserved172[4];
    std::uint32_t intervalCounter;
    std::uint32_t newInterval;
    std::int64_t publishedStart;
    PellixLoggerPair published[kPellixLoggerIds];
    std::uint32_t windowPeriodCopies[3];
    std::uint8_t reserved596[4];
    std::int32_t intervalLength;  // samples
    std::uint8_t reserved604[4];
    std::int64_t originCopy;
    std::uint32_t groupEnableCopies[kPellixLoggerGroups];
    std::uint32_t groupChangeCopies[kPellixLoggerGroups];
    std::uint32_t started;
    std::uint8_t reserved772[4];
    std::int64_t intervalStart;
    PellixLoggerPair live[kPellixLoggerIds];
    std::uint32_t resetFlags[kPellixLoggerIds];
    std::uint8_t reserved1372[4];
    std::int64_t position;
};
static_assert(sizeof(PellixLogger) == 1384);
static_assert(offsetof(PellixLogger, origin) == 8);
static_assert(offsetof(PellixLogger, groupEnables) == 16);
static_assert(offsetof(PellixLogger, groupChanges) == 92);
static_assert(offsetof(PellixLogger, acknowledged) == 168);
static_assert(offsetof(PellixLogger, intervalCounter) == 176);
static_assert(offsetof(PellixLogger, newInterval) == 180);
static_assert(offsetof(PellixLogger, publishedStart) == 184);
static_assert(offsetof(PellixLogger, published) == 192);
static_assert(offsetof(PellixLogger, windowPeriodCopies) == 584);
static_assert(offsetof(PellixLogger, intervalLength) == 600);
static_assert(offsetof(PellixLogger, originCopy) == 608);
static_assert(offsetof(PellixLogger, groupEnableCopies) == 616);
static_assert(offsetof(PellixLogger, groupChangeCopies) == 692);
static_assert(offsetof(PellixLogger, started) == 768);
static_assert(offsetof(PellixLogger, intervalStart) == 776);
static_assert(offsetof(PellixLogger, live) == 784);
static_assert(offsetof(PellixLogger, resetFlags) == 1176);
static_assert(offsetof(PellixLogger, position) == 1376);

// ---- module record --------------------------------------------------------------------------

struct PellixRecord {
    ModuleRecord header;  // specific[0]: bus count, specific[1]: bus buffer table
    std::uint8_t reserved76[52];
    std::uint32_t stereoBuses[2];
    std::uint32_t surroundBuses[6];  // stem order: L, C, R, Ls, Rs, LFE
    float pendingLeft[6];
    float pendingRight[6];
    std::uint32_t foldDownEnable;    // the stereo meter measures the surround fold-down
    std::uint32_t foldDownChange;
    std::uint32_t foldDownApplied;
    float activeLeft[6];
    float activeRight[6];
    std::uint32_t foldDownLeft;      // one period
    std::uint32_t foldDownRight;
    PellixMeterBlock stereo;
    PellixMeterBlock surround;
    PellixLogger stereoLogger;
    PellixLogger surroundLogger;
};
static_assert(sizeof(PellixRecord) == 37568);
static_assert(offsetof(PellixRecord, stereoBuses) == 128);
static_assert(offsetof(PellixRecord, surroundBuses) == 136);
static_assert(offsetof(PellixRecord, pendingLeft) == 160);
static_assert(offsetof(PellixRecord, pendingRight) == 184);
static_assert(offsetof(PellixRecord, foldDownEnable) == 208);
static_assert(offsetof(PellixRecord, foldDownChange) == 212);
static_assert(offsetof(PellixRecord, foldDownApplied) == 216);
static_assert(offsetof(PellixRecord, activeLeft) == 220);
static_assert(offsetof(PellixRecord, activeRight) == 244);
static_assert(offsetof(PellixRecord, foldDownLeft) == 268);
static_assert(offsetof(PellixRecord, foldDownRight) == 272);
static_assert(offsetof(PellixRecord, stereo) == 276);
static_assert(offsetof(PellixRecord, surround) == 17536);
static_assert(offsetof(PellixRecord, stereoLogger) == 34800);
static_assert(offsetof(PellixRecord, surroundLogger) == 36184);

}  // namespace dsp
