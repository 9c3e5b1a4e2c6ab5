/*
 * SetUp registers MakeFormatsFactory for the DSP-card platform, so the boards that Attach builds
 * get FormatsFactory back-ends, which tests reach through Board(). A test fills NextCards if it
 * wants daughter cards, then calls Attach, Open and the helpers Pick, Click and Type, which change
 * the control model and then notify the page. Results show in the factories' members, in boxes and
 * in what the sink heard. The factory maker, the message box sink and the two static lists are
 * shared by the whole process, so SetUp and TearDown must run in pairs.
 */
#pragma once
// The formats and sync page over a real manager: DSP-card boards whose back-ends keep the
// values the page reads and sets and fail a setter on request, and a recording host sink.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/manager.h"
#include "tarn/com/tests/page_sink_fake.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"
#include "tarn/ui/pages/model/formats_sync_page.h"

namespace tarn::ui::pages::testing {

using platform::com::ComPtr;
using platform::com::Object;

// A DSP board's back-end: answers from its members; `fail` names setters that answer E_FAIL.
class FormatsFactory : public kernel::testing::FakeFactory {
public:
    FormatsFactory() : FakeFactory(kernel::kPlatformDspCards) {
        control = std::make_unique<kernel::testing::TestControl>();
        answers["SendDCCommand"] = S_OK;
    }

    // Names are matched exactly, so a test inserts the setter's own name, such as "SetFrameRate",
    // and erases it to let the setter work again.
    HRESULT Result(const char* setter) const { return fail.count(setter) ? E_FAIL : S_OK; }

    HRESULT IsSamplingRateSupported(tagTarnSamplingRate rate, LONG* yes) override {
        *yes = rates.count(rate) != 0 ? 1 : 0;
        return S_OK;
    }
    HRESULT IsAudioModeSupported(tagTarnAudioMode mode, LONG* yes, LPWSTR*) override {
        *yes = mode <= TarnAM_DSD256 ? 1 : 0;
        return S_OK;
    }
    HRESULT SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode, tagTarnAudioDataFormat,
                            tagTarnAudioDataFormat) override {
        // Checked before the rate is stored, so a failed call leaves the old rate in force. The
        // rate isn't compared with rates here.
        if (FAILED(Result("SetSamplingRate"))) return E_FAIL;
        StoreSamplingRate(rate);
        return S_OK;
    }
    HRESULT SyncSamplingRate(tagTarnSamplingRate) override { return S_OK; }
    HRESULT CommitSamplingRate(tagTarnSamplingRate) override { return S_OK; }
    HRESULT IsFrameRateSupported(tagTarnFrameRate, LONG* yes) override { return Yes(yes); }
    HRESULT IsVideoFormatSupported(tagTarnVideoFormat f, LONG* yes) override {
        *yes = videoFormats ? 1 : 0;
        return f >= 0 ? S_OK : E_FAIL;
    }
    HRESULT IsReferenceSourceSupported(tagTarnReferenceSource, LONG* yes) override {
        return Yes(yes);
    }
    HRESULT GetFrameRate(tagTarnFrameRate* r) override { return Get(r, frameRate); }
    HRESULT SetFrameRate(tagTarnFrameRate r) override { return Set("SetFrameRate", frameRate, r); }
    HRESULT GetVideoFormat(tagTarnVideoFormat* f) override { return Get(f, videoFormat); }
    HRESULT SetVideoFormat(tagTarnVideoFormat f) override {
        return Set("SetVideoFormat", videoFormat, f);
    }
    HRESULT GetReferenceSource(tagTarnReferenceSource* s) override { return Get(s, reference); }
    HRESULT SetReferenceSource(tagTarnReferenceSource s) override {
        return Set("SetReferenceSource", reference, s);
    }
    // The list keeps the order of sources and is the caller's to free. Room for one entry is asked
    // for even when sources is empty, so the allocation is never of zero bytes; count still says
    // 0.
    HRESULT GetSupportedSyncSources(tagTarnSyncSource** list, ULONG* count) override {
        *count = static_cast<ULONG>(sources.size());
        *list = static_cast<tagTarnSyncSource*>(
            CoTaskMemAlloc(sizeof(tagTarnSyncSource) * (sources.empty() ? 1 : sources.size())));
        for (size_t i = 0; i < sources.size(); ++i)
            (*list)[i] = static_cast<tagTarnSyncSource>(sources[i]);
        return S_OK;
    }
    HRESULT GetSyncSourceName(tagTarnSyncSource source, LPWSTR* name) override {
        static const std::map<LONG, std::u16string> names{
            {0, u"Internal"}, {1, u"Video"}, {2, u"WordClock"}, {4, u"Audio Input"}};
        const auto it = names.find(source);
        // A source with no name here, such as 3, fails; a test can put one in sources to see how
        // the page takes it.
        if (it == names.end()) return E_FAIL;
        *name = platform::com::TaskString(it->second);
        return S_OK;
    }
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection, tagTarnSyncSource, LONG* yes) override {
        return Yes(yes);
    }
    HRESULT SetSyncSource(tagTarnSyncSource s) override { return Set("SetSyncSource", source, s); }
    HRESULT GetSyncSource(tagTarnSyncSource* s) override { return Get(s, source); }
    HRESULT EnableWorkClock2FS(LONG e) override { return Set("EnableWorkClock2FS", doubled, e); }
    HRESULT IsWorkClock2FSEnabled(LONG* e) override { return Get(e, doubled); }
    HRESULT EnableMasterSync(LONG e) override { return Set("EnableMasterSync", master, e); }
    HRESULT IsMasterSyncEnabled(LONG* e) override { return Get(e, master); }
    HRESULT GetInputSelection(tagTarnDCInputSelection* s) override { return Get(s, input); }
    HRESULT GetOutputSelection(tagTarnDCOutputSelection* s) override { return Get(s, output); }
    HRESULT HasControlPanel(LONG* has) override { return Get(has, 0L); }
    // The digit is the last one of serial: board 101 is "PCI 1", and 110 would be "PCI 0" just
    // like 100.
    HRESULT GetDeviceLabel(LPWSTR* label) override {
        *label = platform::com::TaskString(u"PCI " + std::u16string(1, u'0' + serial % 10));
        return S_OK;
    }
    HRESULT GetBoardNumber(LONG* number) override { return Get(number, serial); }
    // Only whether a card is fitted is answered.
    HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) override {
        // A card counts as present when its argument is in cards; other commands succeed with 0.
        if (result != nullptr)
            *result = command == kernel::kDCCommandIsPresent && cards.count(argument) != 0 ? 1 : 0;
        return S_OK;
    }

    std::set<LONG> rates{TarnSR_44100, TarnSR_48000, TarnSR_96000, TarnSR_352800};
    std::set<std::string> fail;
    std::vector<LONG> sources{0, 1, 2};
    bool videoFormats = true;
    LONG frameRate = 1, videoFormat = 0, reference = 0, source = 0, doubled = 0, master = 0;
    LONG input = 0, output = 0, serial = 0;
    std::set<ULONG> cards;

private:
    static HRESULT Yes(LONG* yes) {
        *yes = 1;
        return S_OK;
    }
    template <typename T>
    static HRESULT Get(T* out, LONG value) {
        *out = static_cast<T>(value);
        return S_OK;
    }
    template <typename T>
    HRESULT Set(const char* setter, LONG& kept, T value) {
        // A refused value never reaches the member, so a test can compare the member with what the
        // page shows afterwards.
        if (FAILED(Result(setter))) return E_FAIL;
        kept = static_cast<LONG>(value);
        return S_OK;
    }
};

// What the user does to a page's controls, told to the page as its view tells it: selecting the
// entry whose text is `text`, and clicking a button.
inline void UserPicks(CVNPropertyPage& page, int id, std::u16string_view text) {
    CComboModel* combo = page.Controls().Combo(id);
    ASSERT_NE(combo, nullptr);
    for (int i = 0; i < combo->GetCount(); ++i)
        if (combo->GetText(i) == text) {
            // The selection changes before the notice goes out, as with a real combo box, where
            // CBN_SELCHANGE tells of a change already made. If two entries have the same text, the
            // first is picked.
            page.Controls().UserSelect(id, i);
            page.OnCommand(id, platform::ui::CBN_SELCHANGE);
            return;
        }
    FAIL() << "no entry " << platform::Utf16ToUtf8(text);
}

// The check argument is the state after the click; nothing is toggled here, so clearing a box
// needs BST_UNCHECKED passed in.
inline void UserClicks(CVNPropertyPage& page, int id, UINT check) {
    page.Controls().UserCheck(id, check);
    page.OnCommand(id, platform::ui::BN_CLICKED);
}

inline std::vector<std::u16string> ComboEntries(CDialogControls& controls, int id) {
    std::vector<std::u16string> out;
    const CComboModel* combo = controls.Combo(id);
    for (int i = 0; combo != nullptr && i < combo->GetCount(); ++i)
        out.push_back(combo->GetText(i));
    return out;
}

// Holds the factories in the order they were made, without owning them: the pointers go stale once
// their handlers are destroyed, and SetUp clears them before the next test.
inline std::vector<FormatsFactory*>& MadeFactories() {
    static std::vector<FormatsFactory*> made;
    return made;
}

// The daughter cards (presence arguments) of the boards made next, by board.
inline std::map<size_t, std::set<ULONG>>& NextCards() {
    static std::map<size_t, std::set<ULONG>> cards;
    return cards;
}

inline std::unique_ptr<kernel::CAbstractFactory> MakeFormatsFactory(tagTarnSamplingRate,
                                                                    tagTarnAudioMode) {
    auto factory = std::make_unique<FormatsFactory>();
    // The list's size is the new board's index, so it must be read before push_back: the first
    // board gets serial 100, the second 101.
    factory->serial = 100 + static_cast<LONG>(MadeFactories().size());
    // Indexing the map adds an empty set for a board nobody listed, which leaves it without cards.
    factory->cards = NextCards()[MadeFactories().size()];
    MadeFactories().push_back(factory.get());
    return factory;
}

class FormatsSyncTest : public ::testing::Test {
protected:
    // The maker and the message box sink are in place before the manager exists. The process id in
    // the IPC prefix keeps test processes that run side by side apart.
    void SetUp() override {
        MadeFactories().clear();
        NextCards().clear();
        previousMaker_ = kernel::SetFactoryMaker(kernel::kPlatformDspCards, &MakeFormatsFactory);
        ::setenv("TARN_IPC_PREFIX", ("tarn-formats-" + std::to_string(::getpid())).c_str(), 1);
        previousBoxes_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& box) {
                boxes.push_back(box.text);
                return platform::IDOK;
            },
            false);
        ASSERT_EQ(platform::com::MakeObject<com::CManager>(manager_), S_OK);
        void* p = nullptr;
        ASSERT_EQ(manager_->QueryInterface(IID_ITarnPropertyPages, &p), S_OK);
        pages_.Attach(static_cast<ITarnPropertyPages*>(p));
        ASSERT_EQ(pages_->AdvisePropertyPageSink(&sink), S_OK);
        // mkdtemp writes the final name into this array, so it can't be a string literal.
        char pattern[] = "/tmp/tarn-formats-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The page goes first because it was built on the manager; left to member order it would
        // outlive manager_, which is declared later.
        page.Reset();
        pages_->UnadvisePropertyPageSink(&sink);
        pages_.Reset();
        manager_.Reset();
        // The sink's lambda captures this fixture, so it must be replaced before the fixture is
        // destroyed.
        platform::SetMessageBoxSink(std::move(previousBoxes_), false);
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, previousMaker_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // `count` DSP boards at 48 kHz, the first the master.
    void Attach(ULONG count) {
        // The count must be at least 1, since the first board is made master below. Board(i)
        // counts from the first factory made since SetUp, so this is meant for one call per test.
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (ULONG i = 0; i < count; ++i) {
            auto h = std::make_unique<kernel::CKernelHandler>();
            kernel::HandlerInitArgs args;
            args.platform = kernel::kPlatformDspCards;
            ASSERT_EQ(h->Init(args), S_OK);
            handlers.push_back(std::move(h));
        }
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
        MadeFactories().front()->master = 1;
        auto& state = manager_->State();
        // The state gets the same serials as the back-ends, 100 for board 0 and 101 for board 1,
        // so the two agree.
        for (ULONG i = 0; i < count; ++i)
            state.m_nBoardSerialNumber[i] = static_cast<ULONG>(Board(i).serial);
        state.m_nPlateformType = static_cast<tagTarnPlateformType>(TarnPT_ONDREL);
        state.m_nRunningMode = TarnRM_REALTIME;
        state.m_nSamplingRate = TarnSR_48000;
        state.m_bInitialised = true;
    }
    FormatsFactory& Board(size_t i) { return *MadeFactories().at(i); }

    // The page as the page set makes it, shown once so that its lists are filled.
    void Open(IUnknown* ioDevices = nullptr) {
        void* unknown = nullptr;
        ASSERT_EQ(manager_->QueryInterface(IID_IUnknown, &unknown), S_OK);
        ComPtr<IUnknown> manager;
        manager.Attach(static_cast<IUnknown*>(unknown));
        kernel::ManagerPageArgs args;
        args.manager = manager.Get();
        args.ioDevices = ioDevices;
        // The fixture lets go of the old page before making the new one, so a test can call Open
        // again to get a fresh page.
        page.Reset();
        ASSERT_EQ(platform::com::MakeObject<CTarnFormatsAndSyncPage>(page, args), S_OK);
        page->OnPageShown();
    }
    CDialogControls& C() { return page->Controls(); }
    std::u16string Text(int id) { return C().GetWindowText(id); }
    void Pick(int id, std::u16string_view text) { UserPicks(*page, id, text); }
    void Click(int id, UINT check = platform::ui::BST_CHECKED) { UserClicks(*page, id, check); }
    void Type(int id, std::u16string_view text) {
        C().UserText(id, text);
        page->OnCommand(id, platform::ui::EN_CHANGE);
    }
    std::vector<std::u16string> Entries(int id) { return ComboEntries(C(), id); }
    size_t Heard(const std::string& what) const {
        size_t n = 0;
        // Counts exact matches, so a text heard twice gives 2.
        for (const auto& h : sink.heard) n += h == what;
        return n;
    }

    // Declared first, so it is destroyed after the fixture's other members.
    platform::testing::TempRegistry registry_;
    com::testing::FakeSink sink{"host"};
    std::vector<std::u16string> boxes;
    std::filesystem::path dir_;
    ComPtr<Object<CTarnFormatsAndSyncPage>> page;

private:
    kernel::FactoryMaker previousMaker_ = nullptr;
    platform::MessageBoxSink previousBoxes_;
    ComPtr<Object<com::CManager>> manager_;
    ComPtr<ITarnPropertyPages> pages_;

protected:
    com::CManager& Manager() { return *manager_.Get(); }
};

}  // namespace tarn::ui::pages::testing
