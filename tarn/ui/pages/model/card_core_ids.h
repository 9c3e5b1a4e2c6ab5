#pragma once
// What the DUAL card's page and the real-time core page share with their views: the dialogs'
// and custom items' ids, the remote panel's resource ids, and the trackbars' state as the text
// of their controls.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace tarn::ui::pages {

inline constexpr UINT kDualTemplateId = 139;
// The custom item the DUAL card's remote panel fills; the panel's places are in it.
inline constexpr int kDualPanelArea = 1590;
// The panel's faces: the indicator strip (45 x 14), the knob face (44 x 44) and the pointer
// strip (18 x 6); its font is Arial, 14 pixels high.
inline constexpr int kDualButtonBitmap = 1039;
inline constexpr int kDualKnobBitmap = 1040;
inline constexpr int kDualPointerBitmap = 1041;

inline constexpr UINT kTesselTemplateId = 258;
// The command a trackbar's view reports after the user moved it (the scroll message's number).
inline constexpr UINT kTrackbarScrolled = 0x0114;

struct TrackbarState {
    int low = 0;
    int high = 0;
    int position = 0;
    bool operator==(const TrackbarState&) const = default;
};

// "low high position" in decimal.
inline std::u16string TrackbarText(const TrackbarState& state) {
    const std::string text = std::to_string(state.low) + " " + std::to_string(state.high) + " " +
                             std::to_string(state.position);
    return std::u16string(text.begin(), text.end());
}

// Nothing for a text that is not three whole numbers.
inline std::optional<TrackbarState> ParseTrackbarText(std::u16string_view text) {
    std::string narrow;
    for (char16_t c : text) {
        if (c > 0x7F) return std::nullopt;
        narrow.push_back(static_cast<char>(c));
    }
    TrackbarState state;
    int used = 0;
    if (std::sscanf(narrow.c_str(), "%d %d %d%n", &state.low, &state.high, &state.position,
                    &used) != 3 ||
        static_cast<size_t>(used) != narrow.size())
        return std::nullopt;
    return state;
}

}  // namespace tarn::ui::pages
