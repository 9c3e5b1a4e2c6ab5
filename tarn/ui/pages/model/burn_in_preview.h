#pragma once
// The burn-in window's preview on the timecode page: a 113 x 100 picture of the video frame with
// the window (the timecode characters keyed into the video) drawn at its position, which the
// user drags. The page keeps the preview's state as the text of its preview control, which the
// view draws and writes the dragged position back into.

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace tarn::ui::pages {

inline constexpr int kPreviewWidth = 113;
inline constexpr int kPreviewHeight = 100;
inline constexpr int kBurnInColours = 4;

// Bitmaps of the preview: its background and the window of each colour, small and large.
inline constexpr int kBitmapPreviewBackground = 216;
int BurnInBitmap(int colour, bool large);

struct BurnInPreviewState {
    bool enabled = false;
    bool large = false;
    int colour = 0;  // 0 "White on Black" .. 3 "Black on Background"
    int x = 0;       // the window's top left in preview pixels
    int y = 0;

    bool operator==(const BurnInPreviewState&) const = default;
};

// The window's size: 90 x 30 large, 45 x 15 small.
SIZE BurnInWindowSize(bool large);
// Whether a position lies inside the preview.
bool InPreview(int x, int y);

// The furthest position the engine's bytes can hold, on both axes.
inline constexpr int kMaxBurnInPosition = 127;

// The preview control's text: "x,y,enabled,large,colour" in decimal, and back. Anything else,
// or a value out of its range, reads as nothing.
std::u16string PreviewText(const BurnInPreviewState& state);
std::optional<BurnInPreviewState> ParsePreviewText(std::u16string_view text);

// A drag of the window: a press inside the shown window grabs it; each move whose point and
// whose point less the grab offset both lie inside the preview places the window there.
class CBurnInDrag {
public:
    // Points in preview pixels. True when the press grabbed the window.
    bool Press(const BurnInPreviewState& state, POINT point);
    // The window's new top left, or nothing when the move leaves the preview or no drag runs.
    std::optional<POINT> Move(POINT point) const;
    void Release() { m_dragging = false; }
    bool Dragging() const { return m_dragging; }

private:
    bool m_dragging = false;
    POINT m_grab{0, 0};
};

}  // namespace tarn::ui::pages
