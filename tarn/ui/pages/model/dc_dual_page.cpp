/*
 * Runs the DUAL card page: dialog controls for the reference and the output format, and a remote
 * panel of knobs and buttons for gains, mutes and the two preamplifiers. Dialog changes wait in
 * m_values for ApplyCard, while panel changes come back through PanelCallback, are stored in
 * m_values and go to the card at once, leaving m_applied alone until an Apply. The panel is built
 * headless in the constructor and again when the view supplies a window; ShowPanel puts the values
 * on it, notifying where the card should be sent them.
 */
#include "tarn/ui/pages/model/dc_dual_page.h"

#include <cmath>
#include <utility>

#include "platform/core/format.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::BN_CLICKED;
using platform::ui::CBN_SELCHANGE;
using platform::ui::CMsgTarget;

constexpr COLORREF kPanelColour = 0x626262;
constexpr UINT kCentredLine = 37;
constexpr UINT kRightLine = 38;
// The value in dB is what the page stores and the card is sent. The index is the button's offset
// from the preamplifier's first gain button, so firstGain + 1 stands for 20 and the three ids must
// stay consecutive.
constexpr LONG kMicGains[3] = {0, 20, 40};

struct ReferenceChoice {
    const char16_t* text;
    LONG code;  // the input signal the card locks to
};
constexpr ReferenceChoice kReferences[] = {
    {u"AUTO", 0},
    {u"AES/EBU(1/2)", 0x10000},
    {u"AES/EBU(3/4)", 0x20000},
    {u"AES/EBU(5/6)", 0x40000},
    {u"AES/EBU(7/8)", 0x80000},
};

// The preamplifier's buttons: mic/line, 48 V and the first gain button.
struct Preamp {
    int micLine;
    int phantom;
    int firstGain;
};
constexpr Preamp kPreamps[2] = {{kPanelMicLine1, kPanel48V1, kPanelGain1First},
                                {kPanelMicLine2, kPanel48V2, kPanelGain2First}};

}  // namespace

CTarnDC3Page::CTarnDC3Page(const kernel::BoardPageArgs& args)
    : CTarnDCBasePage(args, DualTemplate()), m_panelHost(std::make_unique<CMsgTarget>()) {
    SetPageId(PageKindId(kKindDUAL));
    OpenPage(u"DUAL(#%d)");
    CDialogControls& c = Controls();
    // A page the sinks refused sends nothing, so nothing on it may be changed.
    if (!m_editable)
        for (int id : {kDualReferenceList, kDualProfessional, kDualConsumer, kDualCopyInhibit})
            c.EnableWindow(id, false);
    CComboModel* list = c.Combo(kDualReferenceList);
    list->ResetContent();
    for (const ReferenceChoice& r : kReferences)
        list->AddString(r.text, static_cast<DWORD_PTR>(static_cast<DWORD>(r.code)));
    // This panel, built on the page's own message target, serves until the view calls
    // OnCustomWindow. Knob and Button therefore find their controls, and ShowPanel works, even
    // when a document is read before there is a view.
    m_panel.Build(m_panelHost.get(), CDualRemotePanel::HeadlessFaces(), m_editable, &PanelCallback,
                  this);
    Exchange(false);
}

// A panel never built for a view, or one built on this same thread, simply goes with the members.
// Otherwise its contents move to a heap object that a task posted to the kit deletes, so the kit
// must still be alive here.
CTarnDC3Page::~CTarnDC3Page() {
    if (m_panelKit == nullptr || m_panelThread == std::this_thread::get_id()) return;
    // Released off the view's thread: the panel's windows go on theirs, never calling this page.
    m_panel.Silence();
    // The posted task may run when this page is gone, so it holds the moved panel and captures
    // nothing of the page. Silence has to come first because the callbacks carry the page's
    // address.
    auto* panel = new CDualRemotePanel(std::move(m_panel));
    m_panelKit->Post([panel] { delete panel; });
}

// ---- the remote panel ----

CDualRemotePanel::Faces CDualRemotePanel::HeadlessFaces() {
    // Static, so the pointers handed out stay valid after the return. OnCustomWindow starts from
    // the same set and replaces what the kit can give.
    static const CBitmap button{45, 14};
    static const CBitmap knob{44, 44};
    static const CBitmap pointer{18, 6};
    static const CFont font;
    return {&button, &knob, &pointer, &font};
}

CTarnUIAdvKnob* CDualRemotePanel::Knob(int id) const {
    // One array serves both rows: input knobs sit at 0 to 3, output knobs at their id's distance
    // from the first input knob. Null means an id outside the array or a knob not built.
    const int index = id - kPanelInputKnobFirst;
    return index >= 0 && index < static_cast<int>(m_knobs.size()) ? m_knobs[index] : nullptr;
}

CTarnUIAdvButton* CDualRemotePanel::Button(int id) const {
    // Unlike a knob, a button is found by its id itself, so button ids have to start low and stay
    // below the array's size.
    if (id < 0 || id >= static_cast<int>(m_buttons.size())) return nullptr;
    return m_buttons[id];
}

void CDualRemotePanel::Silence() {
    for (CTarnUIAdvKnob* knob : m_knobs)
        if (knob != nullptr) knob->ClearCallback();
    for (CTarnUIAdvButton* button : m_buttons)
        if (button != nullptr) button->ClearCallback();
}

void CDualRemotePanel::Build(CMsgTarget* parent, const Faces& faces, bool usable,
                             ComponentCallback callback, void* context) {
    // The controls are made under these panels and the arrays only point to them, so old panels
    // and pointers go together; a second Build must leave nothing of the first within reach.
    m_inputPanel.reset();
    m_outputPanel.reset();
    m_knobs.fill(nullptr);
    m_buttons.fill(nullptr);

    m_inputPanel = std::make_unique<CTarnUIAdvPanel>(kPanelInputPanel, 0, 0, 300, 220, parent,
                                                     kPanelColour, nullptr, true);
    m_inputPanel->SetFont(faces.font, false);
    m_outputPanel = std::make_unique<CTarnUIAdvPanel>(kPanelOutputPanel, 0, 230, 300, 120, parent,
                                                      kPanelColour, nullptr, true);
    m_outputPanel->SetFont(faces.font, false);

    const auto label = [&](CTarnUIAdvPanel* in, int id, int x, int width, std::u16string text) {
        auto* l = new CTarnUIAdvPanel(id, x, 1, width, 20, in, kPanelColour, nullptr, true);
        l->SetFont(faces.font, false);
        l->SetFrameStyle(0, false);
        l->SetTextFormat(kCentredLine, false);
        l->SetText(text, false);
    };
    const auto knobs = [&](CTarnUIAdvPanel* in, int firstLabel, int firstKnob, float minimum,
                           float maximum, float step) {
        // Places one row of four. Each next knob starts 8 beyond the right edge of the one before,
        // so the columns follow the knobs' width and not fixed positions.
        int x = 90;
        for (int i = 0; i < 4; ++i) {
            label(in, firstLabel + i, x, 45, platform::FormatW(u"Ch%d", i + 1));
            auto* k = new CTarnUIAdvKnob(firstKnob + i, x, 20, in, minimum, maximum, minimum, step,
                                         kPanelColour, faces.knob, faces.pointer, true);
            k->SetPointerRadius(33, false);
            k->SetScaleOverBitmap(true, false);
            k->SetGridStep(2.0f, false);
            k->SetShowValue(true, false);
            k->SetFont(faces.font, false);
            k->SetFrameStyle(2, false);
            k->SetEnabled(usable, false);
            k->SetCallback(callback, context, true);
            m_knobs[firstKnob - kPanelInputKnobFirst + i] = k;
            x = k->GetRight() + 8;
        }
    };
    label(m_inputPanel.get(), 29, 1, 90, u"Input Gain [dB]");
    knobs(m_inputPanel.get(), 20, kPanelInputKnobFirst, -12.0f, 12.0f, 0.3f);

    // Makes a button and enters it under its id. Link mode 1 goes to the gain buttons, with group
    // 1 for the first preamplifier and group 2 for the second, so that the two sets stay apart;
    // the other buttons pass 0 for both.
    const auto button = [&](CTarnUIAdvPanel* in, int id, int x, int top, int linkMode,
                            int linkGroup) {
        auto* b = new CTarnUIAdvButton(id, x, top, in, 2, 1, linkMode, linkGroup, kPanelColour,
                                       faces.button, true);
        b->SetFocusable(false, false);
        m_buttons[id] = b;
        return b;
    };
    const auto labelled = [&](CTarnUIAdvButton* b, std::u16string text) {
        b->SetWidth(65, false);
        b->SetTextFormat(kRightLine, false);
        b->SetFont(faces.font, false);
        b->SetText(text, false);
        b->SetIndicatorSide(0, false);
    };
    // Preamplifier 1, its texts naming the rows of both.
    const int left1 = Knob(kPanelInputKnobFirst)->GetLeft() - 50;
    CTarnUIAdvButton* b = button(m_inputPanel.get(), kPanelMicLine1, left1,
                                 Knob(kPanelInputKnobFirst)->GetBottom() + 20, 0, 0);
    labelled(b, u"Mic/Line");
    b = button(m_inputPanel.get(), kPanel48V1, left1, b->GetBottom() + 13, 0, 0);
    labelled(b, u"48V");
    for (int g = 0; g < 3; ++g) {
        b = button(m_inputPanel.get(), kPanelGain1First + g, left1, b->GetBottom() + 8, 1, 1);
        // The texts come out as 0 dB, +20 dB and +40 dB.
        labelled(b, (g != 0 ? u"+" : u"") + platform::FormatW(u"%d dB", kMicGains[g]));
    }
    // Preamplifier 2: indicators in the second knob's column, at the rows of the first.
    const int left2 = Knob(kPanelInputKnobFirst + 1)->GetLeft();
    for (int id = kPanelMicLine2; id <= kPanelGain2First + 2; ++id) {
        // The row is also used as the id of the first preamplifier's button at that height, so
        // those ids must run from 0 in the order mic/line, 48 V, gains. Row 3, for example, is the
        // second gain button of both. The first set has to exist already, since its tops are read
        // here.
        const int row = id - kPanelMicLine2;
        button(m_inputPanel.get(), id, left2, Button(row)->GetTop(), row >= 2 ? 1 : 0,
               row >= 2 ? 2 : 0);
    }

    label(m_outputPanel.get(), 30, 1, 90, u"Output Gain [dB]");
    knobs(m_outputPanel.get(), 25, kPanelOutputKnobFirst, -24.0f, 0.0f, 0.5f);
    for (int k = 0; k < 4; ++k) {
        CTarnUIAdvKnob* knob = Knob(kPanelOutputKnobFirst + k);
        // The first mute button sits 50 further left and is made wide enough for the row's
        // caption; the other three are bare indicators under their knobs.
        const int x = knob->GetLeft() - (k == 0 ? 50 : 0);
        b = button(m_outputPanel.get(), kPanelMuteFirst + k, x, knob->GetBottom() + 10, 0, 0);
        if (k == 0) {
            b->SetWidth(65, false);
            b->SetText(u"Mute", false);
        } else {
            b->SetText(u"", false);
        }
        b->SetTextFormat(kRightLine, false);
        b->SetFont(faces.font, false);
        b->SetIndicatorSide(0, false);
    }

    // The building states; the page's values replace them when the page is shown.
    for (int id = 0; id < static_cast<int>(m_buttons.size()); ++id) {
        CTarnUIAdvButton* button = Button(id);
        if (button == nullptr) continue;
        button->SetEnabled(usable, false);
        button->SetCallback(callback, context, true);
    }
    // The last argument keeps the callback quiet: these states must not reach the page or the
    // card.
    Button(kPanelGain1First)->SetCheck(true, false, false, false);
    Button(kPanelGain2First)->SetCheck(true, false, false, false);
    Button(kPanelMuteFirst)->SetCheck(true, false, false, false);
}

// Puts m_values.panel on the controls. With notify set, a control that changes calls back into
// OnPanelButton or OnPanelKnob, which store the value again and send it to the card; without it
// the card hears nothing.
void CTarnDC3Page::ShowPanel(bool notify) {
    for (int n = 0; n < 4; ++n) {
        Knob(kPanelInputKnobFirst + n)
            ->SetValue(m_values.panel.inputGain[n], true, false, false, notify);
        Knob(kPanelOutputKnobFirst + n)
            ->SetValue(m_values.panel.outputGain[n], true, false, false, notify);
        Button(kPanelMuteFirst + n)
            ->SetCheck(m_values.panel.outputMute[n] != 0, false, true, notify);
        Knob(kPanelOutputKnobFirst + n)
            ->SetEnabled(m_editable && m_values.panel.outputMute[n] == 0, true);
    }
    for (int p = 0; p < 2; ++p) {
        const Preamp& pre = kPreamps[p];
        // The mode goes first: a notified switch to line input makes OnPanelButton clear phantom
        // power and gain in m_values, and the lines below then show the cleared values.
        Button(pre.micLine)->SetCheck(m_values.panel.inputMode[p] != 0, false, true, notify);
        const bool mic = m_values.panel.inputMode[p] != 0;
        Button(pre.phantom)->SetCheck(m_values.panel.phantomPower[p] != 0, false, true, notify);
        for (int g = 0; g < 3; ++g)
            if (m_values.panel.micGain[p] == kMicGains[g])
                Button(pre.firstGain + g)->SetCheck(true, false, true, notify);
        // The switches of a line input do nothing: they stay disabled, whatever came before.
        Button(pre.phantom)->SetEnabled(m_editable && mic, true);
        for (int g = 0; g < 3; ++g) Button(pre.firstGain + g)->SetEnabled(m_editable && mic, true);
    }
}

int CTarnDC3Page::PanelCallback(void* context, UINT message, platform::ui::WPARAM wParam,
                                platform::ui::LPARAM lParam) {
    if (context == nullptr) return 0;
    // The context is the page given to Build, the control's id comes in wParam and a button's new
    // state in lParam. Other messages are ignored.
    auto* page = static_cast<CTarnDC3Page*>(context);
    const int id = static_cast<int>(wParam);
    if (message == kNotifyButtonSwitched)
        page->OnPanelButton(id, lParam != 0);
    else if (message == kNotifyKnobValue)
        page->OnPanelKnob(id);
    return 0;
}

template <typename Use>
void CTarnDC3Page::OnCard(Use use) {
    // The result is dropped: without a board or the card's interface, use is not run, and the page
    // keeps the value it has stored.
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        return UseCard<ITarnDC3>(board, [&](ITarnDC3& card) {
            use(card);
            return S_OK;
        });
    });
}

// Stores a panel button's change and sends it at once. m_applied is left alone: until an Apply
// takes the new value, a re-send returns both card and panel to the old one.
void CTarnDC3Page::OnPanelButton(int id, bool state) {
    // The panel of a refused page is disabled; a change that still comes is not sent.
    if (!m_editable) return;
    for (int p = 0; p < 2; ++p) {
        const Preamp& pre = kPreamps[p];
        const auto channel = static_cast<ULONG>(p);
        if (id == pre.micLine) {
            m_values.panel.inputMode[p] = Button(id)->GetCheck() ? 1 : 0;
            // Leaving the microphone input takes 48 V and gain away before the mode itself is sent
            // below. With 48 V on and +40 dB, the card gets phantom 0, gain 0 and last mode 0.
            // Switching back sends mode 1 alone: the old 48 V and 40 dB do not return.
            if (m_values.panel.inputMode[p] == 0) {
                OnCard([&](ITarnDC3& card) { card.SetDCValue108(channel, 0); });
                m_values.panel.phantomPower[p] = 0;
                // This notifies, so the function may be entered again for the phantom button; the
                // value is already 0 by then, and the nested call just sends the same 0. The gain
                // button below works likewise.
                Button(pre.phantom)->SetCheck(false, false, true, true);
                OnCard([&](ITarnDC3& card) { card.SetDCLevel106(channel, 0); });
                m_values.panel.micGain[p] = 0;
                Button(pre.firstGain)->SetCheck(true, false, true, true);
            }
            const bool mic = m_values.panel.inputMode[p] != 0;
            Button(pre.phantom)->SetEnabled(mic, true);
            for (int g = 0; g < 3; ++g) Button(pre.firstGain + g)->SetEnabled(mic, true);
            OnCard(
                [&](ITarnDC3& card) { card.SetDCFlag104(channel, m_values.panel.inputMode[p]); });
            return;
        }
        if (id == pre.phantom) {
            OnCard([&](ITarnDC3& card) { card.SetDCValue108(channel, state ? 1 : 0); });
            m_values.panel.phantomPower[p] = state ? 1 : 0;
            return;
        }
        if (id >= pre.firstGain && id < pre.firstGain + 3) {
            // When another gain is chosen, the button that goes off may report too; only the one
            // switched on carries a value.
            if (!state) return;
            const LONG gain = kMicGains[id - pre.firstGain];
            OnCard([&](ITarnDC3& card) { card.SetDCLevel106(channel, gain); });
            m_values.panel.micGain[p] = gain;
            return;
        }
    }
    // An id that belongs to no preamplifier is taken as a mute button; one outside the four is
    // ignored.
    const int k = id - kPanelMuteFirst;
    if (k < 0 || k >= 4) return;
    m_values.panel.outputMute[k] = state ? 1 : 0;
    OnCard([&](ITarnDC3& card) {
        card.SetOutputMute(static_cast<ULONG>(k), m_values.panel.outputMute[k]);
    });
    Knob(kPanelOutputKnobFirst + k)->SetEnabled(!state, true);
}

// The notification carries the value truncated to a whole number: the knob's own is read.
void CTarnDC3Page::OnPanelKnob(int id) {
    if (!m_editable) return;
    CTarnUIAdvKnob* knob = Knob(id);
    if (knob == nullptr) return;
    const float value = knob->GetValue();
    // Both rows share one callback. Ids below the first output knob are inputs, and the distance
    // from the row's first id is the card's channel, so Ch1 is channel 0.
    if (id < kPanelOutputKnobFirst) {
        const int n = id - kPanelInputKnobFirst;
        m_values.panel.inputGain[n] = value;
        OnCard([&](ITarnDC3& card) { card.SetInputGain(static_cast<ULONG>(n), value); });
    } else {
        const int n = id - kPanelOutputKnobFirst;
        m_values.panel.outputGain[n] = value;
        OnCard([&](ITarnDC3& card) {
            card.SetOutputLevel(static_cast<ULONG>(n), value);
            // The level goes out on the mute's own command: a muted output is muted again.
            if (m_values.panel.outputMute[n] != 0) card.SetOutputMute(static_cast<ULONG>(n), 1);
        });
    }
}

void CTarnDC3Page::OnCustomWindow(int id, CMsgTarget* window, ICustomWindowKit& kit) {
    if (id != kDualPanelArea || window == nullptr) return;
    CDualRemotePanel::Faces faces = CDualRemotePanel::HeadlessFaces();
    // A face the kit cannot supply keeps the headless one, so Build never gets a null face.
    const auto take = [](auto* given, auto*& face) {
        if (given != nullptr) face = given;
    };
    take(kit.Bitmap(kDualButtonBitmap), faces.button);
    take(kit.Bitmap(kDualKnobBitmap), faces.knob);
    take(kit.Bitmap(kDualPointerBitmap), faces.pointer);
    take(kit.Font(u"Arial", 14, 400), faces.font);
    // The controls get their windows from the module that draws them.
    const ComponentWindowFactory previous = GetComponentWindowFactory();
    // The factory is set outside the panel and applies to whatever is built next, so it is changed
    // for this one build and put back right after.
    SetComponentWindowFactory(kit.WindowFactory());
    m_panel.Build(window, faces, m_editable, &PanelCallback, this);
    SetComponentWindowFactory(previous);
    // The destructor needs both to have the panel deleted on the thread that built it.
    m_panelKit = &kit;
    m_panelThread = std::this_thread::get_id();
    // The card already has the page's values: the new panel only shows them.
    ShowPanel(false);
}

// ---- the page ----

HRESULT CTarnDC3Page::ReadFromBoard() {
    const HRESULT hr = CTarnDCBasePage::ReadFromBoard();
    if (FAILED(hr)) return hr;
    OnCard([&](ITarnDC3& card) {
        tagTarnInputSignal signal{};
        if (SUCCEEDED(card.GetSyncInput(&signal))) m_values.reference = static_cast<LONG>(signal);
        LONG flag = 0;
        if (SUCCEEDED(card.GetDCFlag15(&flag))) m_values.aesFormat = flag == 1 ? 1 : 0;
        flag = 0;
        if (SUCCEEDED(card.GetDCFlag17(&flag))) m_values.copyInhibit = flag != 0 ? 1 : 0;
        // They answer what this handler last set; their results tell nothing more.
        for (ULONG n = 0; n < 4; ++n) {
            card.GetInputGain(n, &m_values.panel.inputGain[n]);
            card.GetOutputLevel(n, &m_values.panel.outputGain[n]);
            card.GetOutputMute(n, &m_values.panel.outputMute[n]);
            // Kept as 0 or 1, so that comparisons and documents see a single form of on.
            m_values.panel.outputMute[n] = m_values.panel.outputMute[n] != 0 ? 1 : 0;
        }
        for (ULONG p = 0; p < 2; ++p) {
            LONG mode = 0;
            if (SUCCEEDED(card.GetDCFlag105(p, &mode)))
                m_values.panel.inputMode[p] = mode != 0 ? 1 : 0;
            // Phantom power counts as off in line mode.
            m_values.panel.phantomPower[p] = 0;
            ULONG phantom = 0;
            if (m_values.panel.inputMode[p] != 0 && SUCCEEDED(card.GetDCValue109(p, &phantom)))
                m_values.panel.phantomPower[p] = phantom != 0 ? 1 : 0;
            card.GetDCLevel107(p, &m_values.panel.micGain[p]);
        }
    });
    m_applied = m_values;
    // The panel is not shown from here: the constructor comes this way through OpenPage before the
    // panel is built, when Knob and Button have nothing to return.
    Exchange(false);
    return S_OK;
}

void CTarnDC3Page::Exchange(bool save) {
    CTarnDCBasePage::Exchange(save);
    CDialogControls& c = Controls();
    platform::ui::CDataExchange dx{c, save};
    int inhibit = m_values.copyInhibit;
    platform::ui::ExchangeCheck(dx, kDualCopyInhibit, inhibit);
    m_values.copyInhibit = inhibit;
    if (save) {
        const int checked = c.GetCheckedRadioButton(kDualProfessional, kDualConsumer);
        // 0 means that neither radio is checked, and the format then stays as it is.
        if (checked != 0) m_values.aesFormat = checked == kDualConsumer ? 1 : 0;
        return;
    }
    // The radio is found by adding the format to the first id, so the consumer id must directly
    // follow the professional one, and a format other than 0 or 1 must not get here.
    if (m_values.aesFormat == 0 || m_values.aesFormat == 1)
        c.CheckRadioButton(kDualProfessional, kDualConsumer,
                           kDualProfessional + m_values.aesFormat);
    // The list is read on its selection change only.
    CComboModel* list = c.Combo(kDualReferenceList);
    for (int i = 0; list != nullptr && i < list->GetCount(); ++i)
        if (static_cast<LONG>(list->GetItemData(i)) == m_values.reference) list->SetCurSel(i);
}

bool CTarnDC3Page::IsCardApplied() {
    return m_values == m_applied;
}

void CTarnDC3Page::UpdateFormatControls() {
    // The format controls count for output selections 5 and 6, and stay disabled on a refused
    // page.
    const bool aes = OutputSelection() == 5 || OutputSelection() == 6;
    for (int id : {kDualFormatGroup, kDualProfessional, kDualConsumer, kDualCopyInhibit})
        Controls().EnableWindow(id, m_editable && aes);
}

void CTarnDC3Page::OnSelectionChanged(int) {
    UpdateFormatControls();
}

void CTarnDC3Page::OnPageShown() {
    UpdateFormatControls();
    Exchange(false);
    // Whatever changes on the panel tells the page, and the card gets the page's value.
    ShowPanel(m_editable);
}

void CTarnDC3Page::OnCommand(int id, UINT notification) {
    CDialogControls& c = Controls();
    switch (id) {
        case kDualReferenceList: {
            if (notification != CBN_SELCHANGE) return;
            const CComboModel* list = c.Combo(id);
            if (list->GetCurSel() >= 0)
                m_values.reference = static_cast<LONG>(list->GetItemData(list->GetCurSel()));
            return;
        }
        case kDualProfessional:
        case kDualConsumer:
        case kDualCopyInhibit:
            if (notification != BN_CLICKED) return;
            Exchange(true);
            // Copy inhibit is a consumer-format setting.
            if (id != kDualCopyInhibit) c.ShowWindow(kDualCopyInhibit, id == kDualConsumer);
            return;
        default:
            CTarnDCBasePage::OnCommand(id, notification);
    }
}

void CTarnDC3Page::ApplyCard(kernel::IBoardPageServices& board, bool interactive) {
    UseCard<ITarnDC3>(board, [&](ITarnDC3& card) {
        // Every value goes, changed or not; the card took it when it answers S_OK.
        const auto send = [&](auto value, auto& applied, auto set) {
            // A re-send leaves the answer aside, since applied already holds what is sent. An
            // interactive value that is refused keeps its old applied copy and goes out again with
            // the next Apply.
            if (!interactive) {
                set(applied);
            } else if (set(value) == S_OK) {
                applied = value;
            }
        };
        send(m_values.reference, m_applied.reference,
             [&](LONG code) { return card.SetSyncInput(static_cast<tagTarnInputSignal>(code)); });
        send(m_values.aesFormat, m_applied.aesFormat,
             [&](LONG format) { return card.SetDCFlag14(format == 1 ? 1 : 0); });
        send(m_values.copyInhibit, m_applied.copyInhibit,
             [&](LONG on) { return card.SetDCValue16(static_cast<ULONG>(on)); });
        // The mute has to follow the level of the same output: the level goes out on the mute's
        // own command, so the other order could leave a muted output open.
        for (ULONG n = 0; n < 4; ++n) {
            send(m_values.panel.inputGain[n], m_applied.panel.inputGain[n],
                 [&](float gain) { return card.SetInputGain(n, gain); });
            send(m_values.panel.outputGain[n], m_applied.panel.outputGain[n],
                 [&](float gain) { return card.SetOutputLevel(n, gain); });
            send(m_values.panel.outputMute[n], m_applied.panel.outputMute[n],
                 [&](LONG mute) { return card.SetOutputMute(n, mute); });
        }
        for (ULONG p = 0; p < 2; ++p) {
            send(m_values.panel.inputMode[p], m_applied.panel.inputMode[p],
                 [&](LONG mode) { return card.SetDCFlag104(p, mode); });
            send(m_values.panel.phantomPower[p], m_applied.panel.phantomPower[p],
                 [&](LONG on) { return card.SetDCValue108(p, static_cast<ULONG>(on)); });
            send(m_values.panel.micGain[p], m_applied.panel.micGain[p],
                 [&](LONG gain) { return card.SetDCLevel106(p, gain); });
        }
        return S_OK;
    });
    if (interactive) return;
    // The card has the applied set again: the panel shows what the card has, and the page
    // holds it.
    m_values.panel = m_applied.panel;
    ShowPanel(false);
}

HRESULT CTarnDC3Page::ReadXML(const platform::xml::Node& element) {
    const HRESULT hr = CTarnDCBasePage::ReadXML(element);
    if (hr != S_OK) return hr;
    // On an editable page this also sends the document's panel settings to the card at once, as
    // far as they change a control; the reference and the format wait for an Apply. A base result
    // other than S_OK, S_FALSE included, has returned before this.
    OnPageShown();
    return S_OK;
}

void CTarnDC3Page::ReadCardXML(const platform::xml::Node& element) {
    LONG code = 0;
    if (SUCCEEDED(XmlGetLong(element, u"Reference/text()", code)))
        for (const ReferenceChoice& r : kReferences)
            if (r.code == code) m_values.reference = code;
    XmlGetFlag(element, u"OutputAESFormat", m_values.aesFormat);
    XmlGetFlag(element, u"OutputAESCopyInhibit", m_values.copyInhibit);
    // A level that is no finite number is no level: the page keeps its own.
    const auto level = [&](const std::u16string& key, float& value) {
        // Read into a local first, so that a missing element, a NaN or an infinity never reaches
        // the page's value.
        float read = 0.0f;
        if (SUCCEEDED(XmlGetDouble(element, key + u"/text()", read)) && std::isfinite(read))
            value = read;
    };
    // Element numbers count from 0 while the panel's labels count from 1: AnalogInputLevel0 is the
    // gain of Ch1.
    for (int i = 0; i < 4; ++i) {
        level(platform::FormatW(u"AnalogInputLevel%d", i), m_values.panel.inputGain[i]);
        level(platform::FormatW(u"AnalogOutputLevel%d", i), m_values.panel.outputGain[i]);
        XmlGetFlag(element, platform::FormatW(u"AnalogOutputMute%d", i).c_str(),
                   m_values.panel.outputMute[i]);
    }
    for (int i = 0; i < 2; ++i) {
        XmlGetFlag(element, platform::FormatW(u"AnalogInputMode%d", i).c_str(),
                   m_values.panel.inputMode[i]);
        XmlGetFlag(element, platform::FormatW(u"Enable48V%d", i).c_str(),
                   m_values.panel.phantomPower[i]);
        // 48 V belongs to a microphone: a line input gets none, as when the card is read.
        if (m_values.panel.inputMode[i] == 0) m_values.panel.phantomPower[i] = 0;
        LONG gain = 0;
        if (SUCCEEDED(XmlGetLong(element, platform::FormatW(u"MicGain%d/text()", i), gain)))
            m_values.panel.micGain[i] = gain;
    }
}

HRESULT CTarnDC3Page::WriteCardXML(platform::xml::SaxContentHandler* handler,
                                   platform::xml::SaxAttributes* attributes) {
    // The page's values are written, applied or not, under the names ReadCardXML looks for. The
    // first failed write stops everything after it and is returned, which is why both loops test
    // the result before each round.
    HRESULT hr = XmlWriteInt(handler, attributes, u"Reference", m_values.reference);
    if (SUCCEEDED(hr))
        hr = XmlWriteInt(handler, attributes, u"OutputAESFormat", m_values.aesFormat);
    if (SUCCEEDED(hr))
        hr = XmlWriteInt(handler, attributes, u"OutputAESCopyInhibit", m_values.copyInhibit);
    for (int i = 0; i < 4 && SUCCEEDED(hr); ++i) {
        hr = XmlWriteDouble(handler, attributes, platform::FormatW(u"AnalogInputLevel%d", i),
                            m_values.panel.inputGain[i]);
        if (SUCCEEDED(hr))
            hr = XmlWriteDouble(handler, attributes, platform::FormatW(u"AnalogOutputLevel%d", i),
                                m_values.panel.outputGain[i]);
        if (SUCCEEDED(hr))
            hr = XmlWriteInt(handler, attributes, platform::FormatW(u"AnalogOutputMute%d", i),
                             m_values.panel.outputMute[i]);
    }
    for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) {
        hr = XmlWriteLong(handler, attributes, platform::FormatW(u"AnalogInputMode%d", i),
                          m_values.panel.inputMode[i]);
        if (SUCCEEDED(hr))
            hr = XmlWriteLong(handler, attributes, platform::FormatW(u"Enable48V%d", i),
                              m_values.panel.phantomPower[i]);
        if (SUCCEEDED(hr))
            hr = XmlWriteLong(handler, attributes, platform::FormatW(u"MicGain%d", i),
                              m_values.panel.micGain[i]);
    }
    return hr;
}

IPropertyPage* MakeDualPage(const kernel::BoardPageArgs& args) {
    return MakeBoardPage<CTarnDC3Page>(args);
}

}  // namespace tarn::ui::pages
