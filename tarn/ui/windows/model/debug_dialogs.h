#pragma once
// The kernel handlers' two debug dialogs on the window base: a window of dialog controls built
// from a template, placed from and saved to the user's "TarnProfiling" key of the dialog and
// the board, without the monitoring windows' transparency. The debug log shows the real-time
// side's print ring on demand.

#include <memory>
#include <string>

#include "platform/registry/registry.h"
#include "platform/ui/dialog_controls.h"
#include "tarn/monitoring/debug_dialog_source.h"
#include "tarn/ui/windows/model/base_window.h"

namespace tarn::ui::windows {

// "DebugLog (Tessel)"-style titles: the name and "(Tessel)" for the real-time core, else
// "(Board%d)" with the board number, a blank and the mode's name.
std::u16string DebugDialogTitle(const char16_t* name, const monitoring::MemoryOwner& owner);

class CTarnDebugDialog : public CTarnBaseWnd {
public:
    platform::ui::CDialogControls* Controls() override { return &controls_; }
    platform::ui::CMenu ContextMenu() override { return {}; }
    void OnRightDoubleClick() override {}
    // The dialog's face; the controls lie on it.
    void Paint(monitoring::DisplayList& out, SIZE client) override;
    const monitoring::MemoryOwner& Owner() const { return owner_; }

protected:
    // `key` the level below "TarnProfiling"; the template outlives the dialog.
    CTarnDebugDialog(monitoring::CWindowSlot* slot, const monitoring::MemoryOwner& owner,
                     const platform::ui::DialogTemplate& dialogTemplate, const char16_t* key);
    ~CTarnDebugDialog() override = default;

    // Values of the dialog's own beside the placement.
    virtual void ReadOptions(const platform::RegistryKey& key) { (void)key; }
    virtual void WriteOptions(const platform::RegistryKey& key) const { (void)key; }

    void ReadSettings() override;
    void WriteSettings() override;

    platform::ui::CDialogControls controls_;

private:
    platform::RegistryKey OpenKey() const;

    const monitoring::MemoryOwner owner_;
    const char16_t* key_;
};

class CTarnDebugLogDlg final : public CTarnDebugDialog {
public:
    static constexpr UINT kTemplate = 5976;
    static constexpr int kEdit = 1658;
    static constexpr int kDump = 1000;

    // `ring` the print ring's name ("DPRINF_MEMORY").
    CTarnDebugLogDlg(std::unique_ptr<monitoring::IDebugDialogSource> source,
                     monitoring::CWindowSlot* slot, std::u16string ring = u"DPRINF_MEMORY");

    // Replaces the edit's text with the ring's lines, oldest first; empty without a ring.
    void Dump();

    void OnControl(int id, UINT notification) override;
    bool ControlPlace(int id, SIZE client, RECT& place) override;

protected:
    ~CTarnDebugLogDlg() override;
    std::u16string Title() const override;
    void OnViewMade() override { Dump(); }

private:
    class CReader;
    const std::u16string ring_;
    std::unique_ptr<CReader> reader_;
};

}  // namespace tarn::ui::windows
