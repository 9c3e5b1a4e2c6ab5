// The host's property-page and preamp sinks, the manager's questions and notices to them, and
// the page set built through a recording page factory.

#include <atomic>
#include <functional>
#include <thread>

#include "tarn/com/tests/page_sink_fake.h"
#include "tarn/com/tests/pages_fixture.h"

namespace tarn::com::testing {
namespace {

using kernel::ManagerPageKind;

// Exercises how sinks registered through the manager's COM interfaces are asked, notified and
// released, then which property pages a page set contains. SinksTest registers fake sinks through
// ITarnPropertyPages, fires at the shared CPropertyPageSinks list in the manager's state, and
// reads back what the fakes heard and their reference counts. PageSetTest reuses that setup,
// attaches boards, adjusts board factories and state fields, and only then builds a set, because
// the pages are chosen from those values at build time. The recording factory keeps its own
// reference on the pages it makes, so a page can still be inspected after a set has been freed.
LPWSTR Text(const char16_t* text) { return ChannelAnswers::Copy(text); }

class SinksTest : public PagesTest {
protected:
    void SetUp() override {
        PagesTest::SetUp();
        // The interface needs the manager that the base SetUp provides, and TearDown drops it
        // before the base runs, so no interface reference outlives the fixture's own cleanup.
        pages = Query<ITarnPropertyPages>();
    }
    void TearDown() override {
        pages.Reset();
        PagesTest::TearDown();
    }
    CPropertyPageSinks& Sinks() { return State().m_PropertyPageSinks; }
    ComPtr<ITarnPropertyPages> pages;
};

// One row of the veto table: how two sinks answer, and what the caller should then see. A null
// text means the sink offers no reason, and secondAsked is the number of calls the second sink
// should have heard.
struct VetoCase {
    const char* what;
    int sinks;
    bool firstAllows;
    const char16_t* firstText;
    bool secondAllows;
    const char16_t* secondText;
    LONG allowed;
    const char* reason;
    int secondAsked;
};

// A refusal ends the walk, so in "first refuses" the second sink hears nothing and its "yes" is
// not seen. When both allow, the walk goes on and the later text replaces the earlier one: "a"
// then "b" leaves "b", and "a" has to be freed by the fan-out because the caller no longer sees
// it.
TEST_F(SinksTest, QuestionsStopAtTheFirstRefusalAndHandBackItsText) {
    const VetoCase cases[] = {
        {"no sink", 0, true, nullptr, true, nullptr, 1, "<null>", 0},
        {"second refuses", 2, true, u"fine", false, u"busy", 0, "busy", 1},
        {"first refuses", 2, false, u"no", true, u"yes", 0, "no", 0},
        {"both allow, last text", 2, true, u"a", true, u"b", 1, "b", 1},
    };
    for (const VetoCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSink first("first"), second("second");
        first.allow = c.firstAllows;
        first.reasonText = c.firstText;
        second.allow = c.secondAllows;
        second.reasonText = c.secondText;
        if (c.sinks > 0) {
            ASSERT_EQ(pages->AdvisePropertyPageSink(&first), S_OK);
            ASSERT_EQ(pages->AdvisePropertyPageSink(&second), S_OK);
        }
        // Taken before the stale text is allocated, so the two frees below must bring the block
        // count back to exactly this value.
        const auto before = platform::com::GetTaskMemoryStats();
        // 7 is neither 0 nor 1, so an answer that was left unwritten would fail the comparison,
        // including in the row with no sink, where 1 is expected.
        LONG allowed = 7;
        LPWSTR reason = Text(u"stale");  // overwritten, not freed: the caller's own
        LPWSTR stale = reason;
        EXPECT_EQ(Sinks().FireCanChangeSamplingRate(-1, &allowed, &reason), S_OK);
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(Narrow(reason), c.reason);
        EXPECT_EQ(static_cast<int>(second.heard.size()), c.secondAsked);
        // With no sink the reason comes back null, and CoTaskMemFree accepts null, so one path
        // serves all the rows.
        CoTaskMemFree(reason);
        CoTaskMemFree(stale);
        const auto after = platform::com::GetTaskMemoryStats();
        // Every text a sink made was freed exactly once: by the fan-out or by the caller.
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
        EXPECT_EQ(after.badFrees, before.badFrees);
        // Also runs in the row that registered nothing, where removing an unknown sink still
        // answers S_OK and leaves the count at the fake's own single reference.
        EXPECT_EQ(pages->UnadvisePropertyPageSink(&first), S_OK);
        EXPECT_EQ(pages->UnadvisePropertyPageSink(&second), S_OK);
        EXPECT_EQ(first.refs, 1u);
        EXPECT_EQ(second.refs, 1u);
    }
}

// While a notice is being delivered, the list refuses to drop an entry: the call returns E_FAIL,
// and both the entry and its reference stay. A host that wants to leave in response to a notice
// therefore has to repeat the call once the notice has returned.
TEST_F(SinksTest, SelfUnadviseFromANotificationIsRefusedAndWorksAfterwards) {
    FakeSink sink("s");
    HRESULT inside = S_OK;
    sink.onNotice = [&] { inside = pages->UnadvisePropertyPageSink(&sink); };
    ASSERT_EQ(pages->AdvisePropertyPageSink(&sink), S_OK);
    Sinks().FireFrameRateChanged(3);
    EXPECT_EQ(inside, E_FAIL);
    EXPECT_EQ(Sinks().Count(), 1u);
    sink.onNotice = nullptr;
    HRESULT outside = E_FAIL;
    // Removal comes from a different thread than the registration, so the earlier refusal concerns
    // the delivery in progress and does not bind a sink to its registering thread. The join makes
    // the result readable here.
    std::thread([&] { outside = pages->UnadvisePropertyPageSink(&sink); }).join();
    EXPECT_EQ(outside, S_OK);
    EXPECT_EQ(Sinks().Count(), 0u);
    EXPECT_EQ(sink.refs, 1u);
}

// Registrations are not merged. Two of them give 1 + 2 = 3 references and two identical questions,
// and one Unadvise takes away a single entry, so a host must balance its calls.
TEST_F(SinksTest, ASinkRegisteredTwiceIsAskedTwiceAndLeavesTwice) {
    FakeSink sink("s");
    ASSERT_EQ(pages->AdvisePropertyPageSink(&sink), S_OK);
    ASSERT_EQ(pages->AdvisePropertyPageSink(&sink), S_OK);
    EXPECT_EQ(sink.refs, 3u);
    LONG allowed = 0;
    // A null reason pointer is accepted for a caller that only wants the yes or no.
    Sinks().FireCanEditFrameRate(2, &allowed, nullptr);
    EXPECT_EQ(sink.heard, (std::vector<std::string>{"CanEditFrameRate 2", "CanEditFrameRate 2"}));
    EXPECT_EQ(pages->UnadvisePropertyPageSink(&sink), S_OK);
    EXPECT_EQ(Sinks().Count(), 1u);
    EXPECT_EQ(pages->UnadvisePropertyPageSink(&sink), S_OK);
    EXPECT_EQ(pages->UnadvisePropertyPageSink(&sink), S_OK);  // none left: still S_OK
    EXPECT_EQ(sink.refs, 1u);
    EXPECT_EQ(pages->AdvisePropertyPageSink(nullptr), E_INVALIDARG);
}

TEST_F(SinksTest, ExtendedQuestionsSkipPlainSinks) {
    // The second argument makes a fake that the extended questions pass over. It is set to refuse,
    // so had it been asked, allowed would be 0 instead of 1.
    FakeSink plain("plain", false);
    plain.allow = false;
    ASSERT_EQ(pages->AdvisePropertyPageSink(&plain), S_OK);
    LONG allowed = 0;
    LPWSTR reason = nullptr;
    Sinks().FireCanChangeMicPreRecallOption(1, &allowed, &reason);
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(reason, nullptr);
    EXPECT_TRUE(plain.heard.empty());

    FakeSink extended("extended");
    extended.allow = false;
    ASSERT_EQ(pages->AdvisePropertyPageSink(&extended), S_OK);
    // allowed still holds 1 from the question above, so the 0 checked below must come from the
    // extended sink's refusal, with the plain sink registered ahead of it being skipped.
    Sinks().FireCanEditMicPreRecallOption(0, &allowed, nullptr);
    Sinks().FireMicPreRecallOptionChanged(1);
    EXPECT_EQ(allowed, 0);
    EXPECT_EQ(extended.heard,
              (std::vector<std::string>{"CanEditMicPreRecallOption", "MicPreRecallOptionChanged"}));
    EXPECT_TRUE(plain.heard.empty());
    EXPECT_EQ(extended.refs, 2u);  // each query's reference was given back
    pages->UnadvisePropertyPageSink(&plain);
    pages->UnadvisePropertyPageSink(&extended);
}

// The result is reset even when nobody is registered: 5 becomes 0. With three sinks answering 2, 1
// and the default, the walk passes a, stops at b and leaves c unasked.
TEST_F(SinksTest, LtcQueryStopsAtTheFirstSinkThatOffersIt) {
    LONG available = 5;
    Sinks().FireIsLTCSyncAvailable(&available);
    EXPECT_EQ(available, 0);
    FakeSink a("a"), b("b"), c("c");
    a.ltc = 2;  // not exactly 1: goes on
    b.ltc = 1;
    for (FakeSink* s : {&a, &b, &c}) ASSERT_EQ(pages->AdvisePropertyPageSink(s), S_OK);
    Sinks().FireIsLTCSyncAvailable(&available);
    EXPECT_EQ(available, 1);
    EXPECT_EQ(a.heard.size(), 1u);
    EXPECT_TRUE(c.heard.empty());
    for (FakeSink* s : {&a, &b, &c}) pages->UnadvisePropertyPageSink(s);
}

// A frame rate change runs through two questions and one notice, in that order. Refusal is not an
// error to the caller: SetFrameRate returns S_OK both times, and only the board's list of received
// rates shows whether the change went through.
TEST_F(SinksTest, TheManagersOwnChangesReachTheSinks) {
    Attach(1, false);
    FakeSink sink("s");
    ASSERT_EQ(pages->AdvisePropertyPageSink(&sink), S_OK);

    // Refusing at CanEditFrameRate means CanChangeFrameRate is not asked, nothing reaches the
    // board and no notice is sent, hence one entry heard.
    sink.allow = false;
    EXPECT_EQ(manager_->TimeCode().SetFrameRate(TarnFR_NTSCDROP), S_OK);
    EXPECT_TRUE(Factory(boards_[0])->frameRates.empty());
    EXPECT_EQ(sink.heard.size(), 1u);  // refused at the first question

    sink.heard.clear();
    sink.allow = true;
    EXPECT_EQ(manager_->TimeCode().SetFrameRate(TarnFR_NTSCDROP), S_OK);
    EXPECT_EQ(Factory(boards_[0])->frameRates.size(), 1u);
    const std::string r = std::to_string(TarnFR_NTSCDROP);
    EXPECT_EQ(sink.heard, (std::vector<std::string>{"CanEditFrameRate " + r,
                                                    "CanChangeFrameRate " + r,
                                                    "FrameRateChanged " + r}));

    sink.heard.clear();
    // The manager option has no veto step: the sinks get one notice and no question before it.
    EXPECT_EQ(manager_->SetManagerOption(5), S_OK);
    EXPECT_EQ(sink.heard, std::vector<std::string>{"ManagerOptionChanged 5"});
    pages->UnadvisePropertyPageSink(&sink);
}

TEST_F(SinksTest, PreampSinksHoldAReferenceWhileRegistered) {
    // Counts references without deleting itself, since it lives on the stack. It starts at 1 for
    // that owner, so one registration reads as 2.
    struct PreampSink final : IPreampAdviseSink {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
        HRESULT OnInputMode(ULONG, ULONG) override { return S_OK; }
        HRESULT OnGain(ULONG, ULONG) override { return S_OK; }
        HRESULT OnPhase(ULONG, ULONG) override { return S_OK; }
        HRESULT OnLowCut(ULONG, ULONG) override { return S_OK; }
        HRESULT On48V(ULONG, ULONG) override { return S_OK; }
        HRESULT OnPad(ULONG, ULONG) override { return S_OK; }
        HRESULT OnInsert(ULONG, ULONG) override { return S_OK; }
        ULONG refs = 1;
    } sink;
    auto preamp = Query<IPreamp>();
    EXPECT_EQ(preamp->AdvisePreampSink(&sink), S_OK);
    EXPECT_EQ(sink.refs, 2u);
    HRESULT inside = S_OK;
    // Walks the list directly to stand in for a preamp notice, which lets the callback try to
    // unregister the entry being visited. As with the page sinks, that is refused and the entry
    // remains for the later call to remove.
    State().m_PreampSinks.ForEach([&](IPreampAdviseSink* s) {
        inside = preamp->UnadvisePreampSink(s);
        return true;
    });
    EXPECT_EQ(inside, E_FAIL);
    EXPECT_EQ(preamp->UnadvisePreampSink(&sink), S_OK);
    EXPECT_EQ(sink.refs, 1u);
    // Still registered at teardown: released with the manager.
    EXPECT_EQ(preamp->AdvisePreampSink(&sink), S_OK);
    // Both interface pointers must go first, because each holds a reference that would keep the
    // manager alive past its own reset. Only when the manager is really destroyed does the sink's
    // count fall from 2 back to 1.
    preamp.Reset();
    pages.Reset();
    manager_.Reset();
    EXPECT_EQ(sink.refs, 1u);
}

// A null text is stored as an empty one. The threaded half alternates two texts too long for the
// string's inline buffer, so a copy made without the lock could catch the heap block while it is
// being replaced.
TEST_F(SinksTest, HostStringsAreCopiedUnderTheirLock) {
    EXPECT_EQ(pages->SetPropertyString1(u"first"), S_OK);
    EXPECT_EQ(Sinks().String1(), u"first");
    EXPECT_EQ(pages->SetPropertyString1(nullptr), S_OK);
    EXPECT_EQ(Sinks().String1(), u"");
    // Readers on another thread while the host keeps setting: never a torn or freed text.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            // String2 returns a value of its own, so the comparison below runs on a private copy.
            // Empty is a legal result because the reader may get there before the first set.
            const std::u16string s = Sinks().String2();
            ASSERT_TRUE(s.empty() || s == u"a fairly long text that lives on the heap" ||
                        s == u"another long text that also lives on the heap");
        }
    });
    for (int i = 0; i < 2000; ++i)
        pages->SetPropertyString2(i % 2 ? u"a fairly long text that lives on the heap"
                                        : u"another long text that also lives on the heap");
    // Must be set before the join, or the reader would loop for ever.
    stop = true;
    reader.join();
}

// Each getter hands out a fresh task-memory block that the host frees. An empty string comes back
// as an allocated empty text and not as null, so a host can free and read it without a special
// case. A null output pointer gives E_INVALIDARG.
TEST_F(SinksTest, TheHostReadsItsStringsBackAsTaskMemoryCopies) {
    ASSERT_EQ(pages->SetPropertyString1(u"first"), S_OK);
    ASSERT_EQ(pages->SetPropertyString2(u""), S_OK);
    for (const auto& [get, expected] :
         {std::pair{&ITarnPropertyPages::GetPropertyString1, std::u16string(u"first")},
          {&ITarnPropertyPages::GetPropertyString2, std::u16string()}}) {
        LPWSTR text = nullptr;
        ASSERT_EQ((pages.Get()->*get)(&text), S_OK);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text), expected);
        CoTaskMemFree(text);
        EXPECT_EQ((pages.Get()->*get)(nullptr), E_INVALIDARG);
    }
}

// ---- the page set ----

struct MadePage {
    std::string kind;
    LONG disabled;
    std::string reason;
    bool operator==(const MadePage&) const = default;
};

class PageSetTest : public SinksTest {
protected:
    // Owns the array and one reference on each page in it until Free or Take is called.
    struct Set {
        HRESULT hr = S_OK;
        IPropertyPage** array = nullptr;
        ULONG count = 0;
    };
    Set Build(ULONG flags) {
        Set s;
        s.hr = pages->CreatePropertyPageSet(flags, nullptr, &s.array, &s.count);
        return s;
    }
    // What the set holds, with each routing page's flag and reason; frees it.
    std::vector<MadePage> Take(Set& s) {
        std::vector<MadePage> out;
        for (ULONG i = 0; i < s.count; ++i) {
            // The downcast holds because the recording factory is the source of the pages in these
            // tests. The details are copied out before Free gives up the array's references.
            auto* page = static_cast<FakePage*>(s.array[i]);
            out.push_back({page->kind, page->routed.disabled, page->routed.reason});
            EXPECT_EQ(page->refs, 2u) << page->kind;  // the array's and the factory's
        }
        Free(s);
        return out;
    }
    // Releases only the filled slots, then the array itself, and clears the struct so that a
    // second call finds a zero count and a null pointer and does nothing.
    static void Free(Set& s) {
        for (ULONG i = 0; i < s.count; ++i) s.array[i]->Release();
        CoTaskMemFree(s.array);
        s = {};
    }
    // Page composition depends on whether the list is empty, so a default-made studio is enough.
    void OpenStudio() { State().m_lstStudios.push_back(std::make_unique<CStudioData>()); }
};

// R1 and R2 differ only in "can not" and "cannot". The tests compare exactly, so the two spellings
// are not interchangeable: the Pcm2 page carries R2, while Pcm and Dsd carry R1.
const std::string R1 =
    "Routing can not be modified when projects are running; please close all projects.\n";
const std::string R2 =
    "Routing cannot be modified when projects are running; please close all projects.\n";
const std::string kMono = "Routing cannot be modified for this mono-board configuration.\n";
const std::string kNoDsd = "No DSD daughter-card found in this configuration.\n";
const std::string kNoDxd = "No DXD daughter-card found in this configuration.\n";

// One configuration and the exact pages it should give. highRate and monoAllowed are copied to the
// factory of each attached board, and the other inputs go straight into the manager's state.
struct CompositionCase {
    const char* what;
    bool tessel;
    ULONG boards;
    tagTarnAudioMode mode;
    tagTarnSamplingRate rate;
    bool studio;
    bool zorma;
    ULONG highRate;
    ULONG monoAllowed;
    std::vector<MadePage> pages;
};

// An open studio narrows routing to the page of the current mode and rate, shown disabled: 48 kHz
// gives Pcm, 96 kHz gives Pcm2, and DSD64 gives Dsd whatever the rate field suggests. Without a
// studio all six routing pages appear; ZORMA drops Dsd and Dxd, a missing high-rate card keeps
// them but disabled, and a mono board that disallows routing disables the four PCM pages alone.
// The Tessel engine has its own fixed set, which an open studio does not narrow.
TEST_F(PageSetTest, CompositionFollowsPlatformModeStudiosBoardsAndBusMode) {
    const std::vector<CompositionCase> cases = {
        {"studio open, PCM 48k", false, 2, TarnAM_PCM, TarnSR_48000, true, false, 1, 1,
         {{"Formats", 0, ""}, {"Pcm", 1, R1}}},
        {"studio open, 96k", false, 2, TarnAM_PCM, TarnSR_96000, true, false, 1, 1,
         {{"Formats", 0, ""}, {"Pcm2", 1, R2}}},
        {"studio open, DSD64", false, 2, TarnAM_DSD64, TarnSR_352800, true, false, 1, 1,
         {{"Formats", 0, ""}, {"Dsd", 1, R1}}},
        {"no studio", false, 2, TarnAM_PCM, TarnSR_48000, false, false, 1, 1,
         {{"Formats", 0, ""}, {"Pcm", 0, ""}, {"Pcm2", 0, ""}, {"Pcm4", 0, ""}, {"Pcm8", 0, ""},
          {"Dsd", 0, ""}, {"Dxd", 0, ""}}},
        {"ZORMA", false, 2, TarnAM_PCM, TarnSR_48000, false, true, 1, 1,
         {{"Formats", 0, ""}, {"Pcm", 0, ""}, {"Pcm2", 0, ""}, {"Pcm4", 0, ""}, {"Pcm8", 0, ""}}},
        {"no high-rate card", false, 2, TarnAM_PCM, TarnSR_48000, false, false, 0, 1,
         {{"Formats", 0, ""}, {"Pcm", 0, ""}, {"Pcm2", 0, ""}, {"Pcm4", 0, ""}, {"Pcm8", 0, ""},
          {"Dsd", 1, kNoDsd}, {"Dxd", 1, kNoDxd}}},
        {"mono board", false, 1, TarnAM_PCM, TarnSR_48000, false, false, 1, 0,
         {{"Formats", 0, ""}, {"Pcm", 1, kMono}, {"Pcm2", 1, kMono}, {"Pcm4", 1, kMono},
          {"Pcm8", 1, kMono}, {"Dsd", 0, ""}, {"Dxd", 0, ""}}},
        {"mono board allowed, studio", false, 1, TarnAM_PCM, TarnSR_44100, true, false, 1, 1,
         {{"Formats", 0, ""}, {"Pcm", 1, R1}}},
        {"Tessel engine", true, 0, TarnAM_PCM, TarnSR_48000, true, false, 0, 0,
         {{"Formats", 0, ""}, {"Tessel", 0, ""}, {"RtxPcm", 0, ""}, {"RtxPcm2", 0, ""},
          {"RtxPcm4", 0, ""}, {"RtxPcm8", 0, ""}, {"RtxDxd", 0, ""}, {"RtxDsd", 0, ""}}},
    };
    for (const CompositionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a new manager, so state written for one row cannot leak into the
        // next. The old interface is released first because it would keep the old manager alive.
        pages.Reset();
        manager_.Reset();
        boards_.clear();
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        pages = Query<ITarnPropertyPages>();
        Attach(c.boards, c.tessel);
        for (BoardHandler* b : boards_) {
            Factory(b)->highRate = c.highRate;
            Factory(b)->routingAllowed = c.monoAllowed;
        }
        State().m_nAudioMode = c.mode;
        State().m_nSamplingRate = c.rate;
        State().m_bZormaMode = c.zorma;
        if (c.studio) OpenStudio();
        Set s = Build(1);
        EXPECT_EQ(s.hr, S_OK);
        EXPECT_EQ(Take(s), c.pages);
        if (c.tessel) {
            // Tessel routing pages are told to load their routing and nothing else while the set
            // is being built.
            for (FakePage* p : pages_.made) {
                if (p->routing) {
                    EXPECT_EQ(p->calls, std::vector<std::string>{"LoadRouting"});
                }
            }
        }
        State().m_lstStudios.clear();
        // Lets go of the recorded pages, so the loops in the next row see only what that row made.
        pages_.Clear();
    }
}

TEST_F(PageSetTest, RoutingPagesReceiveTheirSetsTablesAndTheCardPages) {
    int made = 0;
    ConfigureFactory() = [&](NamingFactory& f) {
        // The hook runs once per board factory, and the counter picks the second one, so board 0
        // has no card.
        if (made++ == 1) f.presentCards[0] = 1;  // an ADAT card on board 1
    };
    Attach(2, false);
    Factory(boards_[0])->highRate = 1;
    // Entries follow the page order Pcm, Pcm2, Pcm4, Pcm8, Dsd, Dxd. Pcm2 is entry 1 and must get
    // 16, and Dxd is entry 5 and must get 80 along with the 3 written to routing table 5 on the
    // next line.
    State().m_nRoutingOffset = {0, 16, 32, 48, 64, 80};
    manager_->Platform().Routing()[5].input[0][0] = 3;
    Set s = Build(1);
    ASSERT_EQ(s.hr, S_OK);
    FakePage* card = nullptr;
    for (FakePage* p : pages_.made)
        if (p->cardPage) card = p;
    EXPECT_NE(card, nullptr);
    for (FakePage* p : pages_.made) {
        if (!p->routing) continue;
        SCOPED_TRACE(p->kind);
        // Routing pages receive one card-page slot per board, with null for a board that has no
        // card, so the position in the list identifies the board.
        EXPECT_EQ(p->cardPagesSeen, (std::vector<IPropertyPage*>{nullptr, card}));
        EXPECT_EQ(p->args.optionB, p->kind == "Pcm" ? 1 : 0);
        if (p->kind == "Dxd") {
            EXPECT_EQ(p->routed.offset, 80u);
            EXPECT_EQ(p->routed.firstInput, 3u);
        }
        if (p->kind == "Pcm2") {
            EXPECT_EQ(p->routed.offset, 16u);
        }
    }
    Free(s);
}

// Bit 1 asks for the hardware pages and bit 2 for the timecode page. Asking for neither is a
// failure, yet the array is still allocated with all its slots null, so the caller has to free it
// even after E_FAIL.
TEST_F(PageSetTest, FlagsChooseHardwareAndTimecodePages) {
    Attach(1, false);
    Set none = Build(0);
    EXPECT_EQ(none.hr, E_FAIL);
    ASSERT_NE(none.array, nullptr);
    EXPECT_EQ(none.count, 0u);
    for (ULONG i = 0; i < kMaxPropertyPages; ++i) EXPECT_EQ(none.array[i], nullptr);
    Free(none);

    Set timecode = Build(2);
    EXPECT_EQ(timecode.hr, S_OK);
    EXPECT_EQ(Take(timecode), (std::vector<MadePage>{{"TimeCode", 0, ""}}));

    // Only a non-null address is needed to make the board offer a preamp page. It is static
    // because the factory still holds the address after the test body ends.
    static int preamp = 0;
    Factory(boards_[0])->preampObject = &preamp;
    Set both = Build(3);
    EXPECT_EQ(both.hr, S_OK);
    const auto made = Take(both);
    // Guards the index arithmetic below, which would reach before the start of a shorter list.
    ASSERT_GE(made.size(), 3u);
    EXPECT_EQ(made.front().kind, "Formats");
    EXPECT_EQ(made[made.size() - 2].kind, "MicPre");
    EXPECT_EQ(made.back().kind, "TimeCode");
}

// A missing factory is not an error: the result is S_OK with a count of zero, unlike the E_FAIL
// given when the flags ask for nothing.
TEST_F(PageSetTest, WithoutAPageFactoryNoPageIsMade) {
    Attach(1, false);
    kernel::SetBoardPageFactory(nullptr);
    Set s = Build(3);
    EXPECT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.count, 0u);
    Free(s);
}

// Seven boards with seven cards each yield more pages than the array can hold. The count stops at
// the limit, and the pages that did not fit must be released by the builder, since the caller has
// no pointer to them.
TEST_F(PageSetTest, PagesBeyondTheArrayAreReleased) {
    ConfigureFactory() = [](NamingFactory& f) {
        for (ULONG code : {7u, 0u, 1u, 5u, 4u, 6u, 9u}) f.presentCards[code] = 1;
    };
    Attach(7, false);
    Set s = Build(3);
    EXPECT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.count, kMaxPropertyPages);
    EXPECT_GT(pages_.made.size(), kMaxPropertyPages);
    Free(s);
    // Only the factory's reference is left on each page, including those that were not handed out.
    // Clearing the factory then has to bring the live count to zero.
    for (FakePage* p : pages_.made) EXPECT_EQ(p->refs, 1u);
    pages_.Clear();
    EXPECT_EQ(LivePages(), 0);
}

TEST_F(PageSetTest, NullOutputsAreRefused) {
    IPropertyPage** array = nullptr;
    ULONG count = 0;
    EXPECT_EQ(pages->CreatePropertyPageSet(1, nullptr, nullptr, &count), E_INVALIDARG);
    EXPECT_EQ(pages->CreatePropertyPageSet(1, nullptr, &array, nullptr), E_INVALIDARG);
}

// The flag is set on the last of three boards, so a search that gave up after the first board's 0
// would fail. With no board attached the answer is false.
TEST_F(PageSetTest, HighRateCapableDeviceAsksEveryBoardUntilOneAnswers) {
    EXPECT_FALSE(HasHighRateCapableDevice(State()));
    Attach(3, false);
    EXPECT_FALSE(HasHighRateCapableDevice(State()));
    Factory(boards_[2])->highRate = 1;
    EXPECT_TRUE(HasHighRateCapableDevice(State()));
}

// Saved routing is applied by making the six routing pages for a moment, without a Formats page,
// and letting each do the work. Normal pages are given their tables with SetRouting and Tessel
// pages use LoadRouting, and ApplyRouting comes last in both. None is kept, so each is left with
// the factory's reference.
TEST_F(PageSetTest, SavedRoutingIsAppliedThroughThePagesAtInitialisation) {
    Attach(1, false);
    State().m_nRoutingOffset = {1, 2, 3, 4, 5, 6};
    ApplySavedRoutingThroughPages(State(), manager_.Get(), nullptr, manager_->Platform().Routing());
    ASSERT_EQ(pages_.made.size(), 6u);
    EXPECT_EQ(pages_.made[4]->kind, "Dsd");
    // Dsd is the fifth page, index 4, so it takes the fifth offset, 5.
    EXPECT_EQ(pages_.made[4]->routed.offset, 5u);
    EXPECT_EQ(pages_.made[0]->calls, (std::vector<std::string>{"SetRouting", "ApplyRouting"}));
    for (FakePage* p : pages_.made) EXPECT_EQ(p->refs, 1u);

    pages_.Clear();
    State().m_bTesselEngine = true;
    ApplySavedRoutingThroughPages(State(), manager_.Get(), nullptr, manager_->Platform().Routing());
    ASSERT_EQ(pages_.made.size(), 6u);
    EXPECT_EQ(pages_.made[0]->kind, "RtxPcm");
    EXPECT_EQ(pages_.made[0]->calls, (std::vector<std::string>{"LoadRouting", "ApplyRouting"}));
    for (FakePage* p : pages_.made) EXPECT_EQ(p->refs, 1u);
}

}  // namespace
}  // namespace tarn::com::testing
