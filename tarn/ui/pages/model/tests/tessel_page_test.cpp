// The real-time core page over a manager's page services of the test's own (the engine's block
// size, the two buffer sizes, the bridge switch and the worker count) and a temporary registry:
// the buffer size rules, the trackbars, the apply protocol, the core count in the registry with
// its rights, the notes, a page without a block and the page's element.

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/sync/affinity.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/tessel_page.h"
#include "tarn/ui/pages/model/tests/page_services_fake.h"

namespace tarn::ui::pages {
namespace {

using platform::RegistryKey;
using platform::com::ComPtr;
using platform::com::Object;

constexpr char16_t kSettings[] = u"Software\\Corvane\\Tarn\\Settings";
constexpr char16_t kCoresValue[] = u"HostInsertNumberOfThreads";

using testing::FakeServices;

// Counts the processors in the process affinity mask, so the expected core counts follow the
// machine the test runs on. A mask that cannot be read counts as one processor, and the result is
// at least 1.
ULONG ProcessorsOfThePool() {
    return std::max<ULONG>(
        static_cast<ULONG>(std::popcount(platform::GetProcessAffinityMask().value_or(1))), 1);
}

// Holds the page together with what it talks to: the fake services, the registry and a sink that
// collects message boxes. The page is given a plain pointer to the services, and TearDown lets go
// of the page before any of these members are destroyed.
class TesselPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this, so the previous one is kept and put back in TearDown; otherwise
        // a later box would call into a destroyed fixture. Answering IDOK lets the page carry on
        // without a user.
        previousBoxes_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& r) {
                boxes.push_back(r);
                return platform::IDOK;
            },
            false);
    }
    void TearDown() override {
        page.Reset();
        // The denial of writes is lifted here for every test, so the one that sets it cannot
        // affect those that follow, even if it stops at a failed assertion.
        platform::registry_testing::DenyHiveWrites(platform::RegistryRoot::LocalMachine, false);
        platform::SetMessageBoxSink(std::move(previousBoxes_), false);
    }

    // The page as the library's factory makes it for the page set.
    void Open() {
        kernel::ManagerPageArgs args;
        args.kind = kernel::ManagerPageKind::Tessel;
        args.manager = &services;
        IPropertyPage* made = LibraryPageFactory().CreateManagerPage(args);
        ASSERT_NE(made, nullptr);
        // The static casts are not checked at run time; they rely on the factory making this very
        // class for the Tessel kind. Attach takes over the reference the factory returned.
        page.Attach(static_cast<Object<CTarnTesselPage>*>(static_cast<IVNPropertyPage*>(made)));
        // Forgets the calls made while the page was being created, so the tests see only what
        // their own steps cause.
        services.heard.clear();
    }
    void SetCores(DWORD count) {
        auto key = RegistryKey::LocalMachine().Create(kSettings);
        ASSERT_TRUE(key);
        ASSERT_EQ(key.value.SetDword(kCoresValue, count), 0u);
    }
    // Gives nullopt when the key is missing or the value cannot be read as a DWORD.
    std::optional<DWORD> Cores() {
        auto key = RegistryKey::LocalMachine().Open(kSettings);
        if (!key) return std::nullopt;
        auto v = key.value.QueryDword(kCoresValue);
        return v ? std::optional<DWORD>(v.value) : std::nullopt;
    }
    std::u16string Text(int id) { return page->Controls().GetWindowText(id); }
    bool Enabled(int id) { return page->Controls().IsWindowEnabled(id); }
    // The document lives only for this call, so the page has to copy what it needs out of the
    // element.
    void Read(std::u16string_view element) {
        platform::xml::Document document;
        ASSERT_EQ(document.LoadText(element), S_OK);
        EXPECT_EQ(page->ReadXML(document.Root()), S_OK);
    }
    // WriteXML is expected to write only the inner elements, so the surrounding one is opened and
    // closed here.
    std::u16string Written() {
        platform::xml::SaxWriter writer;
        writer.StartDocument();
        writer.StartElement(u"Tarn_TesselPage", nullptr);
        platform::xml::SaxAttributes attributes;
        EXPECT_EQ(page->WriteXML(&writer, &attributes), S_OK);
        writer.EndElement(u"Tarn_TesselPage");
        writer.EndDocument();
        return writer.Output();
    }

    platform::testing::TempRegistry registry_;
    FakeServices services;
    ComPtr<Object<CTarnTesselPage>> page;
    std::vector<platform::MessageBoxRequest> boxes;

private:
    platform::MessageBoxSink previousBoxes_;
};

// The expected values fit rounding by exponent over whole blocks. 3000 holds 46 blocks of 64, and
// log2 of 46 is about 5.52, so it goes up to 64 blocks, 4096, although 2048 is numerically closer.
// 100 holds one whole block and stays at 64; 181 holds two and gives 128; 192 holds three and
// gives 256.
TEST(TesselSizesTest, SnapsToTheNearestPowerOfTwoOfBlocksWithinItsLimits) {
    struct Row {
        ULONG value, block, low, high, snapped;
    };
    // The last two rows are the edges. A block of 0 yields 0 instead of dividing by it. With a
    // block of 4096 the largest value would round up to 2 to the 32nd, which a ULONG cannot hold,
    // so the upper limit is expected.
    const Row rows[] = {
        {3000, 64, 64, 8192, 4096},
        {100, 64, 64, 8192, 64},
        {181, 64, 64, 8192, 128},
        {192, 64, 64, 8192, 256},
        {8192, 64, 64, 4096, 4096},
        {0, 64, 64, 4096, 64},
        {8192, 32, 32, 4096, 4096},
        {100, 0, 0, 0, 0},
        {0xFFFFFFFF, 4096, 4096, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(SnapBufferSize(r.value, r.block, r.low, r.high), r.snapped);
    }
    // A number that is not a power of two gives 0, the same as 1 does, so a result of 0 alone does
    // not tell them apart.
    const std::pair<ULONG, ULONG> exponents[] = {{0, 0},  {1, 0},  {2, 1},          {3, 0},
                                                 {64, 6}, {96, 0}, {0x80000000, 31}};
    for (const auto& [x, k] : exponents) EXPECT_EQ(PowerOfTwoExponent(x), k) << x;
}

TEST(TesselSizesTest, TrackbarTextsRoundTripAndRefuseOthers) {
    // The order in the text is low, high, position.
    EXPECT_EQ(TrackbarText({1, 8, 3}), u"1 8 3");
    EXPECT_EQ(ParseTrackbarText(u"0 7 2"), (TrackbarState{0, 7, 2}));
    // Besides the wrong number of fields, a stray character after the last number is refused too.
    for (const char16_t* bad : {u"", u"1 2", u"1 2 3 4", u"a b c", u"1 2 3x"})
        EXPECT_FALSE(ParseTrackbarText(bad).has_value()) << platform::Utf16ToUtf8(bad);
}

TEST_F(TesselPageTest, ANewPageShowsFourBlocksUntilTheManagerAnswers) {
    services.sizesKnown = false;
    Open();
    // Positions are exponents over the block of 64: position 2 is 64 << 2 = 256, and the top
    // position 7 is 8192. The bridge stops at 6, which is 4096.
    EXPECT_EQ(page->Trackbar(kTesselHostInsertTrack), (TrackbarState{0, 7, 2}));
    EXPECT_EQ(page->Trackbar(kTesselBridgeTrack), (TrackbarState{0, 6, 2}));
    EXPECT_EQ(Text(kTesselHostInsertValue), u"256 [smpl]");
    EXPECT_EQ(Text(kTesselBridgeValue), u"256 [smpl]");
    EXPECT_EQ(page->AppliedHostInsertSize(), 256u);
    EXPECT_EQ(page->AppliedVirtualASIOSize(), 256u);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Title(), u"Tessel");
    EXPECT_EQ(Text(kTesselHostInsertGroup), u"VST Plugins Engine (*)");
    EXPECT_EQ(Text(kTesselBridgeGroup), u"VN ASIO Bridge (*)");
    EXPECT_EQ(page->Trackbar(kTesselCoresTrack).high, static_cast<int>(ProcessorsOfThePool()));
}

TEST_F(TesselPageTest, ATrackbarMoveChangesTheSizeAndApplySendsIt) {
    Open();
    EXPECT_EQ(Text(kTesselHostInsertValue), u"1024 [smpl]");
    EXPECT_EQ(Text(kTesselBridgeValue), u"128 [smpl]");
    // S_FALSE is a success code, so clean and dirty can be told apart only by comparing the exact
    // value.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);

    // One step down from position 4: 64 << 3 = 512 instead of 1024.
    page->UserScroll(kTesselHostInsertTrack, 3);
    EXPECT_EQ(Text(kTesselHostInsertValue), u"512 [smpl]");
    EXPECT_EQ(page->HostInsertSize(), 512u);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(services.hostInsert, 512u);
    // Both sizes are sent although only one changed.
    EXPECT_EQ(services.heard, (std::vector<std::string>{"SetHostInsertBufferSize 512",
                                                        "SetVirtualASIOBufferSize 128"}));
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(boxes.empty());
}

// Apply returns S_OK even when the services refuse, so the refusal shows only in the applied size,
// which stays at 128, and in the page remaining dirty. Reapply then sends the applied sizes and
// leaves the user's 4096 on the page.
TEST_F(TesselPageTest, ARefusedSizeStaysUnappliedAndReapplySendsTheAppliedOnes) {
    Open();
    page->UserScroll(kTesselBridgeTrack, 6);
    EXPECT_EQ(Text(kTesselBridgeValue), u"4096 [smpl]");
    services.refuse = true;
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->AppliedVirtualASIOSize(), 128u);
    EXPECT_EQ(page->IsPageDirty(), S_OK);

    services.refuse = false;
    services.heard.clear();
    EXPECT_EQ(page->Reapply(), S_OK);
    EXPECT_EQ(services.heard, (std::vector<std::string>{"SetHostInsertBufferSize 1024",
                                                        "SetVirtualASIOBufferSize 128"}));
    EXPECT_EQ(page->VirtualASIOSize(), 4096u) << "the page keeps the user's choice";
}

TEST_F(TesselPageTest, TheEditBracketOpensOnlyForADirtyPage) {
    Open();
    EXPECT_EQ(page->BeginApply(), S_OK);
    EXPECT_EQ(page->EndApply(), S_OK);
    EXPECT_TRUE(services.heard.empty());
    page->UserScroll(kTesselHostInsertTrack, 0);
    EXPECT_EQ(page->BeginApply(), S_OK);
    EXPECT_EQ(page->Apply(), S_OK);
    // Apply has just made the page clean, so EndApply cannot decide by the dirty state at this
    // point: a bracket that was opened must still be closed.
    EXPECT_EQ(page->EndApply(), S_OK);
    EXPECT_EQ(services.heard.front(), "BeginPageEdit");
    EXPECT_EQ(services.heard.back(), "EndPageEdit");
}

TEST_F(TesselPageTest, ACoreCountAboveTheProcessorsShowsTheProcessorsAndApplyWritesThem) {
    const ULONG processors = ProcessorsOfThePool();
    // With 4 processors, 7 is stored and 4 is shown. That difference alone makes the page dirty,
    // with no user action, and Apply then writes the 4.
    SetCores(processors + 3);
    Open();
    EXPECT_EQ(page->Trackbar(kTesselCoresTrack).position, static_cast<int>(processors));
    EXPECT_EQ(Text(kTesselCoresValue), platform::FormatW(u"%u [cores]", processors));
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(Cores(), processors);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              u"VST Engine Cores number change will be effective next time the application is "
              u"started");
    EXPECT_EQ(boxes[0].style, platform::MB_ICONINFORMATION);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
}

// A missing value, a value of the wrong type and a zero all count as no setting. The page falls
// back to the one worker in use and must not call that a change, or it would be dirty as soon as
// it opens.
TEST_F(TesselPageTest, WithoutACoreCountTheWorkersInUseShowAndThePageIsClean) {
    struct Row {
        const char* what;
        std::function<void()> registry;
    };
    const Row rows[] = {
        {"no value", [] {}},
        {"a text value",
         [&] { RegistryKey::LocalMachine().Create(kSettings).value.SetString(kCoresValue, u"8"); }},
        {"a zero", [&] { SetCores(0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what the previous row left behind, so the rows do not depend on their order.
        RegistryKey::LocalMachine().Create(kSettings).value.DeleteValue(kCoresValue);
        row.registry();
        Open();
        EXPECT_EQ(page->ReadCoresSetting(), 1u);
        EXPECT_EQ(page->Trackbar(kTesselCoresTrack).position, 1);
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    }
}

TEST_F(TesselPageTest, BeforeThePoolExistsThePoolsDefaultCounts) {
    // No workers stands for a pool that has not started. The expected default leaves one processor
    // free when there are more than two: 8 give 7, while 2 or 1 give 1.
    services.workers = 0;
    Open();
    const ULONG processors = ProcessorsOfThePool();
    EXPECT_EQ(page->ReadCoresSetting(), processors > 2 ? processors - 1 : 1u);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
}

TEST_F(TesselPageTest, ChangingOnlyTheCoresWritesThemOnceAndSendsBothSizes) {
    // With one processor the trackbar ends at 1, so position 2 could not be reached.
    if (ProcessorsOfThePool() < 2) GTEST_SKIP() << "one processor: one core is all there is";
    Open();
    page->UserScroll(kTesselCoresTrack, 2);
    EXPECT_EQ(Text(kTesselCoresValue), u"2 [cores]");
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(Cores(), 2u);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(services.heard, (std::vector<std::string>{"SetHostInsertBufferSize 1024",
                                                        "SetVirtualASIOBufferSize 128"}));
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // The new count goes to the registry only; the message box tells the user that it takes effect
    // at the next start.
    EXPECT_EQ(services.workers, 1u) << "the running engine keeps its workers";
}

TEST_F(TesselPageTest, WithoutTheBridgeItsControlsAreOffAndTheNotesSaySo) {
    services.bridge = false;
    Open();
    EXPECT_TRUE(Text(kTesselNotes).ends_with(u"(***) Virtual ASIO is disabled.\n"));
    EXPECT_EQ(Text(kTesselBridgeGroup), u"VN ASIO Bridge (*)(***)");
    for (int id : {kTesselBridgeLabel, kTesselBridgeValue, kTesselBridgeTrack})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(kTesselHostInsertTrack));
    // The services have 128 for the bridge, but with the bridge off the page keeps its starting
    // value of four blocks, 4 * 64 = 256.
    EXPECT_EQ(page->VirtualASIOSize(), 256u);
    EXPECT_EQ(page->AppliedVirtualASIOSize(), 256u);
}

TEST_F(TesselPageTest, AHiveThisUserMayNotWriteKeepsTheCoresFromBeingChanged) {
    const ULONG processors = ProcessorsOfThePool();
    // Must come before the denial, which would refuse this write as well. A count above the
    // processors gives Apply a pending change without touching the disabled trackbar.
    SetCores(processors + 1);
    platform::registry_testing::DenyHiveWrites(platform::RegistryRoot::LocalMachine, true);
    Open();
    EXPECT_FALSE(Enabled(kTesselCoresTrack));
    EXPECT_EQ(Text(kTesselCoresLabel), u"Nb of Cores: (\u00B9)");
    EXPECT_NE(Text(kTesselNotes)
                  .find(u"(\u00B9) To change VST Engine Cores number you need "
                        u"Administrator rights\n"),
              std::u16string::npos);
    // The refused registry write is reported in a box and not in the result, so a sheet applying
    // several pages sees success here.
    EXPECT_EQ(page->Apply(), S_OK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"To change VST Engine Cores number you need Administrator rights");
    EXPECT_EQ(Cores(), processors + 1) << "nothing is written";
}

TEST_F(TesselPageTest, WithoutABlockThePageIsDisabledAndSendsNothing) {
    // Every size is a multiple of the block, so without one there is no valid size to offer or
    // send.
    services.block = 0;
    Open();
    for (int id : {kTesselHostInsertTrack, kTesselCoresTrack, kTesselBridgeTrack})
        EXPECT_FALSE(Enabled(id)) << id;
    page->UserScroll(kTesselHostInsertTrack, 5);
    // Reading still succeeds, as the helper checks, but the sizes in the document must not reach
    // the services. Apply and Reapply both fail.
    Read(
        u"<Tarn_TesselPage><HostInsertBufferSize>3000</HostInsertBufferSize>"
        u"<VirtualASIOBufferSize>100</VirtualASIOBufferSize></Tarn_TesselPage>");
    EXPECT_EQ(page->Apply(), E_FAIL);
    EXPECT_EQ(page->Reapply(), E_FAIL);
    EXPECT_TRUE(services.heard.empty());
}

// Limits follow the block: 128 blocks for the host insert size and 64 for the bridge. With a block
// of 32, 8192 is therefore cut to 4096 and 2048. In the second row the host insert size is absent
// from the document and keeps the 1024 read from the services.
TEST_F(TesselPageTest, DocumentsAreSnappedToTheBlockAndMakeThePageDirty) {
    struct Row {
        ULONG block;
        const char16_t* element;
        ULONG hostInsert, virtualASIO;
    };
    const Row rows[] = {
        {64,
         u"<Tarn_TesselPage><HostInsertBufferSize>3000</HostInsertBufferSize>"
         u"<VirtualASIOBufferSize>100</VirtualASIOBufferSize></Tarn_TesselPage>",
         4096, 64},
        {64,
         u"<Tarn_TesselPage><VirtualASIOBufferSize>8192</VirtualASIOBufferSize></Tarn_TesselPage>",
         1024, 4096},
        {32,
         u"<Tarn_TesselPage><HostInsertBufferSize>8192</HostInsertBufferSize>"
         u"<VirtualASIOBufferSize>8192</VirtualASIOBufferSize></Tarn_TesselPage>",
         4096, 2048},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.block);
        services.block = row.block;
        Open();
        Read(row.element);
        EXPECT_EQ(page->HostInsertSize(), row.hostInsert);
        EXPECT_EQ(page->VirtualASIOSize(), row.virtualASIO);
        EXPECT_TRUE(services.heard.empty()) << "nothing is sent before Apply";
        EXPECT_EQ(page->IsPageDirty(), S_OK);
    }
    // Written by the page of the last row, hence the block of 32 as the first size. Only the end
    // is compared, which leaves out whatever the writer puts before the element.
    EXPECT_TRUE(Written().ends_with(
        u"<Tarn_TesselPage><DirectIOBufferSize>32</DirectIOBufferSize>"
        u"<HostInsertBufferSize>4096</HostInsertBufferSize>"
        u"<VirtualASIOBufferSize>2048</VirtualASIOBufferSize></Tarn_TesselPage>"));
}

TEST_F(TesselPageTest, ReservedProcessorsNameTheDedicatedMode) {
    services.dedicated = true;
    Open();
    EXPECT_EQ(page->Title(), u"Tessel [dedicated mode]");
}

}  // namespace
}  // namespace tarn::ui::pages
