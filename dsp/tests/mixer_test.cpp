#include "dsp/kernel/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/kernel/level_meters.h"
#include "dsp/kernel/patches.h"
#include "dsp/kernel/sample_blocks.h"
#include "platform/testing/allocation_counter.h"
#include "dsp/tests/kernel_fixture.h"
#include "dsp/tests/stage_fixture.h"

namespace dsp {
namespace {

using Vec = std::vector<float>;

// ---- ramped mixing --------------------------------------------------------------------------

struct RampRow {
    std::uint32_t period;
    float limit;
    std::vector<float> after;  // current gain after each period, 0 towards 1
};

// Runs the mixer's step rule on a period of ones from 0 towards 1; checks every sample's step.
std::vector<float> RampPeriods(const RampRow& row) {
    std::vector<float> gains;
    const Vec ones(row.period, 1.0f);
    Vec out(row.period);
    float current = 0.0f;
    for (std::size_t i = 0; i < row.after.size(); ++i) {
        const float before = current;
        const float step = RampStep(before, 1.0f, 1.0f / static_cast<float>(row.period), row.limit);
        float gain = before;
        RampMixSet(out.data(), ones.data(), step, &gain, nullptr, row.period, 0);
        float previous = before;
        for (float v : out) {
            EXPECT_LE(v - previous, std::max(row.limit, 1.0f / row.period) * 1.0001f) << row.period;
            EXPECT_GE(v - previous, -1e-7f);
            previous = v;
        }
        current = SettleGain(before, gain, 1.0f);
        gains.push_back(current);
    }
    return gains;
}

TEST(MixerRamps, TableOfGainsPerPeriod) {
    const RampRow rows[] = {
        // 0.0008 a sample over 512 samples: 0.4096, 0.8192, then the rest lands exactly on 1.
        {512, 0.0008f, {0.4096f, 0.8192f, 1.0f, 1.0f}},
        // A limit of at least 1/P reaches the target within the first period.
        {512, 1.0f / 512, {1.0f, 1.0f}},
        {32, 1.0f, {1.0f}},
        // No step allowed: the gain did not move, so it jumps to the target.
        {64, 0.0f, {1.0f}},
    };
    for (const RampRow& row : rows) {
        const std::vector<float> gains = RampPeriods(row);
        for (std::size_t i = 0; i < gains.size(); ++i) {
            if (row.after[i] == 1.0f) {
                EXPECT_EQ(gains[i], 1.0f) << row.period << " period " << i;  // exactly
            } else {
                EXPECT_NEAR(gains[i], row.after[i], 2e-5f) << row.period << " period " << i;
            }
        }
    }
}

TEST(MixerRamps, SegmentsContinueOneRamp) {
    Vec src(48);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = 1.0f + static_cast<float>(i % 5);
    Vec whole(48, 1.0f), split(48, 1.0f);
    float g1 = 0.25f, g2 = 0.25f;
    RampMixAdd(whole.data(), src.data(), 0.01f, &g1, nullptr, 48, 0);
    RampMixAdd(split.data(), src.data(), 0.01f, &g2, src.data() + 20, 20, 28);
    for (std::size_t i = 0; i < 48; ++i) EXPECT_FLOAT_EQ(split[i], whole[i]) << i;
    EXPECT_FLOAT_EQ(g1, 0.25f + 0.48f);
    EXPECT_EQ(g1, g2);
    RampMixSet(nullptr, src.data(), 0.01f, &g1, nullptr, 48, 0);
    EXPECT_FLOAT_EQ(g1, 0.73f);
}

// ---- the skip table -------------------------------------------------------------------------

TEST(SkipTable, LinkAndUnlinkRewriteTheDistances) {
    std::uint8_t row[5];
    ClearSkipRow(row, 4);
    EXPECT_EQ(std::vector<int>(row, row + 5), (std::vector<int>{4, 3, 2, 1, 0}));
    ASSERT_TRUE(UpdateActiveCrosspoint(row, 4, 2, true));
    EXPECT_EQ(std::vector<int>(row, row + 5), (std::vector<int>{2, 1, 0, 1, 0}));
    ASSERT_TRUE(UpdateActiveCrosspoint(row, 4, 0, true));
    EXPECT_EQ(std::vector<int>(row, row + 5), (std::vector<int>{0, 1, 0, 1, 0}));
    ASSERT_TRUE(UpdateActiveCrosspoint(row, 4, 2, false));
    EXPECT_EQ(std::vector<int>(row, row + 5), (std::vector<int>{0, 3, 2, 1, 0}));
    EXPECT_TRUE(IsCrosspointActive(row, 4, 0));
    EXPECT_FALSE(IsCrosspointActive(row, 4, 2));
    EXPECT_FALSE(UpdateActiveCrosspoint(row, 4, 4, true));
}

// ---- the stage mixers -----------------------------------------------------------------------

class Mixer : public test::StageFixture {
protected:
    static constexpr std::uint32_t kStrips = 6;
    static constexpr std::uint32_t kBuses = 5;
    static constexpr std::uint32_t kLength = 4 * kSamples;  // main ring

    void SetUp() override {
        StageFixture::SetUp();
        state_->mainRingLength = kLength;
        state_->coreSlices[0] = {0, 3, 0, 3};
        state_->coreSlices[1] = {3, 3, 3, 2};
        Build(kStrips, kBuses);
    }

    // `blocks` sets the period (and the lines' length: four periods); the tests that pass it
    // read the mixer with PeriodLength() and RingLength().
    void Build(std::uint32_t strips, std::uint32_t buses, std::uint32_t blocks = kBlocks) {
        strips_ = strips;
        buses_ = buses;
        samples_ = 16 * blocks;
        length_ = 4 * samples_;
        record_ = NewRecord<MixerRecord>(address_);
        record_->kind = 1;
        record_->strips = strips;
        record_->buses = buses;
        record_->blocksPerPeriod = blocks;
        record_->reciprocalPeriod = 1.0f / static_cast<float>(samples_);
        lines_.clear();
        busBuffers_.clear();
        for (std::uint32_t s = 0; s < strips; ++s) lines_.push_back(NewBuffer(length_));
        for (std::uint32_t b = 0; b < buses; ++b) busBuffers_.push_back(NewBuffer(samples_));
        record_->stripLines = NewTable(lines_);
        record_->busBuffers = NewTable(busBuffers_);
        record_->targetGains = NewBuffer(strips * buses);
        record_->stepLimits = NewBuffer(strips * buses, kInitialStepLimit);
        record_->currentGains = NewBuffer(strips * (buses + 1));
        record_->delays = NewTable(std::vector<std::int32_t>(strips * buses, 0));
        record_->skipTable = mem_.Alloc(strips * (buses + 1));
        for (std::uint32_t s = 0; s < strips; ++s) ClearSkipRow(Row(s), buses);
        record_->routing = NewTable(std::vector<std::int32_t>(strips, -1));
        record_->groups = NewTable(std::vector<std::int32_t>(strips, -1));
        record_->busOutputs = NewTable(std::vector<std::uint32_t>(buses, 0));
        record_->mainBuses = buses;
        state_->mixer = address_;
        // Strip s holds s + 1 + i / 1000 at ring sample i, so reads show where they came from.
        for (std::uint32_t s = 0; s < strips; ++s) {
            for (std::uint32_t i = 0; i < length_; ++i)
                Line(s)[i] = static_cast<float>(s + 1) + i / 1000.0f;
        }
    }
    std::uint32_t PeriodLength() const { return samples_; }
    std::uint32_t RingLength() const { return length_; }

    std::uint8_t* Row(std::uint32_t s) {
        return mem_.At<std::uint8_t>(record_->skipTable, strips_ * (buses_ + 1)) + s * (buses_ + 1);
    }
    float* Line(std::uint32_t s) { return Floats(lines_[s], length_); }
    float* Bus(std::uint32_t b) { return Floats(busBuffers_[b], samples_); }
    float& Target(std::uint32_t s, std::uint32_t b) {
        return Floats(record_->targetGains, strips_ * buses_)[s * buses_ + b];
    }
    float& Limit(std::uint32_t s, std::uint32_t b) {
        return Floats(record_->stepLimits, strips_ * buses_)[s * buses_ + b];
    }
    float& Current(std::uint32_t s, std::uint32_t b) {
        return Floats(record_->currentGains, strips_ * (buses_ + 1))[s * (buses_ + 1) + b];
    }
    std::int32_t& Delay(std::uint32_t s, std::uint32_t b) {
        return mem_.At<std::int32_t>(record_->delays, strips_ * buses_)[s * buses_ + b];
    }
    std::int32_t& Routing(std::uint32_t s) {
        return mem_.At<std::int32_t>(record_->routing, strips_)[s];
    }
    std::int32_t& Group(std::uint32_t s) {
        return mem_.At<std::int32_t>(record_->groups, strips_)[s];
    }

    // Links (s, b) at a steady gain.
    void Link(std::uint32_t s, std::uint32_t b, float gain) {
        UpdateActiveCrosspoint(Row(s), buses_, b, true);
        Target(s, b) = gain;
        Current(s, b) = gain;
    }
    // Gives bus b an output slot holding a new entry (or none).
    std::uint32_t GiveSlot(std::uint32_t b, bool withEntry = true) {
        const std::uint32_t entry = withEntry ? NewEntry() : 0;
        const std::uint32_t slot = NewTable(std::vector<std::uint32_t>{entry, 0, 0, 0});
        mem_.At<std::uint32_t>(record_->busOutputs, buses_)[b] = slot;
        return entry;
    }

    void RunCores(KernelRoutine routine, std::uint32_t position) {
        routine(instance_, 0, address_, position, kLength, 0);
        routine(instance_, 1, address_, position, kLength, 0);
    }

    std::uint32_t strips_ = 0, buses_ = 0;
    std::uint32_t samples_ = kSamples, length_ = kLength;
    std::uint32_t address_ = 0;
    MixerRecord* record_ = nullptr;
    std::vector<std::uint32_t> lines_, busBuffers_;
};

TEST_F(Mixer, MatrixMatchesAPlainSumForRandomGainsDelaysAndOutputs) {
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> gain(-1.5f, 1.5f);
    std::uniform_int_distribution<std::int32_t> delay(0, kLength - kSamples);
    for (int round = 0; round < 20; ++round) {
        Build(kStrips, kBuses);
        std::vector<std::vector<bool>> active(kStrips, std::vector<bool>(kBuses));
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            for (std::uint32_t b = 0; b < kBuses; ++b) {
                Delay(s, b) = delay(random);
                if (random() % 3 != 0 || s == b) {
                    Link(s, b, gain(random));
                    active[s][b] = true;
                } else {
                    Target(s, b) = gain(random);  // not linked: never mixed
                }
            }
        }
        // Buses 1 and 3 go to entries, bus 3's already written this period; the others to
        // their buffers, which start with junk.
        std::vector<std::uint32_t> entries(kBuses, 0);
        entries[1] = GiveSlot(1);
        entries[3] = GiveSlot(3);
        Entry(entries[3]).writtenFlag = 1;
        std::fill(EntrySamples(entries[3]), EntrySamples(entries[3]) + kSamples, 0.5f);
        for (std::uint32_t b = 0; b < kBuses; ++b) std::fill(Bus(b), Bus(b) + kSamples, 99.0f);

        const std::uint32_t position = kSamples * (random() % 4);
        RunCores(MatrixMix, position);

        for (std::uint32_t b = 0; b < kBuses; ++b) {
            const float* out = entries[b] ? EntrySamples(entries[b]) : Bus(b);
            for (std::uint32_t k = 0; k < kSamples; ++k) {
                double want = b == 3 ? 0.5 : 0.0;
                for (std::uint32_t s = 0; s < kStrips; ++s) {
                    if (!active[s][b]) continue;
                    const std::int64_t r =
                        (std::int64_t{position} - Delay(s, b) + kLength + k) % kLength;
                    want += static_cast<double>(Target(s, b)) * Line(s)[r];
                }
                ASSERT_NEAR(out[k], want, 1e-4 * (1.0 + std::fabs(want)))
                    << "round " << round << " bus " << b << " k " << k;
            }
            if (entries[b]) {
                EXPECT_EQ(Entry(entries[b]).writtenFlag, 1u);
                EXPECT_EQ(Entry(entries[b]).stamp, instance_->stamp);
            }
        }
    }
}

// More strips than the mixer takes in one go, and two buses feeding one entry (whose sums then
// interleave strip by strip): still the plain sum.
TEST_F(Mixer, MatrixMatchesAPlainSumOverManyStripsAndASharedEntry) {
    constexpr std::uint32_t kManyStrips = 37;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> gain(-1.0f, 1.0f);
    for (const bool shared : {false, true}) {
        Build(kManyStrips, kBuses);
        state_->coreSlices[0] = {0, kManyStrips, 0, kBuses};
        std::vector<std::vector<bool>> active(kManyStrips, std::vector<bool>(kBuses));
        for (std::uint32_t s = 0; s < kManyStrips; ++s) {
            for (std::uint32_t b = 0; b < kBuses; ++b) {
                Delay(s, b) = static_cast<std::int32_t>(random() % (kLength - kSamples));
                if (random() % 4 != 0) {
                    Link(s, b, gain(random));
                    active[s][b] = true;
                }
            }
        }
        const std::uint32_t entry = GiveSlot(1);
        if (shared) {
            const std::uint32_t slot = NewTable(std::vector<std::uint32_t>{entry, 0, 0, 0});
            mem_.At<std::uint32_t>(record_->busOutputs, buses_)[2] = slot;
        }
        MatrixMix(instance_, 0, address_, kSamples, kLength, 0);
        for (std::uint32_t b = 0; b < kBuses; ++b) {
            if (shared && b == 2) continue;
            const float* out = b == 1 ? EntrySamples(entry) : Bus(b);
            for (std::uint32_t k = 0; k < kSamples; ++k) {
                double want = 0.0;
                std::vector<std::uint32_t> feeding = {b};
                if (shared && b == 1) feeding.push_back(2);
                for (std::uint32_t s = 0; s < kManyStrips; ++s) {
                    for (std::uint32_t c : feeding) {
                        if (!active[s][c]) continue;
                        const std::int64_t r =
                            (std::int64_t{kSamples} - Delay(s, c) + kLength + k) % kLength;
                        want += static_cast<double>(Target(s, c)) * Line(s)[r];
                    }
                }
                ASSERT_NEAR(out[k], want, 1e-4 * (1.0 + std::fabs(want)))
                    << (shared ? "shared" : "own") << " bus " << b << " k " << k;
            }
        }
    }
}

// Every vector version of the walks gives the portable one's sums and gains to the bit: ramping
// crosspoints, delays across the ring's end, more strips and buses than a vector or a window
// holds, over the bus-by-bus walk and (with two buses sharing an entry) the strip-by-strip one.
TEST_F(Mixer, EveryVectorVersionMixesAsThePortableOneToTheBit) {
    constexpr std::uint32_t kManyStrips = 37, kManyBuses = 21;
    struct Result {
        std::vector<std::uint32_t> bits;  // every bus's samples, then every current gain
    };
    const auto run = [&](MixerKernels kernels, bool shared) {
        EXPECT_TRUE(SelectMixerKernels(kernels));
        Build(kManyStrips, kManyBuses);
        state_->coreSlices[0] = {0, kManyStrips, 0, kManyBuses};
        std::mt19937 random(31);
        std::uniform_real_distribution<float> gain(-1.0f, 1.0f);
        for (std::uint32_t s = 0; s < kManyStrips; ++s) {
            for (std::uint32_t b = 0; b < kManyBuses; ++b) {
                Delay(s, b) = static_cast<std::int32_t>(random() % kLength);
                if (random() % 5 == 0) continue;
                Link(s, b, gain(random));
                // Most crosspoints ramp, some reach their target within the period.
                Target(s, b) = random() % 4 == 0 ? Current(s, b) : gain(random);
                Limit(s, b) = random() % 3 == 0 ? 1.0f : 1e-3f;
            }
        }
        const std::uint32_t entry = GiveSlot(1);
        if (shared) {
            const std::uint32_t slot = NewTable(std::vector<std::uint32_t>{entry, 0, 0, 0});
            mem_.At<std::uint32_t>(record_->busOutputs, buses_)[2] = slot;
        }
        Result result;
        for (std::uint32_t period = 0; period < 3; ++period) {
            Entry(entry).writtenFlag = 0;
            MatrixMix(instance_, 0, address_, (period * kSamples + 8) % kLength, kLength, 0);
            for (std::uint32_t b = 0; b < kManyBuses; ++b) {
                const float* out = b == 1 || (shared && b == 2) ? EntrySamples(entry) : Bus(b);
                for (std::uint32_t k = 0; k < kSamples; ++k)
                    result.bits.push_back(std::bit_cast<std::uint32_t>(out[k]));
            }
        }
        for (std::uint32_t s = 0; s < kManyStrips; ++s) {
            for (std::uint32_t b = 0; b < kManyBuses; ++b)
                result.bits.push_back(std::bit_cast<std::uint32_t>(Current(s, b)));
        }
        return result;
    };
    for (const bool shared : {false, true}) {
        const Result portable = run(MixerKernels::Portable, shared);
        for (const MixerKernels kernels : {MixerKernels::Avx2, MixerKernels::Avx512}) {
            if (!SelectMixerKernels(kernels)) continue;  // not on this processor
            const Result vector = run(kernels, shared);
            ASSERT_EQ(vector.bits.size(), portable.bits.size());
            for (std::size_t i = 0; i < portable.bits.size(); ++i) {
                ASSERT_EQ(vector.bits[i], portable.bits[i])
                    << (shared ? "shared " : "own ") << static_cast<int>(kernels) << " word " << i;
            }
        }
    }
    SelectMixerKernels();
}

// The bus-by-bus walk gives the strip-by-strip walk's sums and gains to the bit, in every
// version and at every period length it sums in its own way (in registers, in stretches):
// ramping, settled, silent and stuck crosspoints, gains at -0, reads across the ring's end, taps
// the ring cannot serve, a bus with nowhere to go, strips and buses beyond whole vectors and
// windows. A group bus named among the main buses (whose place takes nothing here) sends the
// same mix down the strip-by-strip walk.
TEST_F(Mixer, BusByBusWalkMixesAsTheStripByStripOneToTheBit) {
    constexpr std::uint32_t kManyStrips = 37, kMainBuses = 21;
    const auto run = [&](MixerKernels kernels, bool stripByStrip, std::uint32_t blocks) {
        EXPECT_TRUE(SelectMixerKernels(kernels));
        Build(kManyStrips, kMainBuses + 1, blocks);
        const std::uint32_t samples = PeriodLength(), length = RingLength();
        record_->mainBuses = kMainBuses;
        state_->coreSlices[0] = {0, kManyStrips, 0, kMainBuses + 1};
        mem_.At<std::uint32_t>(record_->busBuffers, buses_)[5] = 0;  // nowhere to go
        std::mt19937 random(53);
        std::uniform_real_distribution<float> gain(-1.0f, 1.0f);
        for (std::uint32_t s = 0; s < kManyStrips; ++s) {
            for (std::uint32_t b = 0; b < kMainBuses; ++b) {
                const std::uint32_t pick = random() % 16;
                Delay(s, b) = pick == 0   ? -1
                              : pick == 1 ? static_cast<std::int32_t>(length + 3)
                                          : static_cast<std::int32_t>(random() % length);
                if (random() % 5 == 0) continue;
                Link(s, b, gain(random));
                Limit(s, b) = random() % 3 == 0 ? 1.0f : 1e-3f;
                switch (random() % 8) {
                    case 0:  // settled
                        break;
                    case 1:  // silent, at -0
                        Current(s, b) = -0.0f;
                        Target(s, b) = -0.0f;
                        break;
                    case 2:  // ramping from -0
                        Current(s, b) = -0.0f;
                        Target(s, b) = gain(random);
                        break;
                    case 3:  // stuck: jumps to its target at the period's end
                        Target(s, b) = gain(random);
                        Limit(s, b) = 0.0f;
                        break;
                    default:
                        Target(s, b) = gain(random);
                }
            }
        }
        if (stripByStrip) Group(0) = 0;
        std::vector<std::uint32_t> bits;
        for (std::uint32_t period = 0; period < 3; ++period) {
            MatrixMix(instance_, 0, address_, (period * samples + 8) % length, length, 0);
            for (std::uint32_t b = 0; b < kMainBuses; ++b) {
                if (b == 5) continue;
                for (std::uint32_t k = 0; k < samples; ++k)
                    bits.push_back(std::bit_cast<std::uint32_t>(Bus(b)[k]));
            }
        }
        for (std::uint32_t s = 0; s < kManyStrips; ++s) {
            for (std::uint32_t b = 0; b < kMainBuses; ++b)
                bits.push_back(std::bit_cast<std::uint32_t>(Current(s, b)));
        }
        return bits;
    };
    for (const std::uint32_t blocks : {1u, 2u, 3u, 4u, 5u, 8u}) {
        const std::vector<std::uint32_t> want = run(MixerKernels::Portable, true, blocks);
        for (const MixerKernels kernels :
             {MixerKernels::Portable, MixerKernels::Avx2, MixerKernels::Avx512}) {
            if (!ProcessorRuns(kernels)) continue;
            const std::vector<std::uint32_t> got = run(kernels, false, blocks);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(got[i], want[i]) << blocks << " blocks, version "
                                           << static_cast<int>(kernels) << ", word " << i;
            }
        }
    }
    SelectMixerKernels();
}

// A gain at -0 mixes as one: its products keep their sign over the whole period, held or
// ramping away from -0, in every version.
TEST_F(Mixer, AGainAtMinusZeroKeepsItsSign) {
    constexpr std::uint32_t kRow = 9;  // eight buses side by side, and one more
    for (const MixerKernels kernels :
         {MixerKernels::Portable, MixerKernels::Avx2, MixerKernels::Avx512}) {
        if (!SelectMixerKernels(kernels)) continue;
        Build(1, kRow);
        state_->coreSlices[0] = {0, 1, 0, kRow};
        for (std::uint32_t b = 0; b < kRow; ++b) {
            Link(0, b, -0.0f);
            Limit(0, b) = 1e-3f;
        }
        Target(0, 1) = 1.0f;  // ramps up from -0
        MatrixMix(instance_, 0, address_, kSamples, kLength, 0);
        for (std::uint32_t b = 0; b < kRow; ++b) {
            const std::uint32_t held = b == 1 ? 1 : kSamples;
            for (std::uint32_t k = 0; k < held; ++k) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(Bus(b)[k]), 0x80000000u)
                    << static_cast<int>(kernels) << " bus " << b << " k " << k;
            }
        }
        EXPECT_EQ(std::bit_cast<std::uint32_t>(Current(0, 0)), 0x80000000u);
    }
    SelectMixerKernels();
}

TEST_F(Mixer, RampingCrosspointsFollowTheStepRule) {
    Link(0, 0, 0.0f);
    Target(0, 0) = 1.0f;
    Limit(0, 0) = 0.25f / kSamples;
    Link(1, 0, 1.0f);
    Target(1, 0) = 0.5f;
    Limit(1, 0) = 1.0f;  // reaches it within the period
    for (std::uint32_t s = 0; s < 2; ++s) std::fill(Line(s), Line(s) + kLength, 1.0f);
    RunCores(MatrixMix, 0);
    for (std::uint32_t k = 0; k < kSamples; ++k) {
        const float want = 0.25f * k / kSamples + (1.0f - 0.5f * k / kSamples);
        EXPECT_NEAR(Bus(0)[k], want, 1e-6) << k;
    }
    EXPECT_NEAR(Current(0, 0), 0.25f, 1e-6);
    EXPECT_EQ(Current(1, 0), 0.5f);
}

TEST_F(Mixer, DelaysReadBehindThePositionAcrossTheRingsEnd) {
    Link(0, 0, 1.0f);
    Link(0, 1, 1.0f);
    Delay(0, 0) = kSamples;      // equal to the position: reads from the ring's start
    Delay(0, 1) = kSamples + 8;  // crosses the end: two pieces
    RunCores(MatrixMix, kSamples);
    EXPECT_EQ(Bus(0)[0], Line(0)[0]);
    EXPECT_EQ(Bus(0)[kSamples - 1], Line(0)[kSamples - 1]);
    EXPECT_EQ(Bus(1)[0], Line(0)[kLength - 8]);
    EXPECT_EQ(Bus(1)[7], Line(0)[kLength - 1]);
    EXPECT_EQ(Bus(1)[8], Line(0)[0]);
    // A delay the ring can't serve drops the crosspoint; the unreached buffer is then silent.
    Delay(0, 0) = kLength + 1;
    Delay(0, 1) = -1;
    RunCores(MatrixMix, kSamples);
    EXPECT_EQ(Period(Bus(0)), Vec(kSamples, 0.0f));
    EXPECT_EQ(Period(Bus(1)), Vec(kSamples, 0.0f));
}

TEST_F(Mixer, EntriesAddAfterTheFirstWriterAndEmptySlotsDropTheCrosspoint) {
    Link(0, 2, 1.0f);
    Link(1, 2, 2.0f);
    Link(0, 4, 1.0f);
    const std::uint32_t entry = GiveSlot(2);
    GiveSlot(4, false);
    std::fill(Bus(4), Bus(4) + kSamples, 7.0f);
    RunCores(MatrixMix, 0);
    EXPECT_NEAR(EntrySamples(entry)[3], Line(0)[3] + 2.0f * Line(1)[3], 1e-5);
    EXPECT_EQ(Bus(4)[0], 7.0f);  // has a slot: its buffer is not the mixer's
    EXPECT_EQ(Current(0, 4), 1.0f);
}

TEST_F(Mixer, GroupBusesSumTheirStrips) {
    record_->mainBuses = 3;  // buses 3 and 4 are group buses
    Link(0, 0, 1.0f);
    const std::uint32_t group = GiveSlot(4);
    for (std::uint32_t s : {0u, 1u, 2u}) {
        Group(s) = 4;
        Target(s, 4) = 0.5f;
        Current(s, 4) = 0.5f;
    }
    Target(2, 4) = 0.0f;
    Current(2, 4) = 0.0f;  // silent member: skipped
    Group(3) = 4;
    Target(3, 4) = Current(3, 4) = 1.0f;  // unity: copied as it is
    Entry(group).writtenFlag = 1;  // stale flag from elsewhere: the group still starts afresh
    std::fill(EntrySamples(group), EntrySamples(group) + kSamples, 100.0f);
    RunCores(MatrixMix, 0);
    const float want = 0.5f * Line(0)[5] + 0.5f * Line(1)[5] + Line(3)[5];
    EXPECT_NEAR(EntrySamples(group)[5], want, 1e-5);
    EXPECT_NEAR(Bus(4)[5], want, 1e-5);              // the group bus's buffer gets the sum
    EXPECT_EQ(Period(Bus(3)), Vec(kSamples, 0.0f));  // unreached, no slot: silent

    // With every bus a main bus the groups are not used.
    record_->mainBuses = kBuses;
    std::fill(EntrySamples(group), EntrySamples(group) + kSamples, 100.0f);
    RunCores(MatrixMix, 0);
    EXPECT_EQ(EntrySamples(group)[5], 100.0f);
}

TEST_F(Mixer, RoutingSumsStripsThatShareABusAndLeavesUnroutedBusesAlone) {
    record_->mixingMode = kMixingModeRouting;
    for (std::uint32_t s = 0; s < kStrips; ++s) Routing(s) = -1;
    Routing(0) = 1;
    Routing(2) = 1;  // both into bus 1, which has no slot
    Routing(5) = 3;
    Target(0, 1) = Current(0, 1) = 1.0f;
    Target(2, 1) = Current(2, 1) = 0.5f;
    Target(5, 3) = Current(5, 3) = 1.0f;
    Routing(4) = 0;
    Delay(4, 0) = -1;  // no tap
    Target(4, 0) = Current(4, 0) = 1.0f;
    for (std::uint32_t b = 0; b < kBuses; ++b) std::fill(Bus(b), Bus(b) + kSamples, 9.0f);
    MixerProcess(instance_, 0, address_, 0, kLength, 0);
    EXPECT_NEAR(Bus(1)[2], Line(0)[2] + 0.5f * Line(2)[2], 1e-5);
    EXPECT_EQ(Bus(0)[0], 9.0f);  // nobody reaches it: untouched
    EXPECT_EQ(Bus(3)[0], 9.0f);  // core 1's
    MixerProcess(instance_, 1, address_, 0, kLength, 0);
    EXPECT_EQ(Bus(3)[2], Line(5)[2]);

    // A routed strip faded to silence leaves silence behind, not its last period.
    Target(0, 1) = Current(0, 1) = 0.0f;
    Routing(2) = -1;
    MixerProcess(instance_, 0, address_, 0, kLength, 0);
    EXPECT_EQ(Period(Bus(1)), Vec(kSamples, 0.0f));
}

TEST_F(Mixer, DsdMixCopiesEachStripToItsBusUnchanged) {
    Build(3, 3);
    state_->coreSlices[0] = {0, 3, 0, 2};
    const std::uint32_t entry = GiveSlot(1);
    GiveSlot(2, false);
    for (std::uint32_t i = 0; i < kLength; ++i) Line(0)[i] = std::bit_cast<float>(0x55u + i);
    Line(1)[0] = std::bit_cast<float>(0x69u);
    Delay(0, 0) = kSamples;  // (s, 0) holds every strip's delay
    std::fill(Bus(2), Bus(2) + kSamples, 4.0f);
    EXPECT_EQ(DsdMix(instance_, 0, address_, 0, kLength, 0), 0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Bus(0)[0]), 0x55u + kLength - kSamples);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(EntrySamples(entry)[0]), 0x69u);
    EXPECT_EQ(Bus(2)[0], 4.0f);  // not in core 0's slice
    Build(3, 2);
    EXPECT_EQ(DsdMix(instance_, 0, address_, 0, kLength, 0), -1);
}

TEST_F(Mixer, PurgeUnlinksOnlyCrosspointsThatReachedSilence) {
    Link(0, 1, 1.0f);
    Link(0, 3, 1.0f);
    Link(2, 0, 0.5f);
    Target(0, 1) = 0.0f;  // fading out
    Limit(0, 1) = 0.5f / kSamples;
    auto purge = [&] {
        return PurgeSilentCrosspoints(Row(0), Floats(record_->targetGains, kStrips * kBuses),
                                      Floats(record_->currentGains, kStrips * (kBuses + 1)),
                                      kStrips, kBuses);
    };
    EXPECT_EQ(purge(), 0u);  // still ramping down
    RunCores(MatrixMix, 0);
    EXPECT_EQ(Current(0, 1), 0.5f);
    EXPECT_EQ(purge(), 0u);
    RunCores(MatrixMix, kSamples);
    EXPECT_EQ(Current(0, 1), 0.0f);
    EXPECT_EQ(purge(), 1u);
    EXPECT_FALSE(IsCrosspointActive(Row(0), kBuses, 1));
    EXPECT_TRUE(IsCrosspointActive(Row(0), kBuses, 3));
    EXPECT_TRUE(IsCrosspointActive(Row(2), kBuses, 0));
    EXPECT_EQ(std::vector<int>(Row(0), Row(0) + kBuses + 1), (std::vector<int>{3, 2, 1, 0, 1, 0}));
    // Unlinked, it is no longer mixed.
    RunCores(MatrixMix, 0);
    EXPECT_EQ(Period(Bus(1)), Vec(kSamples, 0.0f));
}

TEST_F(Mixer, UnusableRecordsDoNothing) {
    Link(0, 0, 1.0f);
    std::fill(Bus(0), Bus(0) + kSamples, 3.0f);
    MatrixMix(instance_, 0, address_, kLength - 1, kLength, 0);  // no room for a period
    MatrixMix(instance_, 0, address_, 0, kSamples - 1, 0);
    record_->buses = kMaxMixerBuses + 1;
    MatrixMix(instance_, 0, address_, 0, kLength, 0);
    record_->buses = kBuses;
    record_->targetGains = 0;
    MatrixMix(instance_, 0, address_, 0, kLength, 0);
    EXPECT_EQ(Bus(0)[0], 3.0f);
    EXPECT_EQ(MixerProcess(instance_, 0, 0x7FFFFFF0, 0, kLength, 0), 0);
}

// A target that is not a number, or a gain the host damaged, must not keep the crosspoint
// silent (NaN) for good once the host writes a usable target again.
TEST_F(Mixer, GainsThatAreNotNumbersNeverStick) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    Link(0, 0, 1.0f);
    Limit(0, 0) = 0.0f;  // jumps to its target after the period
    Target(0, 0) = kNaN;
    Link(1, 1, 1.0f);
    Current(1, 1) = kNaN;
    Link(2, 2, 1.0f);
    Limit(2, 2) = std::numeric_limits<float>::infinity();
    Target(2, 2) = kNaN;
    RunCores(MatrixMix, 0);
    EXPECT_EQ(Current(0, 0), 1.0f);  // kept
    EXPECT_EQ(Bus(0)[5], Line(0)[5]);
    EXPECT_EQ(Current(1, 1), 1.0f);  // given way to the target
    EXPECT_EQ(Current(2, 2), 1.0f);
    EXPECT_EQ(Bus(2)[5], Line(2)[5]);
    Target(0, 0) = 0.5f;
    RunCores(MatrixMix, 0);
    EXPECT_EQ(Current(0, 0), 0.5f);
    RunCores(MatrixMix, 0);
    EXPECT_EQ(Bus(0)[5], 0.5f * Line(0)[5]);
    EXPECT_EQ(Bus(1)[5], Line(1)[5]);
}

TEST_F(Mixer, DoesNotAllocate) {
    for (std::uint32_t s = 0; s < kStrips; ++s) {
        for (std::uint32_t b = 0; b < kBuses; ++b) Link(s, b, 0.5f);
    }
    platform::testing::CountAllocations count;
    for (std::uint32_t p = 0; p < 8; ++p) RunCores(MatrixMix, (p % 4) * kSamples);
    EXPECT_EQ(count.Count(), 0u);
}

// ---- the sums, pinned to the bit ------------------------------------------------------------
// A plain model of the matrix mix, sample by sample in the order the mixer promises: each bus
// takes its strips in order, the first term setting it (unless its entry already holds this
// period) and every later one added; each term is the strip's sample times the ramp's gain as
// the eight-lane ramps lay it out; each mixed crosspoint keeps its settled gain. Every version,
// at every period length, over three periods, must give the model's sums and gains to the bit.

// The gain of sample k of a ramp over `count` samples from `gain`: eight lanes from gain,
// gain + step, gain + 2 step, gain + 3 step and those plus 4 step, each running on by 8 step
// every eight samples; the last count % 8 samples take gain + k step; no step, the gain.
float RampGainAt(float gain, float step, std::uint32_t k, std::uint32_t count) {
    if (step == 0.0f) return gain;
    if (k >= count / 8 * 8) return gain + static_cast<float>(k) * step;
    const std::uint32_t lane = k % 8;
    float g = lane % 4 == 0 ? gain : gain + static_cast<float>(lane % 4) * step;
    if (lane >= 4) g += 4.0f * step;
    const float stride = 8.0f * step;
    for (std::uint32_t q = 0; q < k / 8; ++q) g += stride;
    return g;
}

// What each crosspoint's gains may be, a bit each; a case draws each crosspoint's from its set.
enum SumsGains : unsigned {
    kSteady = 1u << 0,      // at its target
    kRamping = 1u << 1,     // too slow to reach it
    kReaching = 1u << 2,    // reaches it within the period
    kStuck = 1u << 3,       // limit 0 (or below, or not a number): jumps there after the period
    kSilent = 1u << 4,      // 0 or -0, held or ramping away
    kNotNumbers = 1u << 5,  // targets and limits not finite, a gain that is not a number
    kUnlinked = 1u << 6,    // not linked (and the last bus has no crosspoint at all)
};
// Where the strips are read and the buses go.
enum SumsPlaces : unsigned {
    kDelays = 1u << 0,      // a delay a crosspoint, reads across the ring's end among them
    kUntappable = 1u << 1,  // some delays the ring cannot serve
    kEntries = 1u << 2,     // bus 1 to an entry, bus 2 to one already written this period
    kNowhere = 1u << 3,     // bus 4 with no buffer, bus 5 with a slot but no entry
    kSharedEntry = 1u << 4, // bus 3 also into bus 1's entry: terms interleave strip by strip
    kNoLine = 1u << 5,      // strip 3 has no line
};
struct SumsCase {
    const char* name;
    std::uint32_t strips, buses;
    unsigned gains, places;
};
void PrintTo(const SumsCase& c, std::ostream* out) { *out << c.name; }

constexpr unsigned kAllGains = kSteady | kRamping | kReaching | kStuck | kSilent | kUnlinked;

class MixerSums : public Mixer, public ::testing::WithParamInterface<SumsCase> {
protected:
    // Builds the case at `blocks` a period, the same every time for a seed.
    void Arrange(const SumsCase& c, std::uint32_t blocks) {
        Build(c.strips, c.buses, blocks);
        state_->coreSlices[0] = {0, c.strips, 0, c.buses};
        std::mt19937 random(c.strips * 1000 + c.buses);
        std::uniform_real_distribution<float> gain(-1.5f, 1.5f);
        std::vector<unsigned> kinds;
        for (unsigned bit = 1; bit <= kUnlinked; bit <<= 1) {
            if ((c.gains & bit) != 0) kinds.push_back(bit);
        }
        const float kNaN = std::numeric_limits<float>::quiet_NaN();
        const float kInfinity = std::numeric_limits<float>::infinity();
        for (std::uint32_t s = 0; s < c.strips; ++s) {
            for (std::uint32_t b = 0; b < c.buses; ++b) {
                if ((c.places & kDelays) != 0)
                    Delay(s, b) = static_cast<std::int32_t>(random() % (length_ + 1));
                if ((c.places & kUntappable) != 0 && random() % 8 == 0)
                    Delay(s, b) = random() % 2 ? -1 : static_cast<std::int32_t>(length_ + 3);
                const unsigned kind = kinds[random() % kinds.size()];
                if (kind == kUnlinked || ((c.gains & kUnlinked) != 0 && b + 1 == c.buses)) {
                    Target(s, b) = gain(random);  // never mixed
                    continue;
                }
                Link(s, b, gain(random));
                Limit(s, b) = 1e-3f;
                switch (kind) {
                    case kRamping:
                        Target(s, b) = Current(s, b) + (random() % 2 ? 1.0f : -1.0f);
                        Limit(s, b) = 1e-4f;
                        break;
                    case kReaching:
                        Target(s, b) = gain(random);
                        Limit(s, b) = 1.0f;
                        break;
                    case kStuck: {
                        Target(s, b) = gain(random);
                        const float limits[] = {0.0f, -1e-3f, kNaN};
                        Limit(s, b) = limits[random() % 3];
                        break;
                    }
                    case kSilent: {
                        const float zeros[] = {0.0f, -0.0f};
                        Current(s, b) = zeros[random() % 2];
                        Target(s, b) = random() % 2 ? zeros[random() % 2] : gain(random);
                        break;
                    }
                    case kNotNumbers:
                        switch (random() % 5) {
                            case 0:
                                Target(s, b) = kNaN;
                                break;
                            case 1:
                                Target(s, b) = random() % 2 ? kInfinity : -kInfinity;
                                break;
                            case 2:
                                Target(s, b) = gain(random);
                                Limit(s, b) = kInfinity;
                                break;
                            case 3:
                                Target(s, b) = kNaN;
                                Limit(s, b) = kInfinity;
                                break;
                            default:  // its products are all the same NaN
                                Current(s, b) = kNaN;
                        }
                        break;
                    default:  // steady
                        break;
                }
            }
        }
        if ((c.places & kNoLine) != 0 && c.strips > 3)
            mem_.At<std::uint32_t>(record_->stripLines, c.strips)[3] = 0;
        if ((c.places & kEntries) != 0 && c.buses > 2) {
            fresh_ = GiveEntry(1);
            written_ = GiveEntry(2);
            if ((c.places & kSharedEntry) != 0 && c.buses > 3) {
                const std::uint32_t slot = NewTable(std::vector<std::uint32_t>{fresh_, 0, 0, 0});
                mem_.At<std::uint32_t>(record_->busOutputs, buses_)[3] = slot;
            }
        }
        if ((c.places & kNowhere) != 0 && c.buses > 5) {
            mem_.At<std::uint32_t>(record_->busBuffers, buses_)[4] = 0;
            const std::uint32_t slot = NewTable(std::vector<std::uint32_t>{0, 0, 0, 0});
            mem_.At<std::uint32_t>(record_->busOutputs, buses_)[5] = slot;
        }
    }

    // An entry over a period of this build's length, in a slot of bus b.
    std::uint32_t GiveEntry(std::uint32_t b) {
        const std::uint32_t buffer = NewBuffer(samples_);
        const std::uint32_t entry = mem_.New<LiveEntry>();
        *mem_.At<LiveEntry>(entry) = {buffer, 0, 0, 0, 0, kOffsetInternalBus, 0};
        mem_.At<std::uint32_t>(record_->busOutputs, buses_)[b] =
            NewTable(std::vector<std::uint32_t>{entry, 0, 0, 0});
        return entry;
    }

    // Junk in the places the mix writes; the written entry holds 0.5 from another writer.
    void Prime() {
        for (std::uint32_t b = 0; b < buses_; ++b) {
            if (float* bus = Place(b)) std::fill(bus, bus + samples_, 99.0f);
        }
        if (fresh_ != 0) Entry(fresh_).writtenFlag = 0;
        if (written_ != 0) {
            Entry(written_).writtenFlag = 1;
            std::fill(Floats(Entry(written_).buffer, samples_),
                      Floats(Entry(written_).buffer, samples_) + samples_, 0.5f);
        }
    }

    // Where bus b goes: its entry's period, null with a slot but no entry or with no buffer.
    float* Place(std::uint32_t b) {
        const std::uint32_t slot = mem_.At<std::uint32_t>(record_->busOutputs, buses_)[b];
        if (slot != 0) {
            const std::uint32_t entry = mem_.Word(slot);
            return entry != 0 ? Floats(Entry(entry).buffer, samples_) : nullptr;
        }
        const std::uint32_t buffer = mem_.At<std::uint32_t>(record_->busBuffers, buses_)[b];
        return buffer != 0 ? Floats(buffer, samples_) : nullptr;
    }

    // Every place's samples (in bus order), then every crosspoint's kept gain, as bits.
    std::vector<std::uint32_t> Bits() {
        std::vector<std::uint32_t> bits;
        for (std::uint32_t b = 0; b < buses_; ++b) {
            if (const float* place = Place(b)) {
                for (std::uint32_t k = 0; k < samples_; ++k)
                    bits.push_back(std::bit_cast<std::uint32_t>(place[k]));
            }
        }
        for (std::uint32_t s = 0; s < strips_; ++s) {
            for (std::uint32_t b = 0; b < buses_; ++b)
                bits.push_back(std::bit_cast<std::uint32_t>(Current(s, b)));
        }
        return bits;
    }

    // The model's period at `position`, leaving its sums and gains in the record, as bits.
    std::vector<std::uint32_t> Model(std::uint32_t position) {
        const float reciprocal = 1.0f / static_cast<float>(samples_);
        std::map<float*, bool> holds;  // a place holds this period's data
        for (std::uint32_t b = 0; b < buses_; ++b) {
            if (float* place = Place(b)) holds[place] = false;
        }
        if (written_ != 0) holds[Floats(Entry(written_).buffer, samples_)] = true;
        const std::uint32_t* lines = mem_.At<std::uint32_t>(record_->stripLines, strips_);
        for (std::uint32_t s = 0; s < strips_; ++s) {
            if (lines[s] == 0) continue;
            const float* line = Line(s);
            for (std::uint32_t b = 0; b < buses_; ++b) {
                float* place = Place(b);
                const std::int32_t delay = Delay(s, b);
                if (!IsCrosspointActive(Row(s), buses_, b) || place == nullptr || delay < 0 ||
                    static_cast<std::uint32_t>(delay) > length_) {
                    continue;
                }
                const std::uint32_t start =
                    (position + length_ - static_cast<std::uint32_t>(delay)) % length_;
                const std::uint32_t first = std::min(length_ - start, samples_);
                const float before = Current(s, b);
                const float step = RampStep(before, Target(s, b), reciprocal, Limit(s, b));
                const float second = before + static_cast<float>(first) * step;
                for (std::uint32_t k = 0; k < samples_; ++k) {
                    const float x = k < first ? line[start + k] : line[k - first];
                    const float g = k < first
                                        ? RampGainAt(before, step, k, first)
                                        : RampGainAt(second, step, k - first, samples_ - first);
                    const float term = x * g;
                    place[k] = holds[place] ? term + place[k] : term;
                }
                holds[place] = true;
                Current(s, b) = SettleGain(before, before + static_cast<float>(samples_) * step,
                                           Target(s, b));
            }
        }
        for (std::uint32_t b = 0; b < buses_; ++b) {
            const bool slot = mem_.At<std::uint32_t>(record_->busOutputs, buses_)[b] != 0;
            float* place = Place(b);
            if (!slot && place != nullptr && !holds[place]) std::fill(place, place + samples_, 0.0f);
        }
        return Bits();
    }

    std::uint32_t fresh_ = 0, written_ = 0;
};

TEST_P(MixerSums, EveryVersionGivesTheModelsSumsAndGainsToTheBit) {
    const SumsCase& c = GetParam();
    for (const std::uint32_t blocks : {1u, 2u, 3u, 5u, 8u}) {
        for (const MixerKernels kernels :
             {MixerKernels::Portable, MixerKernels::Avx2, MixerKernels::Avx512}) {
            if (!SelectMixerKernels(kernels)) continue;  // not on this processor
            fresh_ = written_ = 0;
            Arrange(c, blocks);
            for (std::uint32_t period = 0; period < 3; ++period) {
                const std::uint32_t position = (period * samples_ + 8) % length_;
                float* current = Floats(record_->currentGains, strips_ * (buses_ + 1));
                // The model works on the record's gains, then gives them back to the mixer.
                const std::vector<float> kept(current, current + strips_ * (buses_ + 1));
                Prime();
                const std::vector<std::uint32_t> want = Model(position);
                std::copy(kept.begin(), kept.end(), current);
                Prime();
                MatrixMix(instance_, 0, address_, position, length_, 0);
                const std::vector<std::uint32_t> got = Bits();
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < want.size(); ++i) {
                    ASSERT_EQ(got[i], want[i])
                        << blocks << " blocks, version " << static_cast<int>(kernels)
                        << ", period " << period << ", word " << i << " of " << want.size()
                        << " (" << buses_ << " buses' samples first, then the gains)";
                }
            }
        }
    }
    SelectMixerKernels();
}

constexpr SumsCase kSumsCases[] = {
    {"SteadyGains", 20, 12, kSteady, 0},
    {"Ramps", 20, 12, kRamping, 0},
    {"GainsReachingTheirTargets", 20, 12, kSteady | kReaching | kStuck, 0},
    {"Delays", 20, 12, kSteady | kRamping, kDelays},
    {"DelaysTheRingCannotServe", 20, 12, kSteady | kRamping | kReaching, kDelays | kUntappable},
    {"NotNumbers", 12, 10, kSteady | kRamping | kNotNumbers, kDelays},
    {"SilentAndUnlinked", 20, 12, kRamping | kSilent | kUnlinked, 0},
    {"OneSilentStripEachBus", 1, 12, kSilent, 0},  // a -0 product shows when it stands alone
    {"ManyStripsToOneBus", 70, 1, kAllGains, kDelays},
    {"ManyStripsToFewBuses", 70, 9, kAllGains, kDelays | kEntries | kNowhere},
    {"WindowsAndRemainders", 37, 41, kAllGains, kDelays | kUntappable | kEntries | kNowhere |
                                                    kNoLine},
    {"WideRows", 17, 70, kAllGains, kDelays},
    {"SharedEntryStripByStrip", 37, 21, kAllGains, kDelays | kEntries | kSharedEntry | kNoLine},
};

INSTANTIATE_TEST_SUITE_P(Cases, MixerSums, ::testing::ValuesIn(kSumsCases),
                         [](const ::testing::TestParamInfo<SumsCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- fused passes ---------------------------------------------------------------------------

class FusedPasses : public Mixer {
protected:
    void SetUp() override {
        Mixer::SetUp();
        state_->preMixRingLength = 2 * kSamples;
        std::vector<PreMixLine> pairs;
        for (std::uint32_t s = 0; s < kStrips; ++s) pairs.push_back({NewBuffer(2 * kSamples), 0});
        input_ = NewRecord<InputPatchRecord>(inputAddress_);
        input_->header.count = kStrips;
        input_->header.table1 = NewTable(std::vector<std::uint32_t>(kStrips, 0));
        input_->header.table2 = record_->stripLines;
        input_->previousSources = NewTable(std::vector<std::uint32_t>(kStrips, 0));
        input_->levels = NewBuffer(kStrips);
        input_->preMixLines = NewTable(pairs);
        state_->inputPatch = inputAddress_;

        preMix1_ = NewRecord<OutputPatchRecord>(preMix1Address_);
        preMix1_->header.count = kStrips;
        preMix1_->levels = NewBuffer(kStrips);
        state_->preMixPatch1 = preMix1Address_;
        postMix1_ = NewRecord<OutputPatchRecord>(postMix1Address_);
        postMix1_->header.count = kBuses;
        postMix1_->levels = NewBuffer(kBuses);
        state_->postMixPatch1 = postMix1Address_;

        gain_ = NewRecord<OutputPatchGainRecord>(gainAddress_);
        gain_->header.count = kBuses;
        gain_->outputSlots = NewTable(std::vector<std::uint32_t>(kBuses * kOutputSlotsPerBus, 0));
        gain_->masterTargets = NewBuffer(kBuses, 1.0f);
        state_->outputPatchGain = gainAddress_;
        record_->mixingMode = kMixingModeRouting;
        state_->coreSlices[0] = {0, kStrips, 0, kBuses};
    }

    std::uint32_t& Source(std::uint32_t s) {
        return mem_.At<std::uint32_t>(input_->header.table1, kStrips)[s];
    }
    std::uint32_t& Previous(std::uint32_t s) {
        return mem_.At<std::uint32_t>(input_->previousSources, kStrips)[s];
    }
    std::uint32_t& Slot(std::uint32_t b, std::uint32_t k) {
        return mem_.At<std::uint32_t>(gain_->outputSlots,
                                      kBuses * kOutputSlotsPerBus)[b * kOutputSlotsPerBus + k];
    }
    float& StripLevel(std::uint32_t s) { return Floats(input_->levels, kStrips)[s]; }
    float& BusLevel(std::uint32_t b) { return Floats(postMix1_->levels, kBuses)[b]; }

    std::uint32_t inputAddress_ = 0, preMix1Address_ = 0, postMix1Address_ = 0, gainAddress_ = 0;
    InputPatchRecord* input_ = nullptr;
    OutputPatchRecord* preMix1_ = nullptr;
    OutputPatchRecord* postMix1_ = nullptr;
    OutputPatchGainRecord* gain_ = nullptr;
};

TEST_F(FusedPasses, RoutingPassMixesStraightIntoTheFirstSlot) {
    const std::uint32_t a = NewEntry(0.5f), b = NewEntry(-0.25f);
    Source(0) = Previous(0) = a;
    Source(1) = Previous(1) = b;
    Routing(0) = 2;
    Routing(1) = 2;  // two strips on one output: they add up
    Target(0, 2) = 1.0f;
    Target(1, 2) = 2.0f;
    Floats(gain_->masterTargets, kBuses)[2] = 0.5f;
    const std::uint32_t out = NewEntry(3.0f);
    Slot(2, 1) = out;  // slot 0 is empty: the first slot holding an entry is 1
    std::fill(Bus(4), Bus(4) + kSamples, 8.0f);
    RoutingPass(instance_, 0, stateAddress_, 0, 0, 0);
    EXPECT_FLOAT_EQ(EntrySamples(out)[0], 0.5f * 0.5f + (-0.25f) * 2.0f * 0.5f);
    EXPECT_EQ(Bus(4)[0], 0.0f);   // every bus buffer starts at zero
    EXPECT_EQ(Line(0)[0], 0.5f);  // the input went to the start of the delay line
    EXPECT_EQ(StripLevel(0), 0.5f);
    EXPECT_EQ(BusLevel(2), 0.5f);  // the larger of 1 x 0.5 and 2 x 0.25
    EXPECT_EQ(Floats(preMix1_->levels, kStrips)[1], 0.25f);
}

TEST_F(FusedPasses, DxdPassNeedsASquareMixerAndSaysSo) {
    test::CapturePrinter printer;
    environment_.printer = &printer;
    instance_->environment.printer = &printer;
    SetKernelAudioMode(instance_, kAudioModeDxd);
    DXDQuorin_Process(instance_, 0, stateAddress_, 0, 0, 0);
    EXPECT_EQ(printer.Take(), "DXDQuorin_Process\nthe mixer isn't square: 6 X 5 !!!\n");
    instance_->environment.printer = nullptr;
}

TEST_F(FusedPasses, DsdPassCopiesEveryStripToItsSlotsUnchanged) {
    BuildDsdMeterTables();
    SetKernelAudioMode(instance_, kAudioModeDsd64);
    gain_->header.count = kStrips;
    gain_->outputSlots = NewTable(std::vector<std::uint32_t>(kStrips * kOutputSlotsPerBus, 0));
    input_->dsdMeterStates = mem_.New<DsdMeterState>(kStrips);
    input_->meterResults = mem_.New<MeterResult>(kStrips);
    for (std::uint32_t s = 0; s < kStrips; ++s) {
        InitDsdMeter(1, 128 * kBlocks, mem_.At<DsdMeterState>(input_->dsdMeterStates, kStrips) + s,
                     nullptr);
    }
    const std::uint32_t src = NewEntry(std::bit_cast<float>(0xFFu), kAudioModeDsd64);
    Source(1) = src;
    const std::uint32_t a = NewEntry(), b = NewEntry();
    mem_.At<std::uint32_t>(gain_->outputSlots, kStrips * 4)[1 * 4 + 0] = a;
    mem_.At<std::uint32_t>(gain_->outputSlots, kStrips * 4)[1 * 4 + 2] = b;
    StripLevel(0) = 0.9f;
    for (int period = 0; period < 16; ++period) DsdPass(instance_, 0, stateAddress_, 0, 0, 0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(EntrySamples(a)[0]), 0xFFu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(EntrySamples(b)[9]), 0xFFu);
    EXPECT_NEAR(StripLevel(1), 2.0f, 1e-4f);
    EXPECT_EQ(StripLevel(0), 0.0f);  // no source
    EXPECT_NEAR(Floats(postMix1_->levels, kBuses)[1], 2.0f, 1e-4f);
}

// ---- counts the host rewrites ---------------------------------------------------------------

// The host grows a count right after the engine checked the table it sizes. The table sits at
// the very end of the memory, so that one access past what was checked is an error: the pass
// must keep to the count it checked the table with.
enum class Grown { PreMixLevels, BusLevels, Routing, Masters, DirectTargets };

class FusedCounts : public FusedPasses, public ::testing::WithParamInterface<Grown> {
protected:
    // Lays out the case and arms the host; returns the pass to run.
    KernelRoutine Arrange(Grown grown) {
        instance_->environment.addresses = &host_;
        Source(0) = Previous(0) = NewEntry(0.5f);
        Routing(0) = 3;
        Target(0, 3) = 1.0f;
        switch (grown) {
            case Grown::PreMixLevels:
                preMix1_->header.count = 2;
                preMix1_->levels = mem_.AllocAtEnd(2 * sizeof(float));
                Grow(preMix1_->levels, preMix1_->header.count, kStrips);
                return RoutingPass;
            case Grown::BusLevels:
                postMix1_->header.count = 2;
                postMix1_->levels = mem_.AllocAtEnd(2 * sizeof(float));
                postMix1_->resetStamp = 1;
                Grow(postMix1_->levels, postMix1_->header.count, kBuses);
                return RoutingPass;
            case Grown::Routing:
                record_->strips = 1;
                record_->routing = mem_.AllocAtEnd(sizeof(std::int32_t));
                // The first strip's look-up passes; the host strikes at the second's.
                Grow(record_->routing, record_->strips, kStrips, 2);
                return RoutingPass;
            case Grown::Masters:
                gain_->header.count = 2;
                gain_->masterTargets = mem_.AllocAtEnd(2 * sizeof(float));
                Grow(gain_->masterTargets, gain_->header.count, kBuses);
                return RoutingPass;
            case Grown::DirectTargets: {
                SetKernelAudioMode(instance_, kAudioModeDsd64);
                gain_->header.count = kStrips;
                gain_->outputSlots =
                    NewTable(std::vector<std::uint32_t>(kStrips * kOutputSlotsPerBus, 0));
                Source(2) = NewEntry(1.0f, kAudioModeDsd64);
                OutputPatchRecord* preMix0 = NewRecord<OutputPatchRecord>(state_->preMixPatch0);
                preMix0->header.count = 1;
                preMix0->header.table2 = mem_.AllocAtEnd(sizeof(std::uint32_t));
                Grow(preMix0->header.table2, preMix0->header.count, kStrips);
                return DsdPass;
            }
        }
        return nullptr;
    }
    void Grow(std::uint32_t table, std::uint32_t& count, std::uint32_t to, int nth = 1) {
        const auto grow = [&count, to] { count = to; };
        host_.When(table, grow, nth);
    }

    test::RacingHost host_{mem_};
};

TEST_P(FusedCounts, APassKeepsToTheCountItCheckedATableWith) {
    const KernelRoutine pass = Arrange(GetParam());
    ASSERT_NE(pass, nullptr);
    pass(instance_, 0, stateAddress_, 0, 0, 0);
    instance_->environment.addresses = &mem_;
}

std::string GrownName(const ::testing::TestParamInfo<Grown>& info) {
    constexpr const char* kNames[] = {"PreMixLevels", "BusLevels", "Routing", "Masters",
                                      "DirectTargets"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Counts, FusedCounts,
                         ::testing::Values(Grown::PreMixLevels, Grown::BusLevels, Grown::Routing,
                                           Grown::Masters, Grown::DirectTargets),
                         GrownName);

// ---- through the engine ---------------------------------------------------------------------

TEST_F(Mixer, TheMixerRunsFromKernelProcessInTheOutputPass) {
    KernelStageRoutines stages;
    stages.MixerProcess = MixerProcess;
    instance_->stages = stages;
    state_->mainRingPosition = kSamples;
    Link(0, 0, 1.0f);
    EXPECT_EQ(KernelProcess(instance_, 0, stateAddress_, kOutputPassMask), 0);
    EXPECT_EQ(Bus(0)[0], Line(0)[kSamples]);
}

}  // namespace
}  // namespace dsp
