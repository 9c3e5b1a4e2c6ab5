#pragma once
// CTarnTesselPage: the real-time core's engine-wide buffers. The plug-in engine's (host insert)
// and the ASIO bridge's (VirtualASIO) buffer sizes, each the engine block times a power of two,
// and the plug-in engine's core count, a machine-wide registry setting the manager reads when it
// next builds its worker pool. The sizes are sent on Apply; the core count is written then.
//
// The trackbars are custom controls whose text holds their range and position (TrackbarText);
// the view draws them from it and reports a move as a command with kTrackbarScrolled.

#include <optional>
#include <string>

#include "platform/com/com_ptr.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/ui/pages/model/card_core_ids.h"
#include "tarn/ui/pages/model/page_edit_bracket.h"
#include "tarn/ui/pages/model/property_page.h"

namespace tarn::ui::pages {

const platform::ui::DialogTemplate& TesselTemplate();

enum : int {
    kTesselDirectIOGroup = 1715,
    kTesselDirectIOLabel = 1717,
    kTesselDirectIOTrack = 1714,
    kTesselDirectIOValue = 1713,
    kTesselHostInsertGroup = 1721,
    kTesselHostInsertLabel = 1719,
    kTesselHostInsertTrack = 1720,
    kTesselHostInsertValue = 1718,
    kTesselCoresLabel = 1732,
    kTesselCoresTrack = 1733,
    kTesselCoresValue = 1731,
    kTesselBridgeGroup = 1722,
    kTesselBridgeLabel = 1724,
    kTesselBridgeTrack = 1730,
    kTesselBridgeValue = 1723,
    kTesselNotes = 11512,
};

// The k (0 ... 31) with 2^k = x for a non-zero power of two, else 0.
ULONG PowerOfTwoExponent(ULONG x);
// value rounded to block times the nearest power of two in the logarithm, then limited to at
// most high and at least low. Without a block: low.
ULONG SnapBufferSize(ULONG value, ULONG block, ULONG low, ULONG high);

class CTarnTesselPage : public CVNPropertyPage {
public:
    explicit CTarnTesselPage(const kernel::ManagerPageArgs& args);

    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT Reapply() override;
    HRESULT BeginApply() override;
    HRESULT EndApply() override;
    HRESULT ReadXML(const platform::xml::Node& element) override;
    HRESULT WriteXML(platform::xml::SaxContentHandler* handler,
                     platform::xml::SaxAttributes* attributes) override;
    std::u16string GetRootNodeName() override { return u"Tarn_TesselPage"; }
    void OnCommand(int id, UINT notification) override;

    // The manager's sizes into the page and their applied copies, the core count from the
    // registry; E_FAIL without a manager.
    HRESULT ReadFromManager();
    // The core count in force: the registry's "HostInsertNumberOfThreads" when it is a non-zero
    // REG_DWORD, else the plug-in engine's workers (the pool's default when it has none yet).
    ULONG ReadCoresSetting() const;

    // ---- state, for the tests and the view ----
    ULONG DirectIOSize() const { return m_directIOSize; }
    ULONG HostInsertSize() const { return m_hostInsertSize; }
    ULONG VirtualASIOSize() const { return m_virtualASIOSize; }
    ULONG AppliedHostInsertSize() const { return m_appliedHostInsertSize; }
    ULONG AppliedVirtualASIOSize() const { return m_appliedVirtualASIOSize; }
    ULONG Processors() const { return m_processors; }
    TrackbarState Trackbar(int id) const;
    // The user moved trackbar `id` to `position` (as the view reports it).
    void UserScroll(int id, int position);

private:
    ULONG Block() const;
    HRESULT ApplyToManager(bool interactive);
    void ShowDirectIOSize(ULONG size);
    void ShowHostInsertSize(ULONG size);
    void ShowCores(ULONG count);
    void ShowVirtualASIOSize(ULONG size);
    void SetTrackbar(int id, TrackbarState state);
    void SetTrackbarPosition(int id, ULONG position);
    void WriteCores();

    platform::com::ComPtr<com::IManagerPageServices> m_manager;
    // Kept for the page set's order of release; the page makes no call on it.
    platform::com::ComPtr<IUnknown> m_formatsPage;
    CPageEditBracket m_editBracket;
    ULONG m_directIOSize = 0;
    ULONG m_hostInsertSize = 0;
    ULONG m_hostInsertMaxFactor = 1;
    ULONG m_virtualASIOSize = 0;
    ULONG m_virtualASIOMaxFactor = 1;
    ULONG m_appliedHostInsertSize = 0;
    ULONG m_appliedVirtualASIOSize = 0;
    ULONG m_processors = 1;
};

// The page maker of the library's page factory: a new page holding one reference, or null.
IPropertyPage* MakeTesselPage(const kernel::ManagerPageArgs& args);

}  // namespace tarn::ui::pages
