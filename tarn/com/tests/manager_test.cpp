/*
 * Checks which interfaces a manager hands out for the boards attached to it, that its facets
 * behave as one COM object, and that it tears down in the right order. The fixture gives each test
 * a new manager and a temporary registry. Helpers build a board by installing a factory maker,
 * letting the handler's Init take a fake from it and restoring the old maker. The handlers then
 * move into the manager through AttachHandlers, while the tests keep raw pointers to the fakes to
 * choose answers and count calls.
 */
#include "tarn/com/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/tests/interface_table.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using tarn::kernel::testing::FakeFactory;

// A handler on a fake back-end whose daughter-card answers the test chooses.
struct Board {
    std::unique_ptr<kernel::CKernelHandler> handler;
    // Owned by the handler, so it stays valid after the handler moves into a manager and for as
    // long as that manager keeps it.
    FakeFactory* factory = nullptr;
};

// The maker lambda captures nothing, so it passes its fake out through this global. The next board
// overwrites it.
FakeFactory* g_next = nullptr;

Board MakeBoard(LONG platform) {
    Board b;
    b.handler = std::make_unique<kernel::CKernelHandler>();
    // The maker is in place only while Init runs and is restored straight after, so boards of
    // different kinds can be built one after another.
    kernel::FactoryMaker previous = kernel::SetFactoryMaker(
        platform, [](tagTarnSamplingRate, tagTarnAudioMode) -> std::unique_ptr<kernel::CAbstractFactory> {
            auto f = std::make_unique<FakeFactory>(0);
            f->control = std::make_unique<kernel::testing::TestControl>();
            f->answers["SendDCCommand"] = S_OK;
            g_next = f.get();
            return f;
        });
    kernel::HandlerInitArgs args;
    args.platform = platform;
    EXPECT_EQ(b.handler->Init(args), S_OK);
    kernel::SetFactoryMaker(platform, previous);
    b.factory = g_next;
    // Set after Init because the lambda cannot see the platform argument and builds the fake with
    // 0.
    b.factory->platform_ = platform;
    return b;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    }
    // Gives back the reference at once, so a test can probe a gate without changing the manager's
    // count.
    HRESULT Query(const IID& iid) {
        void* p = nullptr;
        const HRESULT hr = manager_->QueryInterface(iid, &p);
        if (p != nullptr) static_cast<IUnknown*>(p)->Release();
        return hr;
    }

    // Declared before the manager and so destroyed after it: the temporary registry is still there
    // while the manager is torn down.
    platform::testing::TempRegistry registry_;
    ComPtr<Object<CManager>> manager_;
};

TEST_F(ManagerTest, AFreshManagerAnswersItsUngatedInterfacesOnly) {
    ComPtr<IUnknown> identity;
    ASSERT_EQ(manager_->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf()), S_OK);
    for (const auto& c : testing::kManagerInterfaces) {
        SCOPED_TRACE(c.name);
        void* p = nullptr;
        const HRESULT hr = manager_->QueryInterface(*c.iid, &p);
        if (!c.freshManagerAnswers) {
            EXPECT_EQ(hr, E_NOINTERFACE);
            // A refused query must also null the output pointer, not just return the error.
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ComPtr<IUnknown> same;
        static_cast<IUnknown*>(p)->QueryInterface(IID_IUnknown, same.ReleaseAndGetVoidAddressOf());
        // COM compares objects by their IUnknown pointer, so each interface has to lead back to
        // the one fetched at the start.
        EXPECT_EQ(same, identity);
        static_cast<IUnknown*>(p)->Release();
    }
    // The versions of the manager share one table.
    void* v1 = nullptr;
    void* v9 = nullptr;
    manager_->QueryInterface(IID_ITarnManager, &v1);
    manager_->QueryInterface(IID_ITarnManager9, &v9);
    EXPECT_EQ(v1, v9);
    static_cast<IUnknown*>(v1)->Release();
    static_cast<IUnknown*>(v9)->Release();
}

TEST_F(ManagerTest, DaughterCardGatesAskTheBoardsOnceAndKeepTheAnswer) {
    std::vector<Board> boards;
    boards.push_back(MakeBoard(kernel::kPlatformDspCards));
    boards.push_back(MakeBoard(kernel::kPlatformDspCards));
    FakeFactory* f0 = boards[0].factory;
    FakeFactory* f1 = boards[1].factory;
    std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
    // Only the handlers move; f0 and f1 still point to the factories inside them.
    for (auto& b : boards) handlers.push_back(std::move(b.handler));
    ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
    // Drops the calls made while the boards were built and attached, so the counts below cover the
    // queries alone.
    f0->calls.clear();
    f1->calls.clear();
    // The fake writes nothing into the result word, so the presence comes from what the
    // handler answers: S_OK with a result left at 0 means absent everywhere.
    EXPECT_EQ(Query(IID_ITarnDC1), E_NOINTERFACE);
    // Both boards are asked because the first reports no card; one call each shows that the search
    // went through the whole list once.
    EXPECT_EQ(f0->calls.size(), 1u);
    EXPECT_EQ(f1->calls.size(), 1u);
    EXPECT_EQ(f0->calls[0].args[0], 0u);
    EXPECT_EQ(f0->calls[0].args[1], 0u);
    // The absence is stored as 0, and the repeated query below is answered from it without another
    // call.
    EXPECT_EQ(manager_->State().m_nDCInterfaceState[1], 0);
    EXPECT_EQ(Query(IID_ITarnDC1), E_NOINTERFACE);
    EXPECT_EQ(f0->calls.size(), 1u);  // answered from the cache
    // ITarnDua asks the main handler only.
    f0->calls.clear();
    f1->calls.clear();
    EXPECT_EQ(Query(IID_ITarnDua), E_NOINTERFACE);
    EXPECT_EQ(f0->calls.size(), 1u);
    EXPECT_EQ(f1->calls.size(), 0u);
    // The card asked for is the second argument: 2 for this interface, where ITarnDC1 asked with
    // 0.
    EXPECT_EQ(f0->calls[0].args[1], 2u);
    // DSP-card platform: the card interfaces open.
    EXPECT_EQ(Query(IID_ITarnOndrel), S_OK);
    EXPECT_EQ(Query(IID_ITarnOndrel2), S_OK);
    EXPECT_EQ(Query(IID_ITarnDirectIO), S_OK);
    EXPECT_EQ(Query(IID_ITarnTimer), S_OK);
    EXPECT_EQ(Query(IID_ITarnDebug), S_OK);
}

// A back-end that reports the daughter cards of a list as present.
class CardFactory : public FakeFactory {
public:
    CardFactory() : FakeFactory(kernel::kPlatformDspCards) {}
    HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) override {
        // Called only to record the request; its status is ignored. The result is 1 when a
        // presence query names a listed card and 0 otherwise.
        FakeFactory::SendDCCommand(command, argument, result);
        if (result != nullptr)
            *result = command == kernel::kDCCommandIsPresent &&
                      std::find(present.begin(), present.end(), argument) != present.end();
        return S_OK;
    }
    HRESULT GetBoardParameter(ULONG parameter, LONG* value) override {
        FakeFactory::GetBoardParameter(parameter, value);
        *value = parameter == 33 ? varda : 0;
        return S_OK;
    }
    // Gives the same answer for any revision and does not record the call.
    HRESULT IsBoardRevisionMonitored(ULONG, LONG* monitored) override {
        *monitored = boardMonitoring;
        return S_OK;
    }
    std::vector<ULONG> present;
    LONG varda = 0;
    LONG boardMonitoring = 0;
};

// Holds the card back-end made last, so a test that needs an earlier one must copy the pointer
// before building another.
CardFactory* g_card = nullptr;

std::unique_ptr<kernel::CKernelHandler> CardBoard(std::vector<ULONG> present, LONG varda = 0,
                                                  LONG monitoring = 0) {
    auto previous = kernel::SetFactoryMaker(
        kernel::kPlatformDspCards,
        [](tagTarnSamplingRate, tagTarnAudioMode) -> std::unique_ptr<kernel::CAbstractFactory> {
            auto f = std::make_unique<CardFactory>();
            f->control = std::make_unique<kernel::testing::TestControl>();
            g_card = f.get();
            return f;
        });
    auto handler = std::make_unique<kernel::CKernelHandler>();
    kernel::HandlerInitArgs args;
    args.platform = kernel::kPlatformDspCards;
    EXPECT_EQ(handler->Init(args), S_OK);
    kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous);
    // Filled in after Init, so while it initialises the handler sees a board with no cards.
    g_card->present = std::move(present);
    g_card->varda = varda;
    g_card->boardMonitoring = monitoring;
    return handler;
}

TEST_F(ManagerTest, CardGatesOpenForTheCardsTheBoardsCarry) {
    std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
    // The first board carries nothing, so the interfaces that open below can only come from the
    // second one. That shows the search goes on past the main board.
    handlers.push_back(CardBoard({}));
    handlers.push_back(CardBoard({0, 5, 9}, 0, 1));
    CardFactory* second = g_card;
    ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
    EXPECT_EQ(Query(IID_ITarnDC1), S_OK);      // ADAT on board 1
    EXPECT_EQ(Query(IID_ITarnDC3), S_OK);      // DUAL
    EXPECT_EQ(Query(IID_ITarnDC8), S_OK);      // AES/EBU II
    EXPECT_EQ(Query(IID_ITarnDC2), E_NOINTERFACE);
    EXPECT_EQ(Query(IID_ITarnDC4), E_NOINTERFACE);
    EXPECT_EQ(Query(IID_ITarnDua), E_NOINTERFACE);  // board 0 has none
    EXPECT_EQ(Query(IID_ITarnBoardMonitoring), S_OK);
    EXPECT_EQ(Query(IID_ITarnVarda), E_NOINTERFACE);
    // Cached: the board changing its mind is not asked again.
    second->present.clear();
    EXPECT_EQ(Query(IID_ITarnDC1), S_OK);

    std::vector<std::unique_ptr<kernel::CKernelHandler>> varda;
    // ITarnVarda was refused a moment ago. After a new attach with varda at 2 it opens, so the
    // earlier refusal does not outlast the change of boards.
    varda.push_back(CardBoard({}, 2));
    ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(varda), nullptr), S_OK);
    EXPECT_EQ(Query(IID_ITarnVarda), S_OK);
    EXPECT_EQ(Query(IID_ITarnVardaEx), S_OK);
}

// Each family of interfaces lives in a facet of its own; together they must behave as one
// object: from any interface the manager hands out, IUnknown answers the same identity, every
// other interface it hands out is reached (the same pointer), and references count on the manager.
class FacetIdentityTest : public ManagerTest {
protected:
    // Collects the interfaces that answer now, then queries from each one to each other one, so a
    // facet that misses a single interface is found. The collected references are held to the end,
    // which keeps the pointers comparable.
    void ExpectOneObject() {
        ComPtr<IUnknown> identity;
        ASSERT_EQ(manager_->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        std::vector<std::pair<const testing::InterfaceCase*, IUnknown*>> answered;
        for (const auto& c : testing::kManagerInterfaces) {
            void* p = nullptr;
            if (manager_->QueryInterface(*c.iid, &p) == S_OK)
                answered.emplace_back(&c, static_cast<IUnknown*>(p));
        }
        // With an empty list the loops below would pass without checking anything.
        ASSERT_FALSE(answered.empty());
        for (const auto& [from, fromPtr] : answered) {
            SCOPED_TRACE(from->name);
            ComPtr<IUnknown> same;
            ASSERT_EQ(fromPtr->QueryInterface(IID_IUnknown, same.ReleaseAndGetVoidAddressOf()),
                      S_OK);
            EXPECT_EQ(same.Get(), identity.Get());
            for (const auto& [to, toPtr] : answered) {
                SCOPED_TRACE(to->name);
                void* q = nullptr;
                ASSERT_EQ(fromPtr->QueryInterface(*to->iid, &q), S_OK);
                // IMarshal belongs to the aggregated marshaler, not to a facet.
                if (*to->iid != IID_IMarshal) {
                    // Pointer equality also requires that a facet is not created anew for each
                    // query.
                    EXPECT_EQ(q, static_cast<void*>(toPtr));
                }
                static_cast<IUnknown*>(q)->Release();
            }
            // A reference taken through the interface is one on the manager.
            const ULONG before = manager_->AddRef();
            manager_->Release();
            // The AddRef and Release above leave the count at n and store n + 1, so the
            // interface's own AddRef must return n + 1 too. With a count of 10 both give 11; a
            // facet with a counter of its own would give something else.
            EXPECT_EQ(fromPtr->AddRef(), before);
            fromPtr->Release();
        }
        for (const auto& a : answered) a.second->Release();
    }
};

TEST_F(FacetIdentityTest, AFreshManagerIsOneObject) {
    ExpectOneObject();
}

TEST_F(FacetIdentityTest, WithEveryCardGateOpenTheManagerIsOneObject) {
    std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
    handlers.push_back(CardBoard({0, 1, 2, 4, 5, 6, 7, 8, 9}, 2, 1));
    ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
    // Confirms first that the gates are open: ExpectOneObject passes over refused interfaces, so a
    // closed gate would otherwise go unnoticed.
    for (const IID* iid : {&IID_ITarnDC0, &IID_ITarnDua, &IID_ITarnVarda, &IID_ITarnOndrel,
                           &IID_ITarnBoardMonitoring}) {
        ASSERT_EQ(Query(*iid), S_OK);
    }
    ExpectOneObject();
}

TEST_F(ManagerTest, OnTheHostPlatformNoCardInterfaceIsAsked) {
    std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
    Board host = MakeBoard(kernel::kPlatformNativeHost);
    FakeFactory* f = host.factory;
    handlers.push_back(std::move(host.handler));
    ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
    f->calls.clear();
    for (const IID* iid : {&IID_ITarnDC0, &IID_ITarnDC1, &IID_ITarnDua, &IID_ITarnOndrel,
                           &IID_ITarnVarda}) {
        EXPECT_EQ(Query(*iid), E_NOINTERFACE);
    }
    // The refusals must follow from the platform alone, without a single command reaching the
    // back-end.
    EXPECT_TRUE(f->calls.empty());
}

TEST_F(ManagerTest, TesselAndAudioModeGates) {
    auto previous = kernel::SetFactoryMaker(
        kernel::kPlatformTessel,
        [](tagTarnSamplingRate, tagTarnAudioMode) -> std::unique_ptr<kernel::CAbstractFactory> {
            auto f = std::make_unique<FakeFactory>(kernel::kPlatformTessel);
            f->control = std::make_unique<kernel::testing::TestControl>();
            return f;
        });
    auto tessel = std::make_unique<kernel::CRTXKernelHandler>();
    ::setenv("TARN_IPC_PREFIX", ("tarn-mgrtest-" + std::to_string(::getpid())).c_str(), 1);
    ASSERT_EQ(tessel->InitEngine({}), S_OK);
    kernel::SetFactoryMaker(kernel::kPlatformTessel, previous);
    // With no boards and only a Tessel handler attached, that handler becomes the main one, as the
    // next check shows.
    ASSERT_EQ(manager_->Platform().AttachHandlers({}, std::move(tessel)), S_OK);
    EXPECT_EQ(manager_->State().MainHandler(), manager_->State().TesselHandler());
    for (const IID* iid : {&IID_ITarnTessel, &IID_ITarnDebugLog, &IID_ITarnDMALoad,
                           &IID_ITarnHostInsertLoad})
        EXPECT_EQ(Query(*iid), S_OK);
    EXPECT_EQ(Query(IID_ITarnOndrel), E_NOINTERFACE);

    // Goes one step past each end of the accepted range: modes 1 to 4 open ITarnDSD, 0 and 5 do
    // not. The mode changes between queries on the same manager, so this gate has to be evaluated
    // each time.
    for (LONG mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        manager_->State().m_nAudioMode = static_cast<tagTarnAudioMode>(mode);
        EXPECT_EQ(Query(IID_ITarnDSD), mode >= 1 && mode <= 4 ? S_OK : E_NOINTERFACE);
    }
}

TEST_F(ManagerTest, HandlersCountTheirReferencesOnTheManager) {
    std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
    handlers.push_back(CardBoard({}));
    ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
    ComPtr<ITarnDC> dc;
    ASSERT_EQ(manager_->State().BoardHandler(0)->QueryInterface(IID_ITarnDC,
                                                                dc.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // Kept without a reference so that the count can be examined after the fixture's own pointer
    // is gone.
    ITarnManager9* raw = manager_.Get();
    manager_.Reset();
    // The handler's reference keeps the manager alive.
    EXPECT_EQ(raw->AddRef(), 2u);
    raw->Release();
    dc.Reset();  // the last reference: the manager goes, and with it the handler
}

TEST_F(ManagerTest, ReferencesTakenDuringTeardownAreHarmless) {
    std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
    Board board = MakeBoard(kernel::kPlatformDspCards);
    int destroyed = 0;
    ITarnManager9* raw = manager_.Get();
    // Runs while the last release is destroying the handler and its factory. The AddRef and
    // Release pair brings the count back to its teardown value, which must not start a second
    // destruction; the counter at the end checks for exactly one.
    board.factory->onDestroy = [&] {
        raw->AddRef();
        raw->Release();
        ++destroyed;
    };
    handlers.push_back(std::move(board.handler));
    ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
    manager_.Reset();
    EXPECT_EQ(destroyed, 1);
}

// A thread of the engine (a timecode worker, say) holds no reference of its own: the last
// release must wait until its call has left before anything is torn down.
TEST_F(ManagerTest, TeardownWaitsForTheCallsInside) {
    std::promise<void> finish;
    std::atomic<bool> inside{false}, done{false};
    // Taken before the threads start, because the releaser resets manager_ and the caller must not
    // go through that pointer.
    CManagerApiGuard& guard = manager_->State().m_guard;
    std::thread caller([&] {
        CManagerCallGuard call(guard);
        // Set only once the guard is held, so the release cannot begin before the manager has a
        // call inside it.
        inside = true;
        finish.get_future().wait();
        done = true;
    });
    while (!inside) std::this_thread::yield();
    std::atomic<bool> released{false};
    // The release needs a thread of its own because it blocks until the caller leaves; on the
    // test's thread finish would not be set and both would wait for ever.
    std::thread releaser([&] {
        manager_.Reset();
        released = true;
    });
    // Gives the release time to go wrong. A longer or shorter pause cannot cause a false failure,
    // since the caller stays inside until finish is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released.load());
    finish.set_value();
    caller.join();
    releaser.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(released.load());
}

TEST_F(ManagerTest, MethodsNotBuiltYetAnswerNotImplemented) {
    // Calls the facet directly, so no QueryInterface gate affects the answer.
    EXPECT_EQ(manager_->TimeCode().Reserved12(0, 0), E_NOTIMPL);
}

}  // namespace
}  // namespace tarn::com
