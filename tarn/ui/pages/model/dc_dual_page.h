#pragma once
// CTarnDC3Page: the page of a board's DUAL converter card. Besides the card's input and output
// and its clock reference, it carries a device-remote panel of kit controls: an input and an
// output gain knob per channel, the output mutes, and mic/line, 48 V and mic gain switches of
// the two preamplifiers. A change on the panel reaches the card at once; Apply and Reapply send
// the whole set.
//
// The panel lives with the page. Without a view it stands under the page's own message target;
// when the view makes the panel's window (custom item kDualPanelArea), the panel is built again
// under it, showing the page's values.

#include <array>
#include <memory>
#include <thread>

#include "tarn/ui/kit/model/button.h"
#include "tarn/ui/kit/model/knob.h"
#include "tarn/ui/kit/model/panel.h"
#include "tarn/ui/pages/model/card_core_ids.h"
#include "tarn/ui/pages/model/dc_base_page.h"

namespace tarn::ui::pages {

const platform::ui::DialogTemplate& DualTemplate();

enum : int {
    kDualReferenceList = 1586,
    kDualFormatGroup = 1561,
    kDualProfessional = 1562,
    kDualConsumer = 1563,
    kDualCopyInhibit = 1564,
};

// Ids of the panel's controls.
enum : int {
    kPanelMicLine1 = 0,
    kPanel48V1 = 1,
    kPanelGain1First = 2,  // 0, 20 and 40 dB: 2, 3, 4
    kPanelMicLine2 = 5,
    kPanel48V2 = 6,
    kPanelGain2First = 7,        // 7, 8, 9
    kPanelInputKnobFirst = 10,   // 10 ... 13
    kPanelOutputKnobFirst = 14,  // 14 ... 17
    kPanelMuteFirst = 18,        // 18 ... 21
    kPanelInputPanel = 19,
    kPanelOutputPanel = 24,
};

// The remote panel's controls: two top panels that own the rest, built under a parent with the
// faces given. Every knob and button reports to `callback` with `context`.
class CDualRemotePanel {
public:
    struct Faces {
        const CBitmap* button;
        const CBitmap* knob;
        const CBitmap* pointer;
        const CFont* font;
    };
    // Faces with sizes only, for a panel without a view.
    static Faces HeadlessFaces();

    // Drops the controls built before; builds the panel in its building states, every control
    // enabled when `usable`.
    void Build(platform::ui::CMsgTarget* parent, const Faces& faces, bool usable,
               ComponentCallback callback, void* context);

    CTarnUIAdvKnob* Knob(int id) const;
    CTarnUIAdvButton* Button(int id) const;
    // No control reports anywhere from now on.
    void Silence();
    CTarnUIAdvPanel* InputPanel() const { return m_inputPanel.get(); }
    CTarnUIAdvPanel* OutputPanel() const { return m_outputPanel.get(); }

private:
    // The two top panels own every other control of the panel.
    std::unique_ptr<CTarnUIAdvPanel> m_outputPanel;
    std::unique_ptr<CTarnUIAdvPanel> m_inputPanel;
    std::array<CTarnUIAdvKnob*, 8> m_knobs{};
    std::array<CTarnUIAdvButton*, 22> m_buttons{};
};

class CTarnDC3Page : public CTarnDCBasePage {
public:
    explicit CTarnDC3Page(const kernel::BoardPageArgs& args);
    ~CTarnDC3Page();

    void OnPageShown() override;
    void OnCommand(int id, UINT notification) override;
    void OnCustomWindow(int id, platform::ui::CMsgTarget* window, ICustomWindowKit& kit) override;
    HRESULT ReadXML(const platform::xml::Node& element) override;

    // ---- the panel, for the tests and the view ----
    CTarnUIAdvKnob* Knob(int id) const { return m_panel.Knob(id); }
    CTarnUIAdvButton* Button(int id) const { return m_panel.Button(id); }
    CTarnUIAdvPanel* InputPanel() const { return m_panel.InputPanel(); }
    CTarnUIAdvPanel* OutputPanel() const { return m_panel.OutputPanel(); }

    // ---- state, for the tests ----
    LONG Reference() const { return m_values.reference; }
    float InputGain(int channel) const { return m_values.panel.inputGain.at(channel); }
    float OutputGain(int channel) const { return m_values.panel.outputGain.at(channel); }
    LONG OutputMute(int channel) const { return m_values.panel.outputMute.at(channel); }
    LONG InputMode(int pair) const { return m_values.panel.inputMode.at(pair); }
    LONG MicGain(int pair) const { return m_values.panel.micGain.at(pair); }
    LONG PhantomPower(int pair) const { return m_values.panel.phantomPower.at(pair); }
    float AppliedInputGain(int channel) const { return m_applied.panel.inputGain.at(channel); }
    float AppliedOutputGain(int channel) const { return m_applied.panel.outputGain.at(channel); }

private:
    std::u16string GetBaseNodeName() override { return u"Tarn_DC3"; }
    bool IsCardApplied() override;
    HRESULT ReadFromBoard() override;
    void ApplyCard(kernel::IBoardPageServices& board, bool interactive) override;
    void ReadCardXML(const platform::xml::Node& element) override;
    HRESULT WriteCardXML(platform::xml::SaxContentHandler* handler,
                         platform::xml::SaxAttributes* attributes) override;
    void Exchange(bool save) override;
    void OnSelectionChanged(int id) override;

    // Puts the page's values on the panel; with `notify` each control that changes tells the
    // page, which sends its value to the card.
    void ShowPanel(bool notify);
    void UpdateFormatControls();
    static int PanelCallback(void* context, UINT message, platform::ui::WPARAM wParam,
                             platform::ui::LPARAM lParam);
    void OnPanelButton(int id, bool state);
    void OnPanelKnob(int id);
    // Runs `use` on the board's DUAL interface; nothing without one.
    template <typename Use>
    void OnCard(Use use);

    // The card's settings: what the page shows, and what the card was last given or read.
    // The panel's part is what the remote panel shows.
    struct Panel {
        std::array<float, 4> inputGain{-12.0f, -12.0f, -12.0f, -12.0f};
        std::array<float, 4> outputGain{-24.0f, -24.0f, -24.0f, -24.0f};
        std::array<LONG, 4> outputMute{};
        std::array<LONG, 2> inputMode{};  // 0 line, 1 microphone
        std::array<LONG, 2> micGain{};    // dB: 0, 20 or 40
        std::array<LONG, 2> phantomPower{};
        bool operator==(const Panel&) const = default;
    };
    struct Settings {
        LONG aesFormat = 0;  // 0 professional, 1 consumer
        LONG copyInhibit = 0;
        LONG reference = 0;
        Panel panel;
        bool operator==(const Settings&) const = default;
    };
    Settings m_values;
    Settings m_applied;

    // Where the panel stands while the page has no view.
    std::unique_ptr<platform::ui::CMsgTarget> m_panelHost;
    CDualRemotePanel m_panel;
    // Set once the panel stands in a view: its windows are that thread's.
    ICustomWindowKit* m_panelKit = nullptr;
    std::thread::id m_panelThread;
};

IPropertyPage* MakeDualPage(const kernel::BoardPageArgs& args);

}  // namespace tarn::ui::pages
