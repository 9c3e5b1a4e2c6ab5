#pragma once
// CTarnFormatsAndSyncPage: the first page of the control panel. It shows and applies the
// sampling rate and audio mode, the timecode frame rate, master sync board, sync source, word
// clock doubling, video format, timecode reference and varispeed, shows the effective rates, and
// hosts the presets. Values are read from the manager once, when the page is made; the page
// holds the manager's page lock for its life. With the manager's I/O-devices interface the page
// shows only presets, rate, frame rate and effective rates, and still keeps every key.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/com_ptr.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/ui/pages/model/page_edit_bracket.h"
#include "tarn/ui/pages/model/presets.h"
#include "tarn/ui/pages/model/property_page.h"
#include "vncommon/channel/io_devices_layout.h"

// What the daughter-card pages tell the formats and sync page they were given.
class IFormatsAndSyncPage : public IUnknown {
public:
    // The board with this serial number now takes its input from `selection`.
    virtual HRESULT OnBoardInputChanged(LONG serial, LONG selection) = 0;
    // The rate the page shows now (tagTarnSamplingRate), applied or not.
    virtual HRESULT GetCurrentSamplingRate(LONG* rate) = 0;

protected:
    ~IFormatsAndSyncPage() = default;
};
// {6B1E0C57-3F2A-4D8E-9B41-0C7A5E92D3F6}
inline constexpr IID IID_IFormatsAndSyncPage{
    0x6B1E0C57, 0x3F2A, 0x4D8E, {0x9B, 0x41, 0x0C, 0x7A, 0x5E, 0x92, 0xD3, 0xF6}};
TARN_DECLARE_IID(IFormatsAndSyncPage, IID_IFormatsAndSyncPage);

namespace tarn::ui::pages {

inline constexpr UINT kFormatsAndSyncTemplateId = 237;
const platform::ui::DialogTemplate& FormatsAndSyncTemplate();

// The values the page keeps, as dialog values and as applied copies.
struct FormatsAndSyncValues {
    LONG samplingRate = 6;   // 48000
    LONG audioMode = 0;      // PCM
    LONG varispeedMode = 3;  // nominal
    LONG frameRate = 1;      // 25
    LONG videoFormat = 0;
    LONG referenceSource = 0;
    LONG syncSource = 0;  // bit 31: LTC lock
    LONG masterSyncBoard = 0;
    LONG wordClock2FS = 0;

    bool operator==(const FormatsAndSyncValues&) const = default;
};

// The edit permissions the host's sinks gave.
struct FormatsAndSyncPermissions {
    bool samplingRate = true;
    bool varispeed = true;
    bool syncSource = true;
    bool wordClock2FS = true;
    bool frameRate = true;
    bool videoFormat = true;
    bool referenceSource = true;
};

class CTarnFormatsAndSyncPage : public CVNPropertyPage,
                                public IFormatsAndSyncPage,
                                public IPresetPage {
public:
    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<IVNPropertyPage>,
        platform::com::InterfaceEntry<IVNPropertyPage, IID_IPropertyPage>,
        platform::com::InterfaceEntry<IVNPersistXML>,
        platform::com::InterfaceEntry<IFormatsAndSyncPage>>;

    struct BoardRecord {
        ULONG serial = 0;
        LONG input = 0;
        LONG output = 0;
    };

    explicit CTarnFormatsAndSyncPage(const kernel::ManagerPageArgs& args);
    ~CTarnFormatsAndSyncPage();
    void FinalRelease();

    // ---- the page ----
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
    void OnCommand(int id, UINT notification) override;
    HRESULT OnBoardInputChanged(LONG serial, LONG selection) override;
    HRESULT GetCurrentSamplingRate(LONG* rate) override;

    // ---- what the presets use ----
    void CaptureControls() override;
    int ReadSettings(const platform::xml::Node& element, bool compare) override;
    HRESULT SavePageElement(platform::xml::SaxContentHandler* handler) override;
    const void* OwnerWindow() override { return SiteParent(); }
    CDialogControls& Controls() override { return CVNPropertyPage::Controls(); }

    // Reads every value from the manager into the dialog values and applied copies.
    HRESULT LoadFromManager();

    // ---- state, for the view's tests and the presets' ----
    const FormatsAndSyncValues& Values() const { return m_values; }
    const FormatsAndSyncValues& Applied() const { return m_applied; }
    float AppliedRatio() const { return m_appliedRatio; }
    DWORD Numerator() const { return m_varispeedNumerator; }
    DWORD Denominator() const { return m_varispeedDenominator; }
    const FormatsAndSyncPermissions& Permissions() const { return m_allowed; }
    ULONG BoardCount() const { return m_boardCount; }
    const BoardRecord& Board(size_t i) const { return m_boards[i]; }

private:
    HRESULT ApplyToManager(bool interactive);
    // The data exchange: from the controls into the values (save) or back.
    void Exchange(bool save);
    void ExchangeFrameRate(platform::ui::CDataExchange& dx);
    // Writes the values into the controls and the effective rates beside them.
    void UpdateControls();
    void UpdateEffectiveValues();
    void Refresh();
    void FillSamplingRateList();
    void FillFrameRateList();
    void FillVideoFormatList();
    void FillReferenceList();
    void FillMasterSyncList();
    void FillSourceList();
    void UpdateVarispeedButtons();
    void OnVarispeedButton(LONG mode);
    void OnNumeratorChanged();
    void UpdateWordClockLabel();
    void OnControlPanel();
    void ReloadBoards();
    void AskEditPermissions();
    void UpdatePresetMarker();
    bool IsDspCardPlatform();
    // Runs `use` on the board's services under a new lease; E_FAIL without one.
    HRESULT OnBoard(ULONG board, const std::function<HRESULT(kernel::IBoardPageServices&)>& use);

    CPageEditBracket m_editBracket;
    platform::com::ComPtr<IUnknown> m_ioDevices;
    bool m_listsFilled = false;
    std::u16string m_wordClockText;
    DWORD m_varispeedDenominator = 1000;
    std::u16string m_percentText = u"100";
    DWORD m_varispeedNumerator = 1000;
    platform::com::ComPtr<ITarnManager9> m_manager;
    platform::com::ComPtr<ITarnTimeCode3> m_timeCode;
    platform::com::ComPtr<com::IManagerPageServices> m_services;
    bool m_pagesLocked = false;
    FormatsAndSyncValues m_values;
    std::array<BoardRecord, channel::kMaxDspBoards> m_boards{};
    ULONG m_boardCount = 0;
    FormatsAndSyncValues m_applied;
    float m_appliedRatio = 1.0f;
    FormatsAndSyncPermissions m_allowed;
    std::unique_ptr<CPresetController> m_presets;
};

// The page maker of the library's page factory: a new page holding one reference, or null.
IPropertyPage* MakeFormatsAndSyncPage(const kernel::ManagerPageArgs& args);

}  // namespace tarn::ui::pages
