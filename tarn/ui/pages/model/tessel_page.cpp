/*
 * Lets the user choose buffer sizes as multiples of the engine block, and a core count for the
 * plug-in engine. A size trackbar's position is an exponent: OnCommand turns positions into sizes
 * and hands them to the Show methods, which store the size, set the trackbar to match and write
 * the label. The sizes last accepted by the manager are kept beside the page's own, and a
 * difference makes the page dirty. Apply sends the page's sizes, Reapply the accepted ones, and
 * ReadXML changes the page only. The direct-I/O size must be set before the host insert size,
 * whose floor it is.
 */
#include "tarn/ui/pages/model/tessel_page.h"

#include <algorithm>
#include <bit>

#include "platform/core/format.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/sync/affinity.h"
#include "tarn/com/host_insert/host_insert_pool.h"
#include "tarn/ui/kit/model/mapping.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"

namespace tarn::ui::pages {
namespace {

constexpr char16_t kSettingsKey[] = u"Software\\Corvane\\Tarn\\Settings";
constexpr char16_t kCoresValue[] = u"HostInsertNumberOfThreads";
constexpr char16_t kNotesStart[] =
    u"(*) The Buffer size values are based on 1-Fs (44k && 48k) range of sampling rates. For "
    u"higher sampling rates, actual values can be obtained by multiplying the effective Sampling "
    u"Rate's range factor (2, 4 or 8) by the displayed value.\n";
constexpr char16_t kNoRightsNote[] =
    u"(\u00B9) To change VST Engine Cores number you need Administrator rights\n";
constexpr char16_t kNoBridgeNote[] = u"(***) Virtual ASIO is disabled.\n";
constexpr char16_t kCoresChanged[] =
    u"VST Engine Cores number change will be effective next time the application is started";
constexpr char16_t kNoRights[] = u"To change VST Engine Cores number you need Administrator rights";

// The highest factor that keeps block x factor within limit: 2 to the rounded log2 of
// limit / block.
ULONG MaxFactor(ULONG limit, ULONG block) {
    if (block == 0 || limit / block == 0) return 1;
    // Adding 0.5 before the cut to an integer rounds the exponent, and the mask keeps the shift
    // within the 32 bits of the result. With limit 8192 and block 64 the ratio is 128, the
    // exponent 7 and the factor 128.
    const float exponent = FastLog2(static_cast<float>(limit / block)) + 0.5f;
    return 1u << (static_cast<ULONG>(exponent) & 31u);
}

// The processors the plug-in engine's pool counts: those of the process's affinity mask.
ULONG PoolProcessors() {
    const DWORD_PTR mask = platform::GetProcessAffinityMask().value_or(1);
    return std::max<ULONG>(static_cast<ULONG>(std::popcount(mask)), 1);
}

bool CoresWritable() {
    return platform::HiveWritable(platform::RegistryRoot::LocalMachine);
}

}  // namespace

ULONG PowerOfTwoExponent(ULONG x) {
    return std::has_single_bit(x) ? static_cast<ULONG>(std::countr_zero(x)) : 0;
}

// With block 64, value 384 gives q = 6, whose log2 of 2.58 rounds to 3, so the factor is 8 and the
// size 512. Value 320 gives q = 5, log2 2.32, factor 4 and size 256. A value below one block keeps
// factor 1.
ULONG SnapBufferSize(ULONG value, ULONG block, ULONG low, ULONG high) {
    if (block == 0) return low;
    const ULONG q = value / block;
    ULONG factor = 1;
    if (q != 0) {
        const float exponent = FastLog2(static_cast<float>(q)) + 0.5f;
        factor = 1u << (static_cast<ULONG>(exponent) & 31u);
    }
    // The product is taken in 64 bits: a large block times a large factor must not wrap.
    const ULONGLONG size = static_cast<ULONGLONG>(block) * factor;
    // The upper limit is applied first, so low wins if the two ever cross.
    ULONG result = static_cast<ULONG>(std::min<ULONGLONG>(size, high));
    return std::max(result, low);
}

CTarnTesselPage::CTarnTesselPage(const kernel::ManagerPageArgs& args)
    : CVNPropertyPage(kTesselTemplateId, args.parentWindow, TesselTemplate().size),
      m_formatsPage(args.formatsPage) {
    SetPageId(PageKindId(kKindTessel));
    Controls().Build(TesselTemplate());
    if (args.manager != nullptr) platform::com::ComPtr<IUnknown>(args.manager).As(&m_manager);
    const ULONG block = Block();
    m_directIOSize = block;
    // Four blocks is a starting value, 256 samples at block 64; ReadFromManager at the end
    // replaces it with the manager's sizes where these can be read.
    m_hostInsertSize = m_virtualASIOSize = block * 4;
    m_appliedHostInsertSize = m_appliedVirtualASIOSize = block * 4;
    // These factors set the ends of the trackbars: at block 64 they are 128 and 64, so the
    // positions run to 7 and 6.
    m_hostInsertMaxFactor = MaxFactor(8192, block);
    m_virtualASIOMaxFactor = MaxFactor(4096, block);
    m_processors = PoolProcessors();
    LONG reserved = 0;
    if (m_manager) m_manager->AreProcessorsReserved(&reserved);
    SetTitle(reserved != 0 ? u"Tessel [dedicated mode]" : u"Tessel");

    // What the dialog's initialisation does.
    CDialogControls& c = Controls();
    std::u16string notes = kNotesStart;
    // The range has a single position, so OnCommand always works out one block for the direct-I/O
    // buffer.
    SetTrackbar(kTesselDirectIOTrack, {0, 0, 0});
    SetTrackbar(kTesselHostInsertTrack,
                {0, static_cast<int>(PowerOfTwoExponent(m_hostInsertMaxFactor)), 0});
    SetTrackbar(kTesselBridgeTrack,
                {0, static_cast<int>(PowerOfTwoExponent(m_virtualASIOMaxFactor)), 0});
    SetTrackbar(kTesselCoresTrack, {1, static_cast<int>(m_processors), 1});
    if (!CoresWritable()) {
        c.EnableWindow(kTesselCoresTrack, false);
        c.SetWindowText(kTesselCoresLabel, c.GetWindowText(kTesselCoresLabel) + u" (\u00B9)");
        notes += kNoRightsNote;
    }
    for (int id : {kTesselHostInsertGroup, kTesselBridgeGroup})
        c.SetWindowText(id, c.GetWindowText(id) + u" (*)");
    // Starts at 0, so the bridge counts as disabled when there is no manager to ask.
    LONG bridge = 0;
    if (m_manager) m_manager->IsVirtualASIOEnabled(&bridge);
    if (bridge == 0) {
        notes += kNoBridgeNote;
        c.SetWindowText(kTesselBridgeGroup, c.GetWindowText(kTesselBridgeGroup) + u"(***)");
        for (int id : {kTesselBridgeLabel, kTesselBridgeValue, kTesselBridgeTrack})
            c.EnableWindow(id, false);
    }
    // Every size is a multiple of the block: without one there is nothing to set.
    if (block == 0)
        for (int id :
             {kTesselHostInsertGroup, kTesselHostInsertLabel, kTesselHostInsertTrack,
              kTesselHostInsertValue, kTesselCoresLabel, kTesselCoresTrack, kTesselCoresValue,
              kTesselBridgeGroup, kTesselBridgeLabel, kTesselBridgeTrack, kTesselBridgeValue})
            c.EnableWindow(id, false);
    c.SetWindowText(kTesselNotes, notes);
    // The direct-I/O size goes first because ShowHostInsertSize raises its own size to it. The
    // manager's values come last and overwrite the defaults shown here; without a manager that
    // call fails and the defaults stay.
    ShowDirectIOSize(m_directIOSize);
    ShowHostInsertSize(m_hostInsertSize);
    ShowVirtualASIOSize(m_virtualASIOSize);
    ReadFromManager();
}

// Asked anew each time rather than cached. A result of 0 stands for no manager or a failed call,
// and must be tested for before dividing by it.
ULONG CTarnTesselPage::Block() const {
    ULONG block = 0;
    if (!m_manager || FAILED(m_manager->GetKernelBlockSize(&block))) return 0;
    return block;
}

// ---- the trackbars ----

TrackbarState CTarnTesselPage::Trackbar(int id) const {
    const platform::ui::CControlState* state =
        const_cast<CTarnTesselPage*>(this)->Controls().State(id);
    if (state == nullptr) return {};
    return ParseTrackbarText(state->text).value_or(TrackbarState{});
}

void CTarnTesselPage::SetTrackbar(int id, TrackbarState state) {
    // std::clamp needs a low bound that is not above the high one, so an inverted range is
    // corrected first.
    state.high = std::max(state.high, state.low);
    state.position = std::clamp(state.position, state.low, state.high);
    Controls().SetWindowText(id, TrackbarText(state));
}

void CTarnTesselPage::SetTrackbarPosition(int id, ULONG position) {
    TrackbarState state = Trackbar(id);
    // Capped at the largest int, so that a huge unsigned position does not turn negative and land
    // at the low end.
    state.position = static_cast<int>(std::min<ULONG>(position, 0x7FFFFFFF));
    SetTrackbar(id, state);
}

// Stores the new position before calling OnCommand, which is given no position and reads it back
// from the control's text.
void CTarnTesselPage::UserScroll(int id, int position) {
    TrackbarState state = Trackbar(id);
    state.position = std::clamp(position, state.low, std::max(state.high, state.low));
    Controls().UserText(id, TrackbarText(state));
    OnCommand(id, kTrackbarScrolled);
}

void CTarnTesselPage::OnCommand(int id, UINT notification) {
    if (notification != kTrackbarScrolled) return;
    if (id != kTesselDirectIOTrack && id != kTesselHostInsertTrack && id != kTesselCoresTrack &&
        id != kTesselBridgeTrack)
        return;
    // Whichever trackbar moved, all four values are recomputed from the positions. With block 64,
    // position 3 gives 64 shifted left by 3, which is 512. The shift is done in 64 bits and the
    // result held at the largest ULONG, so it cannot wrap.
    const ULONG block = Block();
    const auto size = [&](int track) {
        const int position = std::clamp(Trackbar(track).position, 0, 31);
        return static_cast<ULONG>(
            std::min<ULONGLONG>(static_cast<ULONGLONG>(block) << position, 0xFFFFFFFFu));
    };
    ShowDirectIOSize(size(kTesselDirectIOTrack));
    ShowHostInsertSize(size(kTesselHostInsertTrack));
    ShowCores(static_cast<ULONG>(std::max(Trackbar(kTesselCoresTrack).position, 0)));
    ShowVirtualASIOSize(size(kTesselBridgeTrack));
}

// ---- the show routines ----

void CTarnTesselPage::ShowDirectIOSize(ULONG size) {
    m_directIOSize = size;
    const ULONG block = Block();
    // Turns the size back into a position: 512 over a block of 64 is 8, hence position 3.
    SetTrackbarPosition(kTesselDirectIOTrack, block != 0 ? PowerOfTwoExponent(size / block) : 0);
    Controls().SetWindowText(kTesselDirectIOValue, platform::FormatW(u"%u [smpl]", m_directIOSize));
}

void CTarnTesselPage::ShowHostInsertSize(ULONG size) {
    m_hostInsertSize = std::max(size, m_directIOSize);
    const ULONG block = Block();
    SetTrackbarPosition(kTesselHostInsertTrack,
                        block != 0 ? PowerOfTwoExponent(m_hostInsertSize / block) : 0);
    Controls().SetWindowText(kTesselHostInsertValue,
                             platform::FormatW(u"%u [smpl]", m_hostInsertSize));
}

void CTarnTesselPage::ShowCores(ULONG count) {
    const ULONG n = std::min(count, m_processors);
    SetTrackbarPosition(kTesselCoresTrack, n);
    Controls().SetWindowText(kTesselCoresValue, platform::FormatW(u"%u [cores]", n));
}

void CTarnTesselPage::ShowVirtualASIOSize(ULONG size) {
    const ULONG block = Block();
    m_virtualASIOSize = std::max(size, block);
    SetTrackbarPosition(kTesselBridgeTrack,
                        block != 0 ? PowerOfTwoExponent(m_virtualASIOSize / block) : 0);
    Controls().SetWindowText(kTesselBridgeValue,
                             platform::FormatW(u"%u [smpl]", m_virtualASIOSize));
}

// ---- the manager and the registry ----

ULONG CTarnTesselPage::ReadCoresSetting() const {
    const com::HostInsertSettings settings = com::ReadHostInsertSettings();
    // The pool takes 0 as no setting, and so does the page.
    if (settings.threads && *settings.threads != 0) return *settings.threads;
    ULONG workers = 0;
    if (m_manager) m_manager->GetHostInsertThreadCount(&workers);
    // Before the pool exists the manager counts no workers: the pool will make its default.
    if (workers == 0) workers = com::ShapeHostInsertPool(m_processors, {}).workers;
    return workers;
}

HRESULT CTarnTesselPage::ReadFromManager() {
    if (!m_manager) return E_FAIL;
    ULONG size = 0;
    if (SUCCEEDED(m_manager->GetHostInsertBufferSize(&size))) m_hostInsertSize = size;
    // Copied before ShowHostInsertSize, which may raise the size to the direct-I/O floor; a raised
    // size then differs from the applied one and makes the page dirty.
    m_appliedHostInsertSize = m_hostInsertSize;
    ShowHostInsertSize(m_hostInsertSize);
    ShowCores(ReadCoresSetting());
    size = 0;
    if (SUCCEEDED(m_manager->GetVirtualASIOBufferSize(&size))) m_virtualASIOSize = size;
    m_appliedVirtualASIOSize = m_virtualASIOSize;
    ShowVirtualASIOSize(m_virtualASIOSize);
    return S_OK;
}

// S_OK means dirty and S_FALSE clean. Both count as success, so callers must compare with S_OK
// instead of using SUCCEEDED. The core count has no applied copy and is compared with what
// ReadCoresSetting returns at that moment.
HRESULT CTarnTesselPage::IsPageDirty() {
    const bool cores =
        static_cast<ULONG>(std::max(Trackbar(kTesselCoresTrack).position, 0)) != ReadCoresSetting();
    return m_hostInsertSize != m_appliedHostInsertSize ||
                   m_virtualASIOSize != m_appliedVirtualASIOSize || cores
               ? S_OK
               : S_FALSE;
}

HRESULT CTarnTesselPage::Apply() {
    if (Block() == 0) return E_FAIL;
    // The result of ApplyToManager is not passed on: a size the manager refuses keeps its old
    // applied copy, so the page stays dirty although Apply answers S_OK.
    if (IsPageDirty() == S_OK) ApplyToManager(true);
    return S_OK;
}

// Sends the last accepted sizes back to the manager. The page's own sizes, its trackbars and the
// stored core count stay as they are.
HRESULT CTarnTesselPage::Reapply() {
    if (Block() == 0) return E_FAIL;
    if (IsPageDirty() == S_OK) ApplyToManager(false);
    return S_OK;
}

HRESULT CTarnTesselPage::BeginApply() {
    if (!m_manager) return E_FAIL;
    // Whether the page is dirty must be asked here, before Apply updates the applied copies and
    // makes it clean.
    return m_editBracket.Begin(*m_manager, IsPageDirty() == S_OK);
}

HRESULT CTarnTesselPage::EndApply() {
    if (!m_manager) return E_FAIL;
    return m_editBracket.End(*m_manager);
}

HRESULT CTarnTesselPage::ApplyToManager(bool interactive) {
    if (!m_manager) return E_FAIL;
    if (!interactive) {
        m_manager->SetHostInsertBufferSize(m_appliedHostInsertSize);
        m_manager->SetVirtualASIOBufferSize(m_appliedVirtualASIOSize);
        return S_OK;
    }
    // Only an exact S_OK moves the applied copy; any other result leaves the old one standing.
    if (m_manager->SetHostInsertBufferSize(m_hostInsertSize) == S_OK)
        m_appliedHostInsertSize = m_hostInsertSize;
    // Guarded because WriteCores shows a message box on each call, which a change of buffer size
    // alone must not bring up.
    if (static_cast<ULONG>(std::max(Trackbar(kTesselCoresTrack).position, 0)) != ReadCoresSetting())
        WriteCores();
    if (m_manager->SetVirtualASIOBufferSize(m_virtualASIOSize) == S_OK)
        m_appliedVirtualASIOSize = m_virtualASIOSize;
    return S_OK;
}

// The running engine keeps its workers; the manager reads the count when it next builds them.
void CTarnTesselPage::WriteCores() {
    // At least 1, since a stored 0 would be read back as no setting.
    const auto count = static_cast<DWORD>(std::max(Trackbar(kTesselCoresTrack).position, 1));
    bool written = false;
    // Our registry opens any key for writing; the hive says whether this user may write it.
    if (CoresWritable()) {
        auto key = platform::RegistryKey::LocalMachine().Create(kSettingsKey, platform::KEY_WRITE);
        written = key && key.value.SetDword(kCoresValue, count) == ERROR_SUCCESS;
    }
    platform::ShowMessageBox(SiteParent(), written ? kCoresChanged : kNoRights, u"",
                             platform::MB_ICONINFORMATION);
}

// ---- the settings documents ----

HRESULT CTarnTesselPage::ReadXML(const platform::xml::Node& element) {
    const ULONG block = Block();
    // Every size is a multiple of the block: without one a document's sizes mean nothing.
    if (block == 0) return S_OK;
    // The document's direct-I/O size is not read; the page fixes it at one block.
    m_directIOSize = block;
    ULONG size = 0;
    if (SUCCEEDED(XmlGetULong(element, u"HostInsertBufferSize/text()", size)))
        m_hostInsertSize = size;
    // If the element is missing, the present size is snapped instead. At block 64 the bounds are
    // 64 and 8192: a value of 1000 holds 15 whole blocks, log2 3.9, so the factor is 16 and the
    // size 1024. The applied copy is not touched, so a size that differs from it makes the page
    // dirty and the next Apply sends it.
    m_hostInsertSize =
        std::max(SnapBufferSize(m_hostInsertSize, block, block, block * 128), m_directIOSize);
    ShowHostInsertSize(m_hostInsertSize);
    if (SUCCEEDED(XmlGetULong(element, u"VirtualASIOBufferSize/text()", size)))
        m_virtualASIOSize = size;
    m_virtualASIOSize =
        std::max(SnapBufferSize(m_virtualASIOSize, block, block, block * 64), m_directIOSize);
    ShowVirtualASIOSize(m_virtualASIOSize);
    return S_OK;
}

// Writes the sizes as the page holds them, applied or not, and stops at the first failure. The
// core count is not part of the element.
HRESULT CTarnTesselPage::WriteXML(platform::xml::SaxContentHandler* handler,
                                  platform::xml::SaxAttributes* attributes) {
    HRESULT hr =
        XmlWriteInt(handler, attributes, u"DirectIOBufferSize", static_cast<INT>(m_directIOSize));
    if (SUCCEEDED(hr))
        hr = XmlWriteInt(handler, attributes, u"HostInsertBufferSize",
                         static_cast<INT>(m_hostInsertSize));
    if (SUCCEEDED(hr))
        hr = XmlWriteInt(handler, attributes, u"VirtualASIOBufferSize",
                         static_cast<INT>(m_virtualASIOSize));
    return hr;
}

IPropertyPage* MakeTesselPage(const kernel::ManagerPageArgs& args) {
    platform::com::ComPtr<platform::com::Object<CTarnTesselPage>> page;
    if (FAILED(platform::com::MakeObject<CTarnTesselPage>(page, args))) return nullptr;
    return static_cast<IVNPropertyPage*>(page.Detach());
}

}  // namespace tarn::ui::pages
