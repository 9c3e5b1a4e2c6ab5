/*
 * Keeps one number inside a range and turns it into a pixel position on a track and into caption
 * text. SetValue clamps the number, rounds it to the step, stores it and maps it through the
 * current taper; the mapping reads the track length and centre position that UpdateTrack derives,
 * so the track must be current before a position is recomputed. Linked controls find each other
 * through the Values family and pass changes on as distances from their anchors. An owner may
 * delete controls when notified, so a life token guards work that follows such a call.
 */
#include "tarn/ui/kit/model/custom_pos.h"

#include <algorithm>
#include <cmath>

#include "platform/core/format.h"
#include "tarn/ui/kit/model/colour.h"
#include "tarn/ui/kit/model/mapping.h"
#include "tarn/ui/kit/model/prompt_rules.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

// RegisterWindowMessage gives one number per string for the whole session, so sender and receiver
// need to share only the text. The result is 0 if registration fails.
UINT ValuePromptDone() {
    static const UINT message = RegisterWindowMessage(u"WM_VALUEPROMPT_DONE");
    return message;
}

// Whether text is a printf format the value may be given to: at most one floating conversion
// (flags, a width and a precision of at most two digits each) and "%%"; no other conversion.
bool IsValueFormat(std::u16string_view text) {
    int conversions = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        if (++i >= text.size()) return false;
        if (text[i] == u'%') continue;
        // A zero counts as a flag, so leading zeros are used up before the digit limit applies:
        // "%005f" leaves just the 5 to count.
        while (i < text.size() &&
               std::u16string_view(u"-+ #0").find(text[i]) != std::u16string_view::npos)
            ++i;
        auto digits = [&] {
            int n = 0;
            while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i, ++n;
            return n;
        };
        if (digits() > 2) return false;
        if (i < text.size() && text[i] == u'.') {
            ++i;
            if (digits() > 2) return false;
        }
        // The letters let through all read a double. An integer or string conversion, a length
        // modifier or a * width would make the formatter expect an argument of another type or one
        // more argument.
        if (i >= text.size() ||
            std::u16string_view(u"fFeEgGaA").find(text[i]) == std::u16string_view::npos)
            return false;
        if (++conversions > 1) return false;
    }
    return true;
}

}  // namespace

// Finds the place of the first nonzero digit of the fraction, not how many digits it has: 0.05 is
// below 0.1 but reaches 0.01 and gives 2, while 0.25 gives 1. A NaN step gives 0.
int DecimalsOfStep(float step) {
    float whole = 0.0f;
    const float fraction = std::fabs(std::modf(step, &whole));
    if (fraction == 0.0f || std::isnan(fraction)) return 0;
    float bound = 0.1f;
    for (int decimals = 1; decimals <= 10; ++decimals, bound /= 10.0f) {
        if (fraction >= bound) return decimals;
    }
    return 0;
}

std::u16string FormatStepValue(float value, float step) {
    float whole = 0.0f;
    const float fraction = std::fabs(std::modf(step, &whole));
    if (fraction == 0.0f) return platform::FormatW(u"%d", TruncToInt(value));
    const int decimals = DecimalsOfStep(step);
    if (decimals == 0) return {};
    return FormatPromptValue(value, decimals);
}

std::u16string FormatValueCaption(std::u16string_view text, float value, float step,
                                  std::u16string* label) {
    std::u16string caption;
    std::u16string shown;
    if (text.find(u'%') != std::u16string_view::npos) {
        caption = std::u16string(text);
        // The text serves as a format string only once IsValueFormat has accepted it. Rejected
        // text such as "%d" stays as copied above, without the value, and goes to the label in
        // that form too.
        if (IsValueFormat(text))
            caption = platform::FormatW(caption.c_str(), static_cast<double>(value));
        shown = caption;
    } else {
        // The caption gets text and number, the label the number alone: "Gain " with value 2.9 and
        // step 1 gives "Gain 2" and "2".
        shown = FormatStepValue(value, step);
        caption = std::u16string(text) + shown;
    }
    if (label != nullptr) *label = shown;
    return caption;
}

bool IsKeyTakenBeforeHost(UINT scanCode) {
    switch (scanCode) {
        case 0x03C:  // F2
        case 0x147:
        case 0x148:
        case 0x149:  // Home, Up, Page Up
        case 0x14B:
        case 0x14D:  // Left, Right
        case 0x14F:
        case 0x150:
        case 0x151:  // End, Down, Page Down
            return true;
        default:
            return false;
    }
}

// Reversed limits are put in order, and the clamped start value also becomes default, centre and
// link anchor. value_ must stay declared before those three, because members are initialised in
// declaration order and they copy it. The start value is not rounded to the step.
CTarnUIAdvCustomPos::CTarnUIAdvCustomPos(int id, int left, int top, CMsgTarget* parent,
                                         float minimum, float maximum, float value, float step,
                                         COLORREF colour, const CBitmap* bitmap, bool enabled,
                                         std::u16string_view componentName)
    : CTarnUIEffectAdvComponentBase(id, left, top, parent, colour, bitmap, enabled, componentName,
                                    false),
      value_(std::clamp(value, std::min(minimum, maximum), std::max(minimum, maximum))),
      max_(std::max(minimum, maximum)),
      min_(std::min(minimum, maximum)),
      default_(value_),
      centre_(value_),
      step_(step),
      linkAnchor_(value_) {
    CTarnUIEffectAdvComponentBase::SetFrameStyle(3, false);
    UpdateColors();
    JoinFamily(ComponentFamily::Values);
    UpdateTrack();
    RecomputePosition();
}

CTarnUIAdvCustomPos::~CTarnUIAdvCustomPos() = default;

LRESULT CTarnUIAdvCustomPos::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A failed registration yields 0, which is also the number of WM_NULL; the second test keeps
    // WM_NULL from being taken for a prompt result.
    if (message == ValuePromptDone() && message != 0) {
        OnValuePromptDone(wParam, lParam);
        return 0;
    }
    return CTarnUIEffectAdvComponentBase::WindowProc(message, wParam, lParam);
}

void CTarnUIAdvCustomPos::OpenValuePrompt() {
    if (promptOpen_ || GetWindow() == nullptr) return;
    KitRect rect = GetCaptionRect();
    rect.left -= 1;
    rect.right += 1;
    promptOpen_ = true;
    GetWindow()->OpenValuePrompt(rect, GetValue(), GetDecimals());
}

void CTarnUIAdvCustomPos::OnValuePromptDone(WPARAM accepted, LPARAM bits) {
    if (!promptOpen_) return;
    // Cleared before anything else runs, so a second result for the same prompt is ignored. A zero
    // wParam closes the prompt and leaves the value alone.
    promptOpen_ = false;
    if (GetWindow() != nullptr) GetWindow()->CloseValuePrompt();
    if (accepted != 0) SetValue(LParamToFloat(bits), true, false, false, true);
}

// Stores value and position but sends no notice and moves no partner, so suppress and notify have
// no effect at this level. The early exit compares the argument before clamping and rounding;
// force gets past it when the value stands but the taper or centre behind its position has
// changed.
void CTarnUIAdvCustomPos::SetValue(float value, bool redraw, bool force, bool suppress,
                                   bool notify) {
    (void)suppress;
    (void)notify;
    if (value == value_ && !force) return;
    value = std::clamp(value, min_, max_);
    if (step_ != 0.0f) value = Quantize(value);
    value_ = value;
    const int position = ValueToPosition(value);
    if (position != position_) {
        position_ = position;
        Redraw(redraw);
    }
}

void CTarnUIAdvCustomPos::SetMin(float minimum, bool redraw) {
    if (minimum == min_) return;
    min_ = minimum;
    // default_ and centre_ hold the same number, so they change together, here as in SetMax,
    // SetDefault and SetRange.
    if (default_ < min_) default_ = centre_ = min_;
    if (value_ < min_) value_ = min_;
    UpdateTrack();
    RecomputePosition();
    Redraw(redraw);
    if (GetMouseNotify()) Notify(kNotifyMinChanged, static_cast<WPARAM>(GetId()), TruncToInt(min_));
}

void CTarnUIAdvCustomPos::SetMax(float maximum, bool redraw) {
    if (maximum == max_) return;
    max_ = maximum;
    if (default_ > max_) default_ = centre_ = max_;
    if (value_ > max_) value_ = max_;
    UpdateTrack();
    RecomputePosition();
    Redraw(redraw);
    if (GetMouseNotify()) Notify(kNotifyMaxChanged, static_cast<WPARAM>(GetId()), TruncToInt(max_));
}

void CTarnUIAdvCustomPos::SetDefault(float value, bool redraw) {
    default_ = centre_ = std::clamp(value, min_, max_);
    UpdateTrack();
    // SetValue is virtual and is asked to notify, so an override may let the owner delete this
    // control before the redraw below.
    const auto life = Life();
    SetValue(value_, redraw, true, false, true);
    if (!life.expired()) Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetPower(float power, bool redraw) {
    if (power == power_) return;
    power_ = power;
    UpdateTrack();
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetRange(float minimum, float maximum, bool redraw) {
    // Comparisons with NaN are false, so NaN limits need their own test; std::clamp below relies
    // on ordered limits. Equal limits are accepted.
    if (minimum > maximum || std::isnan(minimum) || std::isnan(maximum)) return;
    if (minimum == min_ && maximum == max_) return;
    min_ = minimum;
    max_ = maximum;
    default_ = centre_ = std::clamp(default_, min_, max_);
    value_ = std::clamp(value_, min_, max_);
    UpdateTrack();
    RecomputePosition();
    Redraw(redraw);
    if (GetMouseNotify()) Notify(kNotifyRangeChanged, static_cast<WPARAM>(GetId()), 0);
}

void CTarnUIAdvCustomPos::SetCentreOffset(int pixels, bool redraw) {
    if (pixels == centreOffset_) return;
    centreOffset_ = pixels;
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetShowValue(bool on, bool redraw) {
    if (on == showValue_) return;
    showValue_ = on;
    Redraw(redraw);
}

// The pointer is kept without ownership and CaptionText writes through it, so the label must stay
// alive while attached. Null is ignored and does not detach one.
void CTarnUIAdvCustomPos::SetAttachedLabel(CTarnUIEffectAdvComponentBase* label) {
    if (label == nullptr) return;
    label_ = label;
    Redraw(false);
}

void CTarnUIAdvCustomPos::SetStartMargin(int pixels, bool redraw) {
    if (pixels == startMargin_) return;
    startMargin_ = pixels;
    UpdateTrack();
    RecomputePosition();
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetEndMargin(int pixels, bool redraw) {
    if (pixels == endMargin_) return;
    endMargin_ = pixels;
    UpdateTrack();
    RecomputePosition();
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetTrackColor(COLORREF colour, bool redraw) {
    if (GetAutoColors() || colour == trackColour_) return;
    trackColour_ = colour;
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetFillColor(COLORREF colour, bool redraw) {
    if (GetAutoColors() || colour == fillColour_) return;
    fillColour_ = colour;
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetGridStep(float value, bool redraw) {
    if (value == gridStep_) return;
    gridStep_ = value;
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetTickLength(int pixels, bool redraw) {
    if (pixels == tickLength_) return;
    tickLength_ = pixels;
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetTickWidth(int pixels, bool redraw) {
    if (pixels == tickWidth_) return;
    tickWidth_ = pixels;
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetRangeLow(float value, bool redraw) {
    if (value == rangeLow_) return;
    // A low end above the high end takes its place, which keeps the pair ordered: with 2 and 5,
    // setting low to 8 gives 5 and 8.
    if (value > rangeHigh_) {
        rangeLow_ = rangeHigh_;
        rangeHigh_ = value;
    } else {
        rangeLow_ = value;
    }
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetRangeHigh(float value, bool redraw) {
    if (value == rangeHigh_) return;
    if (value < rangeLow_) {
        rangeHigh_ = rangeLow_;
        rangeLow_ = value;
    } else {
        rangeHigh_ = value;
    }
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetShowRange(bool on, bool redraw) {
    if (on == showRange_) return;
    showRange_ = on;
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetScaleOverBitmap(bool on, bool redraw) {
    if (on == scaleOverBitmap_) return;
    scaleOverBitmap_ = on;
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetAxisOffset(int pixels, bool redraw) {
    if (pixels == axisOffset_) return;
    axisOffset_ = pixels;
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetDrawScale(bool on, bool redraw) {
    if (on == drawScale_) return;
    drawScale_ = on;
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::SetOrientation(int orientation) {
    if (orientation == orientation_) return;
    // Both fields are set before SetSize, because working out the track and the position reads
    // them. Swapping height and width turns the control's box.
    orientation_ = orientation;
    direction_ = orientation != 0 ? -1 : 1;
    SetSize(GetHeight(), GetWidth());
}

void CTarnUIAdvCustomPos::SetTaper(int taper) {
    if (taper == taper_) return;
    taper_ = taper;
    SetValue(value_, false, true, false, true);
}

void CTarnUIAdvCustomPos::ResetToDefault(bool redraw) {
    SetValue(default_, redraw, false, false, true);
}

void CTarnUIAdvCustomPos::SetWidth(int width) {
    CTarnUIEffectAdvComponentBase::SetWidth(width, true);
    RecomputePosition();
    Redraw(false);
}

void CTarnUIAdvCustomPos::SetHeight(int height) {
    CTarnUIEffectAdvComponentBase::SetHeight(height, true);
    RecomputePosition();
    Redraw(false);
}

void CTarnUIAdvCustomPos::SetSize(int width, int height) {
    CTarnUIEffectAdvComponentBase::SetSize(width, height, true);
    RecomputePosition();
    Redraw(false);
}

// Taper 0 is linear, taper 1 the power curve, and any other taper gives 0. Range and length come
// from the caller, but the curve also reads the stored centre and its pixel position plus
// centreOffset_, so those must be up to date.
int CTarnUIAdvCustomPos::ValueToPositionIn(float value, int trackLength, float minimum,
                                           float maximum) const {
    const float length = static_cast<float>(trackLength);
    switch (taper_) {
        case 0:
            return RoundToInt(
                ValueToPositionLinear(value, direction_, minimum, maximum, 0.0f, length));
        case 1:
            return RoundToInt(
                ValueToPositionCurve(value, power_, direction_, minimum, maximum, centre_, 0.0f,
                                     length, static_cast<float>(centrePosition_ + centreOffset_)));
        default:
            return 0;
    }
}

int CTarnUIAdvCustomPos::ValueToPosition(float value) const {
    return ValueToPositionIn(value, trackLength_, min_, max_);
}

// Takes the same taper, centre and power as ValueToPositionIn, so a change to one needs its
// counterpart in the other. The result is not rounded to the step here.
float CTarnUIAdvCustomPos::PositionToValueIn(int position, int trackLength, float minimum,
                                             float maximum) const {
    const float length = static_cast<float>(trackLength);
    const float at = static_cast<float>(position);
    switch (taper_) {
        case 0:
            return PositionToValueLinear(at, direction_, minimum, maximum, 0.0f, length);
        case 1:
            return PositionToValueCurve(at, power_, direction_, minimum, maximum, centre_, 0.0f,
                                        length,
                                        static_cast<float>(centrePosition_ + centreOffset_));
        default:
            return 0.0f;
    }
}

float CTarnUIAdvCustomPos::PositionToValue(int position) const {
    return PositionToValueIn(position, trackLength_, min_, max_);
}

// The length is the extent along the control's axis less both margins: width 200 with margins 10
// and 20 gives 170. Orientations other than 0 and 1 keep the stored length.
void CTarnUIAdvCustomPos::UpdateTrack() {
    if (orientation_ == 0) {
        trackLength_ = GetWidth() - startMargin_ - endMargin_;
    } else if (orientation_ == 1) {
        trackLength_ = GetHeight() - startMargin_ - endMargin_;
    }
    // The centre is placed linearly whatever the taper, since the curve takes this pixel as an
    // input and could not be used to find it.
    centrePosition_ = RoundToInt(ValueToPositionLinear(centre_, direction_, min_, max_, 0.0f,
                                                       static_cast<float>(trackLength_)));
}

float CTarnUIAdvCustomPos::Quantize(float value) const {
    if (step_ == 0.0f) return std::clamp(value, min_, max_);
    const double steps = static_cast<double>(value) / static_cast<double>(step_);
    // Steps count from zero, not from the minimum, and halves round away from zero: with step 2, 3
    // is 1.5 steps and becomes 4, and -3 becomes -4.
    const double rounded = std::trunc(steps + 0.5 * SignOf(steps));
    // The limits win over the step: with step 4 and range 0 to 10, the value 10 rounds to 12 and
    // is clamped back to 10, which is no multiple of 4.
    return std::clamp(static_cast<float>(static_cast<double>(step_) * rounded), min_, max_);
}

float CTarnUIAdvCustomPos::SnapToGrid(float value) const {
    const double grid = gridStep_;
    if (!(grid > 0.0)) return value;
    const double half = grid / 2.0;
    const double origin = default_;
    const double v = value;
    // The first grid point away from the default whose half-cell holds the value: the walk of
    // one grid step at a time, counted instead of walked.
    if (v < origin - half) {
        const double k = std::max(1.0, std::ceil((origin - v - half) / grid));
        double point = origin - k * grid;
        if (point < min_) point += grid;
        return static_cast<float>(point);
    }
    if (v > origin + half) {
        // With default 0 and grid 10, 27 gives ceil(2.2), so three steps and 30. A tie such as 25
        // gives exactly 2 and goes to 20, the side nearer the default.
        const double k = std::max(1.0, std::ceil((v - origin - half) / grid));
        double point = origin + k * grid;
        // A point past the maximum drops back one step: with a maximum of 28, that 27 ends at 20.
        if (point > max_) point -= grid;
        return static_cast<float>(point);
    }
    return default_;
}

// Refreshes the track alone. The position follows in this class's SetWidth, SetHeight and SetSize,
// once the base call has returned.
void CTarnUIAdvCustomPos::OnSizeChanged(int width, int height) {
    CTarnUIEffectAdvComponentBase::OnSizeChanged(width, height);
    UpdateTrack();
}

// Group 0 means no group. The list is a snapshot of raw pointers, so a caller whose loop may get
// controls deleted must check each against the family again, as PropagateToLinkGroup does.
std::vector<CTarnUIAdvCustomPos*> CTarnUIAdvCustomPos::GroupPartners() const {
    std::vector<CTarnUIAdvCustomPos*> partners;
    if (GetLinkGroup() == 0) return partners;
    for (CTarnUIEffectAdvComponentBase* member : Family(ComponentFamily::Values).Items()) {
        auto* other = dynamic_cast<CTarnUIAdvCustomPos*>(member);
        if (other == nullptr || other == this) continue;
        if (other->GetLinkGroup() == GetLinkGroup() && other->GetLinkMode() == 2)
            partners.push_back(other);
    }
    return partners;
}

void CTarnUIAdvCustomPos::ReanchorGroup() {
    AnchorLink();
    for (CTarnUIAdvCustomPos* other : GroupPartners()) other->AnchorLink();
}

// Anchoring at the current values makes them the zero point for later changes, so joining a group
// does not by itself shift a partner.
void CTarnUIAdvCustomPos::UpdateLinkState() {
    CTarnUIEffectAdvComponentBase::UpdateLinkState();
    if (!IsLinked()) return;
    if (GetLinkMode() == 2) AnchorLink();
    for (CTarnUIAdvCustomPos* other : GroupPartners()) other->AnchorLink();
}

void CTarnUIAdvCustomPos::PropagateToLinkGroup(bool suppress) {
    if (!IsLinked() || suppress || GetLinkMode() != 2) return;
    // Invert and factor scale the change, so that a partner moves from where it was anchored.
    const double delta = static_cast<double>(value_) - linkAnchor_;
    const double s = GetLinkInvert() ? -1.0 : 1.0;
    const auto life = Life();
    const CAdvComponentList& family = Family(ComponentFamily::Values);
    for (CTarnUIAdvCustomPos* other : GroupPartners()) {
        // A partner's owner may delete controls of the group, this one too, on its notice.
        if (life.expired()) return;
        if (!family.Contains(other)) continue;
        const double s2 = other->GetLinkInvert() ? -1.0 : 1.0;
        // Measured from the anchors and not from the last change, so a partner's rounding does not
        // add up. Moving from anchor 10 to 14 with factor 2, against an inverted partner anchored
        // at 50 with factor 1, gives 50 - 4 * 1 / 2 = 48.
        const double moved =
            other->GetLinkAnchor() + delta * s * s2 * other->GetLinkFactor() / GetLinkFactor();
        // suppress is true so that a partner whose SetValue hands it to PropagateToLinkGroup does
        // not send the change back.
        other->SetValue(static_cast<float>(moved), false, false, true, true);
    }
}

void CTarnUIAdvCustomPos::HighlightLinkGroup(bool on) {
    if (GetLinkMode() == 0 || GetLinkGroup() == 0) return;
    if (GetLinkMode() == 2) SetHighlight(on, true);
    for (CTarnUIAdvCustomPos* other : GroupPartners()) other->SetHighlight(on, true);
}

// Members count whatever their link mode, and this control is among them, so its own group is
// reported as taken.
bool CTarnUIAdvCustomPos::IsLinkGroupFree(int group) const {
    for (CTarnUIEffectAdvComponentBase* member : Family(ComponentFamily::Values).Items()) {
        if (member->GetLinkGroup() == group) return false;
    }
    return true;
}

void CTarnUIAdvCustomPos::UpdateColors() {
    CTarnUIEffectAdvComponentBase::UpdateColors();
    trackColour_ = InterpolateColor(GetColor(), kWhite, 62, 100);
    fillColour_ = InterpolateColor(GetColor(), kWhite, 18, 100);
}

// The value, limits, default and step are not copied here. A source that is no value control gives
// just the base's part. The setters that take a redraw flag get false, and one Redraw ends the
// copy.
void CTarnUIAdvCustomPos::CopyAppearance(const CTarnUIEffectAdvComponentBase& other, bool redraw) {
    CTarnUIEffectAdvComponentBase::CopyAppearance(other, redraw);
    const auto* source = dynamic_cast<const CTarnUIAdvCustomPos*>(&other);
    if (source == nullptr) return;
    SetShowValue(source->showValue_, false);
    SetStartMargin(source->startMargin_, false);
    SetEndMargin(source->endMargin_, false);
    SetOrientation(source->orientation_);
    SetTaper(source->taper_);
    SetTrackColor(source->trackColour_, false);
    SetFillColor(source->fillColour_, false);
    SetDrawScale(source->drawScale_, false);
    SetScaleOverBitmap(source->scaleOverBitmap_, false);
    SetShowRange(source->showRange_, false);
    SetTickLength(source->tickLength_, false);
    SetTickWidth(source->tickWidth_, false);
    SetAxisOffset(source->axisOffset_, false);
    SetGridStep(source->gridStep_, false);
    Redraw(redraw);
}

void CTarnUIAdvCustomPos::DoKeyUp(UINT key, UINT repeat, UINT flags) {
    (void)key;
    (void)repeat;
    (void)flags;
    if (!IsDragging() && GetSpringReturn()) ResetToDefault(true);
}

bool CTarnUIAdvCustomPos::PreTranslateMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    (void)wParam;
    if (message != WM_KEYDOWN && message != WM_KEYUP) return false;
    return IsKeyTakenBeforeHost(KeyScanCode(lParam));
}

// Not a plain query: while a label is attached, each call also writes the value text into it.
std::u16string CTarnUIAdvCustomPos::CaptionText() {
    if (!showValue_ && label_ == nullptr) return GetText();
    std::u16string labelText;
    std::u16string caption = FormatValueCaption(GetText(), value_, step_, &labelText);
    if (label_ != nullptr) label_->SetText(labelText, false);
    return caption;
}

bool CTarnUIAdvCustomPos::ScaleShown() const {
    return drawScale_ && (GetBitmap() == nullptr || scaleOverBitmap_);
}

}  // namespace tarn::ui
