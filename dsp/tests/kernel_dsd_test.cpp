// DSD input decimation of DXD mode, as the engine runs it once a period.

#include <gtest/gtest.h>

#include <memory>

#include "dsp/kernel/kernel_engine.h"
#include "platform/testing/allocation_counter.h"
#include "dsp/tests/kernel_fixture.h"

namespace dsp {
namespace {

// Being non-zero, it makes a read that forgets the offset start in the leading words, which stay
// zero, and so differ from Expected. Entry addresses need it in bytes: 4 * 8 = 32.
constexpr std::int32_t kFrameOffset = 8;  // floats into each device buffer

// Each test follows the order of a period: SetSources writes the table, PrepareDsdSources lists
// the DSD sources in it, DecimateDsdSources fills the pool, and SourceSamples or Pool reads the
// result. A source's pool key is its running index divided by 8, so 8 and 15 share key 1 and 16
// has key 2.
class DsdSources : public test::KernelFixture {
protected:
    // The base set-up has to run first, since the lines after it use the instance and the state.
    void SetUp() override {
        KernelFixture::SetUp();
        SetKernelAudioMode(instance_, kAudioModeDxd);
        instance_->offsets[kOffsetDeviceDsdA] = kFrameOffset;
        instance_->offsets[kOffsetDeviceDsdB] = kFrameOffset;
        kernels_ = ListCreate("registred Kernel", 3);
        ListInsertSorted(kernels_, KernelListItem(stateAddress_), 1);
        // The mask decides which tables of the input patch are scanned; this bit selects the
        // current and the previous sources.
        state_->stageMask = kStageInputPatchLevels;
    }
    void TearDown() override {
        ListDestroy(kernels_, nullptr, nullptr);
        KernelFixture::TearDown();
    }

    // A device channel whose frame holds `samples` words of DSD bytes (a count-up pattern), with
    // junk in the bytes that its format does not use.
    std::uint32_t NewSource(std::uint32_t running, std::uint32_t stamp, std::uint32_t samples,
                            std::uint32_t offsetIndex = kOffsetDeviceDsdA) {
        // The block comes zeroed and includes the words in front of the frame, which are left at
        // zero.
        const std::uint32_t buffer = mem_.New<std::uint32_t>(kFrameOffset + samples);
        std::uint32_t* words = mem_.At<std::uint32_t>(buffer, kFrameOffset + samples);
        // One byte of each word counts for DSD64, two for DSD128 and four otherwise. A DSD64 word
        // therefore reads 0xA5A5A5xx, and a decimator that took in the upper bytes would give a
        // different result.
        const std::uint32_t used = stamp == kAudioModeDsd64 ? 0xFF : stamp == kAudioModeDsd128 ? 0xFFFF : ~0u;
        for (std::uint32_t i = 0; i < samples; ++i) {
            // The running index enters the pattern so that sources differ even when they share a
            // key: at i = 0 the low byte is 0x58 for index 8 and 0x45 for index 15.
            const std::uint32_t pattern = (i * 0x9E3779B9u) ^ (running * 0x85EBCA6Bu);
            words[kFrameOffset + i] = (pattern & used) | (0xA5A5A5A5u & ~used);
        }
        // The fields are filled by position, so a change of order in LiveEntry has to be followed
        // here. The frame starts at the buffer plus instance_->offsets[offsetIndex] floats.
        const std::uint32_t entry = mem_.New<LiveEntry>();
        *mem_.At<LiveEntry>(entry) = {buffer, stamp, 0, 0, 0, offsetIndex, running};
        return entry;
    }

    // Writes a table of `entries` at `offset` of the input patch and sets its strip count.
    void SetTable(std::uint32_t offset, const std::vector<std::uint32_t>& entries) {
        // Each call takes a new table and points the patch at it; the previous table stays in
        // memory but is no longer referenced.
        const std::uint32_t table = mem_.New<std::uint32_t>(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) mem_.At<std::uint32_t>(table, entries.size())[i] = entries[i];
        mem_.PutWord(state_->inputPatch + offset, table);
    }
    void SetSources(const std::vector<std::uint32_t>& entries) {
        // The strip count must agree with the table length, or the scan would stop early or run
        // past the table.
        mem_.PutWord(state_->inputPatch + kInputPatchStripsOffset, static_cast<std::uint32_t>(entries.size()));
        SetTable(kInputPatchSourcesOffset, entries);
    }

    const LiveEntry& Entry(std::uint32_t address) { return *mem_.At<LiveEntry>(address); }

    // What a decimator of its own makes of the source's frame.
    std::vector<float> Expected(std::uint32_t entry, std::uint32_t samples) {
        const LiveEntry& e = Entry(entry);
        // The offset is added in bytes here, unlike in NewSource, where it indexes words.
        const std::uint32_t* words = mem_.At<std::uint32_t>(e.buffer + 4 * kFrameOffset, samples);
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < samples; ++i) {
            const int n = e.stamp == kAudioModeDsd64 ? 1 : e.stamp == kAudioModeDsd128 ? 2 : 4;
            // Bytes are taken from the low end of each word and packed without gaps: 64 samples
            // make 64 bytes of DSD64, 128 of DSD128 or 256 of DSD256.
            for (int b = 0; b < n; ++b) bytes.push_back(static_cast<std::uint8_t>(words[i] >> (8 * b)));
        }
        // A new decimator has seen no earlier frame, so its output equals the pool's when the
        // engine's decimator is also at its first frame since being set up.
        auto d = std::make_unique<DsdDecimator>();
        // The decimator mode is the stamp minus 2, the same mapping the engine is checked against
        // below.
        EXPECT_EQ(DsdDecimatorInit(d.get(), static_cast<int>(e.stamp) - 2, 1.0f), 0);
        std::vector<float> out(bytes.size());
        std::uint32_t count = 0;
        // The length goes in as 32-bit words, not samples: 64 samples of DSD64 are 64 bytes, hence
        // 16 words. The output has room for one float per byte, which is at least the sample count
        // in every format.
        EXPECT_EQ(DsdDecimatorProcess(d.get(), static_cast<std::uint32_t>(bytes.size() / 4), bytes.data(),
                                      &count, out.data()),
                  0);
        EXPECT_EQ(count, samples);
        out.resize(count);
        return out;
    }

    // Copies the samples without looking at the record's decimated flag, so tests check the flag
    // themselves.
    std::vector<float> Pool(std::uint32_t key, std::uint32_t samples) {
        const float* b = instance_->DecimationPool[key].buffer;
        return {b, b + samples};
    }

    List* kernels_ = nullptr;
};

// Seven table entries give two list entries. The empty slot, the PCM source, the playback offset
// and the unresolvable address are passed over, and b adds nothing because a already holds key 1.
TEST_F(DsdSources, SourcesSharingAKeyAreDecimatedOnce) {
    const std::uint32_t a = NewSource(8, kAudioModeDsd64, 64);
    const std::uint32_t b = NewSource(15, kAudioModeDsd64, 64);                     // key 1 too
    const std::uint32_t c = NewSource(16, kAudioModeDsd128, 64, kOffsetDeviceDsdB);  // key 2
    const std::uint32_t pcm = NewSource(24, kAudioModePcm, 64);
    const std::uint32_t playback = NewSource(32, kAudioModeDsd64, 64, kOffsetPlayback);
    SetSources({a, 0, b, c, pcm, playback, 0x7FFFFFF0});

    PrepareDsdSources(instance_, kernels_, false);
    ASSERT_EQ(instance_->dsdSourceCount, 2u);
    EXPECT_EQ(instance_->DsdSourceList[0].key, 1u);
    EXPECT_EQ(instance_->DsdSourceList[0].format, kAudioModeDsd64);
    // The first source found for a key supplies the frame, so this is a's address and not b's.
    EXPECT_EQ(instance_->DsdSourceList[0].source, Entry(a).buffer + 4 * kFrameOffset);
    EXPECT_EQ(instance_->DsdSourceList[1].key, 2u);

    // The last two arguments are the first and last list entries, both included.
    EXPECT_EQ(DecimateDsdSources(instance_, 1, 64, 0, 1), 0);
    EXPECT_EQ(instance_->DecimationPool[1].decimated, 1u);
    EXPECT_EQ(instance_->DecimationPool[2].decimated, 1u);
    EXPECT_EQ(instance_->DecimationPool[2].decimator.mode, 1);
    EXPECT_EQ(Pool(1, 64), Expected(a, 64));
    EXPECT_EQ(Pool(2, 64), Expected(c, 64));

    // Every source of a key reads the pool record; other sources read themselves.
    EXPECT_EQ(SourceSamples(instance_, Entry(b), 64), instance_->DecimationPool[1].buffer);
    EXPECT_EQ(SourceSamples(instance_, Entry(a), 64), instance_->DecimationPool[1].buffer);
    EXPECT_EQ(SourceSamples(instance_, Entry(pcm), 64), LiveEntrySamples(instance_, Entry(pcm), 64));
    EXPECT_NE(SourceSamples(instance_, Entry(pcm), 64), nullptr);

    // Next period, before decimation, the pool holds nothing: DSD sources read as missing.
    PrepareDsdSources(instance_, kernels_, false);
    // Preparing clears the decimated flags, so last period's samples cannot be taken for this
    // one's.
    EXPECT_EQ(SourceSamples(instance_, Entry(a), 64), nullptr);
}

TEST_F(DsdSources, PcmModeLeavesEverythingAlone) {
    const std::uint32_t a = NewSource(8, kAudioModeDsd64, 64);
    SetSources({a});
    SetKernelAudioMode(instance_, kAudioModePcm);
    // Set by hand as a marker: if preparing touched the pool in PCM mode, the flag would be
    // cleared.
    instance_->DecimationPool[1].decimated = 1;
    PrepareDsdSources(instance_, kernels_, true);
    EXPECT_EQ(instance_->dsdSourceCount, 0u);
    EXPECT_EQ(instance_->DecimationPool[1].decimated, 1u);
    // Outside DXD mode this succeeds without work, although the list is empty and has no entry 0.
    EXPECT_EQ(DecimateDsdSources(instance_, 0, 64, 0, 0), 0);
    EXPECT_EQ(instance_->DecimationPool[1].decimator.initialised, 0);
    // No substitution outside DXD mode, whatever the stamp says.
    EXPECT_EQ(SourceSamples(instance_, Entry(a), 64), LiveEntrySamples(instance_, Entry(a), 64));
    EXPECT_NE(SourceSamples(instance_, Entry(a), 64), nullptr);
}

// The last usable key is 95: index 767 / 8 gives 95, while 768 / 8 gives 96 and is left out of the
// list. It comes first in the table to show that it takes no list slot.
TEST_F(DsdSources, SourcesBeyondThePoolReadAsMissing) {
    const std::uint32_t inside = NewSource(767, kAudioModeDsd64, 64);
    const std::uint32_t beyond = NewSource(768, kAudioModeDsd64, 64);
    SetSources({beyond, inside});
    PrepareDsdSources(instance_, kernels_, true);
    ASSERT_EQ(instance_->dsdSourceCount, 1u);
    EXPECT_EQ(instance_->DsdSourceList[0].key, 95u);
    EXPECT_EQ(instance_->DecimationPool[95].decimated, 1u);
    EXPECT_EQ(SourceSamples(instance_, Entry(beyond), 64), nullptr);
    EXPECT_EQ(SourceSamples(instance_, Entry(inside), 64), instance_->DecimationPool[95].buffer);
}

TEST_F(DsdSources, WhichTablesAreScanned) {
    const std::uint32_t current = NewSource(8, kAudioModeDsd64, 64);
    const std::uint32_t previous = NewSource(16, kAudioModeDsd64, 64);
    const std::uint32_t summed = NewSource(24, kAudioModeDsd64, 64);
    SetSources({current});
    SetTable(kInputPatchPreviousSourcesOffset, {previous});
    std::vector<std::uint32_t> sum(64, 0);
    // Filling the last of 64 slots shows that the sum table is scanned to its end, although the
    // strip count is 1.
    sum[63] = summed;
    SetTable(kInputPatchSumSourcesOffset, sum);
    struct Case {
        std::uint32_t mask;
        std::vector<std::uint32_t> keys;
    };
    // The levels bit wins over the sum bit, and the copy bit beside the sum bit suppresses the
    // scan. Keys are compared in order, so current sources must come before previous ones.
    for (const Case& c : {Case{kStageInputPatchLevels | kStageInputPatchSum, {1, 2}},
                          Case{kStageInputPatchSum, {3}},
                          Case{kStageInputPatchSum | kStageInputPatchCopy, {}},
                          Case{kStageMixer, {}}}) {
        state_->stageMask = c.mask;
        PrepareDsdSources(instance_, kernels_, false);
        std::vector<std::uint32_t> keys;
        for (std::uint32_t i = 0; i < instance_->dsdSourceCount; ++i) keys.push_back(instance_->DsdSourceList[i].key);
        EXPECT_EQ(keys, c.keys) << "mask 0x" << std::hex << c.mask;
    }
}

TEST_F(DsdSources, DecimateNowUsesTheFirstStatesPeriod) {
    const std::uint32_t a = NewSource(8, kAudioModeDsd256, 64);
    SetSources({a});
    state_->blocksPerPeriod = 4;  // 64 samples
    PrepareDsdSources(instance_, kernels_, true);
    EXPECT_EQ(instance_->DecimationPool[1].decimated, 1u);
    EXPECT_EQ(Pool(1, 64), Expected(a, 64));

    // At 16 samples a block this would be 16000 samples. The flag left by the first half must also
    // have been cleared.
    state_->blocksPerPeriod = 1000;  // damaged: no frame that long
    PrepareDsdSources(instance_, kernels_, true);
    EXPECT_EQ(instance_->DecimationPool[1].decimated, 0u);
}

TEST_F(DsdSources, FramesLongerThanTheBuffersAreRefused) {
    struct Case {
        std::uint32_t format;
        std::uint32_t samples;
        bool decimated;
    };
    // The step past each limit is 4 samples, so 1028 is still whole words of DSD64 and is refused
    // for its length alone. All cases share key 1, which also makes the decimator change format on
    // the way.
    for (const Case& c : {Case{kAudioModeDsd64, 1024, true}, Case{kAudioModeDsd64, 1028, false},
                          Case{kAudioModeDsd128, 512, true}, Case{kAudioModeDsd128, 516, false},
                          Case{kAudioModeDsd256, 512, true}, Case{kAudioModeDsd256, 516, false}}) {
        const std::uint32_t source = NewSource(8, c.format, c.samples);
        SetSources({source});
        PrepareDsdSources(instance_, kernels_, false);
        ASSERT_EQ(instance_->dsdSourceCount, 1u);
        // A frame that is too long is not an error of the call: it returns 0 and leaves that
        // source without samples.
        EXPECT_EQ(DecimateDsdSources(instance_, 0, c.samples, 0, 0), 0);
        EXPECT_EQ(instance_->DecimationPool[1].decimated != 0, c.decimated)
            << "format " << c.format << ", " << c.samples << " samples";
        if (c.decimated) {
            EXPECT_EQ(Pool(1, c.samples), Expected(source, c.samples));
        }
    }
    EXPECT_EQ(MaxDsdDecimationSamples(kAudioModeDxd), 0u);
}

TEST_F(DsdSources, BadCallsAreRefused) {
    SetSources({NewSource(8, kAudioModeDsd64, 64), NewSource(16, kAudioModeDsd64, 64)});
    PrepareDsdSources(instance_, kernels_, false);
    ASSERT_EQ(instance_->dsdSourceCount, 2u);
    // 62 samples of DSD64 are 62 bytes, or 15.5 words.
    EXPECT_EQ(DecimateDsdSources(instance_, 0, 62, 0, 1), -1);  // not whole words of DSD64
    EXPECT_EQ(DecimateDsdSources(instance_, 0, 0, 0, 1), -1);
    EXPECT_EQ(DecimateDsdSources(instance_, 0, 64, 1, 0), -1);
    // With two entries the last valid index is 1.
    EXPECT_EQ(DecimateDsdSources(instance_, 0, 64, 0, 2), -1);
    EXPECT_EQ(DecimateDsdSources(nullptr, 0, 64, 0, 1), -1);
    EXPECT_EQ(printer_.Take(), "");
    // Only cores 0 and 1 have scratch buffers.
    EXPECT_EQ(DecimateDsdSources(instance_, 2, 64, 0, 1), -1);
    EXPECT_EQ(printer_.Take(), "pKernelEngineInstance->m_pfInputTempBuffers[2] is NULL\n");
    EXPECT_EQ(DecimateDsdSources(instance_, kMaxCores, 64, 0, 1), -1);
    // None of the refused calls may have decimated anything before returning.
    EXPECT_EQ(instance_->DecimationPool[1].decimated, 0u);
    // Only the given run of entries is decimated.
    EXPECT_EQ(DecimateDsdSources(instance_, 1, 64, 1, 1), 0);
    EXPECT_EQ(instance_->DecimationPool[1].decimated, 0u);
    EXPECT_EQ(instance_->DecimationPool[2].decimated, 1u);
}

// A source that changes format between periods gets its decimator set up again, in place: the
// whole period path allocates nothing.
TEST_F(DsdSources, FormatChangesReinitialiseWithoutAllocating) {
    std::vector<std::uint32_t> sources;
    // DSD64 comes twice so that the decimator also has to return to a format it had before.
    for (std::uint32_t format : {kAudioModeDsd64, kAudioModeDsd128, kAudioModeDsd256, kAudioModeDsd64}) {
        sources.push_back(NewSource(8, format, 128));
    }
    SetMixingMode(kMixingModeMatrix);
    instance_->stages = KernelStageRoutines{};  // the recording ones allocate
    for (const std::uint32_t source : sources) {
        SetSources({source});
        std::size_t allocations = 0;
        {
            // The inner scope holds nothing but the period path, because building the sources and
            // the expected vectors allocates.
            platform::testing::CountAllocations count;
            PrepareDsdSources(instance_, kernels_, false);
            DecimateDsdSources(instance_, 0, 128, 0, instance_->dsdSourceCount - 1);
            KernelProcess(instance_, 0, stateAddress_, kFusedPassMask);
            AdvanceKernelRings(*state_);
            allocations = count.Count();
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(instance_->DecimationPool[1].decimator.mode, static_cast<int>(Entry(source).stamp) - 2);
        EXPECT_EQ(Pool(1, 128), Expected(source, 128));
    }
}

}  // namespace
}  // namespace dsp
