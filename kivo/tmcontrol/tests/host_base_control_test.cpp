/*
 * Checks CHostBaseControl through BaseOnly, a subclass that answers 0 for the pure operations, so
 * the results seen here come from the base's own bodies. Two tests cover how the frame size scales
 * with the rate family, once against fixed numbers and once against the shared list of named
 * rates. A table then calls the default bodies and compares status and outputs with sentinels, and
 * the last test checks that refused settings leave the stored values alone. No state is carried
 * over: the table builds a new control for each row, as the first test does for each rate.
 */
#include "kivo/tmcontrol/host_base_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kivo/tmcontrol/pellix_logger_utilities.h"
#include "vncommon/time/tests/named_rates.h"

namespace kivo {
namespace {

// The base with only its pure operations answered.
class BaseOnly final : public CHostBaseControl {
public:
    // The tests that build a control without a size rely on this default: 256 is what a rate of
    // 192000 later scales to 256 x 4 = 1024.
    explicit BaseOnly(ULONG frame = 256) : CHostBaseControl(frame) {}
    LONG Attach(HostAttachCallback, void*, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG,
                LONG) override { return 0; }
    LONG GetEntryPoint(ULONG, ULONG*) override { return 0; }
    LONG AddModule(ULONG, ULONG) override { return 0; }
    LONG RemoveModule(ULONG) override { return 0; }
    LONG ReplaceModule(ULONG, ULONG) override { return 0; }
    LONG ConnectPatch(ULONG, ULONG, LONG, ULONG) override { return 0; }
    LONG DisconnectPatch(ULONG, ULONG, LONG) override { return 0; }
    LONG ReconnectPatch(ULONG, ULONG, LONG, ULONG) override { return 0; }
    LONG GetLoad(ULONG, FLOAT*, FLOAT*) override { return 0; }
    LONG GetCoreCount(ULONG*) override { return 0; }
};

TEST(HostBaseControlTest, TheFrameSizeFollowsTheRateFamily) {
    struct Case {
        ULONG rate;
        ULONG scaled;
    };
    // The factor is 1 up to 48000, 2 at 88200 and 96000, 4 at 176400 and 8 at 352800 and 384000,
    // so a frame of 256 becomes 256, 512, 1024 or 2048. Both the 44100 and the 48000 multiples are
    // listed, since each has to land in the same step.
    for (const Case c : {Case{32000, 256}, Case{44100, 256}, Case{48000, 256},
                         Case{96000, 512}, Case{88200, 512}, Case{176400, 1024},
                         Case{352800, 2048}, Case{384000, 2048}}) {
        SCOPED_TRACE(c.rate);
        BaseOnly control;
        ASSERT_EQ(control.SetSamplingRate(c.rate, TarnAM_PCM, 0, 0), 0);
        // A rate of -1 scales by the stored rate, here the one set on the line before. The size as
        // given stays readable beside the scaled one.
        ASSERT_EQ(control.SetFrameSize(256, -1), 0);
        EXPECT_EQ(control.FrameSize(), 256u);
        EXPECT_EQ(control.ScaledFrameSize(), c.scaled);
    }
    BaseOnly control;
    // Before any setter is called the control stands at 48000, where the factor is 1 and both
    // sizes are equal.
    EXPECT_EQ(control.SamplingRate(), 48000u);
    EXPECT_EQ(control.ScaledFrameSize(), 256u);
    // A rate change rescales without a further frame-size call.
    ASSERT_EQ(control.SetSamplingRate(192000, TarnAM_PCM, 0, 0), 0);
    EXPECT_EQ(control.ScaledFrameSize(), 1024u);
    // An explicit rate wins over the stored one.
    ASSERT_EQ(control.SetFrameSize(128, 96000), 0);
    // 128 x 2 = 256 by the rate passed with the call; the stored 192000 would have given 128 x 4 =
    // 512. The passed rate serves this one call and is not stored, as the next check shows.
    EXPECT_EQ(control.ScaledFrameSize(), 256u);
    EXPECT_EQ(control.SamplingRate(), 192000u);
}

// The engine's scaling and the Pellix logger take the same family as every other part; a rate
// of none keeps the frame unscaled and gives the logger no interval.
TEST(HostBaseControlTest, ScalingAgreesWithTheSharedRateFamilyAtEveryNamedRate) {
    for (const vncommon::test::NamedRate& r : vncommon::test::kNamedRates) {
        SCOPED_TRACE(r.hz);
        // A named rate with factor 2 must give a frame of 64 x 2 = 128, a shift of 1 and a log
        // interval of 7200 x 2 = 14400. One without a factor gives 64, a shift of 0 and an
        // interval of 0, which is why the fallback is 1 in two of the checks and 0 in the third.
        EXPECT_EQ(ScaleFrameSize(64, r.hz), 64 * r.factor.value_or(1));
        EXPECT_EQ(1u << RateFamilyShift(r.hz), r.factor.value_or(1));
        EXPECT_EQ(PellixLogInterval(r.hz), 7200 * r.factor.value_or(0));
    }
}

// Every operation the base answers, from one list: what it answers, and what it leaves in
// its outputs (sentinels stay untouched unless the base writes them).
TEST(HostBaseControlTest, TheDefaultBodies) {
    // The outputs start from values that a default body would hardly write, so an untouched output
    // can be told from one set to 0. The table pointer 0x10 is compared and never dereferenced.
    constexpr LONG kSentinel = 0x5A5A5A5A;
    struct Outs {
        LONG l1 = kSentinel, l2 = kSentinel;
        ULONG u1 = kSentinel, u2 = kSentinel;
        const ChannelTableEntry* table = reinterpret_cast<const ChannelTableEntry*>(0x10);
        tagTarnInputSignal signal = static_cast<tagTarnInputSignal>(kSentinel);
        platform::Event* event = reinterpret_cast<platform::Event*>(0x20);
    };
    // One shape for operations with very different parameters: the lambda supplies the arguments
    // and picks the fields of Outs to pass. `out` concerns l1 alone; a row that leaves it out
    // expects l1 to keep the sentinel.
    struct Row {
        const char* name;
        std::function<LONG(CHostBaseControl&, Outs&)> call;
        LONG status;
        // Expected first out, or the sentinel for "untouched".
        LONG out = kSentinel;
    };
    const auto S = static_cast<tagTarnDCInputSelection>(1);
    const auto O = static_cast<tagTarnDCOutputSelection>(1);
    const std::vector<Row> rows = {
        {"SyncSamplingRate", [](auto& c, auto&) { return c.SyncSamplingRate(48000); }, 1},
        {"CommitSamplingRate", [](auto& c, auto&) { return c.CommitSamplingRate(48000); }, 1},
        {"StartTimeCode", [](auto& c, auto&) { return c.StartTimeCode(); }, 1},
        {"StopTimeCode", [](auto& c, auto&) { return c.StopTimeCode(); }, 1},
        {"QueryReserved", [](auto& c, auto&) { return c.QueryReserved(); }, 0},
        {"SetFrameRate", [](auto& c, auto&) { return c.SetFrameRate(TarnFR_NTSCDROP); }, 0},
        {"SetVideoFormat", [](auto& c, auto&) { return c.SetVideoFormat(TarnVF_NTSC); }, 1},
        {"SetReferenceSource", [](auto& c, auto&) { return c.SetReferenceSource(TarnRS_VIDEO); }, 1},
        {"IsVitcInputSupported", [](auto& c, auto& o) { return c.IsVitcInputSupported(&o.l1); }, 0, 0},
        {"IsVitcOutputSupported", [](auto& c, auto& o) { return c.IsVitcOutputSupported(&o.l1); }, 0, 0},
        {"IsBurnInSupported", [](auto& c, auto& o) { return c.IsBurnInSupported(&o.l1); }, 0, 0},
        {"SetTimeCodeByteA", [](auto& c, auto&) { return c.SetTimeCodeByteA(1); }, 1},
        {"GetTimeCodeByteA", [](auto& c, auto& o) { return c.GetTimeCodeByteA(&o.l1); }, 1},
        {"SetTimeCodeByteB", [](auto& c, auto&) { return c.SetTimeCodeByteB(1); }, 1},
        {"GetTimeCodeByteB", [](auto& c, auto& o) { return c.GetTimeCodeByteB(&o.l1); }, 1},
        {"SetTimeCodeByteC", [](auto& c, auto&) { return c.SetTimeCodeByteC(1); }, 1},
        {"GetTimeCodeByteC", [](auto& c, auto& o) { return c.GetTimeCodeByteC(&o.l1); }, 1},
        {"SetTimeCodeValueD", [](auto& c, auto&) { return c.SetTimeCodeValueD(1); }, 1},
        {"GetTimeCodeValueD", [](auto& c, auto& o) { return c.GetTimeCodeValueD(&o.l1); }, 1},
        {"GetTimeCodeValueE", [](auto& c, auto& o) { return c.GetTimeCodeValueE(&o.l1); }, 1},
        {"SetVideoConfiguration", [](auto& c, auto&) { return c.SetVideoConfiguration(1, 2); }, 1},
        {"SetBurnIn", [](auto& c, auto&) { return c.SetBurnIn(1, 2, 3); }, 1},
        {"SetLtcOutputLevel", [](auto& c, auto&) { return c.SetLtcOutputLevel(1); }, 1},
        {"SetVitcOutputLines", [](auto& c, auto&) { return c.SetVitcOutputLines(1, 2); }, 1},
        {"SetVitcInputLines", [](auto& c, auto&) { return c.SetVitcInputLines(1, 2); }, 1},
        {"IsInputSignalPresent", [](auto& c, auto& o) { return c.IsInputSignalPresent(TarnIS_WORDCLOCK, &o.u1); }, 1},
        {"SetSyncSource", [](auto& c, auto&) { return c.SetSyncSource(TarnSS_WORDCLOCK); }, 1},
        {"GetSyncStatus", [](auto& c, auto& o) { return c.GetSyncStatus(&o.signal, &o.l1); }, 1},
        {"IsAudioInterfacePresent", [](auto& c, auto& o) { return c.IsAudioInterfacePresent(TarnAI_MADI, &o.l1); }, 1},
        {"GetMonitoringRange", [](auto& c, auto& o) { return c.GetMonitoringRange(&o.u1, &o.u2); }, 1},
        {"GetInputRange", [S](auto& c, auto& o) { return c.GetInputRange(S, &o.u1, &o.u2); }, 1},
        {"GetInputChannelTable", [S](auto& c, auto& o) { return c.GetInputChannelTable(S, &o.u1, &o.table); }, 1},
        {"GetOutputRange", [O](auto& c, auto& o) { return c.GetOutputRange(O, &o.u1, &o.u2); }, 1},
        {"GetOutputChannelTable", [O](auto& c, auto& o) { return c.GetOutputChannelTable(O, &o.u1, &o.table); }, 1},
        {"SetInputSelection", [S](auto& c, auto&) { return c.SetInputSelection(S); }, 1},
        {"IsInputSupported", [S](auto& c, auto& o) { return c.IsInputSupported(S, &o.l1); }, 1},
        {"SetOutputSelection", [O](auto& c, auto&) { return c.SetOutputSelection(O); }, 1},
        {"IsOutputSupported", [O](auto& c, auto& o) { return c.IsOutputSupported(O, &o.l1); }, 1},
        {"EnableMasterSync", [](auto& c, auto&) { return c.EnableMasterSync(1); }, 1},
        {"GetInputAuxTable", [](auto& c, auto& o) { return c.GetInputAuxTable(&o.u1, &o.table); }, 1},
        {"GetOutputAuxTable", [](auto& c, auto& o) { return c.GetOutputAuxTable(&o.u1, &o.table); }, 1},
        {"GetAuxValue", [](auto& c, auto& o) { return c.GetAuxValue(&o.l1); }, E_NOTIMPL},
        {"SetMultiBoardRole", [](auto& c, auto&) { return c.SetMultiBoardRole(1); }, 1},
        {"ReservedA", [](auto& c, auto&) { return c.ReservedA(1); }, 1},
        {"ReservedB", [](auto& c, auto&) { return c.ReservedB(1, 2); }, 1},
        {"SetRoutingParameter", [](auto& c, auto&) { return c.SetRoutingParameter(1); }, 1},
        {"SetAudioMode", [](auto& c, auto&) { return c.SetAudioMode(TarnAM_DSD64, TarnADF_PCM, TarnADF_PCM); }, 1},
        {"SetTdmSlotModeA", [](auto& c, auto&) { return c.SetTdmSlotModeA(1, 2); }, 1},
        {"SetTdmSlotModeB", [](auto& c, auto&) { return c.SetTdmSlotModeB(1, 2); }, 1},
        {"SetDsdMode", [](auto& c, auto&) { return c.SetDsdMode(1); }, 1},
        {"ConfigureControl", [](auto& c, auto&) { return c.ConfigureControl(1, 2, 3, 4, 5, 6, 7, 8, nullptr, 10, nullptr, 12); }, E_NOTIMPL},
        {"ConfigureControl2", [](auto& c, auto&) { return c.ConfigureControl2(1, 2, 3); }, E_NOTIMPL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Control and outputs are made anew for each row, so a value stored or written by one call
        // can't hide or cause a mismatch in the next.
        BaseOnly control;
        Outs outs;
        EXPECT_EQ(row.call(control, outs), row.status);
        // The three support queries for VITC input, VITC output and burn-in expect a written 0
        // here; the other rows expect the sentinel. The remaining outputs below must be untouched
        // whatever the status, also for the calls that were handed their addresses.
        EXPECT_EQ(outs.l1, row.out);
        EXPECT_EQ(outs.l2, kSentinel);
        EXPECT_EQ(outs.u1, static_cast<ULONG>(kSentinel));
        EXPECT_EQ(outs.u2, static_cast<ULONG>(kSentinel));
        EXPECT_EQ(outs.table, reinterpret_cast<const ChannelTableEntry*>(0x10));
        EXPECT_EQ(outs.signal, static_cast<tagTarnInputSignal>(kSentinel));
    }
}

// The starting values are checked first because the later checks mean something only if the
// refused values differ from them: NTSC against PAL, VIDEO against INTERNAL. The frame rate is the
// opposite case, answered with 0 and kept.
TEST(HostBaseControlTest, RefusedSettingsAreNotStoredAndTheFrameRateIs) {
    BaseOnly control;
    EXPECT_EQ(control.FrameRate(), TarnFR_PAL);
    EXPECT_EQ(control.VideoFormat(), TarnVF_PAL);
    EXPECT_EQ(control.ReferenceSource(), TarnRS_INTERNAL);
    EXPECT_EQ(control.SetVideoFormat(TarnVF_NTSC), 1);
    EXPECT_EQ(control.SetReferenceSource(TarnRS_VIDEO), 1);
    EXPECT_EQ(control.SetFrameRate(TarnFR_FILM), 0);
    EXPECT_EQ(control.VideoFormat(), TarnVF_PAL);
    EXPECT_EQ(control.ReferenceSource(), TarnRS_INTERNAL);
    EXPECT_EQ(control.FrameRate(), TarnFR_FILM);

    platform::Event* event = reinterpret_cast<platform::Event*>(0x20);
    // Unlike the refusing rows of the table, this call answers 1 and still writes its output,
    // setting it to null. A caller therefore can't expect its old pointer to survive the refusal.
    EXPECT_EQ(control.GetTimeCodeEvent(&event), 1);
    EXPECT_EQ(event, nullptr);
    // The status is the same without an output, so the body has to test the pointer before it
    // writes the null.
    EXPECT_EQ(control.GetTimeCodeEvent(nullptr), 1);
}

}  // namespace
}  // namespace kivo
