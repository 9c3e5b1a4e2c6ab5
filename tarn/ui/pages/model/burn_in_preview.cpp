/*
 * Holds the preview's geometry, its text form and the arithmetic of a drag. PreviewText writes the
 * state as five numbers, and ParsePreviewText takes back only a complete and valid set. A drag is
 * a Press, then any number of Move calls, then Release; Move stores nothing, so its caller has to
 * keep the place it returns.
 */
#include "tarn/ui/pages/model/burn_in_preview.h"

#include <charconv>
#include <string>

namespace tarn::ui::pages {
namespace {

// Small and large windows, in colour order.
constexpr int kSmallBitmaps[kBurnInColours] = {217, 218, 220, 219};
// The numbers do not run in colour order, so they are looked up and not computed.
constexpr int kLargeBitmaps[kBurnInColours] = {224, 222, 223, 221};

}  // namespace

int BurnInBitmap(int colour, bool large) {
    if (colour < 0 || colour >= kBurnInColours) colour = 0;
    return large ? kLargeBitmaps[colour] : kSmallBitmaps[colour];
}

SIZE BurnInWindowSize(bool large) {
    return large ? SIZE{90, 30} : SIZE{45, 15};
}

bool InPreview(int x, int y) {
    return x >= 0 && x < kPreviewWidth && y >= 0 && y < kPreviewHeight;
}

std::u16string PreviewText(const BurnInPreviewState& s) {
    std::u16string text;
    for (const int value : {s.x, s.y, s.enabled ? 1 : 0, s.large ? 1 : 0, s.colour}) {
        if (!text.empty()) text += u',';
        for (const char c : std::to_string(value)) text += static_cast<char16_t>(c);
    }
    return text;
}

std::optional<BurnInPreviewState> ParsePreviewText(std::u16string_view text) {
    std::string narrow;
    for (const char16_t c : text) {
        if (c > 0x7F) return std::nullopt;
        narrow += static_cast<char>(c);
    }
    int values[5] = {};
    const char* at = narrow.data();
    const char* const end = at + narrow.size();
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            if (at == end || *at != ',') return std::nullopt;
            ++at;
        }
        // from_chars takes no leading space or plus sign and reports a number too big for int as
        // an error.
        const auto [next, error] = std::from_chars(at, end, values[i]);
        if (error != std::errc()) return std::nullopt;
        at = next;
    }
    const auto flag = [](int v) { return v == 0 || v == 1; };
    // The limit is 127 on both axes, so a position beyond the 113 x 100 picture still parses.
    const auto place = [](int v) { return v >= 0 && v <= kMaxBurnInPosition; };
    if (at != end || !place(values[0]) || !place(values[1]) || !flag(values[2]) ||
        !flag(values[3]) || values[4] < 0 || values[4] >= kBurnInColours)
        return std::nullopt;
    // The text starts with x and y but the struct ends with them, hence the changed order.
    return BurnInPreviewState{values[2] == 1, values[3] == 1, values[4], values[0], values[1]};
}

bool CBurnInDrag::Press(const BurnInPreviewState& state, POINT point) {
    m_dragging = false;
    // Only a window that is shown can be grabbed.
    if (!state.enabled) return false;
    const SIZE size = BurnInWindowSize(state.large);
    // Right and bottom edges are outside: a small window at x = 10 covers 10 to 54.
    if (point.x < state.x || point.x >= state.x + size.cx || point.y < state.y ||
        point.y >= state.y + size.cy)
        return false;
    m_grab = POINT{point.x - state.x, point.y - state.y};
    m_dragging = true;
    return true;
}

std::optional<POINT> CBurnInDrag::Move(POINT point) const {
    if (!m_dragging) return std::nullopt;
    // A window at (10, 5) grabbed at (15, 9) keeps the offset (5, 4), so a move to (40, 30) places
    // it at (35, 26).
    const POINT place{point.x - m_grab.x, point.y - m_grab.y};
    if (!InPreview(point.x, point.y) || !InPreview(place.x, place.y)) return std::nullopt;
    return place;
}

}  // namespace tarn::ui::pages
