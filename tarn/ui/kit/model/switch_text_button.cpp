/*
 * Keeps a button's text and indicator rectangles in step with its rectangle and style by
 * recomputing them whenever either changes.
 */
#include "tarn/ui/kit/model/switch_text_button.h"

namespace tarn::ui {

CSwitchTextButtonModel::CSwitchTextButtonModel(int id, const KitRect& rect,
                                               std::u16string_view text, UINT style,
                                               const SwitchTextColours& colours, bool on,
                                               bool large)
    : id_(id), rect_(rect), text_(text), style_(style), colours_(colours), on_(on), large_(large) {
    // Virtual calls do not reach a derived class during construction, so an override of Layout
    // must be run by the derived constructor itself.
    CSwitchTextButtonModel::Layout();
}

void CSwitchTextButtonModel::SetRect(const KitRect& rect) {
    rect_ = rect;
    Layout();
}

void CSwitchTextButtonModel::SetStyle(UINT style) {
    style_ = style;
    Layout();
}

void CSwitchTextButtonModel::Layout() {
    const int width = rect_.right - rect_.left;
    const int height = rect_.bottom - rect_.top;
    textRect_ = {};
    indicatorRect_ = {};
    if (style_ & kSwitchTextIndicator) {
        if (width > 21 && height >= 20) {
            // For 80 by 20 the text gets {2, 2, 61, 18} and the indicator, 15 pixels square, {63,
            // 2, 78, 17}.
            textRect_ = {2, 2, width - 19, height - 2};
            const int top = (height - 15) / 2;
            indicatorRect_ = {width - 17, top, width - 2, top + 15};
        }
    } else if (width > 4 && height > 12) {
        textRect_ = {2, 2, width - 2, height - 2};
    }
}

}  // namespace tarn::ui
