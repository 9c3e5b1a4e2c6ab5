/*
 * Moves a studio's playback and record settings between a profiling source and the controls of a
 * fixed dialog layout. Fill loads everything when the view is made and after a factory reset. A
 * released trackbar or a "Set" edit goes through Ordered, ShowValue and Send in turn, while the
 * radio buttons and the check box write to the source directly. The Trackbar records are the state
 * these paths share: each ties a slider to its edit and its profiling value, and Ordered compares
 * against the values they last showed.
 */
#include "tarn/ui/windows/model/profiling_dialog.h"

#include <algorithm>
#include <string>

#include "platform/ui/styles.h"

namespace tarn::ui::windows {

namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;
using platform::ui::kItemDisabled;
using platform::ui::kItemGroup;
using platform::ui::kItemNumber;
using W = CTarnPlaybackProfilingWnd;

// Items with id -1 are never addressed from code. The rectangle of a Custom item is also its
// slider's place: Sliders() looks it up here by id, so a trackbar left out of this table would get
// an empty rectangle.
constexpr DialogItem kItems[] = {
    {-1, ControlKind::GroupBox, {8, 4, 298, 252}, u"Playback", 0},
    {-1, ControlKind::Label, {18, 22, 240, 38}, u"Cache Length [smpl]", 0},
    {W::kCacheTrackbar, ControlKind::Custom, {14, 40, 170, 62}, nullptr, 0},
    {W::kCacheEdit, ControlKind::Edit, {176, 40, 244, 60}, u"", kItemNumber},
    {W::kCacheSet, ControlKind::PushButton, {250, 39, 290, 61}, u"Set", 0},
    {-1, ControlKind::Label, {18, 66, 240, 82}, u"Threshold [smpl]", 0},
    {W::kThresholdTrackbar, ControlKind::Custom, {14, 84, 170, 106}, nullptr, 0},
    {W::kThresholdEdit, ControlKind::Edit, {176, 84, 244, 104}, u"", kItemNumber},
    {W::kThresholdSet, ControlKind::PushButton, {250, 83, 290, 105}, u"Set", 0},
    {-1, ControlKind::Label, {18, 110, 240, 126}, u"Stall Threshold [smpl]", 0},
    {W::kStallTrackbar, ControlKind::Custom, {14, 128, 170, 150}, nullptr, 0},
    {W::kStallEdit, ControlKind::Edit, {176, 128, 244, 148}, u"", kItemNumber},
    {W::kStallSet, ControlKind::PushButton, {250, 127, 290, 149}, u"Set", 0},
    {-1, ControlKind::GroupBox, {14, 156, 292, 226}, u"Request Size", 0},
    {W::kToCacheLength,
     ControlKind::RadioButton,
     {22, 174, 200, 192},
     u"To Cache Length",
     kItemGroup},
    {W::kBursts, ControlKind::RadioButton, {22, 198, 100, 216}, u"Bursts of:", kItemDisabled},
    {W::kBurstTrackbar, ControlKind::Custom, {100, 196, 170, 218}, nullptr, kItemDisabled},
    {W::kBurstEdit, ControlKind::Edit, {176, 196, 244, 216}, u"", kItemNumber | kItemDisabled},
    {W::kBurstSet, ControlKind::PushButton, {250, 195, 286, 217}, u"Set", kItemDisabled},
    {W::kVideoFrameLoops,
     ControlKind::CheckBox,
     {18, 230, 290, 248},
     u"Round loops to Video frames",
     0},
    {-1, ControlKind::GroupBox, {8, 258, 298, 330}, u"Record", 0},
    {-1, ControlKind::Label, {18, 276, 240, 292}, u"Cache Length [smpl]", 0},
    {W::kRecordTrackbar, ControlKind::Custom, {14, 294, 170, 316}, nullptr, 0},
    {W::kRecordEdit, ControlKind::Edit, {176, 294, 244, 314}, u"", kItemNumber},
    {W::kRecordSet, ControlKind::PushButton, {250, 293, 290, 315}, u"Set", 0},
    {W::kResetToFactory, ControlKind::PushButton, {8, 342, 124, 366}, u"Reset to Factory", 0},
};

constexpr platform::ui::DialogTemplate kTemplate{W::kTemplateId, SIZE{306, 376}, kItems};

// Decimal digits are plain ASCII, so widening them one by one gives correct UTF-16.
std::u16string Number(ULONG value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

}  // namespace

// Skips blanks and tabs, then reads digits up to the first other character: " 12ab" gives 12,
// while "ab12" and "-5" give none.
std::optional<ULONG> LeadingNumber(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    if (i == text.size() || text[i] < u'0' || text[i] > u'9') return std::nullopt;
    // The cap is applied after each digit, so the 64-bit value stays below 43 billion before it is
    // cut and cannot overflow however long the text is. "99999999999" ends as 4294967295.
    ULONGLONG value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value =
            std::min<ULONGLONG>(value * 10 + static_cast<ULONGLONG>(text[i] - u'0'), 0xFFFFFFFFull);
    return static_cast<ULONG>(value);
}

CTarnPlaybackProfilingWnd::CTarnPlaybackProfilingWnd(
    std::unique_ptr<monitoring::IPlaybackProfilingSource> source, monitoring::CWindowSlot* slot)
    : CTarnBaseWnd(slot),
      source_(std::move(source)),
      trackbars_{
          Trackbar{kCacheTrackbar, kCacheEdit, monitoring::ProfilingValue::CacheLength},
          Trackbar{kThresholdTrackbar, kThresholdEdit, monitoring::ProfilingValue::Threshold},
          Trackbar{kStallTrackbar, kStallEdit, monitoring::ProfilingValue::StallThreshold},
          Trackbar{kBurstTrackbar, kBurstEdit, monitoring::ProfilingValue::BurstGranularity},
          Trackbar{kRecordTrackbar, kRecordEdit, monitoring::ProfilingValue::RecordCacheLength}} {
    // The controls have to exist before Fill runs, since ShowValue writes into the edits by id.
    controls_.Build(kTemplate);
    SetPlacement(RECT{0, 0, kTemplate.size.cx, kTemplate.size.cy});
}

const platform::ui::DialogTemplate& CTarnPlaybackProfilingWnd::Template() {
    return kTemplate;
}

DWORD CTarnPlaybackProfilingWnd::Style() const {
    return platform::ui::WS_CAPTION | platform::ui::WS_SYSMENU;
}

CTarnPlaybackProfilingWnd::Trackbar* CTarnPlaybackProfilingWnd::Find(int id) {
    for (Trackbar& bar : trackbars_)
        if (bar.id == id) return &bar;
    return nullptr;
}

const CTarnPlaybackProfilingWnd::Trackbar* CTarnPlaybackProfilingWnd::Find(int id) const {
    for (const Trackbar& bar : trackbars_)
        if (bar.id == id) return &bar;
    return nullptr;
}

LONGLONG CTarnPlaybackProfilingWnd::TrackbarMaximum(int id) const {
    const Trackbar* bar = Find(id);
    return bar != nullptr ? bar->maximum : 0;
}

LONGLONG CTarnPlaybackProfilingWnd::TrackbarPosition(int id) const {
    const Trackbar* bar = Find(id);
    return bar != nullptr ? bar->position : 0;
}

// The casts to int lose nothing: a maximum starts at 131072 and stops doubling at 2^30, and a
// position never exceeds its maximum.
std::vector<monitoring::WindowSlider> CTarnPlaybackProfilingWnd::Sliders() {
    std::vector<monitoring::WindowSlider> sliders;
    for (const Trackbar& bar : trackbars_) {
        RECT rect{0, 0, 0, 0};
        for (const DialogItem& item : kItems)
            if (item.id == bar.id) rect = item.rect;
        sliders.push_back(monitoring::WindowSlider{bar.id, rect, 0, static_cast<int>(bar.maximum),
                                                   static_cast<int>(bar.position)});
    }
    return sliders;
}

// Dragging moves the position only. The edit, the `shown` value and the studio keep the old value
// until OnTrackbarReleased.
void CTarnPlaybackProfilingWnd::OnSlider(int id, int position) {
    if (Trackbar* bar = Find(id)) bar->position = std::clamp<LONGLONG>(position, 0, bar->maximum);
}

void CTarnPlaybackProfilingWnd::SliderMoved() {
    if (monitoring::IWindowView* view = View()) view->UpdateSliders();
}

// For 200000 the range doubles once from 131072 to 262144 and the position is 200000. For
// 3000000000 it stops at 1073741824, where the position stays, while `shown` and the edit keep the
// full value. The range does not shrink here; only Fill sets it back.
void CTarnPlaybackProfilingWnd::ShowValue(Trackbar& bar, ULONG value) {
    // Doubled while below the value, as far as a trackbar's range goes; beyond it the trackbar
    // sits at its end and the edit alone tells the value.
    while (bar.maximum < value && bar.maximum < kLargestMaximum) bar.maximum *= 2;
    bar.position = std::min<LONGLONG>(value, bar.maximum);
    bar.shown = value;
    controls_.SetWindowText(bar.edit, Number(value));
    SliderMoved();
}

void CTarnPlaybackProfilingWnd::Send(Trackbar& bar, ULONG value) {
    if (!source_) return;
    source_->Set(bar.value, value);
    ULONG inForce = value;
    // When the value cannot be read back, the controls keep what the caller showed before sending.
    if (SUCCEEDED(source_->Get(bar.value, &inForce))) ShowValue(bar, inForce);
}

// With cache 4096, threshold 1024 and stall 256 shown, a cache of 512 becomes 1024, a threshold of
// 8000 becomes 4096 and one of 100 becomes 256, and a stall of 2000 becomes 1024. Burst and record
// values pass unchanged. Only the value asked for is moved, never its neighbours.
ULONG CTarnPlaybackProfilingWnd::Ordered(const Trackbar& bar, LONGLONG value) const {
    // The values the other trackbars show, which their positions are, or beyond their range
    // the values their edits tell.
    const auto shown = [this](int id) -> LONGLONG {
        const Trackbar* other = Find(id);
        return other != nullptr ? other->shown : 0;
    };
    const LONGLONG cache = shown(kCacheTrackbar);
    const LONGLONG threshold = shown(kThresholdTrackbar);
    const LONGLONG stall = shown(kStallTrackbar);
    switch (bar.id) {
        case kCacheTrackbar:
            value = std::max(value, threshold);
            break;
        case kThresholdTrackbar:
            // The stall limit is applied last, so it wins should the stall value shown lie above
            // the cache length.
            value = std::max(std::min(value, cache), stall);
            break;
        case kStallTrackbar:
            value = std::min(value, threshold);
            break;
        default:
            break;
    }
    return static_cast<ULONG>(std::clamp<LONGLONG>(value, 0, 0xFFFFFFFFll));
}

void CTarnPlaybackProfilingWnd::Fill() {
    if (!source_) return;
    ULONG burst = 0;
    source_->Get(monitoring::ProfilingValue::Burst, &burst);
    controls_.CheckRadioButton(kToCacheLength, kBursts, burst != 0 ? kBursts : kToCacheLength);
    for (Trackbar& bar : trackbars_) {
        // Narrows a range that an earlier large value had widened, before ShowValue widens it
        // again as far as needed.
        bar.maximum = kInitialMaximum;
        ULONG value = 0;
        source_->Get(bar.value, &value);
        ShowValue(bar, value);
    }
    ULONG loops = 0;
    source_->Get(monitoring::ProfilingValue::VideoFrameLoops, &loops);
    controls_.CheckDlgButton(kVideoFrameLoops,
                             loops != 0 ? platform::ui::BST_CHECKED : platform::ui::BST_UNCHECKED);
    // Has to follow CheckRadioButton above, because it reads the radio pair to decide.
    UpdateBurstControls();
}

void CTarnPlaybackProfilingWnd::UpdateBurstControls() {
    const bool bursts = controls_.GetCheckedRadioButton(kToCacheLength, kBursts) == kBursts;
    for (int id : {static_cast<int>(kBurstTrackbar), static_cast<int>(kBurstEdit),
                   static_cast<int>(kBurstSet)})
        controls_.EnableWindow(id, bursts);
}

void CTarnPlaybackProfilingWnd::OnTrackbarReleased(int id, int position) {
    if (Destroyed()) return;
    Trackbar* bar = Find(id);
    if (bar == nullptr) return;
    // The released position stays within the trackbar's range, unlike a typed number, which may
    // widen it.
    bar->position = std::clamp<LONGLONG>(position, 0, bar->maximum);
    const ULONG value = Ordered(*bar, bar->position);
    // Snapped back into order: shown there before the studio answers.
    ShowValue(*bar, value);
    Send(*bar, value);
}

void CTarnPlaybackProfilingWnd::SetFromEdit(int trackbar) {
    Trackbar* bar = Find(trackbar);
    if (bar == nullptr) return;
    // An edit without a number sends nothing.
    const std::optional<ULONG> typed = LeadingNumber(controls_.GetWindowText(bar->edit));
    if (!typed) return;
    // The typed number is not held to the trackbar's range: 200000 typed at a range of 131072
    // widens it. ShowValue also rewrites the edit, so "12ab" turns into "12".
    const ULONG value = Ordered(*bar, *typed);
    ShowValue(*bar, value);
    Send(*bar, value);
}

void CTarnPlaybackProfilingWnd::OnDialogCommand(int id, UINT notification) {
    if (Destroyed() || notification != platform::ui::BN_CLICKED) return;
    switch (id) {
        case kCacheSet:
            SetFromEdit(kCacheTrackbar);
            break;
        case kThresholdSet:
            SetFromEdit(kThresholdTrackbar);
            break;
        case kStallSet:
            SetFromEdit(kStallTrackbar);
            break;
        case kBurstSet:
            SetFromEdit(kBurstTrackbar);
            break;
        case kRecordSet:
            SetFromEdit(kRecordTrackbar);
            break;
        case kToCacheLength:
        case kBursts: {
            // Both radio ids share this branch and the state is read from the controls, so the new
            // check must already be set when the command arrives.
            const bool bursts = controls_.GetCheckedRadioButton(kToCacheLength, kBursts) == kBursts;
            if (source_) source_->Set(monitoring::ProfilingValue::Burst, bursts ? 1 : 0);
            UpdateBurstControls();
            break;
        }
        case kVideoFrameLoops:
            if (source_)
                source_->Set(
                    monitoring::ProfilingValue::VideoFrameLoops,
                    controls_.IsDlgButtonChecked(kVideoFrameLoops) == platform::ui::BST_CHECKED
                        ? 1
                        : 0);
            break;
        case kResetToFactory:
            if (source_) source_->ResetToFactory();
            // A reset can change every value, so all controls are loaded again.
            Fill();
            break;
        default:
            break;
    }
}

void CTarnPlaybackProfilingWnd::OnOk() {
    if (Destroyed()) return;
    // Cache length goes first so that a threshold raised along with it finds room: from 4096 and
    // 1024 to 8192 and 6000, the threshold would otherwise be cut to 4096. ShowValue writes only
    // its own edit, so the numbers typed in the others wait intact for their turn.
    for (int id : {kCacheSet, kThresholdSet, kStallSet, kBurstSet})
        OnDialogCommand(id, platform::ui::BN_CLICKED);
}

}  // namespace tarn::ui::windows
