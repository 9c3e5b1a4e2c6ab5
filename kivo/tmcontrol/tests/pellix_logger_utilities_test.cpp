/*
 * Checks the 49-unit data array and the logger that hands finished interval records to a host. The
 * logger tests run the engine's step over an arena holding both the meter block and the logger
 * record, so engine and host act on the same memory. A record goes from PellixLoggerStep, which
 * publishes it and moves intervalCounter, to UpdateLog, which converts and acknowledges it, and
 * then to GetLogRecord, which fills an array with it. The meter has to be configured before the
 * logger, and StartLogging sets the origin from which the intervals are counted.
 */
#include "kivo/tmcontrol/pellix_logger_utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/pellix/pellix.h"
#include "dsp/pellix/pellix_loudness.h"
#include "kivo/tmcontrol/data_unit_array.h"
#include "kivo/tmcontrol/tests/pellix_test_memory.h"

namespace kivo {
namespace {

// ---- data-unit array ------------------------------------------------------------------------

struct ArrayRef {
    // A new array starts with no references, so the AddRef here makes this holder its one owner
    // and the Release in the destructor ends it.
    ArrayRef() : p(new CDataUnitArray) { p->AddRef(); }
    ~ArrayRef() { p->Release(); }
    CDataUnitArray* p;
};

TEST(DataUnitArray, AQueryThenAReleaseLeavesTheArrayAlive) {
    ArrayRef array;
    void* out = nullptr;
    ASSERT_EQ(array.p->QueryInterface(IID_IDataUnitArray, &out), S_OK);
    EXPECT_EQ(out, static_cast<IDataUnitArray*>(array.p));
    // The holder's reference and the one the query added make two, so giving back the query's
    // leaves 1.
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
    // Still usable (ASan reports a use after free otherwise).
    EXPECT_EQ(array.p->Reset(), S_OK);
    // Only the array's own interface is answered.
    for (const IID& iid : {IID_IUnknown, IID_ITarnMemoryAllocator}) {
        // Starts non-null, so the check below proves that a refused query clears the pointer.
        out = &array;
        EXPECT_EQ(array.p->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(DataUnitArray, CopiesRoundTripAndRefuseNullsAndIndexesPast48) {
    ArrayRef a, b;
    DataUnit* units = nullptr;
    ASSERT_EQ(a.p->GetData(&units), S_OK);
    // Writes straight into the storage of a, and both fields differ from unit to unit, so a
    // shifted or swapped copy shows up.
    for (std::uint32_t i = 0; i < kDataUnitCount; ++i) units[i] = {i * 3 + 1, ~i};
    ASSERT_EQ(a.p->CopyToArray(b.p), S_OK);
    DataUnit u{};
    for (ULONG i = 0; i < kDataUnitCount; ++i) {
        ASSERT_EQ(b.p->GetUnit(i, &u), S_OK);
        EXPECT_EQ(u.a, i * 3 + 1);
        EXPECT_EQ(u.b, ~i);
    }
    EXPECT_EQ(b.p->GetUnit(49, &u), E_INVALIDARG);
    EXPECT_EQ(b.p->GetUnit(0xFFFFFFFFu, &u), E_INVALIDARG);
    EXPECT_EQ(b.p->GetUnit(0, nullptr), E_INVALIDARG);
    // Wipes a first, so the values found afterwards must have come back from b. Unit 48 is the
    // last one and holds 48 x 3 + 1 = 145.
    ASSERT_EQ(a.p->Reset(), S_OK);
    ASSERT_EQ(a.p->CopyFromArray(b.p), S_OK);
    ASSERT_EQ(a.p->GetUnit(48, &u), S_OK);
    EXPECT_EQ(u.a, 48u * 3 + 1);
    std::uint8_t raw[kDataUnitBytes];
    EXPECT_EQ(a.p->CopyOut(raw), S_OK);
    // The pointer from the first GetData still names the live storage after the reset and the copy
    // back, so it serves as the reference for the raw bytes.
    EXPECT_EQ(std::memcmp(raw, units, kDataUnitBytes), 0);
    for (HRESULT hr : {a.p->CopyOut(nullptr), a.p->CopyIn(nullptr), a.p->CopyToArray(nullptr),
                       a.p->CopyFromArray(nullptr), a.p->GetData(nullptr)})
        EXPECT_EQ(hr, E_INVALIDARG);
}

// ---- logger ---------------------------------------------------------------------------------

struct LoggedMeter {
    // Members are built in declaration order: the arena first, since both addresses come from it,
    // then the meter, then the logger that is given the meter's address. Reordering the
    // declarations would break this.
    explicit LoggedMeter(std::uint32_t rate = 48000, std::uint32_t block = 1024,
                         std::uint32_t channels = 2)
        : blockAddress(arena.Record(sizeof(dsp::PellixMeterBlock))),
          loggerAddress(arena.Record(sizeof(dsp::PellixLogger))),
          meter(&arena, blockAddress),
          logger(&arena, loggerAddress, &meter),
          block(block) {
        EXPECT_EQ(meter.Configure(rate, block, channels), S_OK);
        EXPECT_EQ(logger.Configure(PellixLogInterval(rate)), S_OK);
    }
    // One engine block at `time`; true when a record was published by it.
    bool Step(std::uint64_t time) {
        // Publication is seen as a change of intervalCounter across the step, whether or not the
        // host has taken the record.
        const std::uint32_t before = logger.Record()->intervalCounter;
        EXPECT_EQ(dsp::PellixLoggerStep(arena, logger.Record(), meter.Block(), block, time),
                  dsp::kPellixOk);
        return logger.Record()->intervalCounter != before;
    }

    test::ArenaAllocator arena;
    std::uint32_t blockAddress, loggerAddress;
    CPellixUtilities meter;
    CPellixLoggerUtilities logger;
    std::uint32_t block;
};

// The first block whose end passes each boundary origin + m x interval, m >= 2: the interval
// logging starts in is never published.
std::vector<std::uint64_t> ExpectedBlocks(std::uint64_t origin, std::uint64_t first,
                                          std::uint64_t blocks, std::uint64_t size,
                                          std::uint64_t interval) {
    std::vector<std::uint64_t> out;
    // The arithmetic is unsigned, so first x size must not lie before origin. With origin 22004
    // and first block 22, startPos is 22528 - 22004 = 524 and gridStart is 0, so the first
    // boundary is 14400. Block 35 spans 13836 to 14860 after the origin and is the first one
    // listed.
    const std::uint64_t startPos = first * size - origin;
    const std::uint64_t gridStart = startPos - startPos % interval;
    for (std::uint64_t k = first; k < first + blocks; ++k) {
        const std::uint64_t lo = k * size - origin, hi = lo + size;
        for (std::uint64_t b = gridStart + 2 * interval; b < hi; b += interval)
            if (lo < b && hi > b) out.push_back(k);
    }
    return out;
}

TEST(PellixLogger, At48kHzWith1024BlocksARecordComesOnTheBlockPassingEachBoundary) {
    LoggedMeter m;
    ASSERT_EQ(m.logger.StartLogging(0), S_OK);
    std::vector<std::uint64_t> got;
    for (std::uint64_t k = 0; k < 120; ++k) {
        if (m.Step(k * 1024)) {
            got.push_back(k);
            EXPECT_EQ(m.logger.UpdateLog(), S_OK);
            // A record is handed over once; asking again before the next one is published gives
            // S_FALSE.
            EXPECT_EQ(m.logger.UpdateLog(), S_FALSE);
        }
    }
    EXPECT_EQ(got, ExpectedBlocks(0, 0, 120, 1024, 7200));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 14u);
}

TEST(PellixLogger, StopAndStartAtANewPositionReGridsOnIt) {
    LoggedMeter m;
    ASSERT_EQ(m.logger.StartLogging(0), S_OK);
    for (std::uint64_t k = 0; k < 20; ++k) {
        m.Step(k * 1024);
        m.logger.UpdateLog();
    }
    ASSERT_EQ(m.logger.StopLogging(), S_OK);
    EXPECT_FALSE(m.Step(20 * 1024));
    // The new origin lies inside block 21, which is not stepped, so the first block seen starts
    // 524 samples after it.
    ASSERT_EQ(m.logger.StartLogging(21 * 1024 + 500), S_OK);
    std::vector<std::uint64_t> got;
    std::vector<std::int64_t> starts;
    for (std::uint64_t k = 22; k < 100; ++k) {
        if (m.Step(k * 1024)) {
            got.push_back(k);
            ASSERT_EQ(m.logger.UpdateLog(), S_OK);
            starts.push_back(m.logger.Record()->publishedStart);
        }
    }
    EXPECT_EQ(got, ExpectedBlocks(21 * 1024 + 500, 22, 78, 1024, 7200));
    // Starts count from the new origin, not from the stream's zero. The first published interval
    // is the second on the grid, [7200, 14400), hence the i + 1.
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(starts[i], static_cast<std::int64_t>(7200 * (i + 1)));
}

TEST(PellixLogger, ALateHostDropsExactlyTheFinishedInterval) {
    LoggedMeter m;
    ASSERT_EQ(m.logger.StartLogging(0), S_OK);
    std::vector<std::int64_t> taken;
    int published = 0;
    for (std::uint64_t k = 0; k < 60; ++k) {
        // The engine steps before the host reads. At block 28 the slot is therefore still taken
        // when the next interval ends, and the host then collects the older record.
        if (m.Step(k * 1024)) ++published;
        // The host takes the first record at once, then sleeps until block 28: the record of
        // [14400, 21600) waits for it and [21600, 28800), finished at block 28, is dropped.
        if (k == 14 || k >= 28) {
            if (m.logger.UpdateLog() == S_OK) taken.push_back(m.logger.Record()->publishedStart);
        }
    }
    EXPECT_EQ(taken, (std::vector<std::int64_t>{7200, 14400, 28800, 36000, 43200, 50400}));
    // Records come at blocks 14, 21, 35, 42, 49 and 56. The dropped interval at block 28 does not
    // move intervalCounter.
    EXPECT_EQ(published, 6);
}

TEST(PellixLogger, WithNoOptionTheRecordsAreZerosButStillCome) {
    LoggedMeter m;
    ASSERT_EQ(m.logger.StartLogging(0), S_OK);
    int records = 0;
    ArrayRef out;
    for (std::uint64_t k = 0; k < 40; ++k) {
        if (m.Step(k * 1024) && m.logger.UpdateLog() == S_OK) {
            ++records;
            LONGLONG time = 0;
            ASSERT_EQ(m.logger.GetLogRecord(out.p, &time), S_OK);
            for (std::uint32_t i = 0; i < kDataUnitCount; ++i) {
                EXPECT_EQ(out.p->Units()[i].a, 0u);
                EXPECT_EQ(out.p->Units()[i].b, 0u);
            }
        }
    }
    // Forty blocks end at sample 40960, past the boundaries 14400, 21600, 28800 and 36000.
    EXPECT_EQ(records, 4);
}

TEST(PellixLogger, UpdateLogConvertsLevelsAndStampsTheTickTimeAtEachRate) {
    for (std::uint32_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u, 352800u,
                               384000u}) {
        SCOPED_TRACE(rate);
        LoggedMeter m(rate, 64, 2);
        // No record has been taken yet, so there is nothing to give out.
        EXPECT_EQ(m.logger.GetLogRecord(nullptr, nullptr), E_FAIL);
        for (std::uint32_t o : {11u, 12u, 13u, 16u}) ASSERT_EQ(m.logger.SetOption(o, true), S_OK);
        EXPECT_EQ(m.meter.Parameters().RmsLogEnable, 1);
        EXPECT_EQ(m.meter.Parameters().MomentaryLogEnable, 1);
        dsp::PellixLogger& l = *m.logger.Record();
        EXPECT_EQ(l.groupEnables[11], 1u);
        EXPECT_EQ(l.groupChanges[11], 1u);
        // A record as the engine publishes it.
        const std::int64_t start = 7200 * (rate / 44100) * 3;
        // The start scales with the rate family through integer division: 21600 at 48000 Hz and
        // 43200 at 96000 Hz.
        l.publishedStart = start;
        l.published[16].a = 0.01f;   // RMS power of the left channel
        l.published[17].a = 0.0f;
        l.published[22].a = 0.1f;    // true peak amplitude
        l.published[22].position = 77;
        l.windowPeriodCopies[0] = 100;
        // Window energy is a sum over samples, here 100 blocks of 64, so the conversion has to
        // divide by 6400 to get back to -23. The maximum, ten times larger, reads 10 dB higher.
        const float energy = 64.0f * 100.0f * dsp::LoudnessToPower(-23.0f);
        l.published[28] = {energy, {energy * 10.0f}};
        l.published[10].a = 0.5f;    // not enabled: not copied
        l.newInterval = 1;
        // One step ahead of the acknowledged count is what marks a record as waiting.
        l.intervalCounter = l.acknowledged + 1;

        ASSERT_EQ(m.logger.UpdateLog(), S_OK);
        EXPECT_EQ(l.acknowledged, l.intervalCounter);
        ArrayRef out;
        LONGLONG time = 0;
        ASSERT_EQ(m.logger.GetLogRecord(out.p, &time), S_OK);
        // Time runs at 2257920000 ticks a second, which each listed rate divides exactly. At 48000
        // Hz a sample is 47040 ticks, so start 21600 gives 1016064000, or 0.45 s.
        EXPECT_EQ(time, start * (2'257'920'000LL / rate));
        auto f = [&](std::uint32_t i, bool b) {
            // The units hold 32-bit integers that carry float bits, so the bits are copied out
            // rather than converted.
            float v;
            std::memcpy(&v, b ? &out.p->Units()[i].b : &out.p->Units()[i].a, 4);
            return v;
        };
        EXPECT_NEAR(f(16, false), -20.0f, 1e-4);
        // Zero power has no logarithm and reads as the floor, -144.5 dB.
        EXPECT_EQ(f(17, false), -144.5f);
        EXPECT_NEAR(f(22, false), -20.0f, 1e-4);
        EXPECT_EQ(out.p->Units()[22].b, 77u);
        EXPECT_NEAR(f(28, false), -23.0f, 1e-3);
        EXPECT_NEAR(f(28, true), -13.0f, 1e-3);
        EXPECT_EQ(out.p->Units()[10].a, 0u);
        EXPECT_EQ(m.logger.UpdateLog(), S_FALSE);
    }
}

TEST(PellixLogger, ConfigureNeedsAConfiguredMeterAndAnInterval) {
    test::ArenaAllocator arena;
    const std::uint32_t blockAddress = arena.Record(sizeof(dsp::PellixMeterBlock));
    const std::uint32_t loggerAddress = arena.Record(sizeof(dsp::PellixLogger));
    CPellixUtilities meter(&arena, blockAddress);
    CPellixLoggerUtilities logger(&arena, loggerAddress, &meter);
    // The meter has no geometry yet, so the logger refuses even a valid interval.
    EXPECT_EQ(logger.Configure(7200), E_INVALIDARG);
    ASSERT_EQ(meter.Configure(48000, 64, 6), S_OK);
    EXPECT_EQ(logger.Configure(0), E_INVALIDARG);
    EXPECT_EQ(logger.Configure(7200), S_OK);
    EXPECT_EQ(logger.Record()->intervalLength, 7200);
    EXPECT_EQ(logger.SetOption(19, true), E_INVALIDARG);
    CPellixLoggerUtilities unmapped(&arena, 0, &meter);
    EXPECT_EQ(unmapped.UpdateLog(), E_FAIL);
    EXPECT_EQ(unmapped.StartLogging(0), E_FAIL);
}

}  // namespace
}  // namespace kivo
