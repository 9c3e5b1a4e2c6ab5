// The mic preamp recall page on a manager with recording extended sinks: the word and the
// choices both ways, the radio groups, the apply protocol with the sinks and the manager's guard,
// a refused edit, and the page's element.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "tarn/com/manager.h"
#include "tarn/com/tests/page_sink_fake.h"
#include "tarn/ui/pages/model/mic_pre_remote_page.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/page_kinds.h"

namespace tarn::ui::pages {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using platform::ui::BN_CLICKED;
using platform::ui::BST_CHECKED;

// Each group's buttons in index order.
constexpr int kButtons[3][3] = {{260, 262, 264}, {261, 263, 265}, {266, 267, 268}};

// Each test runs against a real manager with two advised sinks. Open stores a word in the manager
// and makes the page over it. The tests then act through the controls, the page's methods or XML,
// and check the manager's word, the page's state and what the sink recorded.
class MicPreRemoteTest : public ::testing::Test {
protected:
    // The process id in the prefix keeps test processes that run at the same time apart. It is set
    // before the manager is made, so the manager's whole life falls under it.
    void SetUp() override {
        ::setenv("TARN_IPC_PREFIX", ("tarn-micpre-" + std::to_string(::getpid())).c_str(), 1);
        ASSERT_EQ(MakeObject<com::CManager>(manager_), S_OK);
        void* p = nullptr;
        ASSERT_EQ(manager_->QueryInterface(IID_ITarnPropertyPages, &p), S_OK);
        // Attach takes over the reference that QueryInterface has already added, so no extra
        // AddRef is made here or for services below.
        pages_.Attach(static_cast<ITarnPropertyPages*>(p));
        ASSERT_EQ(manager_->QueryInterface(com::IID_IManagerPageServices, &p), S_OK);
        services.Attach(static_cast<com::IManagerPageServices*>(p));
        ASSERT_EQ(pages_->AdvisePropertyPageSink(&sink), S_OK);
        // Not asked: it does not offer the extended interface.
        ASSERT_EQ(pages_->AdvisePropertyPageSink(&plain), S_OK);
    }
    // The sinks are plain members of the fixture, not counted heap objects, so they are unadvised
    // while pages_ is still held and before the manager is let go.
    void TearDown() override {
        page.Reset();
        services.Reset();
        pages_->UnadvisePropertyPageSink(&sink);
        pages_->UnadvisePropertyPageSink(&plain);
        pages_.Reset();
        manager_.Reset();
    }

    // The page as the library's factory makes it for the page set, over a manager word.
    void Open(LONG word) {
        // The word goes in before the page is made, because the page takes its choices from the
        // manager while it opens.
        ASSERT_EQ(services->SetMicPreRecallOptions(word), S_OK);
        kernel::ManagerPageArgs args;
        args.kind = kernel::ManagerPageKind::MicPreRemote;
        args.manager = pages_.Get();
        IPropertyPage* made = LibraryPageFactory().CreateManagerPage(args);
        ASSERT_NE(made, nullptr);
        // The downcast is unchecked. It holds because the factory makes this class for the
        // MicPreRemote kind, and the page then owns the reference the factory returned.
        page.Attach(
            static_cast<Object<CTarnMicPreRemotePage>*>(static_cast<IVNPropertyPage*>(made)));
        // Drops whatever the sink recorded while the page opened, so the exact lists in the tests
        // hold just what their own steps caused.
        sink.heard.clear();
        sink.recallWords.clear();
    }
    LONG Word() {
        // Starts at -1 so that a failed read does not pass for one of the words the tests expect.
        LONG word = -1;
        EXPECT_EQ(services->GetMicPreRecallOptions(&word), S_OK);
        return word;
    }
    // The checked button of each group by index, -1 for none.
    RecallChoices Shown() {
        // This reads the controls rather than the page's flags, so it checks what a user would
        // see. With 263 checked, for example, shown[1] becomes 1.
        RecallChoices shown{-1, -1, -1};
        for (int g = 0; g < 3; ++g)
            for (int i = 0; i < 3; ++i)
                if (page->Controls().IsDlgButtonChecked(kButtons[g][i]) == BST_CHECKED)
                    shown[g] = i;
        return shown;
    }
    // The button changes first and the notification follows, the order in which a real automatic
    // radio button reports a click.
    void Click(int id) {
        page->Controls().UserCheck(id, BST_CHECKED);
        page->OnCommand(id, BN_CLICKED);
    }
    void Read(std::u16string_view element) {
        platform::xml::Document document;
        ASSERT_EQ(document.LoadText(element), S_OK);
        EXPECT_EQ(page->ReadXML(document.Root()), S_OK);
    }
    // WriteXML writes just the keys inside the page's element, so the element itself is opened and
    // closed here.
    std::u16string Written() {
        platform::xml::SaxWriter writer;
        writer.StartDocument();
        writer.StartElement(u"Tarn_MicPreRemotePage", nullptr);
        platform::xml::SaxAttributes attributes;
        EXPECT_EQ(page->WriteXML(&writer, &attributes), S_OK);
        writer.EndElement(u"Tarn_MicPreRemotePage");
        writer.EndDocument();
        return writer.Output();
    }

    platform::testing::TempRegistry registry_;
    com::testing::FakeSink sink{"host"};
    com::testing::FakeSink plain{"plain", false};
    ComPtr<com::IManagerPageServices> services;
    ComPtr<Object<CTarnMicPreRemotePage>> page;

private:
    ComPtr<Object<com::CManager>> manager_;
    ComPtr<ITarnPropertyPages> pages_;

protected:
    // Lets a test reach the manager's state, which the interfaces do not offer; the refusal test
    // uses it to set the call guard.
    com::CManager& Manager() { return *manager_.Get(); }
};

// Each group owns four bits of the word, the first group the lowest. Within them, 1, 2 and 4 stand
// for index 0, 1 and 2. So 0x224 reads as 4, 2, 2 from the low end, which is {2, 1, 1}.
TEST(RecallOptionsTest, ChoicesAndWordsBothWays) {
    struct Row {
        LONG word;
        RecallChoices choices;
        // Differs from word where decoding loses something: 0x006 has two bits in the first group
        // and none in the others, and comes back as 0x112.
        LONG encoded;
    };
    const Row rows[] = {
        {0x000, {0, 0, 0}, 0x111},  // the index-0 bits are never looked at
        {0x111, {0, 0, 0}, 0x111}, {0x006, {1, 0, 0}, 0x112},  // the index-1 bit wins over the
                                                               // index-2 bit
        {0x224, {2, 1, 1}, 0x224}, {0x442, {1, 2, 2}, 0x442}, {-1, {1, 1, 1}, 0x222},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(DecodeRecallOptions(row.word), row.choices);
        EXPECT_EQ(EncodeRecallOptions(row.choices), row.encoded);
    }
    // A group without a chosen button adds no bit.
    EXPECT_EQ(EncodeRecallOptions({5, -1, 2}), 0x400);
}

// Dirty compares the applied word with the encoding of the shown choices, not with what the user
// touched. A page opened on 0x000 shows {0, 0, 0}, which encodes to 0x111, so it is dirty at once.
// IsPageDirty answers S_OK for dirty and S_FALSE for clean.
TEST_F(MicPreRemoteTest, ThePageShowsTheManagersWordAndIsDirtyWhileItsEncodingDiffers) {
    struct Row {
        LONG word;
        RecallChoices shown;
        HRESULT dirty;
    };
    const Row rows[] = {
        {0x000, {0, 0, 0}, S_OK},
        {0x006, {1, 0, 0}, S_OK},
        {0x224, {2, 1, 1}, S_FALSE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        Open(row.word);
        EXPECT_EQ(page->Title(), u"Mic/Pre Remote");
        // The applied word is kept as the manager gave it, not normalised to its encoding.
        EXPECT_EQ(page->AppliedFlags(), row.word);
        EXPECT_EQ(Shown(), row.shown);
        EXPECT_EQ(page->IsPageDirty(), row.dirty);
    }
    GUID id{};
    ASSERT_EQ(page->GetPageId(&id), S_OK);
    EXPECT_EQ(id, PageKindId(kKindMicPreRemote));
    WCHAR* category = nullptr;
    EXPECT_EQ(page->GetCategory(&category), E_NOTIMPL);
}

TEST_F(MicPreRemoteTest, ApplyAsksTheExtendedSinksSendsTheWordAndThenTellsThem) {
    Open(0);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(Word(), 0x111);
    EXPECT_EQ(sink.heard, (std::vector<std::string>{"CanChangeMicPreRecallOption",
                                                    "MicPreRecallOptionChanged"}));
    // The same word appears twice: once in the question before the change and once in the notice
    // after it.
    EXPECT_EQ(sink.recallWords, (std::vector<LONG>{0x111, 0x111}));
    EXPECT_TRUE(plain.heard.empty());
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);

    // A click in one group leaves the others as they were.
    Click(263);
    EXPECT_EQ(Shown(), (RecallChoices{0, 1, 0}));
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    // 263 is index 1 of the second group, so 0x10 gives way to 0x20 and 0x111 becomes 0x121.
    EXPECT_EQ(page->Flags(), 0x121);
    EXPECT_EQ(page->BeginApply(), S_OK);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->EndApply(), S_OK);
    EXPECT_EQ(Word(), 0x121);
    EXPECT_EQ(std::count(sink.heard.begin(), sink.heard.end(), "PageEditBegin"), 0)
        << "this page opens no edit";
}

// Apply asks the sinks, then calls the manager, then tells the sinks, and a refusal at either of
// the first two steps ends it. It still returns S_OK, so the refusal shows in the page staying
// dirty.
TEST_F(MicPreRemoteTest, RefusedChangesLeaveTheWordAndTellNobody) {
    // A sink refuses: nothing is sent.
    Open(0x224);
    // Index 0 of the first group turns the choices into 0x221, so there is something to send.
    Click(260);
    sink.allow = false;
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(Word(), 0x224);
    EXPECT_EQ(sink.heard, (std::vector<std::string>{"CanChangeMicPreRecallOption"}));
    EXPECT_EQ(page->IsPageDirty(), S_OK);

    // The manager refuses (its call guard): the sinks hear of no change.
    sink.allow = true;
    sink.heard.clear();
    // From here the manager fails both the write and the read of the word, while the sinks still
    // agree.
    Manager().State().m_guard.SetClosing();
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(sink.heard, (std::vector<std::string>{"CanChangeMicPreRecallOption"}));
    EXPECT_EQ(page->AppliedFlags(), 0x224);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    LONG word = 0;
    EXPECT_EQ(services->GetMicPreRecallOptions(&word), E_FAIL);
    // Nor does a refused read make the unsent choices look applied.
    EXPECT_EQ(page->ReadFromManager(), E_FAIL);
    EXPECT_EQ(page->AppliedFlags(), 0x224);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
}

TEST_F(MicPreRemoteTest, ReapplySendsTheChoicesAfterAskingNotTheAppliedWord) {
    Open(0x224);
    Click(262);
    EXPECT_EQ(page->Reapply(), S_OK);
    // 262 is index 1 of the first group, so the 4 in 0x224 becomes 2. Sending the applied word
    // would have left 0x224.
    EXPECT_EQ(Word(), 0x222);
    EXPECT_EQ(sink.recallWords, (std::vector<LONG>{0x222, 0x222}));
    // Clean: nothing more goes.
    EXPECT_EQ(page->Reapply(), S_OK);
    EXPECT_EQ(sink.recallWords.size(), 2u);
}

TEST_F(MicPreRemoteTest, ARefusedEditDisablesTheGroupsAndShowsTheReason) {
    struct Row {
        const char16_t* reason;
        std::u16string shown;
    };
    const Row rows[] = {
        {u"A project is open",
         u"This page is disabled for the following reason:\n"
         u"A project is open"},
        {nullptr, u""},
    };
    for (const Row& row : rows) {
        // Refusal and reason are set before Open because the page settles whether it is editable
        // while it opens.
        sink.allow = false;
        sink.reasonText = row.reason;
        Open(0x224);
        EXPECT_FALSE(page->Editable());
        for (const auto& group : kButtons)
            for (int id : group) EXPECT_FALSE(page->Controls().IsWindowEnabled(id)) << id;
        // Without a reason the text stays empty; the introductory line is not shown alone.
        EXPECT_EQ(page->Controls().GetWindowText(11512), row.shown);
    }
    sink.allow = true;
    Open(0x224);
    EXPECT_TRUE(page->Editable());
    EXPECT_TRUE(page->Controls().IsWindowEnabled(260));
    EXPECT_EQ(page->Controls().GetWindowText(11512), u"");
}

// The element stores button indices, not bits, so 0x224 is written as 2, 1 and 1.
TEST_F(MicPreRemoteTest, TheElementHoldsTheThreeIndicesAndAnUnknownOneChecksNoButton) {
    Open(0x224);
    const std::u16string written = Written();
    for (const char16_t* key : {u"<LoadOption1>2</LoadOption1>", u"<LoadOption2>1</LoadOption2>",
                                u"<LoadOption3>1</LoadOption3>"})
        EXPECT_NE(written.find(key), std::u16string::npos) << platform::Utf16ToUtf8(written);
    EXPECT_EQ(page->GetRootNodeName(), u"Tarn_MicPreRemotePage");

    // A missing key keeps its index; 5 is no button.
    Read(
        u"<Tarn_MicPreRemotePage><LoadOption1>5</LoadOption1>"
        u"<LoadOption3>0</LoadOption3></Tarn_MicPreRemotePage>");
    EXPECT_EQ(Shown(), (RecallChoices{-1, 1, 0}));
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(page->Flags(), 0x120) << "no bit of group 1";
    EXPECT_EQ(page->Apply(), S_OK);
    // The word goes out with nothing set for the first group. Decoded again it would give index 0
    // there, as an empty group does.
    EXPECT_EQ(Word(), 0x120);
}

// The page is made directly, with arguments that name no manager. Apply answers S_OK even so, and
// the page stays dirty because nothing was sent.
TEST_F(MicPreRemoteTest, WithoutAManagerThePageShowsAskMeEverywhereAndFails) {
    kernel::ManagerPageArgs args;
    ASSERT_EQ(MakeObject<CTarnMicPreRemotePage>(page, args), S_OK);
    EXPECT_EQ(Shown(), (RecallChoices{0, 0, 0}));
    EXPECT_EQ(page->ReadFromManager(), E_FAIL);
    EXPECT_EQ(page->BeginApply(), E_FAIL);
    EXPECT_EQ(page->EndApply(), E_FAIL);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
}

}  // namespace
}  // namespace tarn::ui::pages
