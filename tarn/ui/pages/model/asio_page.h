#pragma once
// CTarnASIOPage: the native host board's page when its live module is the ASIO module. It shows
// the input and output latencies at the formats and sync page's rate and holds one setting,
// whether the module reports audio-engine drops. A click on the box changes the module at once;
// Apply only brings the applied copy up to date and Reapply puts the applied value back. The
// module is reached through a lease on the board, never kept.

#include <string>

#include "platform/com/com_ptr.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/ui/pages/model/page_edit_bracket.h"
#include "tarn/ui/pages/model/property_page.h"

namespace tarn::ui::pages {

inline constexpr UINT kAsioTemplateId = 256;
const platform::ui::DialogTemplate& AsioTemplate();

class CTarnASIOPage : public CVNPropertyPage {
public:
    // The module's option that says whether engine drops are reported.
    static constexpr ULONG kReportDropOption = 256;

    explicit CTarnASIOPage(const kernel::BoardPageArgs& args);

    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT Reapply() override;
    HRESULT BeginApply() override;
    HRESULT EndApply() override;
    HRESULT GetCategory(WCHAR** category) override;
    HRESULT ReadXML(const platform::xml::Node& element) override;
    HRESULT WriteXML(platform::xml::SaxContentHandler* handler,
                     platform::xml::SaxAttributes* attributes) override;
    std::u16string GetRootNodeName() override;
    void OnPageShown() override;
    void OnCommand(int id, UINT notification) override;

    // ---- state, for the tests ----
    LONG ReportDrop() const { return m_reportDrop; }
    LONG AppliedReportDrop() const { return m_appliedReportDrop; }

private:
    HRESULT ApplyToModule(bool interactive);
    // From the check box into the value (save) or back.
    void Exchange(bool save);
    // The formats and sync page's rate in Hz; 0 when there is none to ask.
    LONG FormatsPageRateHz();

    CPageEditBracket m_editBracket;
    LONG m_reportDrop = 0;
    platform::com::ComPtr<com::IManagerPageServices> m_services;
    // Not held when the page was made without a board: nothing reaches a module then.
    com::CBoardLease m_board;
    // Held: the host may release the formats and sync page before this one.
    platform::com::ComPtr<IUnknown> m_formatsPage;
    LONG m_appliedReportDrop = 0;
};

// The page maker of the library's page factory: a new page holding one reference, or null.
IPropertyPage* MakeAsioPage(const kernel::BoardPageArgs& args);

}  // namespace tarn::ui::pages
