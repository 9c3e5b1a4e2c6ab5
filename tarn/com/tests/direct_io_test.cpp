// Direct I/O with board 0 and the boards' timers, over a board whose driver the test plays.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/object.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "tarn/com/manager.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

// This is both the size of each fake buffer and the sample count that Fill reports, so the loop
// bound in the client and the copy in SignalOutput agree.
constexpr ULONG kSamples = 64;

// Board 0's driver as the test plays it: two sample buffers, the block event, and what reached
// the board after each block.
struct FakeDriver {
    std::mutex lock;
    std::vector<std::string> log;
    platform::Event block{platform::ResetMode::Auto};
    // Auto reset means one wait consumes one signal, so a RunBlock cannot pass on the output of
    // the block before it.
    platform::Event outputDone{platform::ResetMode::Auto};
    float buffers[2][kSamples] = {};
    std::vector<float> board;
    // Number of the buffer that Fill reports next. SignalOutput flips it, so block 0 uses buffer
    // 0, block 1 uses buffer 1 and block 2 uses buffer 0 again.
    std::atomic<ULONG> index{0};
    std::atomic<ULONG> inputs{0};
    void Log(std::string line) {
        std::lock_guard guard(lock);
        log.push_back(std::move(line));
    }
    // Empties the log as it returns it, so each expectation sees only the calls made since the
    // previous Take.
    std::vector<std::string> Take() {
        std::lock_guard guard(lock);
        return std::exchange(log, {});
    }
};

class FakeBoard final : public IDirectIOBoard {
public:
    explicit FakeBoard(FakeDriver& d) : d_(d) {}
    HRESULT SetFirstRing(ULONG ring, ULONG on) override {
        d_.Log("first " + std::to_string(ring) + " " + std::to_string(on));
        return S_OK;
    }
    HRESULT SetSecondRing(ULONG ring, ULONG on) override {
        d_.Log("second " + std::to_string(ring) + " " + std::to_string(on));
        return S_OK;
    }
    HRESULT Open(tagTarnDirectIODescriptor& d) override {
        d_.Log("open");
        Fill(d);
        return S_OK;
    }
    HRESULT Close(tagTarnDirectIODescriptor&) override {
        d_.Log("close");
        return S_OK;
    }
    HRESULT GetInfo(tagTarnDirectIODescriptor& d) override {
        Fill(d);
        return S_OK;
    }
    HRESULT SignalInput(tagTarnDirectIODescriptor&) override {
        ++d_.inputs;
        return S_OK;
    }
    // Plays the hardware consuming a block. The buffer number comes from the caller's descriptor,
    // not from index, so a run that passes a stale descriptor sends the wrong buffer and the
    // sample comparison shows it. The copy and the flip come before outputDone is set, because the
    // waiting test may start the next block at once.
    HRESULT SignalOutput(tagTarnDirectIODescriptor& d) override {
        const ULONG i = d.dwWords[5];
        d_.board.insert(d_.board.end(), d_.buffers[i], d_.buffers[i] + kSamples);
        d_.index = i ^ 1;
        d_.outputDone.Set();
        return S_OK;
    }
    HRESULT SendDCCommand(ULONG command, ULONG argument) override {
        d_.Log("dc " + std::to_string(command) + " " + std::to_string(argument));
        return S_OK;
    }
    platform::Waitable* BlockEvent() override { return &d_.block; }

private:
    // Open and GetInfo share this, so a descriptor filled by either carries the current buffer
    // number in word 5 and the buffer length in word 6. Word 0 is a marker that lets a test see
    // that the board's own data reached the caller.
    void Fill(tagTarnDirectIODescriptor& d) {
        d.dwWords[0] = 0x77;
        d.dwWords[5] = d_.index;
        d.dwWords[6] = kSamples;
    }
    FakeDriver& d_;
};

// The host's client: writes a counting pattern into the buffer it is given; may stop the run
// from inside its call.
class Client final : public ITarnDirectIOClient {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ITarnDirectIOClient) {
            AddRef();
            *out = static_cast<ITarnDirectIOClient*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is only recorded: Release at zero deletes nothing, because the fixture owns the
    // client as a plain member. Tests read refs to see whether a run took its reference and gave
    // it back.
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    // Sample i of call n is n * 1000 + i + 0.25, so call 3 writes 3005.25 at sample 5. Blocks hold
    // 64 samples, so no two calls share a value, and a lost, repeated or swapped block shows up.
    HRESULT OnDirectIOBlock(tagTarnDirectIODescriptor* d) override {
        const ULONG n = calls++;
        float* out = driver->buffers[d->dwWords[5]];
        for (ULONG i = 0; i < d->dwWords[6] && i < kSamples; ++i)
            out[i] = static_cast<float>(n * 1000 + i) + 0.25f;
        // n counts from 0 and stopAt from 1: with stopAt = 3 the stop comes in the call where n is
        // 2. The call goes through the interface while the run is still inside this method, so
        // StopDirectIO must not wait here for this call to return.
        if (stopAt != 0 && n + 1 == stopAt) stopResult = directIO->StopDirectIO();
        return S_OK;
    }
    // Starts at 1 for the fixture's own hold, so 1 means that no run holds the client and 2 that
    // one reference is out.
    std::atomic<int> refs{1};
    std::atomic<ULONG> calls{0};
    // Zero means the client does not stop the run.
    ULONG stopAt = 0;
    // Starts as a failure, so reading S_OK later proves that the stop was really called and
    // succeeded.
    HRESULT stopResult = E_FAIL;
    FakeDriver* driver = nullptr;
    ITarnDirectIO* directIO = nullptr;
};

// The platform is a template argument because a maker is called with only the rate and the mode,
// so each platform needs a function of its own.
template <LONG Platform>
std::unique_ptr<kernel::CAbstractFactory> MakeFake(tagTarnSamplingRate, tagTarnAudioMode) {
    auto f = std::make_unique<kernel::testing::FakeFactory>(Platform);
    f->control = std::make_unique<kernel::testing::TestControl>();
    // These two operations are set to succeed. An operation without an entry here answers with
    // AnswerFor of its name, which the timer test relies on.
    f->answers["SendDCCommand"] = S_OK;
    f->answers["SetDirectIOBufferSize"] = S_OK;
    return f;
}

class DirectIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fakes must be in place before Attach initialises a handler. The previous makers are
        // kept so that TearDown can put them back for other tests in the process.
        previous_[0] = kernel::SetFactoryMaker(kernel::kPlatformDspCards,
                                               &MakeFake<kernel::kPlatformDspCards>);
        previous_[1] =
            kernel::SetFactoryMaker(kernel::kPlatformTessel, &MakeFake<kernel::kPlatformTessel>);
        ::setenv("TARN_IPC_PREFIX", ("tarn-diotest-" + std::to_string(::getpid())).c_str(), 1);
        // The prefix set just above contains the process id, so test processes running side by
        // side use different names. It is set before the manager is made.
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        // Each board made here refers to driver_ by reference, so the fixture can inspect what
        // reached it, and the fixture has to outlive the manager's use of the board.
        manager_->DirectIO().SetBoardMaker(
            [this](kernel::CKernelHandler&) { return std::make_unique<FakeBoard>(driver_); });
        client_.driver = &driver_;
    }
    // The manager goes first, while the client, the driver and the fake makers still exist,
    // because a test may end with a board open or a run going.
    void TearDown() override {
        manager_.Reset();
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous_[0]);
        kernel::SetFactoryMaker(kernel::kPlatformTessel, previous_[1]);
    }
    // Gives the manager a fresh set of DSP card handlers and, if asked, the engine. A test may
    // call it again to change the set. A failed ASSERT here leaves only this function, not the
    // calling test.
    void Attach(ULONG boards, bool tessel) {
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (ULONG i = 0; i < boards; ++i) {
            auto h = std::make_unique<kernel::CKernelHandler>();
            kernel::HandlerInitArgs args;
            args.platform = kernel::kPlatformDspCards;
            ASSERT_EQ(h->Init(args), S_OK);
            handlers.push_back(std::move(h));
        }
        std::unique_ptr<kernel::CRTXKernelHandler> engine;
        if (tessel) {
            engine = std::make_unique<kernel::CRTXKernelHandler>();
            ASSERT_EQ(engine->InitEngine({}), S_OK);
        }
        // Both arguments are moved, so the manager owns the handlers from here on and tests reach
        // them through State(). Without tessel the engine pointer is null.
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), std::move(engine)),
                  S_OK);
        // Opening derives the ring setting from this rate, so it is given a known value after
        // every attach.
        manager_->State().m_nSamplingRate = TarnSR_48000;
    }
    // The downcast holds because the makers installed in SetUp build FakeFactory objects for both
    // platforms.
    kernel::testing::FakeFactory* Fake(kernel::CKernelHandler* h) {
        return static_cast<kernel::testing::FakeFactory*>(h->Factory());
    }
    std::vector<std::string> CallsOf(kernel::CKernelHandler* h) {
        std::vector<std::string> names;
        for (const auto& c : Fake(h)->calls) names.push_back(c.name);
        return names;
    }
    CManagerDirectIO& DirectIO() { return manager_->DirectIO(); }
    // One block: the driver signals, the client writes, the output reaches the board.
    void RunBlock() {
        // Returns only once the output was signalled, so blocks are served strictly one after
        // another. The ten seconds are a limit for a run that hangs, not a delay.
        driver_.block.Set();
        ASSERT_EQ(platform::WaitOne(driver_.outputDone, std::chrono::seconds(10)).status,
                  platform::WaitStatus::Signaled);
    }

    platform::testing::TempRegistry registry_;
    kernel::FactoryMaker previous_[2]{};
    FakeDriver driver_;
    Client client_;
    ComPtr<Object<CManager>> manager_;
};

// Each row of the table brings the object into a known state, makes one call, and checks both the
// answer and whether a run is going afterwards. The second check matters for refused calls, which
// must leave a current run alone.
TEST_F(DirectIOTest, MethodsFollowTheClosedOpenedRunningStates) {
    Attach(1, false);
    enum class S { Closed, Opened, Running };
    // Reaches the wanted state from any earlier one by closing first and then going up step by
    // step, so the rows do not depend on their order.
    auto bring = [&](S s) {
        DirectIO().CloseDirectIO();
        tagTarnDirectIODescriptor d{};
        if (s != S::Closed) {
            ASSERT_EQ(DirectIO().OpenDirectIO(&d), S_OK);
        }
        if (s == S::Running) {
            ASSERT_EQ(DirectIO().StartDirectIO(&client_), S_OK);
        }
        driver_.Take();
    };
    struct Case {
        const char* name;
        S state;
        std::function<HRESULT()> call;
        HRESULT hr;
        // Kept apart from hr because the two are independent: opening during a run answers E_FAIL
        // and starting with null answers E_INVALIDARG, yet the run goes on in both cases.
        bool runningAfter;
    };
    tagTarnDirectIODescriptor d{};
    const Case cases[] = {
        {"open when closed", S::Closed, [&] { return DirectIO().OpenDirectIO(&d); }, S_OK, false},
        {"open when opened", S::Opened, [&] { return DirectIO().OpenDirectIO(&d); }, S_OK, false},
        {"open when running", S::Running, [&] { return DirectIO().OpenDirectIO(&d); }, E_FAIL,
         true},
        {"open null", S::Closed, [&] { return DirectIO().OpenDirectIO(nullptr); }, E_INVALIDARG,
         false},
        {"start when opened", S::Opened, [&] { return DirectIO().StartDirectIO(&client_); }, S_OK,
         true},
        {"start again", S::Running, [&] { return DirectIO().StartDirectIO(&client_); }, S_OK, true},
        {"start null keeps the run", S::Running,
         [&] { return DirectIO().StartDirectIO(nullptr); }, E_INVALIDARG, true},
        {"stop when running", S::Running, [&] { return DirectIO().StopDirectIO(); }, S_OK, false},
        {"stop when closed", S::Closed, [&] { return DirectIO().StopDirectIO(); }, S_OK, false},
        {"close when running", S::Running, [&] { return DirectIO().CloseDirectIO(); }, S_OK, false},
        {"close when closed", S::Closed, [&] { return DirectIO().CloseDirectIO(); }, S_OK, false},
        {"info null", S::Opened, [&] { return DirectIO().GetDirectIOInfo(nullptr); },
         E_INVALIDARG, false},
        {"info when running", S::Running, [&] { return DirectIO().GetDirectIOInfo(&d); }, S_OK,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bring(c.state);
        EXPECT_EQ(c.call(), c.hr);
        EXPECT_EQ(DirectIO().DirectIORunning(), c.runningAfter);
    }
    DirectIO().CloseDirectIO();
    // Across all rows, including the second start during a run, each reference taken on the client
    // must have been given back.
    EXPECT_EQ(client_.refs.load(), 1);
}

// The log fixes the order of calls: rings are switched on before the board opens and off before it
// closes.
TEST_F(DirectIOTest, OpenAndCloseSetTheRingsAndTellTheBoardAboutItsUse) {
    Attach(1, false);
    tagTarnDirectIODescriptor d{};
    ASSERT_EQ(DirectIO().OpenDirectIO(&d), S_OK);
    // 48 kHz: rate factor 1, ring setting 127.
    EXPECT_EQ(driver_.Take(), (std::vector<std::string>{"first 127 1", "second 127 1", "open"}));
    EXPECT_EQ(d.dwWords[0], 0x77u);
    EXPECT_EQ(d.dwWords[6], kSamples);
    ASSERT_EQ(DirectIO().StartDirectIO(&client_), S_OK);
    EXPECT_EQ(driver_.Take(), (std::vector<std::string>{"dc 8 1", "dc 8 0"}));
    ASSERT_EQ(DirectIO().CloseDirectIO(), S_OK);
    // Close is called during a run, so the command seen at the start of the run appears again
    // before the rings go off.
    EXPECT_EQ(driver_.Take(), (std::vector<std::string>{"dc 8 1", "first 127 0", "second 127 0",
                                                        "close"}));
    // 96 kHz: factor 2, ring 63.
    manager_->State().m_nSamplingRate = TarnSR_96000;
    ASSERT_EQ(DirectIO().OpenDirectIO(&d), S_OK);
    EXPECT_EQ(driver_.Take().front(), "first 63 1");
}

TEST_F(DirectIOTest, WithoutBoardsNothingOpensOrStarts) {
    Attach(0, false);
    tagTarnDirectIODescriptor d{};
    EXPECT_EQ(DirectIO().OpenDirectIO(&d), E_FAIL);
    // A start that fails must not keep a reference to the client; the count below checks this.
    EXPECT_EQ(DirectIO().StartDirectIO(&client_), E_FAIL);
    EXPECT_EQ(DirectIO().CloseDirectIO(), S_OK);
    EXPECT_EQ(client_.refs.load(), 1);
}

// Runs enough blocks to go through both buffers 500 times and compares every sample that reached
// the board.
TEST_F(DirectIOTest, EachBlockReachesTheBoardAsTheClientWroteIt) {
    Attach(1, false);
    tagTarnDirectIODescriptor d{};
    ASSERT_EQ(DirectIO().OpenDirectIO(&d), S_OK);
    ASSERT_EQ(DirectIO().StartDirectIO(&client_), S_OK);
    EXPECT_EQ(client_.refs.load(), 2);
    constexpr ULONG kBlocks = 1000;
    for (ULONG b = 0; b < kBlocks; ++b) RunBlock();
    // Stopping before the checks matters: board is a plain vector filled while blocks are served,
    // so it is read only when the run is over.
    ASSERT_EQ(DirectIO().StopDirectIO(), S_OK);
    EXPECT_EQ(client_.calls.load(), kBlocks);
    EXPECT_EQ(driver_.inputs.load(), kBlocks);
    ASSERT_EQ(driver_.board.size(), kBlocks * kSamples);
    // Exact comparison works because the largest value is 999063.25. Below 2^20 a float still
    // resolves steps of 1/16, so the added 0.25 is kept without rounding.
    for (ULONG b = 0; b < kBlocks; ++b)
        for (ULONG i = 0; i < kSamples; ++i)
            ASSERT_EQ(driver_.board[b * kSamples + i], static_cast<float>(b * 1000 + i) + 0.25f)
                << "block " << b << " sample " << i;
    EXPECT_EQ(client_.refs.load(), 1);
}

TEST_F(DirectIOTest, AClientStoppingFromItsOwnCallEndsTheRun) {
    Attach(1, false);
    ComPtr<ITarnDirectIO> directIO;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnDirectIO, reinterpret_cast<void**>(&directIO)),
              S_OK);
    // The client keeps a raw pointer; the local directIO holds the reference during the test.
    client_.directIO = directIO.Get();
    client_.stopAt = 3;
    tagTarnDirectIODescriptor d{};
    ASSERT_EQ(DirectIO().OpenDirectIO(&d), S_OK);
    ASSERT_EQ(DirectIO().StartDirectIO(&client_), S_OK);
    // The third RunBlock also waits for output, so the block in which the client stops the run
    // must still reach the board.
    for (int b = 0; b < 3; ++b) RunBlock();
    EXPECT_EQ(client_.stopResult, S_OK);
    // A block after the stop is not handed out.
    driver_.block.Set();
    // The run was already stopped from inside the client, and a second stop from outside must
    // still answer S_OK.
    ASSERT_EQ(DirectIO().StopDirectIO(), S_OK);
    EXPECT_FALSE(DirectIO().DirectIORunning());
    EXPECT_EQ(client_.calls.load(), 3u);
    EXPECT_EQ(client_.refs.load(), 1);
    // A new run starts on the same opened board.
    client_.stopAt = 0;
    // The block event was set after the stop and resets only when a wait consumes it or it is
    // cleared. A start that left it signalled would serve a block at once, and the wait below
    // would not time out.
    ASSERT_EQ(DirectIO().StartDirectIO(&client_), S_OK);
    // Nor is it handed to the new run, which waits for the driver's next block.
    EXPECT_EQ(platform::WaitOne(driver_.outputDone, std::chrono::milliseconds(200)).status,
              platform::WaitStatus::Timeout);
    RunBlock();
    // Three calls from the first run plus one from the second: the signal left over between them
    // added none.
    EXPECT_EQ(client_.calls.load(), 4u);
    ASSERT_EQ(DirectIO().CloseDirectIO(), S_OK);
    EXPECT_EQ(client_.refs.load(), 1);
}

TEST_F(DirectIOTest, ReleasingTheManagerEndsARun) {
    Attach(1, false);
    tagTarnDirectIODescriptor d{};
    ASSERT_EQ(DirectIO().OpenDirectIO(&d), S_OK);
    ASSERT_EQ(DirectIO().StartDirectIO(&client_), S_OK);
    RunBlock();
    // No stop or close comes first, so the manager's own destruction has to end the run and
    // release the client.
    manager_.Reset();
    EXPECT_EQ(client_.refs.load(), 1);
}

// The accepted size is exactly the block size. The test follows it to the engine's setter and to
// each board, then checks which refusal wins when several apply.
TEST_F(DirectIOTest, BufferSizeMustBeTheBlockAndChangesOnlyWithoutStudios) {
    Attach(2, true);
    std::vector<ULONG> core;
    DirectIO().SetCoreBlockSizeSetter([&](kernel::CKernelHandler&, ULONG size) {
        core.push_back(size);
        return S_OK;
    });
    ULONG block = 0, minimum = 0, maximum = 0;
    ASSERT_EQ(DirectIO().GetBlockSize(&block), S_OK);
    ASSERT_EQ(block, 64u);
    ASSERT_EQ(DirectIO().GetBufferSizeRange(&minimum, &maximum), S_OK);
    EXPECT_EQ(minimum, 64u);
    EXPECT_EQ(maximum, 64u);
    EXPECT_EQ(DirectIO().GetBufferSizeRange(&minimum, nullptr), E_INVALIDARG);
    EXPECT_EQ(DirectIO().GetBlockSize(nullptr), E_INVALIDARG);
    struct Case {
        ULONG size;
        HRESULT hr;
    };
    // The valid size comes first, so any call that a refused size let through would appear as an
    // extra entry in core or in the boards' call lists below.
    for (const Case& c : {Case{64, S_OK}, Case{128, E_INVALIDARG}, Case{32, E_INVALIDARG},
                          Case{96, E_INVALIDARG}, Case{0, E_INVALIDARG}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(DirectIO().SetBufferSize(c.size), c.hr);
    }
    EXPECT_EQ(core, std::vector<ULONG>{64});
    for (ULONG i = 0; i < 2; ++i) {
        const auto calls = CallsOf(manager_->State().BoardHandler(i));
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetDirectIOBufferSize"), 1);
    }
    // Without the engine the boards still take the size, the answer is E_FAIL.
    Attach(1, false);
    EXPECT_EQ(DirectIO().SetBufferSize(64), E_FAIL);
    // A studio exists: refused whatever the size.
    manager_->State().m_lstStudios.push_back(std::make_unique<CStudioData>());
    // The size 128 gave E_INVALIDARG earlier and gives E_FAIL now, so the check for studios comes
    // before the check of the size.
    EXPECT_EQ(DirectIO().SetBufferSize(64), E_FAIL);
    EXPECT_EQ(DirectIO().SetBufferSize(128), E_FAIL);
    manager_->State().m_lstStudios.clear();
}

// The shortest accepted period is 5000000. Each row also names the one board that may be called,
// so a refused call is seen to reach neither.
TEST_F(DirectIOTest, TimersGoToTheBoardGivenAndRefuseShortPeriodsFirst) {
    Attach(2, false);
    auto* board0 = manager_->State().BoardHandler(0);
    auto* board1 = manager_->State().BoardHandler(1);
    Fake(board0)->answers["StartTimer"] = S_OK;
    // A success code other than S_OK shows that the board's answer is passed on as it is.
    Fake(board1)->answers["StartTimer"] = 0x00000007;
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT hr;
        kernel::CKernelHandler* board;
        const char* op;
    };
    ULONG_PTR event = 0;
    const Case cases[] = {
        {"start board 0", [&] { return DirectIO().StartTimer(0, 5000000); }, S_OK, board0,
         "StartTimer"},
        {"start board 1 answers its own", [&] { return DirectIO().StartTimer(1, 5000000); }, 7,
         board1, "StartTimer"},
        {"short period before the index", [&] { return DirectIO().StartTimer(9, 4999999); },
         E_INVALIDARG, nullptr, nullptr},
        {"index = count", [&] { return DirectIO().StartTimer(2, 5000000); }, E_FAIL, nullptr,
         nullptr},
        {"period set", [&] { return DirectIO().SetTimerPeriod(1, 6000000); },
         kernel::testing::AnswerFor("SetTimerPeriod"), board1, "SetTimerPeriod"},
        {"short period set", [&] { return DirectIO().SetTimerPeriod(0, 10); }, E_INVALIDARG,
         nullptr, nullptr},
        {"stop index = count", [&] { return DirectIO().StopTimer(2); }, E_FAIL, nullptr, nullptr},
        {"stop board 1", [&] { return DirectIO().StopTimer(1); },
         kernel::testing::AnswerFor("StopTimer"), board1, "StopTimer"},
        {"event board 0", [&] { return DirectIO().GetTimerEvent(0, &event); },
         kernel::testing::AnswerFor("GetTimerEvent"), board0, "GetTimerEvent"},
        {"event index = count", [&] { return DirectIO().GetTimerEvent(2, &event); }, E_FAIL,
         nullptr, nullptr},
    };
    // Both call lists are cleared before each row. The total over both boards then shows that the
    // right board got exactly one call and the other got none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake(board0)->calls.clear();
        Fake(board1)->calls.clear();
        EXPECT_EQ(c.call(), c.hr);
        const size_t made = CallsOf(board0).size() + CallsOf(board1).size();
        if (c.board == nullptr) {
            EXPECT_EQ(made, 0u);
        } else {
            EXPECT_EQ(CallsOf(c.board), std::vector<std::string>{c.op});
            EXPECT_EQ(made, 1u);
        }
    }
    // Board 0 is always taken, even with no boards counted; without its handler: E_FAIL.
    Attach(0, false);
    EXPECT_EQ(DirectIO().StartTimer(0, 5000000), E_FAIL);
}

TEST_F(DirectIOTest, TheInterfacesAreHandedOutOnTheDspCardsOnly) {
    Attach(1, false);
    // Set by hand, because the answer to QueryInterface depends on the main handler's platform: a
    // DSP card here, the engine further down.
    manager_->State().m_pMainHandler = manager_->State().BoardHandler(0);
    ComPtr<IUnknown> p;
    EXPECT_EQ(manager_->QueryInterface(IID_ITarnTimer, reinterpret_cast<void**>(&p)), S_OK);
    // Drops the first interface, so the second query starts with an empty pointer.
    p.Reset();
    Attach(0, true);
    manager_->State().m_pMainHandler = manager_->State().TesselHandler();
    EXPECT_EQ(manager_->QueryInterface(IID_ITarnDirectIO, reinterpret_cast<void**>(&p)),
              E_NOINTERFACE);
}

}  // namespace
}  // namespace tarn::com
