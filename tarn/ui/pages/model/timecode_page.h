#pragma once
// CVardaTimeCodePropertyPage: the timecode page. It sets up the timecode hardware of the first
// DSP board: the engine's timecode source, the external reader's source, the LTC generator's
// level, the VITC reader's and generator's lines and video connectors and the burn-in window.
// Most edits reach the board at once through the manager's ITarnVarda when the manager answers
// it; Apply sends the whole state and keeps as applied what the engine took. Three displays show
// the LTC, VITC and external timecode, refreshed by the page's timer while it has a view.

#include <array>
#include <optional>
#include <string>

#include "platform/com/com_ptr.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/ui/pages/model/burn_in_preview.h"
#include "tarn/ui/pages/model/property_page.h"
#include "tarn/ui/pages/model/timecode_display_text.h"

namespace tarn::ui::pages {

inline constexpr UINT kTimeCodeTemplateId = 5973;
const platform::ui::DialogTemplate& TimeCodeTemplate();

// The controls the page's view makes itself: the three displays and the burn-in preview, whose
// text is the preview's state (burn_in_preview.h).
inline constexpr int kLtcDisplayId = 1;
inline constexpr int kVitcDisplayId = 2;
inline constexpr int kExternalDisplayId = 3;
inline constexpr int kBurnInPreviewId = 252;
inline constexpr UINT kDisplayTimer = 1;
inline constexpr UINT kDisplayTimerPeriod = 100;  // ms

// VITC lines the lists offer.
inline constexpr LONG kFirstVitcLine = 14;
inline constexpr LONG kLastVitcLine = 35;

// The dialog's values.
struct TimeCodeValues {
    LONG timeCodeSource = 2;  // tagTarnTimeCodeSource: 0 VITC, 1 LTC, 2 Auto, 3 External
    LONG externalSource = 0;
    LONG vitcInVideoInput = 0;  // 0: input 1, 1: input 2
    LONG vitcOutEnable = 0;
    LONG vitcOutVideoOutput = 0;
    LONG ltcOutLevel = 0;  // 0 "Off", 1..12: -24 dBV .. +9 dBV
    LONG ltcOutOffOnStop = 0;
    LONG burnInColor = 0;
    LONG burnInEnable = 1;
    LONG burnInLarge = 0;
    LONG genlockEnable = 1;
    LONG burnInHSF = 0;
    LONG vitcInLine1 = 10;
    LONG vitcInLine2 = 11;
    LONG vitcOutLine1 = 10;
    LONG vitcOutLine2 = 11;
    LONG burnInPosX = 0;
    LONG burnInPosY = 0;

    bool operator==(const TimeCodeValues&) const = default;
};

// The settings as the engine takes them.
struct TimeCodeRecords {
    LONG timeCodeSource = 2;
    LONG externalSource = 0;
    std::array<BYTE, 2> video{};  // flags, value
    BYTE ltcLevel = 0;
    LONG ltcOffWhenStopped = 0;  // the LTC output mode
    std::array<BYTE, 2> vitcIn{};
    std::array<BYTE, 2> vitcOut{};
    std::array<BYTE, 3> burnIn{};  // X, Y, flags

    bool operator==(const TimeCodeRecords&) const = default;
};

// ---- the engine's encodings ----
BYTE EncodeLtcLevel(LONG index);
// The list index of a level byte; nothing for a byte no entry stands for.
std::optional<LONG> DecodeLtcLevel(BYTE level);
// Lines travel as (line - 10) with bit 7 set when `flagged`.
std::array<BYTE, 2> EncodeVitcLines(LONG first, LONG second, bool flagged);
LONG DecodeVitcLine(BYTE line);
// X, Y, flags of the burn-in window; X = Y = 0 when it is off.
std::array<BYTE, 3> EncodeBurnIn(const TimeCodeValues& values);
// Sets enable, position, colour, size and filter from the bytes.
void DecodeBurnIn(const std::array<BYTE, 3>& bytes, TimeCodeValues& values);
// The board's flags with the VITC connectors of the values and bit 0 set.
BYTE EncodeVideoFlags(BYTE boardFlags, const TimeCodeValues& values);

class CVardaTimeCodePropertyPage : public CVNPropertyPage {
public:
    explicit CVardaTimeCodePropertyPage(const kernel::ManagerPageArgs& args);

    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT Reapply() override;
    HRESULT ReadXML(const platform::xml::Node& element) override;
    HRESULT WriteXML(platform::xml::SaxContentHandler* handler,
                     platform::xml::SaxAttributes* attributes) override;
    std::u16string GetRootNodeName() override;
    void OnPageShown() override;
    void OnCommand(int id, UINT notification) override;
    // Timer 1: the displays take the manager's latest LTC, VITC and external timecode.
    void OnTimer(UINT id) override;

    // Reads the engine's settings into the applied state and the dialog values.
    HRESULT LoadFromEngine();

    // ---- state, for the view and the tests ----
    const TimeCodeValues& Values() const { return m_values; }
    const TimeCodeRecords& Applied() const { return m_applied; }
    const CTimeCodeDisplayText& Display(int id) const;
    bool HasVarda() const { return static_cast<bool>(m_varda); }

private:
    HRESULT ApplyTimeCode(bool interactive);
    // The records the dialog's values stand for; the video flags from the board's bytes.
    TimeCodeRecords BuildRecords(const std::array<BYTE, 2>& boardVideo) const;
    std::array<BYTE, 2> BoardVideo() const;
    void Exchange(bool save);
    void UpdateControls();
    void FillLineLists();
    void FillExternalSources();
    void UpdateDisplayTypes();
    void ShowDisplay(int id);
    void OnBurnInChanged();
    void SendBurnIn();
    void SendVideoConfiguration();
    void SendLtc();

    platform::com::ComPtr<ITarnTimeCode3> m_timeCode;
    platform::com::ComPtr<ITarnVarda> m_varda;
    platform::com::ComPtr<com::IManagerPageServices> m_services;
    bool m_vitcInSupported = false;
    bool m_vitcOutSupported = false;
    bool m_burnInSupported = false;
    LONG m_frameRate = 1;
    TimeCodeValues m_values;
    TimeCodeRecords m_applied;
    std::array<CTimeCodeDisplayText, 3> m_displays;
};

// The page maker of the library's page factory: a new page holding one reference, or null.
IPropertyPage* MakeTimeCodePage(const kernel::ManagerPageArgs& args);

}  // namespace tarn::ui::pages
