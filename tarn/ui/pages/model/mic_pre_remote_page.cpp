/*
 * Lets the user pick one of three recall options in each of three groups and keeps the picks in
 * the manager as one word of bits. The manager's word is decoded into choices, the choices set the
 * radio buttons, and a dirty check runs the same path backwards and compares the new word with the
 * applied one. Applying asks the sinks first, then sets the word, then tells the sinks. Without a
 * manager the page still shows its choices and reads and writes XML, but applies nothing.
 */
#include "tarn/ui/pages/model/mic_pre_remote_page.h"

#include "platform/com/task_memory.h"
#include "tarn/com/state/property_page_sinks.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::BST_CHECKED;
using platform::ui::BST_UNCHECKED;

constexpr int kReasonLabel = 11512;
constexpr char16_t kDisabledHeader[] = u"This page is disabled for the following reason:\n";

// Each group's buttons in index order, and the bit each stands for.
constexpr int kButtons[3][3] = {{260, 262, 264}, {261, 263, 265}, {266, 267, 268}};
// Each group has its own hex digit, so the three picks never overlap: choices 0, 2 and 1 give
// 0x001 | 0x040 | 0x200 = 0x241.
constexpr LONG kBits[3][3] = {{0x001, 0x002, 0x004}, {0x010, 0x020, 0x040}, {0x100, 0x200, 0x400}};
constexpr const char16_t* kKeys[3] = {u"LoadOption1/text()", u"LoadOption2/text()",
                                      u"LoadOption3/text()"};

// Guards the table lookup, because a choice can be -1 when no button is checked, or any number a
// settings document holds.
bool IsChoice(LONG index) {
    return index >= 0 && index <= 2;
}

}  // namespace

// A group without a valid choice adds no bit.
LONG EncodeRecallOptions(const RecallChoices& choices) {
    LONG options = 0;
    for (size_t g = 0; g < choices.size(); ++g)
        if (IsChoice(choices[g])) options |= kBits[g][choices[g]];
    return options;
}

// Tests the second bit, then the third, and falls back to 0, so 0x241 gives 0, 2 and 1. If a group
// has both tested bits set, the second wins; with neither set it gives 0.
RecallChoices DecodeRecallOptions(LONG options) {
    RecallChoices choices{};
    for (size_t g = 0; g < choices.size(); ++g)
        choices[g] = (options & kBits[g][1]) != 0 ? 1 : (options & kBits[g][2]) != 0 ? 2 : 0;
    return choices;
}

CTarnMicPreRemotePage::CTarnMicPreRemotePage(const kernel::ManagerPageArgs& args)
    : CVNPropertyPage(kMicPreRemoteTemplateId, args.parentWindow, MicPreRemoteTemplate().size),
      m_formatsPage(args.formatsPage) {
    SetTitle(u"Mic/Pre Remote");
    SetPageId(PageKindId(kKindMicPreRemote));
    Controls().Build(MicPreRemoteTemplate());
    // A null manager leaves m_manager empty, and each method that needs it tests for that.
    if (args.manager != nullptr) platform::com::ComPtr<IUnknown>(args.manager).As(&m_manager);
    // What the dialog's initialisation does; without a manager every group asks.
    AskEditPermission();
    // Shows the initial choices first, so the buttons are set even if the read that follows fails.
    Exchange(false);
    ReadFromManager();
}

void CTarnMicPreRemotePage::AskEditPermission() {
    if (!m_manager) return;
    // Starts as allowed, so the page stays editable unless a sink says no.
    LONG allowed = 1;
    LPWSTR text = nullptr;
    m_manager->PageSinks().FireCanEditMicPreRecallOption(0, &allowed, &text);
    const std::u16string reason = text != nullptr ? std::u16string(text) : std::u16string();
    // The text belongs to this caller and is freed after the copy; CoTaskMemFree accepts null.
    CoTaskMemFree(text);
    m_editable = allowed != 0;
    if (m_editable) return;
    CDialogControls& c = Controls();
    for (const auto& group : kButtons)
        for (int id : group) c.EnableWindow(id, false);
    if (!reason.empty()) c.SetWindowText(kReasonLabel, kDisabledHeader + reason);
}

HRESULT CTarnMicPreRemotePage::ReadFromManager() {
    if (!m_manager) return E_FAIL;
    // A refused read must not pass the page's unsent choices off as applied.
    LONG word = 0;
    const HRESULT hr = m_manager->GetMicPreRecallOptions(&word);
    if (FAILED(hr)) return hr;
    m_flags = word;
    m_appliedFlags = m_flags;
    m_choices = DecodeRecallOptions(m_flags);
    Exchange(false);
    return S_OK;
}

void CTarnMicPreRemotePage::Exchange(bool save) {
    CDialogControls& c = Controls();
    for (size_t g = 0; g < m_choices.size(); ++g) {
        if (save) {
            // No checked button leaves -1. The loop runs downwards so that the lowest checked
            // index would win.
            m_choices[g] = -1;
            for (LONG i = 2; i >= 0; --i)
                if (c.IsDlgButtonChecked(kButtons[g][i]) == BST_CHECKED) m_choices[g] = i;
        } else {
            for (LONG i = 0; i < 3; ++i)
                c.CheckDlgButton(kButtons[g][i], i == m_choices[g] ? BST_CHECKED : BST_UNCHECKED);
        }
    }
}

void CTarnMicPreRemotePage::OnPageShown() {
    Exchange(false);
}

// ---- applying ----

HRESULT CTarnMicPreRemotePage::IsPageDirty() {
    Exchange(true);
    // Apply and Reapply send this word, so they must call IsPageDirty first.
    m_flags = EncodeRecallOptions(m_choices);
    return m_flags == m_appliedFlags ? S_FALSE : S_OK;
}

HRESULT CTarnMicPreRemotePage::Apply() {
    if (IsPageDirty() == S_OK) ApplyToManager();
    return S_OK;
}

// Asks the sinks as Apply does: the choices go out, not the applied word.
HRESULT CTarnMicPreRemotePage::Reapply() {
    if (IsPageDirty() == S_OK) ApplyToManager();
    return S_OK;
}

HRESULT CTarnMicPreRemotePage::BeginApply() {
    // Opens no edit bracket; it only reports whether there is a manager to apply to.
    return m_manager ? S_OK : E_FAIL;
}

HRESULT CTarnMicPreRemotePage::EndApply() {
    return m_manager ? S_OK : E_FAIL;
}

HRESULT CTarnMicPreRemotePage::ApplyToManager() {
    if (!m_manager) return E_FAIL;
    if (m_flags == m_appliedFlags) return S_OK;
    com::CPropertyPageSinks& sinks = m_manager->PageSinks();
    LONG allowed = 1;
    sinks.FireCanChangeMicPreRecallOption(m_flags, &allowed, nullptr);
    // A veto leaves the applied word as it was, so the page stays dirty and the next Apply asks
    // again.
    if (allowed == 0) return S_OK;
    // The sinks hear only of a word the manager took.
    if (m_manager->SetMicPreRecallOptions(m_flags) != S_OK) return S_OK;
    // Updated before the notice, so a sink that queries the page from its handler finds it no
    // longer dirty.
    m_appliedFlags = m_flags;
    sinks.FireMicPreRecallOptionChanged(m_flags);
    return S_OK;
}

// ---- the page's element ----

std::u16string CTarnMicPreRemotePage::GetRootNodeName() {
    return u"Tarn_MicPreRemotePage";
}

HRESULT CTarnMicPreRemotePage::ReadXML(const platform::xml::Node& element) {
    // The word is built again from the choices by the next IsPageDirty.
    for (size_t g = 0; g < m_choices.size(); ++g) {
        INT index = 0;
        // A missing or unreadable key keeps the group's present choice. A number outside 0 to 2 is
        // stored too, but Exchange then checks no button for that group.
        if (SUCCEEDED(XmlGetInt(element, kKeys[g], index))) m_choices[g] = index;
    }
    // Needed because the next IsPageDirty rebuilds the choices from the buttons.
    Exchange(false);
    return S_OK;
}

HRESULT CTarnMicPreRemotePage::WriteXML(platform::xml::SaxContentHandler* handler,
                                        platform::xml::SaxAttributes* attributes) {
    // These are the names in kKeys without the text() step, so ReadXML finds what is written here;
    // change both together.
    constexpr const char16_t* kNames[3] = {u"LoadOption1", u"LoadOption2", u"LoadOption3"};
    HRESULT hr = S_OK;
    for (size_t g = 0; g < m_choices.size() && SUCCEEDED(hr); ++g)
        hr = XmlWriteInt(handler, attributes, kNames[g], m_choices[g]);
    return hr;
}

IPropertyPage* MakeMicPreRemotePage(const kernel::ManagerPageArgs& args) {
    platform::com::ComPtr<platform::com::Object<CTarnMicPreRemotePage>> page;
    if (FAILED(platform::com::MakeObject<CTarnMicPreRemotePage>(page, args))) return nullptr;
    // Detach passes the page's one reference to the caller, who must release it.
    return static_cast<IVNPropertyPage*>(page.Detach());
}

}  // namespace tarn::ui::pages
