/*
 * Reads the engine's timecode settings into a dialog, sends edits back and tracks which settings
 * the engine has taken. A control's command passes through Exchange(true) into m_values and from
 * there, encoded as bytes, to the board through ITarnVarda; Apply builds the same bytes for all
 * settings and adopts those accepted. m_values is the dialog's side and m_applied the engine's,
 * and the page is dirty while the two differ once encoded. The XML methods fill and write
 * m_values. A timer refreshes the three displays apart from all this.
 */
#include "tarn/ui/pages/model/timecode_page.h"

#include <limits>
#include <string>
#include <utility>

#include "platform/com/task_memory.h"
#include "platform/core/c_locale.h"
#include "platform/core/format.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::BN_CLICKED;
using platform::ui::CBN_SELCHANGE;
using platform::ui::EN_CHANGE;

// Control ids of dialog 5973 (the displays' and the preview's are in the header).
enum : int {
    kSourceCombo = 428,
    kExternalCombo = 1391,
    kVitcInput1 = 332,
    kVitcInput2 = 333,
    kVitcOutEnable = 338,
    kVitcOutput1 = 336,
    kVitcOutput2 = 337,
    kLevelCombo = 340,
    kOffWhenStopped = 1301,
    kColourCombo = 249,
    kBurnInEnable = 248,
    kBurnInLarge = 250,
    kGenlock = 247,
    kBurnInHSF = 251,
    kVitcInLine1 = 330,
    kVitcInLine2 = 331,
    kVitcOutLine1 = 334,
    kVitcOutLine2 = 335,
    kVitcCaption = 430,
};

// Connector bits of the first video configuration byte; a clear bit means the first connector.
// Apart from kVideoAlways, the remaining bits are the board's own and must be carried through
// unchanged.
constexpr BYTE kVideoInput2 = 0x08;
constexpr BYTE kVideoOutput2 = 0x10;
constexpr BYTE kVideoAlways = 0x01;
constexpr BYTE kVideoValue = 25;
constexpr BYTE kLineFlag = 0x80;
constexpr BYTE kBurnInFilter = 0x10;
constexpr BYTE kBurnInLargeFlag = 0x08;
// Counts the steps beside Off, so the level list has 13 entries, 0 to 12.
constexpr LONG kLevels = 12;
constexpr LONG kLtcOffWhenStoppedMode = 1;

struct Named {
    LONG code;
    const char16_t* text;
};

// The list order differs from the code order, so the combo stores the code as item data; a
// position must not be taken for a source.
constexpr Named kSources[] = {{2, u"Auto"}, {1, u"LTC"}, {0, u"VITC"}, {3, u"External"}};
constexpr const char16_t* kColours[kBurnInColours] = {
    u"White on Black", u"Black on White", u"White on Background", u"Black on Background"};

// A VITC line 2 equal to line 1 moves next to it, inside the lists.
void SeparateLines(LONG first, LONG& second) {
    // 21 and 21 become 21 and 22; 35 and 35 become 35 and 34, since no line follows the last.
    if (second == first) second = first == kLastVitcLine ? first - 1 : first + 1;
}

}  // namespace

// ---- encodings ----

BYTE EncodeLtcLevel(LONG index) {
    return index <= 0 || index > kLevels ? 0 : static_cast<BYTE>(index + 3);
}

// Bytes 4 to 15 give 1 to 12. Bytes 1 to 3 and those above 15 match no entry and give nullopt,
// which leaves the fallback to the caller.
std::optional<LONG> DecodeLtcLevel(BYTE level) {
    if (level == 0) return 0;
    const LONG index = static_cast<LONG>(level) - 3;
    if (index < 1 || index > kLevels) return std::nullopt;
    return index;
}

std::array<BYTE, 2> EncodeVitcLines(LONG first, LONG second, bool flagged) {
    const auto encode = [flagged](LONG line) {
        // The mask keeps the line number out of bit 7, which carries the flag for both lines
        // alike.
        return static_cast<BYTE>(((line - 10) & 0x7F) | (flagged ? kLineFlag : 0));
    };
    return {encode(first), encode(second)};
}

LONG DecodeVitcLine(BYTE line) {
    // Bit 7 is dropped here, so a caller that needs the flag must read it from the raw byte. A
    // byte of 0 decodes to 10, below the first listed line.
    return static_cast<LONG>(line & 0x7F) + 10;
}

std::array<BYTE, 3> EncodeBurnIn(const TimeCodeValues& v) {
    // Colour fills bits 1 and 2, so colour 3 gives 0x06. The flags are built even for a disabled
    // window, which keeps them on the board.
    BYTE flags = static_cast<BYTE>((v.burnInColor & 3) << 1);
    if (v.burnInLarge != 0) flags |= kBurnInLargeFlag;
    if (v.burnInHSF != 0) flags |= kBurnInFilter;
    // A y byte of 0 stands for off; an enabled window gets an odd y byte, so the place 0,0 is sent
    // as 0,1.
    if (v.burnInEnable == 0) return {0, 0, flags};
    // Positions stay inside the preview, so both fit their byte.
    return {static_cast<BYTE>(v.burnInPosX * 2), static_cast<BYTE>(v.burnInPosY * 2 + 1), flags};
}

void DecodeBurnIn(const std::array<BYTE, 3>& bytes, TimeCodeValues& v) {
    const auto [x, y, flags] = bytes;
    // Only y decides, because x is 0 as well for an enabled window at the left edge. The position
    // of a disabled window cannot be recovered and reads as 0,0.
    v.burnInEnable = y != 0 ? 1 : 0;
    v.burnInPosX = v.burnInEnable != 0 ? x / 2 : 0;
    v.burnInPosY = v.burnInEnable != 0 ? (y - 1) / 2 : 0;
    const LONG colourBits = (flags >> 1) & 3;
    v.burnInColor = colourBits == 3 ? 3 : (colourBits & 2) != 0 ? 2 : colourBits & 1;
    v.burnInLarge = (flags & kBurnInLargeFlag) != 0 ? 1 : 0;
    v.burnInHSF = (flags & kBurnInFilter) != 0 ? 1 : 0;
}

BYTE EncodeVideoFlags(BYTE boardFlags, const TimeCodeValues& v) {
    // Both connector bits are cleared before they are set again, so a switch back to the first
    // connector takes effect: 0x48 with both first connectors becomes 0x41.
    BYTE flags = static_cast<BYTE>((boardFlags & ~(kVideoInput2 | kVideoOutput2)) | kVideoAlways);
    if (v.vitcInVideoInput == 1) flags |= kVideoInput2;
    if (v.vitcOutVideoOutput == 1) flags |= kVideoOutput2;
    return flags;
}

// ---- the page ----

CVardaTimeCodePropertyPage::CVardaTimeCodePropertyPage(const kernel::ManagerPageArgs& args)
    : CVNPropertyPage(kTimeCodeTemplateId, args.parentWindow, TimeCodeTemplate().size),
      m_displays{CTimeCodeDisplayText(TCT_PAL_25, TDS_HMS_FRAMES),
                 CTimeCodeDisplayText(TCT_PAL_25, TDS_HMS_FRAMES),
                 CTimeCodeDisplayText(TCT_PAL_25, TDS_HMS_FRAMES)} {
    SetTitle(u"TimeCode");
    SetPageId(PageKindId(kKindTimeCode));
    Controls().Build(TimeCodeTemplate());
    // Without a manager the three pointers stay null; the methods below test a pointer before they
    // use it.
    if (args.manager != nullptr) {
        platform::com::ComPtr<IUnknown> manager(args.manager);
        manager.As(&m_timeCode);
        manager.As(&m_varda);
        manager.As(&m_services);
    }
    if (m_timeCode) {
        LONG vitcIn = 0, vitcOut = 0, burnIn = 0;
        // A feature counts as supported only if the call succeeds and answers non-zero. This is
        // asked once, at construction.
        m_vitcInSupported = SUCCEEDED(m_timeCode->IsVitcInputSupported(&vitcIn)) && vitcIn != 0;
        m_vitcOutSupported = SUCCEEDED(m_timeCode->IsVitcOutputSupported(&vitcOut)) && vitcOut != 0;
        m_burnInSupported = SUCCEEDED(m_timeCode->IsBurnInSupported(&burnIn)) && burnIn != 0;
    }

    // What the dialog's initialisation does.
    CDialogControls& c = Controls();
    CComboModel* sources = c.Combo(kSourceCombo);
    for (const Named& source : kSources)
        if (source.code != TarnTCS_VITC || m_vitcInSupported)
            sources->AddString(source.text, static_cast<DWORD_PTR>(source.code));
    CComboModel* levels = c.Combo(kLevelCombo);
    // Entries are added so that the position equals the level index, which Exchange relies on for
    // this combo and for the colours.
    levels->AddString(u"Off", 0);
    {
        platform::CNumericScope scope;
        for (LONG i = 1; i <= kLevels; ++i)
            levels->AddString(platform::FormatW(u"%+d [dBV]", -24 + 3 * (i - 1)), i);
    }
    CComboModel* colours = c.Combo(kColourCombo);
    for (int i = 0; i < kBurnInColours; ++i) colours->AddString(kColours[i], i);
    if (!m_vitcInSupported)
        for (const int id : {kVitcDisplayId, static_cast<int>(kVitcCaption)})
            c.ShowWindow(id, false);
    // Comes after the combos are filled, because loading selects entries in them. The result is
    // dropped: without m_timeCode the page keeps its default values.
    LoadFromEngine();
    SetTimer(kDisplayTimer, kDisplayTimerPeriod);
}

const CTimeCodeDisplayText& CVardaTimeCodePropertyPage::Display(int id) const {
    // at() throws for an id outside the three displays; one below the first wraps to a huge index
    // and is caught too.
    return m_displays.at(static_cast<size_t>(id - kLtcDisplayId));
}

// ---- reading the engine ----

HRESULT CVardaTimeCodePropertyPage::LoadFromEngine() {
    if (!m_timeCode) return E_FAIL;
    TimeCodeRecords& a = m_applied;
    tagTarnFrameRate rate{};
    if (SUCCEEDED(m_timeCode->GetFrameRate(&rate))) m_frameRate = rate;
    tagTarnTimeCodeSource source{};
    if (SUCCEEDED(m_timeCode->GetTimeCodeSource(&source))) a.timeCodeSource = source;
    ULONG external = 0;
    // An index too large for LONG is not taken, since a negative one counts as no source when it
    // is sent.
    if (m_services && SUCCEEDED(m_services->GetExternalTimeCodeSource(&external)) &&
        external <= static_cast<ULONG>(std::numeric_limits<LONG>::max()))
        a.externalSource = static_cast<LONG>(external);
    if (m_varda) m_varda->GetVideoConfiguration(&a.video[0], &a.video[1]);
    m_timeCode->GetLtcOutputLevel(&a.ltcLevel);
    LONG mode = 0;
    if (SUCCEEDED(m_timeCode->GetLtcOutputMode(&mode)))
        a.ltcOffWhenStopped = mode == kLtcOffWhenStoppedMode ? 1 : 0;
    m_timeCode->GetVitcInputLines(&a.vitcIn[0], &a.vitcIn[1]);
    m_timeCode->GetVitcOutputLines(&a.vitcOut[0], &a.vitcOut[1]);
    m_timeCode->GetBurnIn(&a.burnIn[0], &a.burnIn[1], &a.burnIn[2]);

    TimeCodeValues& v = m_values;
    v.timeCodeSource = a.timeCodeSource;
    v.externalSource = a.externalSource;
    v.vitcInVideoInput = (a.video[0] & kVideoInput2) != 0 ? 1 : 0;
    v.vitcOutVideoOutput = (a.video[0] & kVideoOutput2) != 0 ? 1 : 0;
    // A level no entry stands for shows "Off"; the page is dirty until it is applied.
    v.ltcOutLevel = DecodeLtcLevel(a.ltcLevel).value_or(0);
    v.ltcOutOffOnStop = a.ltcOffWhenStopped;
    v.vitcInLine1 = DecodeVitcLine(a.vitcIn[0]);
    v.vitcInLine2 = DecodeVitcLine(a.vitcIn[1]);
    v.vitcOutEnable = (a.vitcOut[0] & kLineFlag) != 0 ? 1 : 0;
    v.vitcOutLine1 = DecodeVitcLine(a.vitcOut[0]);
    v.vitcOutLine2 = DecodeVitcLine(a.vitcOut[1]);
    DecodeBurnIn(a.burnIn, v);
    UpdateControls();
    // This ends in SendBurnIn, so the burn-in must already be decoded into m_values; earlier, the
    // page would overwrite the board's window with defaults.
    OnPageShown();
    return S_OK;
}

std::array<BYTE, 2> CVardaTimeCodePropertyPage::BoardVideo() const {
    // The flags are read anew for each use, because other bits may have changed since loading. On
    // failure both bytes are put back, as the call may have written one of them already.
    std::array<BYTE, 2> bytes = m_applied.video;
    if (m_varda && FAILED(m_varda->GetVideoConfiguration(&bytes[0], &bytes[1])))
        bytes = m_applied.video;
    return bytes;
}

// ---- the lists and the displays ----

void CVardaTimeCodePropertyPage::OnPageShown() {
    // A copy goes into the exchange, so the refresh leaves the stored source alone. A source
    // without an entry, such as VITC on a board without VITC input, shows an empty selection.
    LONG source = m_values.timeCodeSource;
    platform::ui::CDataExchange dx{Controls(), false};
    if (ExchangeComboItemData(dx, kSourceCombo, &source) == S_FALSE)
        Controls().Combo(kSourceCombo)->SetCurSel(-1);
    FillExternalSources();
    UpdateDisplayTypes();
    FillLineLists();
    OnBurnInChanged();
}

void CVardaTimeCodePropertyPage::FillExternalSources() {
    CDialogControls& c = Controls();
    CComboModel* combo = c.Combo(kExternalCombo);
    combo->ResetContent();
    LPWSTR* names = nullptr;
    ULONG count = 0;
    if (m_services && SUCCEEDED(m_services->ListExternalTimeCodeSources(&names, &count)) &&
        names != nullptr) {
        // The array and its strings are this method's to free. AddString gets a copy, so a name is
        // freed inside the loop and the array after it; a null name still takes a row, keeping
        // rows and source indices aligned.
        for (ULONG i = 0; i < count; ++i) {
            combo->AddString(names[i] != nullptr ? std::u16string(names[i]) : std::u16string(), i);
            if (names[i] != nullptr) CoTaskMemFree(names[i]);
        }
        CoTaskMemFree(names);
    }
    LONG index = m_values.externalSource;
    platform::ui::CDataExchange dx{c, false};
    if (ExchangeComboItemData(dx, kExternalCombo, &index) == S_FALSE) combo->SetCurSel(-1);
    const bool any = combo->GetCount() > 0;
    c.EnableWindow(kExternalCombo, any);
    c.EnableWindow(kExternalDisplayId, any);
}

void CVardaTimeCodePropertyPage::UpdateDisplayTypes() {
    tagTarnFrameRate rate{};
    if (m_timeCode && SUCCEEDED(m_timeCode->GetFrameRate(&rate))) m_frameRate = rate;
    const TimeCodeType type = FrameRateToTimeCodeType(m_frameRate);
    // Relies on the display ids being consecutive and in the order of m_displays. The text is
    // written to the control even if unchanged, which fills the controls at opening.
    for (int id = kLtcDisplayId; id <= kExternalDisplayId; ++id) {
        m_displays[static_cast<size_t>(id - kLtcDisplayId)].SetTimeCodeType(type);
        ShowDisplay(id);
    }
}

void CVardaTimeCodePropertyPage::ShowDisplay(int id) {
    Controls().SetWindowText(id, Display(id).Text());
}

void CVardaTimeCodePropertyPage::OnTimer(UINT id) {
    if (id != kDisplayTimer || !m_timeCode) return;
    std::array<LONGLONG, 3> tics{};
    const std::array<HRESULT, 3> read{m_timeCode->GetCurrentLTCTics(&tics[0]),
                                      m_timeCode->GetCurrentVITCTics(&tics[1]),
                                      m_timeCode->GetCurrentExternalTCTics(&tics[2])};
    // A failed read keeps the display's last text, and a control is written only if its text
    // changed.
    for (size_t i = 0; i < m_displays.size(); ++i)
        if (SUCCEEDED(read[i]) && m_displays[i].SetTime(tics[i]))
            ShowDisplay(kLtcDisplayId + static_cast<int>(i));
}

// Each list holds the lines the other of its pair does not.
void CVardaTimeCodePropertyPage::FillLineLists() {
    CDialogControls& c = Controls();
    // own is the value to select, other the partner's line to leave out. Of the 22 lines from 14
    // to 35 a list holds 21 once the partner has one of them.
    const auto fill = [&](int id, LONG own, LONG other, bool supported) {
        CComboModel* combo = c.Combo(id);
        combo->ResetContent();
        c.EnableWindow(id, supported);
        if (!supported) return;
        // Stays -1 when own is not listed, for instance 10 from a zero byte; the selection is then
        // empty and m_values keeps the number, because saving skips an empty selection.
        int selected = -1;
        for (LONG line = kFirstVitcLine; line <= kLastVitcLine; ++line) {
            if (line == other) continue;
            const int index = combo->AddString(platform::FormatW(u"%d", line), line);
            if (line == own) selected = index;
        }
        combo->SetCurSel(selected);
    };
    const TimeCodeValues& v = m_values;
    fill(kVitcInLine1, v.vitcInLine1, v.vitcInLine2, m_vitcInSupported);
    fill(kVitcInLine2, v.vitcInLine2, v.vitcInLine1, m_vitcInSupported);
    fill(kVitcOutLine1, v.vitcOutLine1, v.vitcOutLine2, m_vitcOutSupported);
    fill(kVitcOutLine2, v.vitcOutLine2, v.vitcOutLine1, m_vitcOutSupported);
    for (int id : {kVitcInput1, kVitcInput2}) c.EnableWindow(id, m_vitcInSupported);
    for (int id : {kVitcOutput1, kVitcOutput2, kVitcOutEnable})
        c.EnableWindow(id, m_vitcOutSupported);
}

// ---- data exchange ----

void CVardaTimeCodePropertyPage::Exchange(bool save) {
    // With save set, the dialog goes into m_values; otherwise m_values goes into the dialog.
    // Nothing is sent from here.
    CDialogControls& c = Controls();
    platform::ui::CDataExchange dx{c, save};
    TimeCodeValues& v = m_values;
    const auto byData = [&](int id, LONG& value) {
        if (ExchangeComboItemData(dx, id, &value) == S_FALSE) c.Combo(id)->SetCurSel(-1);
    };
    // For combos whose position is the value itself. An empty selection saves nothing, so its -1
    // does not reach the encoders.
    const auto byIndex = [&](int id, LONG& value) {
        CComboModel* combo = c.Combo(id);
        if (!save) {
            combo->SetCurSel(value);
        } else if (combo->GetCurSel() >= 0) {
            value = combo->GetCurSel();
        }
    };
    const auto check = [&](int id, LONG& value) {
        int checked = value;
        platform::ui::ExchangeCheck(dx, id, checked);
        value = checked;
    };
    // Saved as 0 for the first button and 1 for the second; with neither checked the old value
    // stays.
    const auto radios = [&](int first, int second, LONG& value) {
        if (!save) {
            c.CheckRadioButton(first, second, value == 1 ? second : first);
            return;
        }
        const int checked = c.GetCheckedRadioButton(first, second);
        if (checked != 0) value = checked == second ? 1 : 0;
    };
    // Saving only: what a line list contains depends on both values of its pair, so loading is
    // left to FillLineLists below.
    const auto line = [&](int id, LONG& value) {
        const CComboModel* combo = c.Combo(id);
        if (save && combo->GetCurSel() >= 0)
            value = static_cast<LONG>(combo->GetItemData(combo->GetCurSel()));
    };
    byData(kSourceCombo, v.timeCodeSource);
    byData(kExternalCombo, v.externalSource);
    radios(kVitcInput1, kVitcInput2, v.vitcInVideoInput);
    check(kVitcOutEnable, v.vitcOutEnable);
    radios(kVitcOutput1, kVitcOutput2, v.vitcOutVideoOutput);
    byIndex(kLevelCombo, v.ltcOutLevel);
    check(kOffWhenStopped, v.ltcOutOffOnStop);
    byIndex(kColourCombo, v.burnInColor);
    check(kBurnInEnable, v.burnInEnable);
    check(kBurnInLarge, v.burnInLarge);
    check(kGenlock, v.genlockEnable);
    check(kBurnInHSF, v.burnInHSF);
    line(kVitcInLine1, v.vitcInLine1);
    line(kVitcInLine2, v.vitcInLine2);
    line(kVitcOutLine1, v.vitcOutLine1);
    line(kVitcOutLine2, v.vitcOutLine2);
    if (!save) {
        FillLineLists();
        // On saving, the preview's text is not read: a dragged position comes in through
        // OnCommand.
        const BurnInPreviewState preview{v.burnInEnable != 0, v.burnInLarge != 0, v.burnInColor,
                                         v.burnInPosX, v.burnInPosY};
        c.SetWindowText(kBurnInPreviewId, PreviewText(preview));
    }
}

void CVardaTimeCodePropertyPage::UpdateControls() {
    Exchange(false);
}

// ---- live edits ----

void CVardaTimeCodePropertyPage::OnCommand(int id, UINT notification) {
    // This first switch lets through only the notification that marks a finished choice for the
    // kind of control; the second one below sends. In between, the dialog is saved, so the senders
    // see the new value.
    switch (id) {
        case kLevelCombo:
        case kVitcInLine1:
        case kVitcInLine2:
        case kVitcOutLine1:
        case kVitcOutLine2:
        case kExternalCombo:
        case kColourCombo:
            if (notification != CBN_SELCHANGE) return;
            break;
        case kOffWhenStopped:
        case kVitcOutEnable:
        case kVitcInput1:
        case kVitcInput2:
        case kVitcOutput1:
        case kVitcOutput2:
        case kGenlock:
        case kBurnInEnable:
        case kBurnInLarge:
        case kBurnInHSF:
            if (notification != BN_CLICKED) return;
            break;
        case kBurnInPreviewId: {
            // The view wrote the dragged window's place into the preview's text.
            if (notification != EN_CHANGE) return;
            auto dragged = ParsePreviewText(Controls().GetWindowText(id));
            // A text that does not parse or a place outside the preview is discarded;
            // UpdateControls then writes the stored place back, so the window returns to it.
            if (dragged && !InPreview(dragged->x, dragged->y)) dragged.reset();
            if (dragged && m_burnInSupported) {
                m_values.burnInPosX = dragged->x;
                m_values.burnInPosY = dragged->y;
            }
            UpdateControls();
            if (dragged && m_burnInSupported) SendBurnIn();
            return;
        }
        default:
            // The source combo waits for Apply.
            return;
    }
    Exchange(true);
    switch (id) {
        case kLevelCombo:
        case kOffWhenStopped:
            SendLtc();
            break;
        case kVitcInLine1:
        case kVitcInLine2: {
            // Refilled first, so the partner list gives up the line just chosen and regains the
            // one it held back before.
            FillLineLists();
            // Input lines are flagged at all times; for the output lines below, the flag follows
            // the generator's checkbox.
            const auto lines = EncodeVitcLines(m_values.vitcInLine1, m_values.vitcInLine2, true);
            if (m_varda) m_varda->SetVitcInputLines(lines[0], lines[1]);
            break;
        }
        case kVitcOutLine1:
        case kVitcOutLine2:
        case kVitcOutEnable: {
            FillLineLists();
            const auto lines = EncodeVitcLines(m_values.vitcOutLine1, m_values.vitcOutLine2,
                                               m_values.vitcOutEnable != 0);
            if (m_varda) m_varda->SetVitcOutputLines(lines[0], lines[1]);
            break;
        }
        case kExternalCombo:
            // Goes through m_services, so this edit is live even without ITarnVarda. A negative
            // index would become a huge one in the cast, so it is not sent.
            if (m_services && m_values.externalSource >= 0)
                m_services->SetExternalTimeCodeSource(static_cast<ULONG>(m_values.externalSource));
            break;
        case kBurnInEnable:
            OnBurnInChanged();
            break;
        case kColourCombo:
        case kBurnInLarge:
        case kBurnInHSF:
            UpdateControls();
            SendBurnIn();
            break;
        default:
            SendVideoConfiguration();
            break;
    }
}

void CVardaTimeCodePropertyPage::SendLtc() {
    if (!m_varda) return;
    m_varda->SetLtcOutputMode(m_values.ltcOutOffOnStop != 0 ? kLtcOffWhenStoppedMode : 0);
    m_varda->SetLtcOutputLevel(EncodeLtcLevel(m_values.ltcOutLevel));
}

void CVardaTimeCodePropertyPage::SendVideoConfiguration() {
    if (!m_varda) return;
    // Starts from the board's present flags, so a live connector change does not undo bits set
    // elsewhere.
    m_varda->SetVideoConfiguration(EncodeVideoFlags(BoardVideo()[0], m_values), kVideoValue);
}

void CVardaTimeCodePropertyPage::SendBurnIn() {
    if (!m_varda) return;
    const auto bytes = EncodeBurnIn(m_values);
    m_varda->SetBurnIn(bytes[0], bytes[1], bytes[2]);
}

void CVardaTimeCodePropertyPage::OnBurnInChanged() {
    // Also runs when the page is shown, so showing it sends the current burn-in again where
    // ITarnVarda is present.
    UpdateControls();
    SendBurnIn();
    for (const int id :
         {static_cast<int>(kBurnInEnable), static_cast<int>(kColourCombo),
          static_cast<int>(kBurnInLarge), static_cast<int>(kBurnInHSF), kBurnInPreviewId})
        Controls().EnableWindow(id, m_burnInSupported);
}

// ---- applying ----

TimeCodeRecords CVardaTimeCodePropertyPage::BuildRecords(
    const std::array<BYTE, 2>& boardVideo) const {
    // Uses the encoders of the live edits, so the result can be compared with m_applied directly.
    // The board's video bytes are passed in; the method itself asks nothing of the engine.
    const TimeCodeValues& v = m_values;
    TimeCodeRecords r;
    r.timeCodeSource = v.timeCodeSource;
    r.externalSource = v.externalSource;
    r.video = {EncodeVideoFlags(boardVideo[0], v), kVideoValue};
    r.ltcLevel = EncodeLtcLevel(v.ltcOutLevel);
    r.ltcOffWhenStopped = v.ltcOutOffOnStop != 0 ? 1 : 0;
    r.vitcIn = EncodeVitcLines(v.vitcInLine1, v.vitcInLine2, true);
    r.vitcOut = EncodeVitcLines(v.vitcOutLine1, v.vitcOutLine2, v.vitcOutEnable != 0);
    r.burnIn = EncodeBurnIn(v);
    return r;
}

HRESULT CVardaTimeCodePropertyPage::IsPageDirty() {
    // Saves the dialog first, so a choice that sent nothing, such as the source, counts as well.
    // This check therefore changes m_values.
    Exchange(true);
    TimeCodeRecords built = BuildRecords(BoardVideo());
    TimeCodeRecords applied = m_applied;
    // Of the video configuration only the connectors are the page's; without ITarnVarda the
    // page can neither read nor send it.
    for (TimeCodeRecords* r : {&built, &applied})
        r->video = {static_cast<BYTE>(m_varda ? r->video[0] & (kVideoInput2 | kVideoOutput2) : 0),
                    0};
    // S_FALSE means clean and is a success code, so callers must compare with S_OK and not use
    // SUCCEEDED.
    return built == applied ? S_FALSE : S_OK;
}

HRESULT CVardaTimeCodePropertyPage::Apply() {
    // A clean page sends nothing. The result is S_OK even if a setter was refused; the page then
    // remains dirty.
    if (IsPageDirty() == S_OK) ApplyTimeCode(true);
    return S_OK;
}

HRESULT CVardaTimeCodePropertyPage::Reapply() {
    // Sends m_applied again without looking at the dialog, so pending edits are neither sent nor
    // lost.
    ApplyTimeCode(false);
    return S_OK;
}

HRESULT CVardaTimeCodePropertyPage::ApplyTimeCode(bool interactive) {
    if (!m_timeCode) return E_FAIL;
    TimeCodeRecords& a = m_applied;
    TimeCodeRecords r = a;
    const auto setExternal = [this](LONG index) {
        return m_services && index >= 0
                   ? m_services->SetExternalTimeCodeSource(static_cast<ULONG>(index))
                   : E_FAIL;
    };
    if (interactive) {
        Exchange(true);
        const TimeCodeValues& v = m_values;
        if (m_timeCode->SetTimeCodeSource(static_cast<tagTarnTimeCodeSource>(v.timeCodeSource)) ==
            S_OK)
            a.timeCodeSource = v.timeCodeSource;
        if (setExternal(v.externalSource) == S_OK) a.externalSource = v.externalSource;
        r = BuildRecords(BoardVideo());
    } else {
        m_timeCode->SetTimeCodeSource(static_cast<tagTarnTimeCodeSource>(a.timeCodeSource));
        setExternal(a.externalSource);
    }

    HRESULT video = m_varda ? m_varda->SetVideoConfiguration(r.video[0], r.video[1]) : E_FAIL;
    const HRESULT level = m_timeCode->SetLtcOutputLevel(r.ltcLevel);
    const HRESULT mode =
        m_timeCode->SetLtcOutputMode(r.ltcOffWhenStopped != 0 ? kLtcOffWhenStoppedMode : 0);
    const HRESULT vitcIn = m_timeCode->SetVitcInputLines(r.vitcIn[0], r.vitcIn[1]);
    const HRESULT vitcOut = m_timeCode->SetVitcOutputLines(r.vitcOut[0], r.vitcOut[1]);
    if (m_varda) {
        // The configuration goes out a second time after the lines, and it counts as applied only
        // if both sends returned S_OK.
        const HRESULT again = m_varda->SetVideoConfiguration(r.video[0], r.video[1]);
        if (video == S_OK) video = again;
    }
    // Without ITarnVarda the burn-in window goes through the timecode interface, which Apply
    // uses for everything else.
    const HRESULT burnIn = m_varda ? m_varda->SetBurnIn(r.burnIn[0], r.burnIn[1], r.burnIn[2])
                                   : m_timeCode->SetBurnIn(r.burnIn[0], r.burnIn[1], r.burnIn[2]);
    // A reapply leaves m_applied as it is, even after a refusal, so the next one tries the same
    // records.
    if (!interactive) return S_OK;

    // Only what the engine took is applied: a refused record keeps the page dirty.
    if (video == S_OK) a.video = r.video;
    if (level == S_OK) a.ltcLevel = r.ltcLevel;
    if (mode == S_OK) a.ltcOffWhenStopped = r.ltcOffWhenStopped;
    if (vitcIn == S_OK) a.vitcIn = r.vitcIn;
    if (vitcOut == S_OK) a.vitcOut = r.vitcOut;
    if (burnIn == S_OK) a.burnIn = r.burnIn;
    return S_OK;
}

// ---- the page's element ----

std::u16string CVardaTimeCodePropertyPage::GetRootNodeName() {
    return u"Tarn_TimeCode";
}

HRESULT CVardaTimeCodePropertyPage::ReadXML(const platform::xml::Node& element) {
    // A value outside its range counts as a missing key.
    const auto read = [&](const char16_t* key, LONG first, LONG last, LONG& value) {
        // A local takes the number, so a failed parse or a value out of range leaves the member as
        // it was; level 13, for example, keeps the old level.
        LONG number = 0;
        if (SUCCEEDED(XmlGetLong(element, std::u16string(key) + u"/text()", number)) &&
            number >= first && number <= last)
            value = number;
    };
    TimeCodeValues& v = m_values;
    read(u"TimeCodeSource", TarnTCS_VITC, TarnTCS_EXTERNAL, v.timeCodeSource);
    read(u"ExternalTimeCodeSource", 0, std::numeric_limits<LONG>::max(), v.externalSource);
    read(u"VITCInVideoInput", 0, 1, v.vitcInVideoInput);
    read(u"VITCOutVideoOutput", 0, 1, v.vitcOutVideoOutput);
    read(u"GenlockEnable", 0, 1, v.genlockEnable);
    read(u"LTCOutOutputLevel", 0, kLevels, v.ltcOutLevel);
    read(u"LTCOutOffOnStop", 0, 1, v.ltcOutOffOnStop);
    read(u"VITCInLine1", kFirstVitcLine, kLastVitcLine, v.vitcInLine1);
    read(u"VITCInLine2", kFirstVitcLine, kLastVitcLine, v.vitcInLine2);
    read(u"VITCOutEnable", 0, 1, v.vitcOutEnable);
    read(u"VITCOutLine1", kFirstVitcLine, kLastVitcLine, v.vitcOutLine1);
    read(u"VITCOutLine2", kFirstVitcLine, kLastVitcLine, v.vitcOutLine2);
    read(u"BurnInEnable", 0, 1, v.burnInEnable);
    read(u"m_bBurnInHSF", 0, 1, v.burnInHSF);
    read(u"m_bBurnInLarge", 0, 1, v.burnInLarge);
    read(u"m_nBurnInColor", 0, kBurnInColours - 1, v.burnInColor);
    read(u"BurnInPosX", 0, kPreviewWidth - 1, v.burnInPosX);
    read(u"BurnInPosY", 0, kPreviewHeight - 1, v.burnInPosY);
    // Only after both keys of a pair are read, as an element may hold just one of them and still
    // collide with the line already set.
    SeparateLines(v.vitcInLine1, v.vitcInLine2);
    SeparateLines(v.vitcOutLine1, v.vitcOutLine2);
    UpdateControls();
    // Of the loaded values only the burn-in reaches the board here, by way of OnBurnInChanged; the
    // others wait for Apply.
    OnPageShown();
    return S_OK;
}

HRESULT CVardaTimeCodePropertyPage::WriteXML(platform::xml::SaxContentHandler* handler,
                                             platform::xml::SaxAttributes* attributes) {
    // Saves the dialog first, so choices not yet applied are written too.
    Exchange(true);
    const TimeCodeValues& v = m_values;
    // These keys have to match those in ReadXML, or a written value is skipped on reading; the
    // array's order is the order in the element.
    const std::pair<const char16_t*, LONG> keys[] = {
        {u"TimeCodeSource", v.timeCodeSource},
        {u"ExternalTimeCodeSource", v.externalSource},
        {u"VITCInVideoInput", v.vitcInVideoInput},
        {u"VITCOutVideoOutput", v.vitcOutVideoOutput},
        {u"GenlockEnable", v.genlockEnable},
        {u"LTCOutOutputLevel", v.ltcOutLevel},
        {u"LTCOutOffOnStop", v.ltcOutOffOnStop},
        {u"VITCInLine1", v.vitcInLine1},
        {u"VITCInLine2", v.vitcInLine2},
        {u"VITCOutEnable", v.vitcOutEnable},
        {u"VITCOutLine1", v.vitcOutLine1},
        {u"VITCOutLine2", v.vitcOutLine2},
        {u"BurnInEnable", v.burnInEnable},
        {u"m_bBurnInHSF", v.burnInHSF},
        {u"m_bBurnInLarge", v.burnInLarge},
        {u"m_nBurnInColor", v.burnInColor},
        {u"BurnInPosX", v.burnInPosX},
        {u"BurnInPosY", v.burnInPosY},
    };
    HRESULT hr = S_OK;
    // After the first failure the remaining keys are skipped and that error is returned.
    for (const auto& [key, value] : keys)
        if (SUCCEEDED(hr)) hr = XmlWriteLong(handler, attributes, key, value);
    return hr;
}

IPropertyPage* MakeTimeCodePage(const kernel::ManagerPageArgs& args) {
    platform::com::ComPtr<platform::com::Object<CVardaTimeCodePropertyPage>> page;
    if (FAILED(platform::com::MakeObject<CVardaTimeCodePropertyPage>(page, args))) return nullptr;
    // Detach hands the page's reference to the caller, who must release it.
    return static_cast<IVNPropertyPage*>(page.Detach());
}

}  // namespace tarn::ui::pages
