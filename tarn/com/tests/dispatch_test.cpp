/*
 * Checks how the studio manager turns a studio handle and a rule into the handlers, and for kernel
 * rules the kernels, on which an operation runs. The fixture attaches boards with chosen
 * processing modes, registers studios that use all boards, only the first board or one separate
 * engine, and passes callbacks that record what they were called with. Boards must be attached
 * before a board studio is built, since the studio copies the handler pointers. The expected
 * results cover which targets are picked, in what order, which answer comes back, and that handles
 * not in the manager's list reach nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/tests/manager_fakes.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryScope;
using testing::MakeHandler;

kernel::CStudioKernel* Kernel(int n) {
    return reinterpret_cast<kernel::CStudioKernel*>(static_cast<std::uintptr_t>(0x1000 + 16 * n));
}

// Which handler and kernel a dispatch reached.
struct Reached {
    // Handler and kernel are compared as a pair, so a dispatch that picks the right board but
    // hands over another board's kernel fails the test.
    kernel::CKernelHandler* handler;
    kernel::CStudioKernel* kernel;
    bool operator==(const Reached&) const = default;
};

class DispatchTest : public ::testing::Test {
protected:
    // Boards in the given processing modes, and a separate engine handler.
    void Boards(std::vector<LONG> modes) {
        // The position in modes is the board index: {1, 2} makes board 0 with mode 1 and board 1
        // with mode 2. No engine is attached; engine studios use engine_, which the fixture owns.
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (LONG mode : modes) handlers.push_back(MakeHandler(kernel::kPlatformDspCards, mode));
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
    }
    kernel::CKernelHandler* Board(ULONG i) { return manager_->State().BoardHandler(i); }

    // A studio on every board.
    CStudioData* MultiBoardStudio() {
        // Entry i holds board i and Kernel(i). The loop follows the boards attached at this
        // moment, so with none attached the studio has no targets.
        auto s = std::make_unique<CStudioData>();
        for (ULONG i = 0; i < manager_->State().BoardCount(); ++i) {
            s->m_pHandlers[i] = Board(i);
            s->m_pStudioKernels[i] = Kernel(static_cast<int>(i));
        }
        // Ownership moves to the manager. The returned pointer serves as the handle that the
        // dispatch calls look up.
        return manager_->Studios().AddStudioData(std::move(s));
    }
    CStudioData* SingleBoardStudio() {
        auto s = std::make_unique<CStudioData>();
        // The flag changes how rules choose: several of them take entry 0 without looking at the
        // board's mode.
        s->m_bSingleBoard = true;
        s->m_pHandlers[0] = Board(0);
        s->m_pStudioKernels[0] = Kernel(0);
        return manager_->Studios().AddStudioData(std::move(s));
    }
    CStudioData* SingleEngineStudio() {
        auto s = std::make_unique<CStudioData>();
        s->m_bSingleEngine = true;
        s->m_pHandlers[0] = engine_.get();
        // Kernel(9) lies outside the numbers used for boards, so a result from the engine cannot
        // be mistaken for one from a board.
        s->m_pStudioKernels[0] = Kernel(9);
        return manager_->Studios().AddStudioData(std::move(s));
    }

    std::vector<Reached> ByKernelRule(const CStudioData* studio, KernelRule rule, ModeSet set,
                                      HRESULT* hr) {
        // The callback records each target and answers S_OK, so a rule that visits several targets
        // is not cut short. The dispatch's own answer goes out through hr, which keeps the two
        // checks separate.
        std::vector<Reached> reached;
        *hr = manager_->Studios().DispatchKernel(
            studio, rule, set, {}, [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
                reached.push_back({&h, k});
                return S_OK;
            });
        return reached;
    }

    void SetUp() override {
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        // The factory fakes in factories_ are built as a member before SetUp runs, so they are in
        // place when this handler is made.
        engine_ = MakeHandler(kernel::kPlatformTessel, 6);
    }

    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ComPtr<Object<CManager>> manager_;
    std::unique_ptr<kernel::CKernelHandler> engine_;
};

// One table runs the same rules against three kinds of studio. Board 0 has mode 1 and board 1 has
// mode 2, so a rule that depends on the mode picks one board or none.
TEST_F(DispatchTest, KernelRulesPickTheBoardByProcessingMode) {
    Boards({1, 2});
    const CStudioData* multi = MultiBoardStudio();
    const CStudioData* single = SingleBoardStudio();
    const CStudioData* engine = SingleEngineStudio();
    auto* b0 = Board(0);
    auto* b1 = Board(1);
    const Reached atBoard0{b0, Kernel(0)}, atBoard1{b1, Kernel(1)},
        atEngine{engine_.get(), Kernel(9)};
    struct Case {
        const char* name;
        const CStudioData* studio;
        KernelRule rule;
        ModeSet set;
        std::vector<Reached> reached;  // empty: E_FAIL
    };
    const Case cases[] = {
        // Modes 1 and 2 hold no mixer.
        {"mix, boards 1 and 2", multi, KernelRule::Mix, {}, {}},
        {"post", multi, KernelRule::Post, {}, {atBoard1}},
        {"post widened", multi, KernelRule::PostWidened, {}, {atBoard1}},
        {"first engine", multi, KernelRule::First, {}, {}},
        {"list post-mix", multi, KernelRule::List, kPostMixBoards, {atBoard1}},
        {"list playback", multi, KernelRule::List, kPlaybackBoards, {atBoard0}},
        {"list mixer", multi, KernelRule::List, kMixerBoards, {}},
        {"one", multi, KernelRule::One, {}, {atBoard0}},
        {"each", multi, KernelRule::Each, {}, {atBoard0, atBoard1}},
        // A studio on the first board reaches it for the mixer whatever its mode...
        {"single board mix", single, KernelRule::Mix, {}, {atBoard0}},
        // ... but post-mix operations still need a post-mix board.
        {"single board post", single, KernelRule::Post, {}, {}},
        {"single board post widened", single, KernelRule::PostWidened, {}, {atBoard0}},
        {"single board first", single, KernelRule::First, {}, {atBoard0}},
        {"single board list", single, KernelRule::List, kMixerBoards, {atBoard0}},
        // One engine answers everything, whatever the modes.
        {"engine mix", engine, KernelRule::Mix, {}, {atEngine}},
        {"engine post", engine, KernelRule::Post, {}, {atEngine}},
        {"engine list", engine, KernelRule::List, kMixerBoards, {atEngine}},
        {"engine each", engine, KernelRule::Each, {}, {atEngine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT hr = S_OK;
        const auto reached = ByKernelRule(c.studio, c.rule, c.set, &hr);
        EXPECT_EQ(reached, c.reached);
        // A rule that finds no target must answer E_FAIL instead of succeeding without a call.
        EXPECT_EQ(hr, c.reached.empty() ? E_FAIL : S_OK);
    }
}

TEST_F(DispatchTest, TheHandlersAnswerComesBackUnchangedAndEachStopsAtAFailure) {
    Boards({4, 5});
    const CStudioData* multi = MultiBoardStudio();
    std::vector<kernel::CKernelHandler*> reached;
    const HRESULT hr = manager_->Studios().DispatchKernel(
        multi, KernelRule::Each, {}, {}, [&](kernel::CKernelHandler& h, kernel::CStudioKernel*) {
            reached.push_back(&h);
            // The first board fails, so Each must return this code and leave the second board
            // uncalled; the list below holds board 0 only.
            return E_ACCESSDENIED;
        });
    EXPECT_EQ(hr, E_ACCESSDENIED);
    EXPECT_EQ(reached, std::vector<kernel::CKernelHandler*>{Board(0)});
    // Mode 4 mixes: the mixer rule takes the first board.
    HRESULT answer = manager_->Studios().DispatchKernel(
        multi, KernelRule::Mix, {}, {}, [&](kernel::CKernelHandler& h, kernel::CStudioKernel*) {
            // S_FALSE counts as success but differs from S_OK, so a dispatch that folded success
            // codes together would be noticed. Reaching the other board gives E_UNEXPECTED.
            return &h == Board(0) ? S_FALSE : E_UNEXPECTED;
        });
    EXPECT_EQ(answer, S_FALSE);
}

TEST_F(DispatchTest, UnknownAndRemovedHandlesReachNothing) {
    Boards({6});
    CStudioData* studio = MultiBoardStudio();
    int calls = 0;
    auto count = [&](kernel::CKernelHandler&, kernel::CStudioKernel*) {
        ++calls;
        return S_OK;
    };
    // This address was not added as a studio and is not readable memory, so the dispatch has to
    // compare the handle with its list before it reads through it.
    const auto* never = reinterpret_cast<const CStudioData*>(static_cast<std::uintptr_t>(0x40));
    EXPECT_EQ(manager_->Studios().DispatchKernel(never, KernelRule::One, {}, {}, count), E_FAIL);
    EXPECT_EQ(manager_->Studios().DispatchKernel(nullptr, KernelRule::One, {}, {}, count), E_FAIL);
    // A control case: the same callback is reached while the studio is still registered, here with
    // the guard option on. It accounts for the single call counted at the end.
    EXPECT_EQ(
        manager_->Studios().DispatchKernel(studio, KernelRule::One, {}, {.guard = true}, count),
        S_OK);
    EXPECT_EQ(calls, 1);
    // From here the old handle must be refused by every kind of lookup: by kernel, by handler, by
    // stream and in the validity check.
    auto removed = manager_->Studios().RemoveStudioData(studio);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(manager_->Studios().GetStudioData(studio), nullptr);
    EXPECT_EQ(manager_->Studios().DispatchKernel(studio, KernelRule::One, {}, {}, count), E_FAIL);
    EXPECT_EQ(manager_->Studios().DispatchHandler(studio, HandlerRule::Entry0, {},
                                                  [&](kernel::CKernelHandler&) {
                                                      ++calls;
                                                      return S_OK;
                                                  }),
              E_FAIL);
    EXPECT_EQ(manager_->Studios().DispatchStream(studio, StreamRule::Every, {}, 0, {},
                                                 [&](kernel::CKernelHandler&) {
                                                     ++calls;
                                                     return S_OK;
                                                 }),
              E_FAIL);
    EXPECT_FALSE(manager_->Studios().IsPlaybackStreamValid(studio, 0));
    // Still the one call made before the removal, so none of the failed dispatches ran its
    // callback.
    EXPECT_EQ(calls, 1);
}

// Boards() is not called here, so the manager has no boards, although the studio has a valid
// engine target.
TEST_F(DispatchTest, WithNeitherBoardsNorIODevicesTheEntryCheckFailsFirst) {
    const CStudioData* engine = SingleEngineStudio();
    int calls = 0;
    auto count = [&](kernel::CKernelHandler&, kernel::CStudioKernel*) {
        ++calls;
        return S_OK;
    };
    EXPECT_EQ(
        manager_->Studios().DispatchKernel(engine, KernelRule::Mix, {}, {.entry = true}, count),
        E_FAIL);
    EXPECT_EQ(calls, 0);
    // The same studio and rule succeed without the entry option, so the failure above comes from
    // that check and not from the choice of target.
    EXPECT_EQ(manager_->Studios().DispatchKernel(engine, KernelRule::Mix, {}, {}, count), S_OK);
    EXPECT_EQ(calls, 1);
    // Adding the I/O device flag is enough to pass the entry check; there are still no boards.
    manager_->State().m_nPlateformType =
        static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES);
    EXPECT_EQ(
        manager_->Studios().DispatchKernel(engine, KernelRule::Mix, {}, {.entry = true}, count),
        S_OK);
}

// Modes 1, 2 and 5 let the mode sets differ: board 2 is in both the post-mix level set and the
// mixer set, board 1 only in the first, board 0 in neither.
TEST_F(DispatchTest, HandlerAndStreamRules) {
    Boards({1, 2, 5});
    const CStudioData* multi = MultiBoardStudio();
    const CStudioData* engine = SingleEngineStudio();
    auto byHandler = [&](const CStudioData* s, HandlerRule rule) {
        std::vector<kernel::CKernelHandler*> reached;
        const HRESULT hr =
            manager_->Studios().DispatchHandler(s, rule, {}, [&](kernel::CKernelHandler& h) {
                reached.push_back(&h);
                return S_OK;
            });
        // Returns the answer together with the handlers in the order they were called, so a check
        // can look at either one.
        return std::make_pair(hr, reached);
    };
    auto byStream = [&](const CStudioData* s, StreamRule rule, ModeSet set, ULONG stream) {
        std::vector<kernel::CKernelHandler*> reached;
        const HRESULT hr = manager_->Studios().DispatchStream(s, rule, set, stream, {},
                                                              [&](kernel::CKernelHandler& h) {
                                                                  reached.push_back(&h);
                                                                  return S_OK;
                                                              });
        return std::make_pair(hr, reached);
    };
    using Handlers = std::vector<kernel::CKernelHandler*>;
    auto* b0 = Board(0);
    auto* b1 = Board(1);
    auto* b2 = Board(2);
    EXPECT_EQ(byHandler(multi, HandlerRule::All).second, (Handlers{b0, b1, b2}));
    EXPECT_EQ(byHandler(multi, HandlerRule::Entry0).second, (Handlers{b0}));
    EXPECT_EQ(byHandler(multi, HandlerRule::Main).second, (Handlers{b0}));
    EXPECT_EQ(byHandler(engine, HandlerRule::Main).second, (Handlers{engine_.get()}));

    // No stream has a board yet: the playback rule fails, its board-0 twin reaches board 0.
    EXPECT_EQ(byStream(multi, StreamRule::Play, {}, 5).first, E_FAIL);
    EXPECT_EQ(byStream(multi, StreamRule::Rec, {}, 5).first, E_FAIL);
    EXPECT_EQ(byStream(multi, StreamRule::Play0, {}, 5).second, (Handlers{b0}));
    // The count is the first index past the end. It gives E_INVALIDARG, while stream 5, in range
    // but without a board, gives E_FAIL.
    EXPECT_EQ(byStream(multi, StreamRule::Play, {}, kPlaybackStreamCount).first, E_INVALIDARG);
    EXPECT_EQ(byStream(multi, StreamRule::Rec, {}, kRecordStreamCount).first, E_INVALIDARG);
    EXPECT_EQ(byStream(multi, StreamRule::Boards, kPostMixLevelBoards, 0).second,
              (Handlers{b1, b2}));
    EXPECT_EQ(byStream(multi, StreamRule::Boards, kMixerBoards, 0).second, (Handlers{b2}));
    // No attached board has this mode, and an empty selection is a failure, as it is for the
    // kernel rules.
    EXPECT_EQ(byStream(multi, StreamRule::Boards, Modes({kernel::kProcessingMix}), 0).first, E_FAIL);
    EXPECT_EQ(byStream(multi, StreamRule::Every, {}, 0).second, (Handlers{b0, b1, b2}));
    // With a single engine the stream needs no board of its own: stream 5, which failed for the
    // board studio, reaches the engine.
    EXPECT_EQ(byStream(engine, StreamRule::Play, {}, 5).second, (Handlers{engine_.get()}));
    EXPECT_EQ(byStream(engine, StreamRule::Every, {}, 0).second, (Handlers{engine_.get()}));

    EXPECT_FALSE(manager_->Studios().IsPlaybackStreamValid(multi, 5));
    // For the engine the range alone decides: 407 is the last valid playback stream and 408 is
    // already outside.
    EXPECT_TRUE(manager_->Studios().IsPlaybackStreamValid(engine, 407));
    EXPECT_FALSE(manager_->Studios().IsPlaybackStreamValid(engine, 408));
    EXPECT_FALSE(manager_->Studios().IsRecordStreamValid(engine, 384));
    LONG preMix = 0;
    // The pointer is valid in this call, so the refusal comes from the stream, which has no board;
    // the next call gets the same code with a null pointer.
    EXPECT_EQ(manager_->Studios().GetRecordStreamPreMixFlag(multi, 3, &preMix), E_INVALIDARG);
    EXPECT_EQ(manager_->Studios().GetRecordStreamPreMixFlag(multi, 3, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace tarn::com
