/*
 * Keeps the page's one setting, the drop report, in step with the module behind m_board and shows
 * texts read from it. Construction reads the option into m_reportDrop and copies it to
 * m_appliedReportDrop; the difference between the two is what makes the page dirty. A click sends
 * the new value at once, Apply then moves the applied copy forward, and Reapply sends the applied
 * copy back. Exchange carries the value between check box and member, so it runs before the member
 * is compared, sent or written out.
 */
#include "tarn/ui/pages/model/asio_page.h"

#include "platform/com/task_memory.h"
#include "platform/core/c_locale.h"
#include "platform/core/format.h"
#include "tarn/com/state/property_page_sinks.h"
#include "tarn/ui/pages/model/formats_sync_page.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::BN_CLICKED;

enum : int {
    kInputLatency = 1706,
    kOutputLatency = 1659,
    kReportDrop = 1705,
    kSampleFormat = 1708,
};

// "512 Smpl / 10.67 [ms]"; the samples alone when there is no rate to divide by.
std::u16string LatencyText(ULONG samples, LONG hz) {
    platform::CNumericScope scope;
    const LONG n = static_cast<LONG>(samples);
    if (hz <= 0) return platform::FormatW(u"%d Smpl", n);
    // 1000.0 makes the arithmetic floating point: 64 samples at 44100 Hz give 1.45 ms, where whole
    // numbers would give 1.
    return platform::FormatW(u"%d Smpl / %2.2f [ms]", n, n * 1000.0 / hz);
}

// Takes a task-memory text; empty for none.
std::u16string TakeText(WCHAR* text) {
    // The copy is made before the memory goes. CoTaskMemFree accepts null, so a null text needs no
    // branch there.
    std::u16string out = text != nullptr ? std::u16string(text) : std::u16string();
    CoTaskMemFree(text);
    return out;
}

}  // namespace

CTarnASIOPage::CTarnASIOPage(const kernel::BoardPageArgs& args)
    : CVNPropertyPage(kAsioTemplateId, args.parentWindow, AsioTemplate().size),
      m_formatsPage(args.formatsPage) {
    SetPageId(PageKindId(kKindASIO));
    Controls().Build(AsioTemplate());
    if (args.manager != nullptr) {
        platform::com::ComPtr<IUnknown>(args.manager).As(&m_services);
        // Without both the services interface and a handler no lease is asked for, and the m_board
        // calls below have no board to work on.
        if (m_services && args.handler != nullptr) m_services->LeaseBoardOf(args.handler, &m_board);
    }
    std::u16string label;
    m_board.Use([&](kernel::IBoardPageServices& board) {
        WCHAR* text = nullptr;
        const HRESULT hr = board.GetDeviceLabel(&text);
        // A failed call gives an empty label, and the title then reads "ASIO()".
        label = TakeText(SUCCEEDED(hr) ? text : nullptr);
        return hr;
    });
    SetTitle(u"ASIO(" + label + u")");

    // What the dialog's initialisation does.
    m_board.Use([&](kernel::IBoardPageServices& board) {
        ULONG value = 0;
        const HRESULT hr = board.GetAsioOption(kReportDropOption, &value);
        // Folded to 0 or 1, so that the dirty test compares like with like; a failed read keeps
        // the default 0.
        if (SUCCEEDED(hr)) m_reportDrop = value != 0 ? 1 : 0;
        return hr;
    });
    m_appliedReportDrop = m_reportDrop;
    Exchange(false);
}

void CTarnASIOPage::Exchange(bool save) {
    int checked = m_reportDrop != 0 ? 1 : 0;
    platform::ui::CDataExchange dx{Controls(), save};
    platform::ui::ExchangeCheck(dx, kReportDrop, checked);
    m_reportDrop = checked;
}

LONG CTarnASIOPage::FormatsPageRateHz() {
    platform::com::ComPtr<IFormatsAndSyncPage> formats;
    // The rate is read from the concrete page class, so the interface pointer is cast down after
    // the query. If either step fails the result is 0, and LatencyText leaves out the
    // milliseconds.
    if (FAILED(m_formatsPage.As(&formats))) return 0;
    const auto* page = dynamic_cast<const CTarnFormatsAndSyncPage*>(formats.Get());
    return page != nullptr ? GetSamplingRateHz(page->Values().samplingRate) : 0;
}

void CTarnASIOPage::OnPageShown() {
    const LONG hz = FormatsPageRateHz();
    CDialogControls& c = Controls();
    m_board.Use([&](kernel::IBoardPageServices& board) {
        ULONG samples = 0;
        board.GetInputLatency(&samples);
        c.SetWindowText(kInputLatency, LatencyText(samples, hz));
        // Cleared again because the results are not checked: a failed call that writes nothing
        // shows 0, not the input latency.
        samples = 0;
        board.GetOutputLatency(&samples);
        c.SetWindowText(kOutputLatency, LatencyText(samples, hz));
        WCHAR* format = nullptr;
        if (SUCCEEDED(board.GetAsioSampleFormat(&format, nullptr)))
            c.SetWindowText(kSampleFormat, TakeText(format));
        return S_OK;
    });
    Exchange(false);
}

void CTarnASIOPage::OnCommand(int id, UINT notification) {
    if (id != kReportDrop || notification != BN_CLICKED) return;
    Exchange(true);
    // The module takes it at once; the applied copy waits for Apply.
    m_board.Use([&](kernel::IBoardPageServices& board) {
        return board.SetAsioOption(kReportDropOption, static_cast<ULONG>(m_reportDrop));
    });
}

// ---- applying ----

HRESULT CTarnASIOPage::IsPageDirty() {
    // The answer is S_OK for dirty and S_FALSE for clean. Reading the box first also refreshes
    // m_reportDrop, which Apply relies on when it sends the value.
    Exchange(true);
    return m_reportDrop == m_appliedReportDrop ? S_FALSE : S_OK;
}

HRESULT CTarnASIOPage::Apply() {
    if (IsPageDirty() == S_OK) ApplyToModule(true);
    return S_OK;
}

HRESULT CTarnASIOPage::Reapply() {
    if (IsPageDirty() == S_OK) ApplyToModule(false);
    return S_OK;
}

// Example: the applied value is 0 and a click has made the module's 1. Apply sends 1 again and the
// applied copy becomes 1; Reapply sends 0, reads the option back and clears the box.
HRESULT CTarnASIOPage::ApplyToModule(bool interactive) {
    if (!m_board.IsHeld()) return E_FAIL;
    return m_board.Use([&](kernel::IBoardPageServices& board) {
        if (interactive) {
            // A value the module does not take with S_OK leaves the applied copy behind, so the
            // page stays dirty.
            if (board.SetAsioOption(kReportDropOption, static_cast<ULONG>(m_reportDrop)) == S_OK)
                m_appliedReportDrop = m_reportDrop;
            return S_OK;
        }
        board.SetAsioOption(kReportDropOption, static_cast<ULONG>(m_appliedReportDrop));
        // The box shows what the module now has, not the click it undid.
        ULONG value = 0;
        if (SUCCEEDED(board.GetAsioOption(kReportDropOption, &value)))
            m_reportDrop = value != 0 ? 1 : 0;
        Exchange(false);
        return S_OK;
    });
}

HRESULT CTarnASIOPage::BeginApply() {
    if (!m_formatsPage || !m_services) return E_FAIL;
    return m_editBracket.Begin(*m_services, IsPageDirty() == S_OK,
                               CPageEditBracket::Kind::SinkNotices);
}

HRESULT CTarnASIOPage::EndApply() {
    if (!m_formatsPage || !m_services) return E_FAIL;
    return m_editBracket.End(*m_services, CPageEditBracket::Kind::SinkNotices);
}

HRESULT CTarnASIOPage::GetCategory(WCHAR** category) {
    if (category == nullptr) return E_INVALIDARG;
    *category = platform::com::TaskString(u"I/O Interfaces");
    return *category != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- the page's element ----

std::u16string CTarnASIOPage::GetRootNodeName() {
    return u"Tarn_ASIOPage";
}

HRESULT CTarnASIOPage::ReadXML(const platform::xml::Node& element) {
    // Only the page: the Apply of a settings-wide load sends it.
    INT value = 0;
    if (SUCCEEDED(XmlGetInt(element, u"ReportAudioFrameDrop/text()", value)))
        m_reportDrop = value != 0 ? 1 : 0;
    // The box has to take the loaded value here: the next IsPageDirty reads the box and would
    // otherwise put the old state back.
    Exchange(false);
    return S_OK;
}

HRESULT CTarnASIOPage::WriteXML(platform::xml::SaxContentHandler* handler,
                                platform::xml::SaxAttributes* attributes) {
    Exchange(true);
    return XmlWriteInt(handler, attributes, u"ReportAudioFrameDrop", m_reportDrop);
}

IPropertyPage* MakeAsioPage(const kernel::BoardPageArgs& args) {
    platform::com::ComPtr<platform::com::Object<CTarnASIOPage>> page;
    if (FAILED(platform::com::MakeObject<CTarnASIOPage>(page, args))) return nullptr;
    // Detach passes the pointer's reference on, so the caller has to release the page.
    return static_cast<IVNPropertyPage*>(page.Detach());
}

}  // namespace tarn::ui::pages
