/*
 * Test doubles and helpers that let a test drive the timecode page as a user would and then look
 * at what reached the board. SetUp installs MakeTimeCodeFactory as the maker, so the page's calls
 * travel through the real manager into the record of a TimeCodeFactory. A test attaches a board,
 * adjusts its option and support flags, and only then calls OpenPage, because the page's
 * constructor asks for interfaces and supported features. TearDown drops the page before the base
 * takes the rest apart.
 */
#pragma once
// The timecode page over a real manager: DSP boards whose back-ends answer a timecode option
// (the manager answers ITarnVarda for 1 to 4), record every setting the page sends and refuse a
// setter on request, and a host timecode sink that lists the external timecode sources.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "tarn/com/state/timecode_interfaces.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "tarn/ui/pages/model/tests/formats_sync_fixture.h"
#include "tarn/ui/pages/model/timecode_page.h"

namespace tarn::ui::pages::testing {

class TimeCodeFactory : public FormatsFactory {
public:
    static constexpr ULONG kTimeCodeOption = 33;

    TimeCodeFactory() {
        // Each setter succeeds until a test overwrites its entry in answers, for instance with
        // E_FAIL.
        for (const char* setter : {"SetVideoConfiguration", "SetBurnIn", "SetLtcOutputLevel",
                                   "SetVitcOutputLines", "SetVitcInputLines"})
            answers[setter] = S_OK;
    }

    HRESULT GetBoardParameter(ULONG parameter, LONG* value) override {
        if (parameter != kTimeCodeOption) return E_FAIL;
        *value = option;
        return S_OK;
    }
    HRESULT IsVitcInputSupported(LONG* yes) override { return Answer(yes, vitcIn); }
    HRESULT IsVitcOutputSupported(LONG* yes) override { return Answer(yes, vitcOut); }
    HRESULT IsBurnInSupported(LONG* yes) override { return Answer(yes, burnIn); }
    HRESULT IsTimeCodeSourceSupported(tagTarnTimeCodeSource, LONG* yes) override {
        return Answer(yes, true);
    }

    // The arguments of every call of one setter, in order.
    std::vector<std::vector<std::uint64_t>> Sent(const std::string& setter) const {
        std::vector<std::vector<std::uint64_t>> out;
        for (const auto& call : calls)
            if (call.name == setter) out.push_back(call.args);
        return out;
    }
    size_t SettingsSent() const {
        size_t n = 0;
        // The same five names as in the constructor; a setter added there must be added here too,
        // or its calls go uncounted.
        for (const char* setter : {"SetVideoConfiguration", "SetBurnIn", "SetLtcOutputLevel",
                                   "SetVitcOutputLines", "SetVitcInputLines"})
            n += Sent(setter).size();
        return n;
    }

    LONG option = 1;
    bool vitcIn = true;
    bool vitcOut = true;
    bool burnIn = true;

private:
    static HRESULT Answer(LONG* yes, bool value) {
        *yes = value ? 1 : 0;
        return S_OK;
    }
};

inline std::unique_ptr<kernel::CAbstractFactory> MakeTimeCodeFactory(tagTarnSamplingRate,
                                                                     tagTarnAudioMode) {
    auto factory = std::make_unique<TimeCodeFactory>();
    // Numbers the boards by the list's length: 100 while it is empty, 101 after one factory.
    factory->serial = 100 + static_cast<LONG>(MadeFactories().size());
    // The list keeps a bare pointer while the caller gets ownership, so an entry is usable only as
    // long as its factory lives.
    MadeFactories().push_back(factory.get());
    return factory;
}

// The host's timecode sink as far as the external reader goes.
class ExternalSourcesSink final : public ITarnTimeCodeAdviseSink3 {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_ITarnTimeCodeAdviseSink &&
            iid != IID_ITarnTimeCodeAdviseSink3)
            return E_NOINTERFACE;
        *out = static_cast<ITarnTimeCodeAdviseSink3*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes: the sink is a member of the fixture, which decides its lifetime, so the count
    // is only bookkeeping.
    ULONG Release() override { return --refs; }
    HRESULT OnTcInterrupt(LONGLONG, LONGLONG, LONGLONG, BYTE*, BYTE*, ULONG) override {
        return S_OK;
    }
    HRESULT GetExternalTimeCode(LONGLONG*, BYTE*, ULONG*) override { return E_NOTIMPL; }
    HRESULT OnMidFrameInterrupt(LONGLONG, ULONG) override { return S_OK; }
    HRESULT SelectExternalSource(ULONG index) override {
        selected.push_back(index);
        current = index;
        return S_OK;
    }
    HRESULT GetExternalSource(ULONG* index) override {
        *index = current;
        return S_OK;
    }
    HRESULT ListExternalSources(LPWSTR** list, ULONG* count) override {
        *count = static_cast<ULONG>(names.size());
        *list = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * (names.size() + 1)));
        // The spare slot keeps the allocation above zero bytes when there are no names, and count
        // leaves it out. Array and strings are task memory that the receiver frees.
        for (size_t i = 0; i < names.size(); ++i) (*list)[i] = platform::com::TaskString(names[i]);
        return S_OK;
    }

    ULONG refs = 1;
    std::vector<std::u16string> names;
    ULONG current = 0;
    std::vector<ULONG> selected;
};

class TimeCodePageTest : public FormatsSyncTest {
protected:
    void SetUp() override {
        // The base goes first so that this maker is the one left in place when a board is
        // attached; the cast in Board() depends on it.
        FormatsSyncTest::SetUp();
        // The base restores the platform's own maker when it tears down.
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, &MakeTimeCodeFactory);
    }

    // One board with the timecode option given, the host's sink registered.
    void AttachBoard(LONG option = 1) {
        Attach(1);
        // Set before OpenPage, since the page asks for ITarnVarda in its constructor and keeps the
        // answer.
        Board().option = option;
        ASSERT_EQ(Manager().TimeCode().SetTimeCodeAdviseSink(&external), S_OK);
    }
    TimeCodeFactory& Board() { return static_cast<TimeCodeFactory&>(FormatsSyncTest::Board(0)); }

    void OpenPage() {
        void* unknown = nullptr;
        ASSERT_EQ(Manager().QueryInterface(IID_IUnknown, &unknown), S_OK);
        ComPtr<IUnknown> manager;
        // Attach takes over the reference QueryInterface returned, without adding another. It ends
        // with this method; the page holds its own references by then.
        manager.Attach(static_cast<IUnknown*>(unknown));
        kernel::ManagerPageArgs args;
        args.kind = kernel::ManagerPageKind::TimeCode;
        args.manager = manager.Get();
        tc.Reset();
        ASSERT_EQ(platform::com::MakeObject<CVardaTimeCodePropertyPage>(tc, args), S_OK);
    }

    CDialogControls& Tc() { return tc->Controls(); }
    std::vector<std::u16string> Listed(int id) { return ComboEntries(Tc(), id); }
    void PickEntry(int id, std::u16string_view text) { UserPicks(*tc, id, text); }
    void ClickBox(int id, UINT check = platform::ui::BST_CHECKED) { UserClicks(*tc, id, check); }
    // The view's drag: the window's new place written into the preview, then the command.
    void DragTo(int x, int y) {
        // Starts from the text shown now, so only the position changes and the other fields stay;
        // value() throws when that text does not parse.
        auto state = ParsePreviewText(Tc().GetWindowText(kBurnInPreviewId)).value();
        state.x = x;
        state.y = y;
        Tc().UserText(kBurnInPreviewId, PreviewText(state));
        tc->OnCommand(kBurnInPreviewId, platform::ui::EN_CHANGE);
    }

    ExternalSourcesSink external;
    ComPtr<Object<CVardaTimeCodePropertyPage>> tc;

    void TearDown() override {
        // The page holds interfaces of the manager, so it goes before the base's teardown.
        tc.Reset();
        FormatsSyncTest::TearDown();
    }
};

}  // namespace tarn::ui::pages::testing
