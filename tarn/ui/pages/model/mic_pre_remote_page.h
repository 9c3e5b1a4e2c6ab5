#pragma once
// CTarnMicPreRemotePage: how the host treats the preamp settings when projects and templates are
// opened. Three radio groups make one word of option bits that the manager keeps for the host;
// the host's extended sinks are asked before it changes and told after it changed.

#include <array>
#include <string>

#include "platform/com/com_ptr.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/ui/pages/model/property_page.h"

namespace tarn::ui::pages {

inline constexpr UINT kMicPreRemoteTemplateId = 259;
const platform::ui::DialogTemplate& MicPreRemoteTemplate();

// The chosen button of each group: 0, 1 or 2; anything else is no button.
using RecallChoices = std::array<LONG, 3>;
// The bit of each group's chosen button; a group without one adds none.
LONG EncodeRecallOptions(const RecallChoices& choices);
// Per group the index-1 button when its bit is set, else index 2 when its bit is, else 0.
RecallChoices DecodeRecallOptions(LONG options);

class CTarnMicPreRemotePage : public CVNPropertyPage {
public:
    explicit CTarnMicPreRemotePage(const kernel::ManagerPageArgs& args);

    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT Reapply() override;
    HRESULT BeginApply() override;
    HRESULT EndApply() override;
    HRESULT ReadXML(const platform::xml::Node& element) override;
    HRESULT WriteXML(platform::xml::SaxContentHandler* handler,
                     platform::xml::SaxAttributes* attributes) override;
    std::u16string GetRootNodeName() override;
    void OnPageShown() override;

    // Reads the manager's word into the choices and the applied copy; when the manager refuses,
    // its error and the page as it was.
    HRESULT ReadFromManager();

    // ---- state, for the tests ----
    LONG Flags() const { return m_flags; }
    LONG AppliedFlags() const { return m_appliedFlags; }
    const RecallChoices& Choices() const { return m_choices; }
    bool Editable() const { return m_editable; }

private:
    HRESULT ApplyToManager();
    // From the radio groups into the choices (save) or back.
    void Exchange(bool save);
    void AskEditPermission();

    platform::com::ComPtr<com::IManagerPageServices> m_manager;
    // Kept for the page set's order of release; the page makes no call on it.
    platform::com::ComPtr<IUnknown> m_formatsPage;
    LONG m_flags = 0;
    LONG m_appliedFlags = 0;
    RecallChoices m_choices{};
    bool m_editable = true;
};

// The page maker of the library's page factory: a new page holding one reference, or null.
IPropertyPage* MakeMicPreRemotePage(const kernel::ManagerPageArgs& args);

}  // namespace tarn::ui::pages
