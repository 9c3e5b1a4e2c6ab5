/*
 * Drives the property page on which a user views and edits a manager's sampling rate, audio mode,
 * varispeed, timecode formats and sync source. The constructor obtains the manager's interfaces,
 * asks the sinks which edits are permitted and loads the current settings; Refresh then fills the
 * lists. Commands read the controls into m_values, recompute what depends on the change and write
 * the result back to the controls. m_applied and m_appliedRatio hold what was last loaded from or
 * accepted by the manager, and their difference from the edited values makes the page dirty and
 * decides what ApplyToManager sends. The varispeed numerator and denominator live beside m_values
 * as a pair that has to match the varispeed mode. The same settings can also be compared with,
 * read from and written to an XML element.
 */
#include "tarn/ui/pages/model/formats_sync_page.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/com/task_memory.h"
#include "platform/core/c_locale.h"
#include "platform/core/format.h"
#include "platform/eventlog/message_box.h"
#include "tarn/com/state/property_page_sinks.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::BN_CLICKED;
using platform::ui::BST_CHECKED;
using platform::ui::BST_UNCHECKED;
using platform::ui::CBN_SELCHANGE;
using platform::ui::EN_CHANGE;

// The top bit of a sync source marks the LTC lock. m_values.syncSource carries it together with
// the source, so it is masked off before a source goes to the manager, and the lock is set through
// the services instead. As a LONG the flag is negative, so a sync source must not be tested for
// being positive.
constexpr LONG kLtcLock = static_cast<LONG>(0x80000000u);
// ApplyToManager clamps the numerator to these limits, which over the denominator 1000 allow
// ratios from 0.875 to 1.125.
constexpr DWORD kMinNumerator = 875;
constexpr DWORD kMaxNumerator = 1125;
// Frame rates with a drop variant one above them, and 23.98 drop, which the list does not offer.
constexpr LONG kFrameRate2997 = 2;
constexpr LONG kFrameRate30 = 4;
constexpr LONG kFrameRate2398Drop = 7;

// Control ids of dialog 237 (the preset group's are the presets').
enum : int {
    kEffectiveRate = 1659,
    kEffectiveTc = 1685,
    kEffectiveVideoLabel = 1746,
    kEffectiveVideo = 1691,
    kRateCombo = 1001,
    kFrameRateCombo = 1681,
    kDropCheck = 1683,
    kAudioSyncGroup = 1741,
    kMasterLabel = 1737,
    kMasterCombo = 1502,
    kSourceLabel = 1738,
    kSourceCombo = 1501,
    kWordClockLabel = 1651,
    kWordClockCheck = 1650,
    kVideoGroup = 1740,
    kVideoLabel = 1742,
    kVideoCombo = 253,
    kReferenceLabel = 1743,
    kReferenceCombo = 254,
    kVarispeedGroup = 1739,
    // The four mode buttons must keep consecutive ids in the order of the modes. A click is turned
    // into a mode by id - kPullUp, a mode into a button by kPullUp + mode (mode 2 gives 1572), and
    // the constructor loops from kPullUp to kNominal.
    kPullUp = 1570,  // + the varispeed mode
    kPullDown = 1571,
    kVarispeed = 1572,
    kNominal = 1573,
    kNumerator = 1567,
    kSlash = 1744,
    kDenominator = 1568,
    kEquals = 1745,
    kPercent = 1569,
    kControlPanel = 1657,
};

// Hidden with the I/O-devices interface: everything but presets, rate, frame rate and the
// effective rates.
constexpr int kSyncControls[] = {kEffectiveVideoLabel,
                                 kEffectiveVideo,
                                 kMasterCombo,
                                 kSourceCombo,
                                 kWordClockCheck,
                                 kAudioSyncGroup,
                                 kMasterLabel,
                                 kSourceLabel,
                                 kWordClockLabel,
                                 kVideoGroup,
                                 kVideoLabel,
                                 kReferenceLabel,
                                 kVideoCombo,
                                 kReferenceCombo,
                                 kVarispeedGroup,
                                 kNominal,
                                 kPullDown,
                                 kPullUp,
                                 kVarispeed,
                                 kNumerator,
                                 kSlash,
                                 kDenominator,
                                 kEquals,
                                 kPercent};

// One list entry: the code becomes the combo's item data, so selections are found by code and not
// by position. The tables can therefore be ordered for display without regard to the numbers.
struct Named {
    LONG code;
    const char16_t* text;
};

// The drop rates 3 and 5 have no entries here because the drop box adds one to 2 or 4.
constexpr Named kFrameRates[] = {
    {6, u"23.98 Frm/s"}, {0, u"24 Frm/s"}, {1, u"25 Frm/s"}, {2, u"29.97 Frm/s"}, {4, u"30 Frm/s"}};

constexpr Named kVideoFormats[] = {
    {0, u"SD - PAL"},
    {1, u"SD - NTSC"},
    {11, u"HD 720p  - 24"},
    {12, u"HD 720p  - 25"},
    {13, u"HD 720p  - 30/1.001"},
    {14, u"HD 720p  - 30"},
    {2, u"HD 720p  - 50"},
    {3, u"HD 720p  - 60/1.001"},
    {4, u"HD 720p  - 60"},
    {5, u"HD 1080sf/i - 24/1.001"},
    {6, u"HD 1080sf/i - 24"},
    {7, u"HD 1080sf/i - 25"},
    {8, u"HD 1080sf/i - 30/1.001"},
    {9, u"HD 1080sf/i - 30"},
    {15, u"HD 1080p - 24/1.001"},
    {16, u"HD 1080p - 24"},
    {17, u"HD 1080p - 25"},
    {18, u"HD 1080p - 30/1.001"},
    {19, u"HD 1080p - 30"},
};

constexpr Named kReferences[] = {{0, u"Internal"}, {1, u"Video"}};

// Codes 11 and 12 are absent because FillSamplingRateList adds them itself: the text of 12 depends
// on the audio mode.
constexpr Named kPcmRates[] = {{13, u"256 kHz"}, {0, u"192 kHz"}, {1, u"176.4 kHz"},
                               {2, u"128 kHz"},  {3, u"96 kHz"},  {4, u"88.2 kHz"},
                               {5, u"64 kHz"},   {6, u"48 kHz"},  {7, u"44.1 kHz"},
                               {8, u"32 kHz"},   {9, u"24 kHz"},  {10, u"22.05 kHz"}};

// Fills the combo with the entries the timecode interface says it supports.
template <typename Code, size_t N>
void FillSupported(CComboModel& combo, ITarnTimeCode3* timeCode, const Named (&entries)[N],
                   HRESULT (ITarnTimeCode3::*supported)(Code, LONG*)) {
    combo.ResetContent();
    for (const Named& entry : entries) {
        LONG yes = 0;
        // A missing timecode interface leaves the list empty, and a query that fails counts as not
        // supported.
        if (timeCode != nullptr &&
            SUCCEEDED((timeCode->*supported)(static_cast<Code>(entry.code), &yes)) && yes != 0)
            combo.AddString(entry.text, static_cast<DWORD_PTR>(entry.code));
    }
}

// Packs a rate and its audio mode into one item value, the rate in the low 16 bits and the mode
// above them, because one rate code can be listed under several modes. Rate 12 with mode 1 gives
// 65536 + 12 = 65548. Exchange takes the value apart again, so both places must agree on the
// layout.
DWORD_PTR RateItem(LONG rate, LONG mode) {
    return static_cast<DWORD_PTR>(static_cast<DWORD>(rate) + 65536u * static_cast<DWORD>(mode));
}

// ratio × 1000 + 0.5, truncated, within the numerator's range.
DWORD NumeratorOf(double ratio) {
    // Adding a half before the truncating cast rounds to the nearest thousandth: 1.0249 becomes
    // 1025.4 and then 1025.
    const double scaled = ratio * 1000.0 + 0.5;
    // The negated test also catches NaN, for which every ordered comparison is false.
    if (!(scaled >= 0.0)) return 0;
    // Converting a double that does not fit a DWORD is undefined behaviour, so large values are
    // capped before the cast.
    if (scaled >= static_cast<double>(std::numeric_limits<DWORD>::max()))
        return std::numeric_limits<DWORD>::max();
    return static_cast<DWORD>(scaled);
}

// The numerator and denominator a varispeed mode and ratio stand for.
std::pair<DWORD, DWORD> RatioPair(LONG mode, double ratio) {
    // Only varispeed uses the ratio argument: 0.95 gives 950/1000. Pull-up and pull-down have
    // exact fixed pairs that thousandths could not express for 1000/1001, and an unknown mode
    // counts as nominal speed.
    switch (mode) {
        case TarnVM_PULLUP:
            return {1001, 1000};
        case TarnVM_PULLDOWN:
            return {1000, 1001};
        case TarnVM_VARISPEED:
            return {NumeratorOf(ratio), 1000};
        default:
            return {1000, 1000};
    }
}

// The quotient is a float because it is compared for equality with m_appliedRatio and handed to
// the manager as one. A zero denominator yields nominal speed instead of a division by zero.
float RatioOf(DWORD numerator, DWORD denominator) {
    return denominator != 0 ? static_cast<float>(numerator) / static_cast<float>(denominator)
                            : 1.0f;
}

// Numbers in texts are formatted in the C locale whatever the host made current.
std::u16string FormatNumber(const char16_t* format, double value) {
    // The scope has to be a named local: it must still be alive while FormatW runs.
    platform::CNumericScope scope;
    return platform::FormatW(format, value);
}

bool InRange(LONG value, LONG first, LONG last) {
    return value >= first && value <= last;
}

// Asks one of the sinks' questions; the reason text is not shown.
template <typename Ask>
bool Allowed(Ask ask) {
    // Starting at 1 means that a question which leaves the answer untouched counts as permission.
    LONG allowed = 1;
    LPWSTR reason = nullptr;
    ask(&allowed, &reason);
    // The reason string belongs to the caller once the question returns, so it is released even
    // though nobody reads it.
    if (reason != nullptr) CoTaskMemFree(reason);
    return allowed != 0;
}

// Copies a string from the task allocator and frees it, so the caller must not use the pointer
// afterwards. Null gives an empty string.
std::u16string TakeTaskString(LPWSTR text) {
    std::u16string out = text != nullptr ? std::u16string(text) : std::u16string();
    if (text != nullptr) CoTaskMemFree(text);
    return out;
}

}  // namespace

// The page can be built without a manager: the interface pointers then stay empty and the methods
// that need them return early. Permissions are asked before the load because loading already
// updates the controls, and the drop box is enabled according to m_allowed.frameRate.
CTarnFormatsAndSyncPage::CTarnFormatsAndSyncPage(const kernel::ManagerPageArgs& args)
    : CVNPropertyPage(kFormatsAndSyncTemplateId, args.parentWindow,
                      FormatsAndSyncTemplate().size) {
    SetTitle(u"Formats & Sync");
    SetPageId(PageKindId(kKindFormatsAndSync));
    Controls().Build(FormatsAndSyncTemplate());
    // Only the presence of this interface matters here. With it, the boards, sync source and word
    // clock are neither loaded, exchanged nor applied, and their commands are ignored.
    m_ioDevices = platform::com::ComPtr<IUnknown>(args.ioDevices);
    std::u16string firstFolder;
    std::u16string secondFolder;
    if (args.manager != nullptr) {
        platform::com::ComPtr<IUnknown> manager(args.manager);
        manager.As(&m_manager);
        manager.As(&m_timeCode);
        // Only S_OK counts as a lock taken. The flag makes FinalRelease give back exactly what was
        // acquired here.
        if (SUCCEEDED(manager.As(&m_services))) m_pagesLocked = m_services->LockPages() == S_OK;
        platform::com::ComPtr<ITarnPropertyPages> pages;
        if (SUCCEEDED(manager.As(&pages))) {
            LPWSTR text = nullptr;
            if (SUCCEEDED(pages->GetPropertyString1(&text))) firstFolder = TakeTaskString(text);
            text = nullptr;
            if (SUCCEEDED(pages->GetPropertyString2(&text))) secondFolder = TakeTaskString(text);
        }
    }
    m_presets =
        std::make_unique<CPresetController>(*this, std::move(firstFolder), std::move(secondFolder));

    // What the dialog's initialisation does.
    AskEditPermissions();
    LoadFromManager();
    CDialogControls& c = Controls();
    if (!m_allowed.samplingRate) c.EnableWindow(kRateCombo, false);
    if (!m_allowed.varispeed)
        for (int id = kPullUp; id <= kNominal; ++id) c.EnableWindow(id, false);
    if (!m_allowed.syncSource)
        for (int id : {kSourceCombo, kMasterCombo, kControlPanel}) c.EnableWindow(id, false);
    if (!m_allowed.wordClock2FS) c.EnableWindow(kWordClockCheck, false);
    if (!m_allowed.frameRate)
        for (int id : {kFrameRateCombo, kDropCheck}) c.EnableWindow(id, false);
    if (!m_allowed.videoFormat) c.EnableWindow(kVideoCombo, false);
    if (!m_allowed.referenceSource) c.EnableWindow(kReferenceCombo, false);
    if (m_presets->FillPresetList() == 1)
        for (int id :
             {kPresetGroupId, kPresetReloadId, kPresetSaveId, kPresetDeleteId, kPresetComboId})
            c.EnableWindow(id, false);
    // Hiding does not take the video format and reference out of use: Exchange and ApplyToManager
    // still handle both.
    if (m_ioDevices)
        for (int id : kSyncControls) c.ShowWindow(id, false);
}

CTarnFormatsAndSyncPage::~CTarnFormatsAndSyncPage() {
    FinalRelease();
}

// May run before the destructor calls it again. The preset controller is reset to null and the
// lock flag is cleared before unlocking, so a second pass does not unlock the pages twice.
void CTarnFormatsAndSyncPage::FinalRelease() {
    CVNPropertyPage::FinalRelease();
    m_presets.reset();
    if (m_pagesLocked) {
        m_pagesLocked = false;
        m_services->UnlockPages();
    }
}

// ---- reading the manager ----

void CTarnFormatsAndSyncPage::AskEditPermissions() {
    // Without services no question is asked and m_allowed keeps its initial values.
    if (!m_services) return;
    com::CPropertyPageSinks& sinks = m_services->PageSinks();
    // No concrete value is chosen yet, so -1 is passed. For the settings other than the sampling
    // rate, ApplyToManager asks a further question just before it makes the change.
    m_allowed.samplingRate =
        Allowed([&](LONG* a, LPWSTR* r) { return sinks.FireCanChangeSamplingRate(-1, a, r); });
    m_allowed.varispeed =
        Allowed([&](LONG* a, LPWSTR* r) { return sinks.FireCanChangeVarispeed(-1, 0.0f, a, r); });
    m_allowed.syncSource =
        Allowed([&](LONG* a, LPWSTR* r) { return sinks.FireCanEditSyncSource(-1, 0, a, r); });
    m_allowed.wordClock2FS =
        Allowed([&](LONG* a, LPWSTR* r) { return sinks.FireCanEditWordClock2FS(a, r); });
    m_allowed.frameRate =
        Allowed([&](LONG* a, LPWSTR* r) { return sinks.FireCanEditFrameRate(-1, a, r); });
    m_allowed.videoFormat =
        Allowed([&](LONG* a, LPWSTR* r) { return sinks.FireCanEditVideoFormat(-1, a, r); });
    m_allowed.referenceSource =
        Allowed([&](LONG* a, LPWSTR* r) { return sinks.FireCanEditReferenceSource(-1, a, r); });
}

// Reads the manager's state into m_values and takes it as the new applied state, so edits not yet
// applied are replaced. Each query writes to a local first, and a failed one leaves the earlier
// value in place. Without a manager nothing changes and E_FAIL is returned.
HRESULT CTarnFormatsAndSyncPage::LoadFromManager() {
    if (!m_manager) return E_FAIL;
    if (m_services) {
        com::CPropertyPageSinks& sinks = m_services->PageSinks();
        // These two permissions are renewed on each load; the others stay as AskEditPermissions
        // left them.
        m_allowed.samplingRate =
            Allowed([&](LONG* a, LPWSTR* r) { return sinks.FireCanChangeSamplingRate(-1, a, r); });
        m_allowed.wordClock2FS =
            Allowed([&](LONG* a, LPWSTR* r) { return sinks.FireCanEditWordClock2FS(a, r); });
    }
    tagTarnSamplingRate rate{};
    if (SUCCEEDED(m_manager->GetSamplingRate(&rate))) m_values.samplingRate = rate;
    tagTarnAudioMode mode{};
    if (SUCCEEDED(m_manager->GetAudioMode(&mode))) m_values.audioMode = mode;
    tagTarnVarispeedMode varispeed{};
    if (SUCCEEDED(m_manager->GetVarispeedMode(&varispeed))) m_values.varispeedMode = varispeed;
    float ratio = 1.0f;
    // The ratio is reset on failure so that nothing depends on what a failed call left in the
    // variable.
    if (FAILED(m_manager->GetVarispeedRatio(&ratio))) ratio = 1.0f;
    // The mode must be read before this, because it decides whether the ratio is used at all or
    // replaced by a fixed pair.
    std::tie(m_varispeedNumerator, m_varispeedDenominator) =
        RatioPair(m_values.varispeedMode, ratio);
    if (m_timeCode) {
        tagTarnFrameRate frameRate{};
        if (SUCCEEDED(m_timeCode->GetFrameRate(&frameRate))) m_values.frameRate = frameRate;
        tagTarnVideoFormat format{};
        if (SUCCEEDED(m_timeCode->GetVideoFormat(&format))) m_values.videoFormat = format;
        tagTarnReferenceSource reference{};
        if (SUCCEEDED(m_timeCode->GetReferenceSource(&reference)))
            m_values.referenceSource = reference;
    }
    if (!m_ioDevices) {
        tagTarnSyncSource source{};
        if (SUCCEEDED(m_manager->GetSyncSource(&source))) m_values.syncSource = source;
        LONG doubled = 0;
        if (SUCCEEDED(m_manager->IsWorkClock2FSEnabled(&doubled))) m_values.wordClock2FS = doubled;
        // The services keep the LTC lock apart from the source. It is merged in as the top bit, so
        // that one value can be listed, compared and saved.
        LONG ltc = 0;
        if (m_services && SUCCEEDED(m_services->GetLTCLock(&ltc)) && ltc != 0)
            m_values.syncSource |= kLtcLock;
        ReloadBoards();
    }
    // The snapshot must follow all reads, including the master board found by ReloadBoards.
    // Otherwise a freshly loaded page would already differ from its applied state.
    m_applied = m_values;
    m_appliedRatio = ratio;
    UpdateControls();
    return S_OK;
}

// Rebuilds the board records from nothing, so a failed count leaves no boards and master index 0.
// The caller must have checked m_manager.
void CTarnFormatsAndSyncPage::ReloadBoards() {
    m_boards.fill(BoardRecord{});
    m_boardCount = 0;
    m_values.masterSyncBoard = 0;
    ULONG count = 0;
    if (FAILED(m_manager->GetNumberOfBoard(&count))) return;
    // The records hold as many boards as a machine has.
    m_boardCount = std::min<ULONG>(count, channel::kMaxDspBoards);
    for (ULONG i = 0; i < m_boardCount; ++i) {
        BoardRecord& record = m_boards[i];
        // A failed query here, or a board that cannot be leased below, leaves the cleared defaults
        // in that record and the loop goes on with the next board.
        m_manager->GetSerialNumber(i, &record.serial);
        OnBoard(i, [&](kernel::IBoardPageServices& board) {
            ITarnDCEx& dc = board.Board();
            tagTarnDCInputSelection input{};
            if (SUCCEEDED(dc.GetInputSelection(&input))) record.input = input;
            tagTarnDCOutputSelection output{};
            if (SUCCEEDED(dc.GetOutputSelection(&output))) record.output = output;
            // The master is searched for among all boards: if none reports itself, index 0 stays,
            // and if boards 1 and 3 both do, the later one, 3, wins.
            LONG master = 0;
            if (SUCCEEDED(dc.IsMasterSyncEnabled(&master)) && master != 0)
                m_values.masterSyncBoard = static_cast<LONG>(i);
            return S_OK;
        });
    }
}

// Runs a callback on a leased board and returns its result. If there are no services or the lease
// fails, the callback does not run and the error is returned. The lease is a local that ends with
// this call, so the callback must not keep the board reference.
HRESULT CTarnFormatsAndSyncPage::OnBoard(
    ULONG board, const std::function<HRESULT(kernel::IBoardPageServices&)>& use) {
    if (!m_services) return E_FAIL;
    com::CBoardLease lease;
    const HRESULT hr = m_services->LeaseBoard(board, &lease);
    if (FAILED(hr)) return hr;
    return lease.Use(use);
}

// The platform value is a set of flags, hence the bit test. A missing manager or a failed query
// counts as no such card.
bool CTarnFormatsAndSyncPage::IsDspCardPlatform() {
    tagTarnPlateformType platform{};
    return m_manager && SUCCEEDED(m_manager->GetPlateformType(&platform)) &&
           (platform & TarnPT_ONDREL) != 0;
}

// ---- the lists ----

void CTarnFormatsAndSyncPage::Refresh() {
    if (!m_manager) return;
    // These lists are filled on the first refresh only; the source list below is rebuilt each time
    // because it depends on the master board.
    if (!m_listsFilled) {
        FillSamplingRateList();
        FillFrameRateList();
        FillVideoFormatList();
        FillReferenceList();
        if (!m_ioDevices) FillMasterSyncList();
        m_listsFilled = true;
    }
    // The order matters: filling the sources can change m_values.syncSource, and the varispeed
    // buttons and the word clock label are both derived from it.
    if (!m_ioDevices) FillSourceList();
    UpdateVarispeedButtons();
    if (!m_ioDevices) UpdateWordClockLabel();
    m_presets->SelectMatchingPreset();
    UpdateControls();
}

void CTarnFormatsAndSyncPage::FillSamplingRateList() {
    CComboModel* combo = Controls().Combo(kRateCombo);
    combo->ResetContent();
    const auto supported = [&](LONG rate) {
        LONG yes = 0;
        return SUCCEEDED(m_manager->IsSamplingRateSupported(static_cast<tagTarnSamplingRate>(rate),
                                                            &yes)) &&
               yes != 0;
    };
    // The audio mode decides what can be listed. In PCM and DXD the PCM rates are offered, while
    // in a DSD mode rate code 12 is the only candidate and is labelled with that mode's own
    // frequency.
    const LONG mode = m_values.audioMode;
    const bool pcmOrDxd = mode == TarnAM_PCM || mode == TarnAM_DXD;
    if (pcmOrDxd && supported(11)) combo->AddString(u"384 kHz", RateItem(11, TarnAM_PCM));
    if (supported(12)) {
        if (mode == TarnAM_DSD64) {
            combo->AddString(u"2.8224 MHz", RateItem(12, TarnAM_DSD64));
        } else if (mode == TarnAM_DSD128) {
            combo->AddString(u"5.6448 MHz", RateItem(12, TarnAM_DSD128));
        } else if (mode == TarnAM_DSD256) {
            combo->AddString(u"11.2896 MHz", RateItem(12, TarnAM_DSD256));
        } else {
            // DXD and PCM share rate code 12, so both entries can appear together; the mode packed
            // by RateItem keeps them apart.
            LONG dxd = 0;
            if (SUCCEEDED(m_manager->IsAudioModeSupported(TarnAM_DXD, &dxd, nullptr)) && dxd != 0)
                combo->AddString(u"DXD(352.8 kHz)", RateItem(12, TarnAM_DXD));
            combo->AddString(u"352.8 kHz", RateItem(12, TarnAM_PCM));
        }
    }
    if (pcmOrDxd)
        for (const Named& rate : kPcmRates)
            if (supported(rate.code)) combo->AddString(rate.text, RateItem(rate.code, TarnAM_PCM));
}

void CTarnFormatsAndSyncPage::FillFrameRateList() {
    FillSupported(*Controls().Combo(kFrameRateCombo), m_timeCode.Get(), kFrameRates,
                  &ITarnTimeCode3::IsFrameRateSupported);
}

void CTarnFormatsAndSyncPage::FillVideoFormatList() {
    FillSupported(*Controls().Combo(kVideoCombo), m_timeCode.Get(), kVideoFormats,
                  &ITarnTimeCode3::IsVideoFormatSupported);
    // With no supported format there is nothing to choose, and UpdateEffectiveValues leaves the
    // effective video rate alone as well.
    if (Controls().Combo(kVideoCombo)->GetCount() == 0) Controls().EnableWindow(kVideoCombo, false);
}

void CTarnFormatsAndSyncPage::FillReferenceList() {
    FillSupported(*Controls().Combo(kReferenceCombo), m_timeCode.Get(), kReferences,
                  &ITarnTimeCode3::IsReferenceSourceSupported);
}

// The item data is the board index, the same number m_values.masterSyncBoard holds. A board named
// "1" with the card type "X" is shown as "Board 1 - X"; without a type name the dash is left out
// too.
void CTarnFormatsAndSyncPage::FillMasterSyncList() {
    CComboModel* combo = Controls().Combo(kMasterCombo);
    combo->ResetContent();
    for (ULONG i = 0; i < m_boardCount && m_services; ++i) {
        LPWSTR text = nullptr;
        std::u16string name = u"Board ";
        if (SUCCEEDED(m_services->GetBoardName(i, &text))) name += TakeTaskString(text);
        text = nullptr;
        std::u16string card;
        if (SUCCEEDED(m_services->GetBoardDCTypeName(i, &text))) card = TakeTaskString(text);
        if (!card.empty()) name += u" - " + card;
        combo->AddString(std::move(name), i);
    }
}

// Lists the sources of the current master board and selects the one in m_values. If that source is
// not in the new list, m_values.syncSource changes to the first entry, so callers must update the
// varispeed buttons afterwards.
void CTarnFormatsAndSyncPage::FillSourceList() {
    CDialogControls& c = Controls();
    CComboModel* combo = c.Combo(kSourceCombo);
    combo->ResetContent();
    // The source's own permission: a refused edit stays refused after a refresh.
    c.EnableWindow(kSourceCombo, m_allowed.syncSource);
    const bool dspCards = IsDspCardPlatform();
    OnBoard(static_cast<ULONG>(m_values.masterSyncBoard), [&](kernel::IBoardPageServices& board) {
        ITarnDCEx& dc = board.Board();
        LONG panel = 0;
        // The button and the word clock controls are set inside the callback, so they keep their
        // earlier visibility when the board cannot be leased.
        c.ShowWindow(kControlPanel, SUCCEEDED(dc.HasControlPanel(&panel)) && panel != 0);
        c.ShowWindow(kWordClockLabel, dspCards);
        c.ShowWindow(kWordClockCheck, dspCards);
        tagTarnSyncSource* sources = nullptr;
        ULONG count = 0;
        if (SUCCEEDED(dc.GetSupportedSyncSources(&sources, &count)) && sources != nullptr) {
            for (ULONG i = 0; i < count; ++i) {
                LPWSTR name = nullptr;
                // A source whose name cannot be read is still listed, with an empty text, so that
                // it can be found and selected by its code.
                if (FAILED(dc.GetSyncSourceName(sources[i], &name))) name = nullptr;
                // The step through DWORD prevents sign extension where DWORD_PTR has 64 bits: a
                // code with the top bit set stays 0x80000000 and does not become
                // 0xFFFFFFFF80000000.
                combo->AddString(TakeTaskString(name),
                                 static_cast<DWORD_PTR>(static_cast<DWORD>(sources[i])));
            }
        }
        // The array is task memory owned by the caller, so it is freed after the names are copied,
        // and also when the call failed but handed back a pointer.
        if (sources != nullptr) CoTaskMemFree(sources);
        return S_OK;
    });
    // LTC is not among the board's own sources. It is added only when the master is board 0, the
    // platform has the DSP cards and the sinks report it as available.
    LONG ltc = 0;
    if (m_values.masterSyncBoard == 0 && dspCards && m_services &&
        SUCCEEDED(m_services->PageSinks().FireIsLTCSyncAvailable(&ltc)) && ltc != 0)
        combo->AddString(u"LTC", 0x80000000u);
    for (int i = 0; i < combo->GetCount(); ++i) {
        // The cast back to LONG turns the LTC entry's 0x80000000 into the same negative value as
        // kLtcLock, so it compares equal to the stored source.
        if (static_cast<LONG>(combo->GetItemData(i)) != m_values.syncSource) continue;
        combo->SetCurSel(i);
        return;
    }
    if (combo->GetCount() > 0) {
        combo->SetCurSel(0);
        m_values.syncSource = static_cast<LONG>(combo->GetItemData(0));
    }
}

// ---- varispeed and word clock ----

void CTarnFormatsAndSyncPage::UpdateVarispeedButtons() {
    // The source limits the modes: internal sync allows all four, video sync allows pull-up,
    // pull-down and nominal, and any other source allows nominal only. The LTC bit is removed
    // first because it is not part of the source code.
    const LONG source = m_values.syncSource & ~kLtcLock;
    const bool internal = source == TarnSS_INTERNAL;
    const bool video = source == TarnSS_VIDEOSYNC;
    CDialogControls& c = Controls();
    c.EnableWindow(kNominal, m_allowed.varispeed);
    c.EnableWindow(kPullUp, m_allowed.varispeed && (internal || video));
    c.EnableWindow(kPullDown, m_allowed.varispeed && (internal || video));
    c.EnableWindow(kVarispeed, m_allowed.varispeed && internal);
    LONG mode = m_values.varispeedMode;
    // The mode is used as an offset from kPullUp below, so a value outside the enumeration would
    // address an unrelated control.
    if (!InRange(mode, TarnVM_PULLUP, TarnVM_NOMINALSPEED)) mode = TarnVM_NOMINALSPEED;
    if ((video && mode == TarnVM_VARISPEED) || (!internal && !video)) mode = TarnVM_NOMINALSPEED;
    c.CheckRadioButton(kPullUp, kNominal, kPullUp + mode);
    // This stores the possibly corrected mode and its pair. Changing from internal to video sync
    // while in varispeed therefore puts the page at nominal speed, 1000/1000.
    OnVarispeedButton(mode);
}

void CTarnFormatsAndSyncPage::OnVarispeedButton(LONG mode) {
    // Varispeed keeps the numerator the user had; the other modes have their own pair.
    if (mode == TarnVM_VARISPEED)
        m_varispeedDenominator = 1000;
    else
        std::tie(m_varispeedNumerator, m_varispeedDenominator) = RatioPair(mode, 1.0);
    m_values.varispeedMode = mode;
    Controls().SetReadOnly(kNumerator, mode != TarnVM_VARISPEED);
    // The new mode and pair must reach the controls before OnNumeratorChanged, which starts by
    // reading the controls back. Without this step the old numerator and denominator would
    // overwrite the pair just chosen.
    UpdateControls();
    OnNumeratorChanged();
}

void CTarnFormatsAndSyncPage::OnNumeratorChanged() {
    Exchange(true);
    // Zero is raised to 1 so that the ratio stays above zero.
    if (m_varispeedNumerator == 0) m_varispeedNumerator = 1;
    // The text shows the deviation from nominal speed: 1001/1000 gives 0.10% and 1000/1001 gives
    // -0.10%. A zero denominator has no ratio and so gives an empty text.
    m_percentText = m_varispeedDenominator != 0
                        ? FormatNumber(u"%.2f%%", static_cast<double>(m_varispeedNumerator) /
                                                          m_varispeedDenominator * 100.0 -
                                                      100.0)
                        : std::u16string();
    UpdateControls();
    UpdatePresetMarker();
}

void CTarnFormatsAndSyncPage::UpdateWordClockLabel() {
    const char16_t* rate = u"48k";
    // The codes are grouped by base rate. Codes 1, 4, 7 and 12 are 176.4, 88.2, 44.1 and 352.8
    // kHz, multiples of 44.1; codes 2, 5, 8 and 13 are multiples of 32. Codes 9 and 10 show no
    // rate, and the rest fall to 48k. A new rate code has to be added here too unless it belongs
    // to 48 kHz.
    switch (m_values.samplingRate) {
        case 1:
        case 4:
        case 7:
        case 12:
            rate = u"44.1k";
            break;
        case 2:
        case 5:
        case 8:
        case 13:
            rate = u"32k";
            break;
        case 9:
        case 10:
            rate = u"";
            break;
        default:
            break;
    }
    m_wordClockText = std::u16string(m_values.syncSource == TarnSS_WORDCLOCK
                                         ? u"Ondrel WordClock is Input at "
                                         : u"Ondrel WordClock is Output at ") +
                      rate;
    const LONG r = m_values.samplingRate;
    // At these three rates the 2FS box is disabled whatever the permission says.
    const bool singleSpeed = r == TarnSR_48000 || r == TarnSR_44100 || r == TarnSR_32000;
    Controls().EnableWindow(kWordClockCheck, !singleSpeed && m_allowed.wordClock2FS);
    // Exchange passes this text in both directions, so the control and m_wordClockText are set
    // together to keep them from drifting apart.
    Controls().SetWindowText(kWordClockLabel, m_wordClockText);
}

void CTarnFormatsAndSyncPage::UpdatePresetMarker() {
    // The controller is gone after FinalRelease, so this has to tolerate a null pointer.
    if (m_presets) m_presets->UpdatePresetMarker();
}

// ---- data exchange ----

void CTarnFormatsAndSyncPage::Exchange(bool save) {
    // With save true the controls are copied into the members, otherwise the members into the
    // controls. Code that has changed a member must write it out before anything reads the
    // controls, or the change is lost.
    platform::ui::CDataExchange dx{Controls(), save};
    // A value no entry holds shows no selection, so that reading the controls back keeps it.
    const auto exchangeCombo = [&](int id, LONG* value) {
        if (ExchangeComboItemData(dx, id, value) == S_FALSE) Controls().Combo(id)->SetCurSel(-1);
    };
    // The item starts from the current values, so when no entry is selected the unpacking below
    // gives back the same rate and mode.
    LONG rateItem = static_cast<LONG>(RateItem(m_values.samplingRate, m_values.audioMode));
    exchangeCombo(kRateCombo, &rateItem);
    if (save) {
        // The low word is the rate. The mode is shifted as an unsigned number so that the sign bit
        // cannot be copied down into it.
        m_values.samplingRate = rateItem & 0xFFFF;
        m_values.audioMode = static_cast<LONG>(static_cast<DWORD>(rateItem) >> 16);
    }
    ExchangeFrameRate(dx);
    if (!m_ioDevices) {
        exchangeCombo(kMasterCombo, &m_values.masterSyncBoard);
        exchangeCombo(kSourceCombo, &m_values.syncSource);
        int doubled = m_values.wordClock2FS;
        platform::ui::ExchangeCheck(dx, kWordClockCheck, doubled);
        m_values.wordClock2FS = doubled;
        platform::ui::ExchangeText(dx, kWordClockLabel, m_wordClockText);
    }
    exchangeCombo(kVideoCombo, &m_values.videoFormat);
    exchangeCombo(kReferenceCombo, &m_values.referenceSource);
    platform::ui::ExchangeNumber(dx, kNumerator, m_varispeedNumerator);
    platform::ui::ExchangeNumber(dx, kDenominator, m_varispeedDenominator);
    // The percentage is derived and the mode buttons report through OnCommand, so both are only
    // written here and not read back.
    if (!save) {
        platform::ui::ExchangeText(dx, kPercent, m_percentText);
        LONG mode = m_values.varispeedMode;
        if (InRange(mode, TarnVM_PULLUP, TarnVM_NOMINALSPEED))
            Controls().CheckRadioButton(kPullUp, kNominal, kPullUp + mode);
    }
}

// The drop box stands for the drop rates 3 and 5 beside their rates 2 and 4.
void CTarnFormatsAndSyncPage::ExchangeFrameRate(platform::ui::CDataExchange& dx) {
    CDialogControls& c = Controls();
    CComboModel* combo = c.Combo(kFrameRateCombo);
    if (dx.saveAndValidate) {
        const int selected = combo->GetCurSel();
        // No selection means the current rate has no entry, so it is kept as it is.
        if (selected < 0) return;
        LONG rate = static_cast<LONG>(combo->GetItemData(selected));
        const bool droppable = rate == kFrameRate2997 || rate == kFrameRate30;
        c.EnableWindow(kDropCheck, droppable && m_allowed.frameRate);
        // A rate without a drop variant clears the box, so an old tick cannot carry over to the
        // next droppable rate. With the box ticked, entry 2 is read as rate 3 and entry 4 as rate
        // 5.
        if (!droppable)
            c.CheckDlgButton(kDropCheck, BST_UNCHECKED);
        else if (c.IsDlgButtonChecked(kDropCheck) == BST_CHECKED)
            ++rate;
        m_values.frameRate = rate;
        return;
    }
    // The reverse of the reading above: rate 5 shows entry 4 with the box ticked. Rate 7 shows no
    // selection, which lets a later read leave it at 7.
    const LONG rate = m_values.frameRate;
    const bool drop = rate == kFrameRate2997 + 1 || rate == kFrameRate30 + 1;
    const LONG shown = drop ? rate - 1 : rate;
    LONG item = shown;
    if (rate == kFrameRate2398Drop || ExchangeComboItemData(dx, kFrameRateCombo, &item) != S_OK)
        combo->SetCurSel(-1);
    const bool droppable = shown == kFrameRate2997 || shown == kFrameRate30;
    c.CheckDlgButton(kDropCheck, drop ? BST_CHECKED : BST_UNCHECKED);
    c.EnableWindow(kDropCheck, droppable && m_allowed.frameRate);
}

void CTarnFormatsAndSyncPage::UpdateControls() {
    Exchange(false);
    UpdateEffectiveValues();
}

void CTarnFormatsAndSyncPage::UpdateEffectiveValues() {
    CDialogControls& c = Controls();
    const DWORD num = m_varispeedNumerator;
    const DWORD den = m_varispeedDenominator;
    // Without a denominator no ratio exists, so the effective values are cleared instead of
    // showing infinity.
    if (den == 0) {
        for (int id : {kEffectiveRate, kEffectiveTc, kEffectiveVideo}) c.SetWindowText(id, u"");
        return;
    }
    const float scale = static_cast<float>(num) / static_cast<float>(den);
    const LONG mode = m_values.audioMode;
    const bool dsd = mode == TarnAM_DSD64 || mode == TarnAM_DSD128 || mode == TarnAM_DSD256;
    if (dsd) {
        // The base is already in MHz: DSD64 pulled up by 1001/1000 shows 2.8224 × 1.001 as 2.8252
        // MHz. The other modes take their rate in Hz, so 48 kHz pulled up shows as 48.048 kHz.
        const float base = mode == TarnAM_DSD64    ? 2.8224f
                           : mode == TarnAM_DSD128 ? 5.6448f
                                                   : 11.2896f;
        c.SetWindowText(kEffectiveRate, FormatNumber(u"%3.4f MHz", base * scale));
    } else {
        const float hz = static_cast<float>(GetSamplingRateHz(m_values.samplingRate)) * scale;
        c.SetWindowText(kEffectiveRate, FormatNumber(u"%3.3f kHz", hz / 1000.0f));
    }
    c.SetWindowText(kEffectiveTc,
                    FormatNumber(u"%3.2f frm/s", FrameRateToFps(m_values.frameRate) * scale));
    const CComboModel* videos = c.Combo(kVideoCombo);
    if (videos == nullptr || videos->GetCount() == 0) return;
    float fps = VideoFormatToFps(m_values.videoFormat);
    // NTSC pulled down at a video-locked rate keeps its own frame rate.
    const LONG r = m_values.samplingRate;
    // These codes are the multiples of 44.1 and 48 kHz, from 44.1 up to 384 kHz. The 32 kHz
    // multiples and the 24 and 22.05 kHz rates are left out, so with them NTSC is scaled like any
    // other format.
    const bool lockedRate =
        r == 0 || r == 1 || r == 3 || r == 4 || r == 6 || r == 7 || r == 11 || r == 12;
    if (!(m_values.videoFormat == 1 && m_values.varispeedMode == TarnVM_PULLDOWN && lockedRate))
        fps *= scale;
    c.SetWindowText(kEffectiveVideo, FormatNumber(u"%3.2f frm/s", fps));
}

void CTarnFormatsAndSyncPage::CaptureControls() {
    Exchange(true);
}

// ---- commands ----

void CTarnFormatsAndSyncPage::OnCommand(int id, UINT notification) {
    // The presets see each command first, and one they consume goes no further.
    if (m_presets && m_presets->OnCommand(id, notification)) return;
    switch (id) {
        case kPullUp:
        case kPullDown:
        case kVarispeed:
        case kNominal:
            // The mode buttons and the numerator fields return from the switch because their
            // handlers already exchange the controls and update the preset marker.
            if (notification == BN_CLICKED) OnVarispeedButton(id - kPullUp);
            return;
        case kNumerator:
        case kDenominator:
            if (notification == EN_CHANGE) OnNumeratorChanged();
            return;
        case kControlPanel:
            if (notification == BN_CLICKED) OnControlPanel();
            return;
        case kRateCombo:
        case kFrameRateCombo:
        case kVideoCombo:
        case kReferenceCombo:
            if (notification != CBN_SELCHANGE) return;
            break;
        case kDropCheck:
            if (notification != BN_CLICKED) return;
            break;
        case kWordClockCheck:
            if (notification != BN_CLICKED || m_ioDevices) return;
            break;
        case kMasterCombo:
        case kSourceCombo:
            if (notification != CBN_SELCHANGE || m_ioDevices) return;
            break;
        default:
            return;
    }
    // The choices must be in m_values before the dependent lists and labels are rebuilt from it.
    Exchange(true);
    // A new master board offers other sources and may force another selection, so the varispeed
    // buttons follow the rebuilt list. A new source affects both the buttons and the word clock
    // text, a new rate only the text.
    if (id == kMasterCombo) {
        FillSourceList();
        UpdateVarispeedButtons();
    } else if (id == kSourceCombo) {
        UpdateVarispeedButtons();
        UpdateWordClockLabel();
    } else if (id == kRateCombo && !m_ioDevices) {
        UpdateWordClockLabel();
    }
    UpdateControls();
    UpdatePresetMarker();
}

void CTarnFormatsAndSyncPage::OnControlPanel() {
    const HRESULT hr = OnBoard(
        static_cast<ULONG>(m_values.masterSyncBoard),
        [](kernel::IBoardPageServices& board) { return board.Board().ShowControlPanel(1, 0); });
    // Only E_FAIL brings up the message; it also comes from OnBoard when there are no services.
    // Other errors are passed over silently.
    if (hr == E_FAIL)
        platform::ShowMessageBox(OwnerWindow(), u"No Control Panel available for this device.",
                                 u"Formats & Sync", platform::MB_ICONINFORMATION);
}

HRESULT CTarnFormatsAndSyncPage::OnBoardInputChanged(LONG serial, LONG selection) {
    if (m_ioDevices) return S_OK;
    // The board is identified by its serial number, not its index. The source list is then
    // rebuilt, and because that can change the chosen source, the varispeed buttons are updated
    // too.
    for (ULONG i = 0; i < m_boardCount; ++i)
        if (static_cast<LONG>(m_boards[i].serial) == serial) m_boards[i].input = selection;
    if (!m_manager) return S_OK;
    FillSourceList();
    UpdateVarispeedButtons();
    return S_OK;
}

// Returns the rate last read from or written to the controls, which may not have been applied yet.
HRESULT CTarnFormatsAndSyncPage::GetCurrentSamplingRate(LONG* rate) {
    if (rate == nullptr) return E_INVALIDARG;
    *rate = m_values.samplingRate;
    return S_OK;
}

// ---- applying ----

HRESULT CTarnFormatsAndSyncPage::IsPageDirty() {
    // The controls are read first so that edits no command has reported yet count as well. S_OK
    // means dirty and S_FALSE clean; both are success codes, so callers must compare with S_OK and
    // not use SUCCEEDED.
    Exchange(true);
    const FormatsAndSyncValues& v = m_values;
    const FormatsAndSyncValues& a = m_applied;
    // A numerator above the maximum is compared as the value applying it would give: 1200 counts
    // as 1125, so it is not a change if 1.125 is already applied.
    const float ratio =
        RatioOf(std::min(m_varispeedNumerator, kMaxNumerator), m_varispeedDenominator);
    const bool clean = v.samplingRate == a.samplingRate && v.audioMode == a.audioMode &&
                       ratio == m_appliedRatio && v.varispeedMode == a.varispeedMode &&
                       v.frameRate == a.frameRate && v.videoFormat == a.videoFormat &&
                       v.referenceSource == a.referenceSource && v.syncSource == a.syncSource &&
                       v.masterSyncBoard == a.masterSyncBoard && v.wordClock2FS == a.wordClock2FS;
    return clean ? S_FALSE : S_OK;
}

// The result does not tell whether the manager accepted everything. Settings it refused still
// differ from m_applied, so IsPageDirty keeps reporting them.
HRESULT CTarnFormatsAndSyncPage::Apply() {
    if (IsPageDirty() == S_OK) ApplyToManager(true);
    return S_OK;
}

// Sends the last applied values to the manager again, and only if the page holds edits. The edits
// themselves are kept, so the page stays dirty.
HRESULT CTarnFormatsAndSyncPage::Reapply() {
    if (IsPageDirty() == S_OK) ApplyToManager(false);
    return S_OK;
}

HRESULT CTarnFormatsAndSyncPage::BeginApply() {
    if (!m_manager || !m_services) return E_FAIL;
    // The dirty state is passed on as it is at this moment, so this has to come before Apply,
    // which can make the page clean.
    return m_editBracket.Begin(*m_services, IsPageDirty() == S_OK);
}

HRESULT CTarnFormatsAndSyncPage::EndApply() {
    if (!m_manager || !m_services) return E_FAIL;
    return m_editBracket.End(*m_services);
}

// When not interactive, restates m_applied to the manager without asking or notifying the sinks.
// When interactive, it handles each setting by itself: if the value changed and is permitted, it
// is set, and m_applied takes it over only on S_OK. One refused setting therefore does not hold up
// the others and is tried again at the next Apply.
HRESULT CTarnFormatsAndSyncPage::ApplyToManager(bool interactive) {
    if (!m_manager) return E_FAIL;
    FormatsAndSyncValues& a = m_applied;
    const auto masterBoard = [&](LONG board) {
        return OnBoard(static_cast<ULONG>(board), [](kernel::IBoardPageServices& services) {
            return services.Board().EnableMasterSync(TRUE);
        });
    };
    // The index is tested for being negative before the cast, because as a ULONG -1 would become a
    // very large number.
    const bool boardKnown = [&](LONG board) {
        return board >= 0 && static_cast<ULONG>(board) < m_boardCount;
    }(a.masterSyncBoard);
    if (!interactive) {
        m_manager->ApplySamplingRateChange(static_cast<tagTarnSamplingRate>(a.samplingRate),
                                           static_cast<tagTarnAudioMode>(a.audioMode));
        m_manager->SetVarispeedRatio(m_appliedRatio);
        m_manager->SetVarispeedMode(static_cast<tagTarnVarispeedMode>(a.varispeedMode));
        if (m_timeCode) {
            m_timeCode->SetFrameRate(static_cast<tagTarnFrameRate>(a.frameRate));
            m_timeCode->SetVideoFormat(static_cast<tagTarnVideoFormat>(a.videoFormat));
            m_timeCode->SetReferenceSource(static_cast<tagTarnReferenceSource>(a.referenceSource));
        }
        if (!m_ioDevices) {
            m_manager->SetSyncSource(static_cast<tagTarnSyncSource>(a.syncSource & ~kLtcLock));
            m_manager->EnableWorkClock2FS(a.wordClock2FS);
            if (boardKnown) masterBoard(a.masterSyncBoard);
        }
        return S_OK;
    }

    Exchange(true);
    FormatsAndSyncValues& v = m_values;
    // Clamping happens after the controls are read and is shown at once, so the user sees the
    // value that is really sent: a typed 1200 turns into 1125.
    m_varispeedNumerator = std::clamp(m_varispeedNumerator, kMinNumerator, kMaxNumerator);
    if (m_varispeedDenominator == 0) m_varispeedDenominator = 1000;
    UpdateControls();
    if (!m_services) return E_FAIL;
    com::CPropertyPageSinks& sinks = m_services->PageSinks();
    // As in Allowed, an answer left untouched means yes. The questions get a null reason pointer
    // because the text would not be used.
    const auto ask = [](auto question) {
        LONG allowed = 1;
        question(&allowed);
        return allowed != 0;
    };

    const float ratio = RatioOf(m_varispeedNumerator, m_varispeedDenominator);
    if (m_allowed.varispeed && (v.varispeedMode != a.varispeedMode || ratio != m_appliedRatio) &&
        ask([&](LONG* ok) { sinks.FireCanChangeVarispeed(v.varispeedMode, ratio, ok, nullptr); })) {
        // Ratio and mode are two calls that can fail separately, so each is recorded on its own
        // success, while the sinks are told only when both went through. If just the ratio is
        // accepted, the differing mode keeps the page dirty.
        const HRESULT ratioSet = m_manager->SetVarispeedRatio(ratio);
        if (ratioSet == S_OK) m_appliedRatio = ratio;
        const HRESULT modeSet =
            m_manager->SetVarispeedMode(static_cast<tagTarnVarispeedMode>(v.varispeedMode));
        if (modeSet == S_OK) a.varispeedMode = v.varispeedMode;
        if (ratioSet == S_OK && modeSet == S_OK) sinks.FireVarispeedChanged(v.varispeedMode, ratio);
    }
    // The order of the conditions matters: the sinks are asked only about a permitted, real
    // change, and the setter in the last condition runs only if they agree. The two blocks below
    // follow the same pattern.
    if (m_timeCode && m_allowed.frameRate && v.frameRate != a.frameRate &&
        ask([&](LONG* ok) { sinks.FireCanChangeFrameRate(v.frameRate, ok, nullptr); }) &&
        m_timeCode->SetFrameRate(static_cast<tagTarnFrameRate>(v.frameRate)) == S_OK) {
        a.frameRate = v.frameRate;
        sinks.FireFrameRateChanged(v.frameRate);
    }
    if (m_timeCode && m_allowed.videoFormat && v.videoFormat != a.videoFormat &&
        ask([&](LONG* ok) { sinks.FireCanChangeVideoFormat(v.videoFormat, ok, nullptr); }) &&
        m_timeCode->SetVideoFormat(static_cast<tagTarnVideoFormat>(v.videoFormat)) == S_OK) {
        a.videoFormat = v.videoFormat;
        sinks.FireVideoFormatChanged(v.videoFormat);
    }
    if (m_timeCode && m_allowed.referenceSource && v.referenceSource != a.referenceSource &&
        ask([&](LONG* ok) {
            sinks.FireCanChangeReferenceSource(v.referenceSource, ok, nullptr);
        }) &&
        m_timeCode->SetReferenceSource(static_cast<tagTarnReferenceSource>(v.referenceSource)) ==
            S_OK) {
        a.referenceSource = v.referenceSource;
        sinks.FireReferenceSourceChanged(v.referenceSource);
    }
    if (!m_ioDevices) {
        const ULONG board = static_cast<ULONG>(v.masterSyncBoard);
        if (m_allowed.syncSource &&
            (v.masterSyncBoard != a.masterSyncBoard || v.syncSource != a.syncSource) &&
            ask([&](LONG* ok) {
                sinks.FireCanChangeSyncSource(v.syncSource, board, ok, nullptr);
            })) {
            // The board is made master before the source is set, and the source is tried even if
            // that failed. Each result is recorded separately, and the change is announced only
            // when both succeeded.
            const HRESULT masterSet = masterBoard(v.masterSyncBoard);
            if (masterSet == S_OK) a.masterSyncBoard = v.masterSyncBoard;
            const HRESULT sourceSet =
                m_manager->SetSyncSource(static_cast<tagTarnSyncSource>(v.syncSource & ~kLtcLock));
            if (sourceSet == S_OK) {
                a.syncSource = v.syncSource;
                // The lock follows the source only once the manager has accepted it, since the bit
                // was masked off in the call above.
                m_services->SetLTCLock((v.syncSource & kLtcLock) != 0 ? 1 : 0);
            }
            if (masterSet == S_OK && sourceSet == S_OK)
                sinks.FireSyncSourceChanged(v.syncSource, board);
        }
        if (m_allowed.wordClock2FS && v.wordClock2FS != a.wordClock2FS &&
            ask([&](LONG* ok) { sinks.FireCanChangeWordClock2FS(ok, nullptr); }) &&
            m_manager->EnableWorkClock2FS(v.wordClock2FS) == S_OK) {
            a.wordClock2FS = v.wordClock2FS;
            sinks.FireWordClock2FSChanged();
        }
    }
    // Rate and mode go to the manager in a single call, so they are recorded together. No sink is
    // asked here; only the permission fetched earlier decides.
    if (m_allowed.samplingRate &&
        (v.samplingRate != a.samplingRate || v.audioMode != a.audioMode) &&
        m_manager->ApplySamplingRateChange(static_cast<tagTarnSamplingRate>(v.samplingRate),
                                           static_cast<tagTarnAudioMode>(v.audioMode)) == S_OK) {
        a.samplingRate = v.samplingRate;
        a.audioMode = v.audioMode;
        sinks.FireSamplingRateChanged(v.samplingRate);
    }
    return S_OK;
}

// ---- the page's element ----

std::u16string CTarnFormatsAndSyncPage::GetRootNodeName() {
    return u"Tarn_FormatAndSync";
}

// Succeeds even when keys are missing or invalid: those settings just keep their current values.
HRESULT CTarnFormatsAndSyncPage::ReadXML(const platform::xml::Node& element) {
    ReadSettings(element, false);
    return S_OK;
}

int CTarnFormatsAndSyncPage::ReadSettings(const platform::xml::Node& element, bool compare) {
    // A value outside its enumeration counts as a missing key.
    const auto read = [&](const char16_t* key, LONG first, LONG last, LONG& value) {
        LONG number = 0;
        if (FAILED(XmlGetLong(element, std::u16string(key) + u"/text()", number)) ||
            !InRange(number, first, last))
            return false;
        value = number;
        return true;
    };
    // Everything is read into a copy. Missing keys thus fall back to the page's values, and a
    // comparison leaves the page untouched.
    FormatsAndSyncValues v = m_values;
    read(u"VarispeedMode", TarnVM_PULLUP, TarnVM_NOMINALSPEED, v.varispeedMode);
    float ratio = 0.0f;
    // A ratio that is missing, not finite or not positive is ignored, and the current numerator
    // and denominator are kept.
    const bool haveRatio = SUCCEEDED(XmlGetDouble(element, u"VarispeedRatio/text()", ratio)) &&
                           std::isfinite(ratio) && ratio > 0.0f;
    read(u"FrameRate", 0, 7, v.frameRate);
    read(u"VideoFormat", 0, 19, v.videoFormat);
    read(u"ReferenceSource", 0, 1, v.referenceSource);
    read(u"SamplingRate", 0, 13, v.samplingRate);
    read(u"AudioMode", TarnAM_PCM, TarnAM_DSD256, v.audioMode);
    constexpr LONG kAny = std::numeric_limits<LONG>::min();
    constexpr LONG kAll = std::numeric_limits<LONG>::max();
    // Any LONG is accepted because a source with the LTC bit is negative.
    read(u"SyncSource", kAny, kAll, v.syncSource);
    LONG ltc = 0;
    const bool haveLtc = read(u"LTCLock", kAny, kAll, ltc);
    if (haveLtc && ltc == 1) v.syncSource |= kLtcLock;
    read(u"WordClock2FS", kAny, kAll, v.wordClock2FS);
    // With two boards the indexes 0 and 1 pass. With none the upper limit is -1, so no index is
    // accepted and the current one stays.
    read(u"MasterSyncBoardIdx", 0, static_cast<LONG>(m_boardCount) - 1, v.masterSyncBoard);

    std::pair<DWORD, DWORD> pair{m_varispeedNumerator, m_varispeedDenominator};
    // The pair depends on the mode read above: varispeed with 0.95 gives 950/1000, while pull-up
    // gives 1001/1000 whatever the ratio says.
    if (haveRatio) pair = RatioPair(v.varispeedMode, ratio);
    if (compare) {
        // The LTC key needs its own test because a value of 0 does not change the copy. If the
        // page has the lock and the element has LTCLock 0 but no SyncSource, the copy still equals
        // m_values, yet the result must be 1.
        const bool same = v == m_values &&
                          (!haveLtc || ((m_values.syncSource & kLtcLock) != 0) == (ltc == 1)) &&
                          pair == std::make_pair(m_varispeedNumerator, m_varispeedDenominator);
        return same ? 0 : 1;
    }
    m_values = v;
    std::tie(m_varispeedNumerator, m_varispeedDenominator) = pair;
    // The controls must show the new values before Refresh, which reads them back on its way
    // through the varispeed buttons. This call also covers a page without a manager, where Refresh
    // returns at once.
    UpdateControls();
    Refresh();
    return 0;
}

HRESULT CTarnFormatsAndSyncPage::WriteXML(platform::xml::SaxContentHandler* handler,
                                          platform::xml::SaxAttributes* attributes) {
    // Writes the members as they stand, without reading the controls first. SyncSource keeps its
    // top bit, and LTCLock repeats that bit as 0 or 1.
    const FormatsAndSyncValues& v = m_values;
    const LONG ltc = (v.syncSource & kLtcLock) != 0 ? 1 : 0;
    // The integers are split into two tables so that the ratio, a floating-point value, comes
    // right after the mode. After the first failure nothing more is written and that error is
    // returned.
    const std::pair<const char16_t*, LONG> before[] = {{u"VarispeedMode", v.varispeedMode}};
    const std::pair<const char16_t*, LONG> after[] = {{u"FrameRate", v.frameRate},
                                                      {u"VideoFormat", v.videoFormat},
                                                      {u"ReferenceSource", v.referenceSource},
                                                      {u"SamplingRate", v.samplingRate},
                                                      {u"AudioMode", v.audioMode},
                                                      {u"SyncSource", v.syncSource},
                                                      {u"LTCLock", ltc},
                                                      {u"WordClock2FS", v.wordClock2FS},
                                                      {u"MasterSyncBoardIdx", v.masterSyncBoard}};
    HRESULT hr = S_OK;
    for (const auto& [key, value] : before)
        if (SUCCEEDED(hr)) hr = XmlWriteLong(handler, attributes, key, value);
    if (SUCCEEDED(hr))
        hr = XmlWriteDouble(handler, attributes, u"VarispeedRatio",
                            RatioOf(m_varispeedNumerator, m_varispeedDenominator));
    for (const auto& [key, value] : after)
        if (SUCCEEDED(hr)) hr = XmlWriteLong(handler, attributes, key, value);
    return hr;
}

HRESULT CTarnFormatsAndSyncPage::SavePageElement(platform::xml::SaxContentHandler* handler) {
    if (handler == nullptr) return E_POINTER;
    const std::u16string name = GetRootNodeName();
    platform::xml::SaxAttributes attributes;
    HRESULT hr = handler->StartElement(name, &attributes);
    if (SUCCEEDED(hr)) hr = WriteXML(handler, &attributes);
    // The element is closed only if its content was written completely; otherwise the first error
    // is returned and the element stays open.
    return SUCCEEDED(hr) ? handler->EndElement(name) : hr;
}

void CTarnFormatsAndSyncPage::OnPageShown() {
    // The lists are not filled during construction, so the first showing fills them unless reading
    // settings has already done so.
    Refresh();
}

IPropertyPage* MakeFormatsAndSyncPage(const kernel::ManagerPageArgs& args) {
    platform::com::ComPtr<platform::com::Object<CTarnFormatsAndSyncPage>> page;
    if (FAILED(platform::com::MakeObject<CTarnFormatsAndSyncPage>(page, args))) return nullptr;
    // Detach hands the page's reference to the caller, who has to release it. If the page cannot
    // be made, the result is null.
    return static_cast<IVNPropertyPage*>(page.Detach());
}

}  // namespace tarn::ui::pages
