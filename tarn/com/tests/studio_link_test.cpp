// What a studio made by the manager asks of it: its Pellix loggers fed once per interrupt, the
// engine's I/O latency, the engine's varispeed on every board, the record groups and the
// buffer budget.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kivo/tmcontrol/data_unit_array.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "tarn/studio/studio.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryOf;
using testing::FactoryScope;
using testing::MakeHandler;

// The metering macro hands over its argument list with the parentheses on, so "Ignore args;"
// becomes a call that uses each parameter and keeps the compiler quiet about unused ones.
template <typename... T>
void Ignore(const T&...) {}

// Every metering position answers S_OK unless a test's override says otherwise.
class SilentMetering : public ITarnPellixMetering {
public:
    // The count is fixed because tests keep the meter on their own stack; a Release must not
    // delete it.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
#define TARN_TEST_PELLIX(position, tag, name, params, args) \
    HRESULT name params override {                          \
        Ignore args;                                        \
        return S_OK;                                        \
    }
    TARN_PELLIX_METERING_METHODS(TARN_TEST_PELLIX)
#undef TARN_TEST_PELLIX
};

// A final-check module whose stereo meter has a record on the periods the test lists and whose
// surround meter has one on the others.
class LogMetering final : public SilentMetering {
public:
    // Assignment binds tighter than the comma, so the value is stored first and S_OK is what the
    // method returns. The layout and start methods below use the same form.
    HRESULT GetSamplingRate(FLOAT* rate) override { return *rate = 48000.0f, S_OK; }
    HRESULT GetStereoLayoutTags(LONG* a, LONG* b) override { return *a = 2, *b = 3, S_OK; }
    HRESULT GetSurroundLayoutTags(LONG* a, LONG* b) override { return *a = 6, *b = 7, S_OK; }
    HRESULT StartLogging(LONGLONG) override { return ++starts, S_OK; }
    // Asking the stereo meter is what moves the period on; the surround meter only reads it.
    // Stereo therefore has to be asked first in each period. With stereoNew = {1, 3}, period 1
    // answers S_OK then S_FALSE, and period 2 answers S_FALSE then S_OK.
    HRESULT UpdateStereoLog() override { return stereoNew.count(++period) ? S_OK : S_FALSE; }
    HRESULT UpdateSurroundLog() override { return stereoNew.count(period) ? S_FALSE : S_OK; }
    // The marker names both the meter and the period: 103 is stereo in period 3, while 202 is
    // surround in period 2.
    HRESULT GetStereoLogRecord(IUnknown* records, LONGLONG* time) override {
        return Fill(records, time, 100 + period);
    }
    HRESULT GetSurroundLogRecord(IUnknown* records, LONGLONG* time) override {
        return Fill(records, time, 200 + period);
    }

    std::set<int> stereoNew;
    int period = 0;
    int starts = 0;

private:
    // Writes the marker into the first unit of the caller's own array and into the time, so the
    // array must hold at least one unit. An object that is no unit array gets E_INVALIDARG.
    static HRESULT Fill(IUnknown* records, LONGLONG* time, std::uint32_t marker) {
        ComPtr<IDataUnitArray> array;
        if (FAILED(records->QueryInterface(IID_IDataUnitArray, array.ReleaseAndGetVoidAddressOf())))
            return E_INVALIDARG;
        DataUnit* units = nullptr;
        array->GetData(&units);
        units[0] = {marker, 0};
        *time = marker;
        return S_OK;
    }
};

class HostLogger final : public studio::ITarnPellixLogger {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // References are really counted, starting from the test's own one, but reaching zero deletes
    // nothing. A test can thus check that whoever took the logger gave it back.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT InitLogger(ULONG a, ULONG b, ULONG c, ULONG d, ULONG rate, ULONG) override {
        // Keeps the four layout tags and the rate in call order; the sixth argument is dropped.
        init = {a, b, c, d, rate};
        return S_OK;
    }
    HRESULT LogStereo(IUnknown* units) override { return Log("stereo", units); }
    HRESULT LogSurround(IUnknown* units) override { return Log("surround", units); }

    std::vector<ULONG> init;
    std::vector<std::string> seen;
    ULONG refs = 1;

private:
    HRESULT Log(const char* meter, IUnknown* units) {
        ComPtr<IDataUnitArray> array;
        // Zeroed first, so units that cannot be read show up in the log as marker 0 instead of a
        // stray value.
        DataUnit unit{};
        if (SUCCEEDED(units->QueryInterface(IID_IDataUnitArray,
                                            array.ReleaseAndGetVoidAddressOf())))
            array->GetUnit(0, &unit);
        seen.push_back(std::string(meter) + " " + std::to_string(unit.a));
        return S_OK;
    }
};

class StudioLinkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MakeObject<CManager>(manager_), S_OK); }

    // DSP boards in the given processing modes, with engines that answer.
    void Boards(std::vector<LONG> modes) {
        // The fakes are set up while the handlers are still owned here; AttachHandlers then takes
        // the whole list, and tests reach a board through Board(i).
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (LONG mode : modes) {
            handlers.push_back(MakeHandler(kernel::kPlatformDspCards, mode));
            handlers.back()->CommitSamplingRate(TarnSR_48000);
            static_cast<kernel::testing::TestControl*>(FactoryOf(handlers.back().get())->Control())
                ->status = 0;
        }
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
        // The state is written directly, one mode per board in the order of the list, and after
        // the boards are attached.
        for (ULONG i = 0; i < modes.size(); ++i) State().m_nProcessingMode[i] = modes[i];
        State().m_nPlateformType = TarnPT_ONDREL;
        State().m_nSamplingRate = TarnSR_48000;
        State().m_bInitialised = 1;
        Studios().SetStudioBus(nullptr);
    }
    CManagerState& State() { return manager_->State(); }
    CManagerStudios& Studios() { return manager_->Studios(); }
    kernel::CKernelHandler* Board(ULONG i) { return State().BoardHandler(i); }
    // The studio's data handle is the address of its record as an integer. It is passed through
    // the manager's own lookup instead of being used straight from the cast.
    CStudioData* Record(ITarnStudio* studio) {
        ULONG_PTR handle = 0;
        EXPECT_EQ(studio->GetData(&handle), S_OK);
        return Studios().GetStudioData(reinterpret_cast<CStudioData*>(handle));
    }
    // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
    // returns one. Callers check the pointer themselves before going on.
    ComPtr<ITarnStudio> NewStudio() {
        ComPtr<ITarnStudio> studio;
        EXPECT_EQ(manager_->CreateStudio(2, 2, studio.ReleaseAndGetAddressOf()), S_OK);
        return studio;
    }
    static ComPtr<studio::ITarnPellixLoggerServer> ServerOf(ITarnStudio* studio) {
        ComPtr<studio::ITarnPellixLoggerServer> server;
        EXPECT_EQ(studio->QueryInterface(studio::IID_ITarnPellixLoggerServer,
                                         server.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        return server;
    }
    // Picks one operation out of everything the board's fake has recorded, oldest first. The
    // record is not cleared here, so counts include calls made earlier in the same test.
    std::vector<std::vector<std::uint64_t>> CallsOf(ULONG board, const std::string& name) {
        std::vector<std::vector<std::uint64_t>> out;
        for (const auto& call : FactoryOf(Board(board))->calls)
            if (call.name == name) out.push_back(call.args);
        return out;
    }

    // Members are destroyed in reverse order, so the manager goes first, while the factories and
    // the registry it was made with still exist.
    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ComPtr<Object<CManager>> manager_;
};

TEST_F(StudioLinkTest, APellixLoggerRegistersAndIsFedOncePerInterrupt) {
    Boards({6});
    ComPtr<ITarnStudio> studio = NewStudio();
    ASSERT_TRUE(studio);
    LogMetering meter;
    meter.stereoNew = {1, 3};
    // The meter has to be on the studio's kernel before the logger registers; with none there,
    // registration fails, as the next test shows.
    Record(studio.Get())->m_pStudioKernels[0]->SetPellixMetering(&meter);
    ComPtr<studio::ITarnPellixLoggerServer> server = ServerOf(studio.Get());
    ASSERT_TRUE(server);
    HostLogger logger;
    ASSERT_EQ(server->RegisterLogger(&logger), S_OK);
    // Stereo tags 2 and 3, surround tags 6 and 7, and the rate all come from LogMetering, the rate
    // turned from a float into an integer.
    EXPECT_EQ(logger.init, (std::vector<ULONG>{2, 3, 6, 7, 48000}));
    EXPECT_EQ(meter.starts, 1);
    // A logger that is already registered is reported with S_FALSE, which still counts as success.
    EXPECT_EQ(server->RegisterLogger(&logger), S_FALSE);

    ASSERT_EQ(manager_->RunStudio(studio.Get()), S_OK);
    const ULONGLONG nothing = 0;
    // The context ties the static callback to board 0. The loop passes a rising count, and
    // "nothing" stands in wherever a pointer to a value is wanted.
    void* context = manager_->TimeCode().BoardContext(0);
    for (ULONG n = 1; n <= 3; ++n)
        ASSERT_EQ(CManagerTimeCode::OnBoardTimeCodeInterrupt(context, 1, n, 0, 0, 0, 0, 0, 0,
                                                             &nothing, 0, &nothing, n),
                  S_OK);
    // Each period asks each meter once; a record goes to the logger of its meter.
    EXPECT_EQ(meter.period, 3);
    // Periods 1 and 3 are listed in stereoNew and give 101 and 103; period 2 is not, so the
    // surround meter supplies 202.
    EXPECT_EQ(logger.seen,
              (std::vector<std::string>{"stereo 101", "surround 202", "stereo 103"}));
    EXPECT_EQ(manager_->StopStudio(studio.Get()), S_OK);
    EXPECT_EQ(server->UnregisterLogger(&logger), S_OK);
    // Back at the test's own reference: each one taken at registration or during the run has been
    // released.
    EXPECT_EQ(logger.refs, 1u);
}

TEST_F(StudioLinkTest, WithoutAMeteringModuleNoLoggerRegisters) {
    Boards({6});
    ComPtr<ITarnStudio> studio = NewStudio();
    ASSERT_TRUE(studio);
    ComPtr<studio::ITarnPellixLoggerServer> server = ServerOf(studio.Get());
    ASSERT_TRUE(server);
    HostLogger logger;
    EXPECT_EQ(server->RegisterLogger(&logger), E_FAIL);
    // A refused logger must not be held on to.
    EXPECT_EQ(logger.refs, 1u);
}

TEST_F(StudioLinkTest, TheStudioAnswersTheEnginesIOLatency) {
    Boards({6});
    ComPtr<ITarnStudio> studio = NewStudio();
    ASSERT_TRUE(studio);
    ComPtr<studio::ITarnStudioPrivate> own;
    ASSERT_EQ(studio->QueryInterface(studio::IID_ITarnStudioPrivate,
                                     own.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ULONG input = 0, output = 0, latency = 0;
    ASSERT_EQ(manager_->Monitoring().GetInputLatency(&input), S_OK);
    ASSERT_EQ(manager_->Monitoring().GetOutputLatency(&output), S_OK);
    ASSERT_EQ(own->GetIOLatency(&latency), S_OK);
    // The DSP cards' input is one engine frame; their output adds nothing.
    EXPECT_EQ(input, Studios().GetEngineFrameSize());
    EXPECT_EQ(latency, input + output);
    // Without this check the sum above would also hold if every figure were zero.
    EXPECT_NE(latency, 0u);
    EXPECT_EQ(own->GetIOLatency(nullptr), E_POINTER);
}

TEST_F(StudioLinkTest, TheStudiosVarispeedReachesEveryBoard) {
    Boards({4, 5});
    studio::IStudioManager& link = Studios().StudioLink();
    // 1.0625 is 17/16, which a float holds exactly, so the bits can be compared without rounding:
    // 0x3F880000.
    ASSERT_EQ(link.SetVarispeedRatio(1.0625f), S_OK);
    ASSERT_EQ(link.SetVarispeedMode(TarnVM_VARISPEED), S_OK);
    EXPECT_EQ(State().m_nVarispeedMode, TarnVM_VARISPEED);
    EXPECT_FLOAT_EQ(State().m_fVarispeedRatio, 1.0625f);
    // Each change sends the ratio's bits under code 6, then the mode under code 7.
    const auto bits = static_cast<std::uint32_t>(std::bit_cast<LONG>(1.0625f));
    for (ULONG board = 0; board < 2; ++board) {
        SCOPED_TRACE(board);
        const auto calls = CallsOf(board, "SetBoardVarispeed");
        // Two setters with two calls each make four. Entries 2 and 3 belong to SetVarispeedMode,
        // which shows that changing the mode sends the ratio set before it again.
        ASSERT_EQ(calls.size(), 4u);
        ASSERT_EQ(calls[2].size(), 2u);
        EXPECT_EQ(calls[2][0], 6u);
        EXPECT_EQ(static_cast<std::uint32_t>(calls[2][1]), bits);
        EXPECT_EQ(calls[3][0], 7u);
        EXPECT_EQ(static_cast<LONG>(calls[3][1]), TarnVM_VARISPEED);
    }
    // Out of range: refused, nothing sent.
    EXPECT_EQ(link.SetVarispeedRatio(1.2f), E_INVALIDARG);
    // Still the four calls from above, so the refused ratio never reached the board.
    EXPECT_EQ(CallsOf(0, "SetBoardVarispeed").size(), 4u);
}

TEST_F(StudioLinkTest, TheLtcLockServoDrivesTheEnginesVarispeed) {
    Boards({6});
    ComPtr<ITarnStudio> studio = NewStudio();
    ASSERT_TRUE(studio);
    // The LTC lock and the transport are reached through the concrete class, not through
    // ITarnStudio.
    auto* impl = static_cast<studio::CStudio*>(studio.Get());
    ASSERT_EQ(impl->EnableLTCLock(1), S_OK);
    ASSERT_EQ(manager_->RunStudio(studio.Get()), S_OK);
    const ULONGLONG nothing = 0;
    void* context = manager_->TimeCode().BoardContext(0);
    ULONG count = 0;
    // The count rises on each run, so every interrupt looks like a new one. A failed ASSERT leaves
    // only this lambda, not the test.
    const auto interrupt = [&] {
        ++count;
        ASSERT_EQ(CManagerTimeCode::OnBoardTimeCodeInterrupt(context, 1, count, 0, 0, 0, 0, 0, 0,
                                                             &nothing, 0, &nothing, count),
                  S_OK);
    };
    // Gives -1 when the board has had no varispeed call or its last one did not carry the mode.
    // LONG{-1} keeps both return types equal, as the lambda's deduced type requires.
    const auto lastMode = [&] {
        const auto calls = CallsOf(0, "SetBoardVarispeed");
        if (calls.empty() || calls.back()[0] != 7u) return LONG{-1};
        return static_cast<LONG>(calls.back()[1]);
    };
    // A chase takes the engine's clock; its end gives it back at nominal speed.
    ASSERT_EQ(impl->Transport().SetChaseMode(TarnCM_HARD), S_OK);
    // The engine state is checked only after an interrupt has followed the change of chase mode,
    // here and again after the chase is switched off.
    interrupt();
    EXPECT_EQ(State().m_nVarispeedMode, TarnVM_VARISPEED);
    EXPECT_EQ(lastMode(), TarnVM_VARISPEED);
    ASSERT_EQ(impl->Transport().SetChaseMode(TarnCM_OFF), S_OK);
    interrupt();
    EXPECT_EQ(State().m_nVarispeedMode, TarnVM_NOMINALSPEED);
    EXPECT_EQ(lastMode(), TarnVM_NOMINALSPEED);
    EXPECT_FLOAT_EQ(State().m_fVarispeedRatio, 1.0f);
    EXPECT_EQ(manager_->StopStudio(studio.Get()), S_OK);
}

TEST_F(StudioLinkTest, RecordGroupsDirectionLoadAndTheBufferBudgetComeFromTheManager) {
    Boards({6});
    ComPtr<ITarnStudio> studio = NewStudio();
    ASSERT_TRUE(studio);
    const auto handle = reinterpret_cast<ULONG_PTR>(Record(studio.Get()));
    studio::IStudioManager& link = Studios().StudioLink();
    for (ULONG stream : {3, 4}) State().m_RecordStreamTable[stream].board = 0;
    State().m_RecordStreamTable[3].preMix = 1;
    State().m_RecordStreamTable[4].preMix = 0;
    // Starts at a value neither stream gives, so an untouched flag would be noticed. The second
    // read has to turn 1 into 0.
    LONG flag = -1;
    EXPECT_EQ(link.GetRecordStreamGroupFlag(handle, 3, &flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(link.GetRecordStreamGroupFlag(handle, 4, &flag), S_OK);
    EXPECT_EQ(flag, 0);
    // Handle and pointer are good here, so it is the stream number that is refused; the next line
    // refuses a zero handle with a good stream.
    EXPECT_EQ(link.GetRecordStreamGroupFlag(handle, 384, &flag), E_INVALIDARG);
    EXPECT_EQ(link.GetRecordStreamGroupFlag(0, 3, &flag), E_INVALIDARG);
    // The reverse flag goes to the main board's timecode reader; the DSP cards have no engine
    // load figure, so the scrub quality keeps its own.
    EXPECT_EQ(link.SetTimeCodeDirection(1), kernel::testing::AnswerFor("SetTimeCodeValueD"));
    const auto direction = CallsOf(0, "SetTimeCodeValueD");
    ASSERT_EQ(direction.size(), 1u);
    EXPECT_EQ(direction[0][0], 1u);
    FLOAT load = -1.0f, peak = -1.0f;
    // With valid pointers the call fails on these cards, yet a null one gives E_POINTER, so the
    // pointers are checked before the load is asked for.
    EXPECT_EQ(link.GetEngineLoad(&load, &peak), E_FAIL);
    EXPECT_EQ(link.GetEngineLoad(nullptr, &peak), E_POINTER);
    // 8 MiB on the DSP cards: 2 Mi samples of one channel at 48 kHz, half at 96 kHz.
    ULONG samples = 0;
    EXPECT_EQ(link.GetBufferCapacity(1, TarnSR_48000, &samples), S_OK);
    // 0x200000 is 2,097,152 samples; at 4 bytes each they fill the 8,388,608 bytes exactly.
    EXPECT_EQ(samples, 0x200000u);
    EXPECT_EQ(link.GetBufferCapacity(1, TarnSR_96000, &samples), S_OK);
    EXPECT_EQ(samples, 0x100000u);
}

}  // namespace
}  // namespace tarn::com
