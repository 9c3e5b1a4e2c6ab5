#pragma once
// The "Tarn Profiling" dialog: a studio's playback cache length, threshold and stall threshold,
// its request size (to the cache length or in bursts), its loop rounding and its record cache
// length. Every change goes to the studio at once; the studio checks it against the others and
// may refuse or raise it, so the dialog reads each value back after it sent it and shows the one
// in force.

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "tarn/monitoring/playback_stat_sources.h"
#include "tarn/monitoring/window_dialog.h"
#include "tarn/ui/windows/model/base_window.h"

namespace tarn::ui::windows {

inline constexpr char16_t kProfilingTitle[] = u"Tarn Profiling";

class CTarnPlaybackProfilingWnd final : public CTarnBaseWnd, public monitoring::IWindowDialog {
public:
    enum : int {
        kCacheTrackbar = 201,
        kThresholdTrackbar = 202,
        kStallTrackbar = 203,
        kBurstTrackbar = 204,
        kCacheEdit = 205,
        kThresholdEdit = 206,
        kStallEdit = 207,
        kBurstEdit = 208,
        kToCacheLength = 209,
        kBursts = 210,
        kVideoFrameLoops = 211,
        kCacheSet = 212,
        kThresholdSet = 213,
        kStallSet = 214,
        kBurstSet = 215,
        kResetToFactory = 216,
        kRecordTrackbar = 217,
        kRecordEdit = 218,
        kRecordSet = 219,
    };
    static constexpr UINT kTemplateId = 204;
    // The trackbars' range when filled, and the largest one they take.
    static constexpr LONGLONG kInitialMaximum = 131072;
    static constexpr LONGLONG kLargestMaximum = LONGLONG{1} << 30;

    CTarnPlaybackProfilingWnd(std::unique_ptr<monitoring::IPlaybackProfilingSource> source,
                              monitoring::CWindowSlot* slot);

    static const platform::ui::DialogTemplate& Template();

    // Reads every value from the studio into the controls.
    void Fill();
    LONGLONG TrackbarMaximum(int id) const;
    LONGLONG TrackbarPosition(int id) const;

    // IWindowDialog
    platform::ui::CDialogControls& DialogControls() override { return controls_; }
    void OnDialogCommand(int id, UINT notification) override;
    void OnTrackbarReleased(int id, int position) override;
    void OnOk() override;

    // IWindowViewModel: a dialog paints nothing and has no context menu.
    monitoring::IWindowDialog* Dialog() override { return this; }
    void Paint(monitoring::DisplayList&, SIZE) override {}
    std::vector<monitoring::WindowSlider> Sliders() override;
    void OnSlider(int id, int position) override;
    platform::ui::CMenu ContextMenu() override { return {}; }
    void OnCommand(UINT) override {}
    void OnRightDoubleClick() override {}

protected:
    ~CTarnPlaybackProfilingWnd() override = default;
    std::u16string Title() const override { return kProfilingTitle; }
    DWORD Style() const override;
    void OnViewMade() override { Fill(); }

private:
    struct Trackbar {
        int id;
        int edit;
        monitoring::ProfilingValue value;
        LONGLONG maximum = kInitialMaximum;
        LONGLONG position = 0;
        // The value last shown in the edit: the position, or beyond the range the real value.
        ULONG shown = 0;
    };
    Trackbar* Find(int id);
    const Trackbar* Find(int id) const;
    // Moves the trackbar to `value` (at its end when beyond its range) and writes the value into
    // its edit.
    void ShowValue(Trackbar& bar, ULONG value);
    // Sends the value and shows the one in force afterwards.
    void Send(Trackbar& bar, ULONG value);
    // The value a trackbar or a "Set" edit asks for, kept in the playback order
    // (stall ≤ threshold ≤ cache length) by the other trackbars' positions.
    ULONG Ordered(const Trackbar& bar, LONGLONG value) const;
    void SetFromEdit(int trackbar);
    void UpdateBurstControls();
    void SliderMoved();

    std::unique_ptr<monitoring::IPlaybackProfilingSource> source_;
    platform::ui::CDialogControls controls_;
    std::array<Trackbar, 5> trackbars_;
};

// The leading decimal digits of an edit's text, kept to ULONG; none when it has no digit.
std::optional<ULONG> LeadingNumber(std::u16string_view text);

}  // namespace tarn::ui::windows
