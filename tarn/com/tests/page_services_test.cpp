// What the pages ask of the manager: the page-edit bracket, the page lock and leases on the
// boards, on a native host engine that a reset builds again.

#include <atomic>
#include <thread>

#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/manager.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/com/tests/page_sink_fake.h"

namespace tarn::com::testing {
namespace {

using platform::RegistryKey;
using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

// Each test gets a fresh manager, on which SetUp does not call Init, held next to its
// page-services interface. The event and message-box sinks are swapped for quiet ones, and
// TearDown puts the former ones back.
class PageServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseOwnIpcScope();
        Log().Clear();
        previousEvents_ = platform::SetEventSink([](const platform::EventRecord&) {});
        previousBoxes_ = platform::SetMessageBoxSink(
            [](const platform::MessageBoxRequest&) { return platform::IDOK; }, false);
        RegistryKey::CurrentUser()
            .Create(u"Software\\Corvane\\Tarn\\Application Specific")
            .value.SetDword(u"No Scheduling Priority Message", 1);
        auto home = RegistryKey::CurrentUser().Create(u"Software\\Host");
        ASSERT_TRUE(home.ok());
        home_ = std::move(home.value);
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        void* p = nullptr;
        ASSERT_EQ(manager_->QueryInterface(IID_IManagerPageServices, &p), S_OK);
        services_.Attach(static_cast<IManagerPageServices*>(p));
    }
    void TearDown() override {
        // The interface goes before the manager it belongs to, and both go while the test's sinks
        // are still set, so events raised on the way down do not reach the earlier sinks.
        services_.Reset();
        manager_.Reset();
        platform::SetEventSink(std::move(previousEvents_));
        platform::SetMessageBoxSink(std::move(previousBoxes_), false);
    }

    // The board index the lease's operation saw; -1 when it did not run.
    static HRESULT UseIndex(const CBoardLease& lease, LONG& seen) {
        // Preset so that a lease that refuses without running the lambda leaves -1, which cannot
        // be mistaken for board 0.
        seen = -1;
        return lease.Use([&](kernel::IBoardPageServices& board) {
            ULONG index = 0;
            const HRESULT hr = board.GetBoardIndex(&index);
            seen = static_cast<LONG>(index);
            return hr;
        });
    }

    // Members are destroyed in reverse order, so the registry, factory and services scopes
    // declared here outlast the manager and home_ below them.
    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ServicesScope machine_;
    RegistryKey home_;
    ComPtr<Object<CManager>> manager_;
    ComPtr<IManagerPageServices> services_;
    platform::EventSink previousEvents_;
    platform::MessageBoxSink previousBoxes_;
};

// The edits nest by count: the depth runs 1, 2, 1, 0, and the sink hears a notice just on the
// steps from 0 to 1 and from 1 to 0.
TEST_F(PageServicesTest, NestedPageEditsTellTheSinksOneBeginAndOneEnd) {
    FakeSink sink("host");
    ComPtr<ITarnPropertyPages> pages;
    void* p = nullptr;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnPropertyPages, &p), S_OK);
    pages.Attach(static_cast<ITarnPropertyPages*>(p));
    // The sink lives on this test's stack and its Release does not delete it, so it has to be
    // unadvised before the test returns; the manager lasts until TearDown.
    ASSERT_EQ(pages->AdvisePropertyPageSink(&sink), S_OK);

    EXPECT_EQ(services_->BeginPageEdit(), S_OK);
    EXPECT_EQ(services_->BeginPageEdit(), S_OK);
    EXPECT_EQ(services_->EndPageEdit(), S_OK);
    EXPECT_EQ(sink.heard, (std::vector<std::string>{"PageEditBegin"}));
    EXPECT_EQ(services_->EndPageEdit(), S_OK);
    // An end without its begin changes nothing; the next begin opens a new edit.
    EXPECT_EQ(services_->EndPageEdit(), S_OK);
    // Had the stray end taken the depth to -1, this begin would bring it to 0 and the sink would
    // hear no second PageEditBegin.
    EXPECT_EQ(services_->BeginPageEdit(), S_OK);
    EXPECT_EQ(sink.heard,
              (std::vector<std::string>{"PageEditBegin", "PageEditEnd", "PageEditBegin"}));
    EXPECT_EQ(services_->EndPageEdit(), S_OK);
    EXPECT_EQ(&services_->PageSinks(), &manager_->State().m_PropertyPageSinks);
    ASSERT_EQ(pages->UnadvisePropertyPageSink(&sink), S_OK);
}

TEST_F(PageServicesTest, TheRecallWordIsKeptAsGivenUnderTheCallGuard) {
    LONG word = -1;
    EXPECT_EQ(services_->GetMicPreRecallOptions(&word), S_OK);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(services_->SetMicPreRecallOptions(0x7FF), S_OK);
    EXPECT_EQ(services_->GetMicPreRecallOptions(&word), S_OK);
    EXPECT_EQ(word, 0x7FF);
    EXPECT_EQ(services_->GetMicPreRecallOptions(nullptr), E_POINTER);
    // Once the guard is closing, reads and writes of the word both fail, and the failed read
    // leaves the caller's variable at the 0x7FF it held.
    manager_->State().m_guard.SetClosing();
    EXPECT_EQ(services_->SetMicPreRecallOptions(1), E_FAIL);
    EXPECT_EQ(services_->GetMicPreRecallOptions(&word), E_FAIL);
    EXPECT_EQ(word, 0x7FF);
}

// The lock counts entries instead of tying the release to the owning thread: the main thread takes
// it to 2, a helper thread brings it to 0, and then the waiter gets in.
TEST_F(PageServicesTest, TheLockIsReenteredOnOneThreadAndReleasedFromAnotherWhileAThirdWaits) {
    const CPageLock& lock = manager_->Pages().PageLock();
    ASSERT_EQ(services_->LockPages(), S_OK);
    ASSERT_EQ(services_->LockPages(), S_OK) << "the holder enters again";
    EXPECT_EQ(lock.Count(), 2u);

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        services_->LockPages();
        acquired = true;
        services_->UnlockPages();
    });
    // Waits until the waiter is counted as blocked; otherwise the check that it has not acquired
    // could pass merely because the thread had not started. The loop is bounded, so it ends even
    // if the waiter is never counted.
    for (int i = 0; i < 1000000 && lock.Waiters() == 0; ++i) std::this_thread::yield();
    ASSERT_EQ(lock.Waiters(), 1u);
    EXPECT_FALSE(acquired);

    // The counts are dropped on a thread that never took the lock.
    std::thread([&] {
        EXPECT_EQ(services_->UnlockPages(), S_OK);
        EXPECT_FALSE(acquired) << "one count is still held";
        EXPECT_EQ(services_->UnlockPages(), S_OK);
    }).join();
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(lock.Count(), 0u);
    EXPECT_EQ(services_->UnlockPages(), E_FAIL) << "an unlock without a lock";
}

TEST_F(PageServicesTest, ALeaseTakenBeforeAnEngineResetAnswersFailAndCallsNothing) {
    ASSERT_EQ(manager_->Init(TarnPT_HOST, TarnRM_RENDER, &home_), S_OK);
    CBoardLease lease;
    ASSERT_EQ(services_->LeaseBoard(0, &lease), S_OK);
    LONG seen = -1;
    EXPECT_EQ(UseIndex(lease, seen), S_OK);
    EXPECT_EQ(seen, 0);

    ASSERT_EQ(manager_->Platform().ResetEngine(), S_OK);
    // The old lease is refused before its operation runs: seen falls from 0 back to -1.
    EXPECT_EQ(UseIndex(lease, seen), E_FAIL);
    EXPECT_EQ(seen, -1);
    // A lease taken on the new engine reaches it.
    CBoardLease renewed;
    // The handler is asked for again after the reset, since a pointer kept from before could name
    // a deleted one.
    ASSERT_EQ(services_->LeaseBoardOf(manager_->State().MainHandler(), &renewed), S_OK);
    EXPECT_EQ(UseIndex(renewed, seen), S_OK);
    EXPECT_EQ(seen, 0);
}

TEST_F(PageServicesTest, LeasesOnBoardsThatWentOrNeverWereAnswerFail) {
    std::vector<std::unique_ptr<kernel::CKernelHandler>> boards;
    boards.push_back(MakeHandler(kernel::kPlatformDspCards, kernel::kProcessingFull));
    boards.push_back(MakeHandler(kernel::kPlatformDspCards, kernel::kProcessingFull));
    // The raw pointer is taken before the move; moving the vector passes on the unique_ptrs but
    // leaves the handlers where they are, so it still identifies the second board.
    const kernel::CKernelHandler* second = boards[1].get();
    ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(boards), nullptr), S_OK);

    CBoardLease lease;
    ASSERT_EQ(services_->LeaseBoardOf(second, &lease), S_OK);
    EXPECT_EQ(lease.BoardIndex(), 1u);
    LONG seen = -1;
    EXPECT_EQ(UseIndex(lease, seen), S_OK);
    EXPECT_EQ(seen, 1);

    CBoardLease none;
    EXPECT_EQ(services_->LeaseBoard(2, &none), E_INVALIDARG);
    EXPECT_EQ(services_->LeaseBoardOf(nullptr, &none), E_INVALIDARG);
    EXPECT_EQ(services_->LeaseBoard(0, nullptr), E_POINTER);
    EXPECT_FALSE(none.IsHeld());
    EXPECT_EQ(UseIndex(none, seen), E_FAIL);

    // The handlers are deleted: the lease must not reach into them (ASan).
    manager_->Platform().ReleaseHandlers();
    EXPECT_EQ(UseIndex(lease, seen), E_FAIL);
    EXPECT_EQ(seen, -1);
}

TEST_F(PageServicesTest, TheCoresBuffersAnswerAsTheManagerDoesWithoutAnEngine) {
    // The outputs start at 7 so that a written 0 can be told from an untouched variable: the calls
    // that succeed give 0, while the failing size getters leave size at 7.
    ULONG block = 7;
    EXPECT_EQ(services_->GetKernelBlockSize(&block), S_OK);
    EXPECT_EQ(block, 0u);
    EXPECT_EQ(services_->GetKernelBlockSize(nullptr), E_POINTER);
    LONG flag = 7;
    EXPECT_EQ(services_->IsVirtualASIOEnabled(&flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(services_->AreProcessorsReserved(&flag), S_OK);
    EXPECT_EQ(flag, 0);
    ULONG count = 7;
    EXPECT_EQ(services_->GetHostInsertThreadCount(&count), S_OK);
    EXPECT_EQ(count, 0u) << "no worker pool yet";
    ULONG size = 7;
    EXPECT_EQ(services_->GetHostInsertBufferSize(&size), E_FAIL);
    EXPECT_EQ(services_->GetVirtualASIOBufferSize(&size), E_FAIL);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(services_->SetHostInsertBufferSize(512), E_FAIL);
    EXPECT_EQ(services_->SetVirtualASIOBufferSize(512), E_FAIL);
}

TEST_F(PageServicesTest, TheRoutingStoreAndNameSetsAreReachedWithinTheirBounds) {
    EXPECT_EQ(services_->SetRoutingEntry(2, 1, 3, 15, 7), S_OK);
    // Differs from the entry above just in the second argument and the value; reading back 7 and 9
    // shows that 0 and 1 select separate entries.
    EXPECT_EQ(services_->SetRoutingEntry(2, 0, 3, 15, 9), S_OK);
    ULONG value = 0;
    EXPECT_EQ(services_->GetRoutingEntry(2, 1, 3, 15, &value), S_OK);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(services_->GetRoutingEntry(2, 0, 3, 15, &value), S_OK);
    EXPECT_EQ(value, 9u);
    struct Outside {
        ULONG set, row, column;
    };
    // The first three cases break one bound each, with set 6, row 16 and column 16. The last uses
    // the largest ULONG, where a check that adds before comparing could wrap round to a small
    // number.
    for (const Outside& c : {Outside{6, 0, 0}, Outside{0, 16, 0}, Outside{0, 0, 16},
                             Outside{0xFFFFFFFF, 0xFFFFFFFF, 0}}) {
        EXPECT_EQ(services_->SetRoutingEntry(c.set, 1, c.row, c.column, 1), E_INVALIDARG);
        EXPECT_EQ(services_->GetRoutingEntry(c.set, 1, c.row, c.column, &value), E_INVALIDARG);
    }
    EXPECT_EQ(services_->GetRoutingEntry(0, 1, 0, 0, nullptr), E_INVALIDARG);

    EXPECT_EQ(services_->SetInternalBusCount(5, 64), S_OK);
    ULONG count = 0;
    EXPECT_EQ(services_->GetInternalBusCount(5, &count), S_OK);
    EXPECT_EQ(count, 64u);
    EXPECT_EQ(services_->SetInternalBusCount(6, 8), E_INVALIDARG);
    LONG eightSlots = 7;
    EXPECT_EQ(services_->GetBusMode(&eightSlots), S_OK);
    EXPECT_EQ(eightSlots, 0);

    // Writing slot 4 of an empty input set makes its size 5, the highest slot plus one; the single
    // output at slot 0 gives size 1.
    EXPECT_EQ(services_->SetLiveName(7, 1, 4, CLiveName{1, u"Bank", u"Kick"}), S_OK);
    EXPECT_EQ(services_->SetLiveName(7, 0, 0, CLiveName{0, u"", u"Out"}), S_OK);
    ULONG inputs = 0, outputs = 0;
    EXPECT_EQ(services_->GetNameSetSize(7, &inputs, &outputs), S_OK);
    EXPECT_EQ(inputs, 5u);
    EXPECT_EQ(outputs, 1u);
    CLiveName name;
    EXPECT_EQ(services_->GetLiveName(7, 1, 4, &name), S_OK);
    EXPECT_EQ(name.name, u"Kick");
    // Slot 5 is the first past the end. The refused read also resets the caller's name, so id
    // becomes -1 instead of staying at the 1 stored with Kick.
    EXPECT_EQ(services_->GetLiveName(7, 1, 5, &name), E_INVALIDARG);
    EXPECT_EQ(name.id, -1);
    EXPECT_EQ(services_->SetLiveName(8, 1, 0, name), E_INVALIDARG);
    EXPECT_EQ(services_->ClearNameSet(7), S_OK);
    EXPECT_EQ(services_->GetNameSetSize(7, &inputs, &outputs), S_OK);
    EXPECT_EQ(inputs + outputs, 0u);
}

}  // namespace
}  // namespace tarn::com::testing
