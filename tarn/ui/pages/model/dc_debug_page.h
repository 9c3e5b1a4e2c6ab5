#pragma once
// CTarnDCDebugPage: sends one raw daughter-card command with its argument and shows the card's
// answer. It is made only when the machine asks for it, is never part of a settings document
// (it refuses IVNPersistXML) and acts at once, on "Send".

#include "tarn/ui/pages/model/dc_base_page.h"

namespace tarn::ui::pages {

inline constexpr UINT kDCDebugTemplateId = 140;
const platform::ui::DialogTemplate& DCDebugTemplate();

enum : int {
    kDebugCommand = 1574,
    kDebugArgument = 1575,
    kDebugResult = 1576,
    kDebugSend = 1577,
};

class CTarnDCDebugPage : public CVNPropertyPage {
public:
    // No IVNPersistXML: the page stays out of settings documents.
    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<IVNPropertyPage>,
        platform::com::InterfaceEntry<IVNPropertyPage, IID_IPropertyPage>>;

    explicit CTarnDCDebugPage(const kernel::BoardPageArgs& args);

    HRESULT GetCategory(WCHAR** category) override;
    void OnCommand(int id, UINT notification) override;

    ULONG Command() const { return m_command; }
    ULONG Argument() const { return m_argument; }
    ULONG Result() const { return m_result; }

private:
    void Send();
    void Exchange();

    ULONG m_command = 0;
    ULONG m_argument = 0;
    ULONG m_result = 0;
    CBoardPageLink m_link;
};

IPropertyPage* MakeDCDebugPage(const kernel::BoardPageArgs& args);

}  // namespace tarn::ui::pages
