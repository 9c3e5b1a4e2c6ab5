#pragma once
// What a window shows, as a list of drawing steps in client coordinates that its view paints
// in order: filled rectangles, polygons, lines, texts and images, each in its exact colour.
// Windows build it without a toolkit, so what they draw is tested headless.

#include <string>
#include <variant>
#include <vector>

#include "platform/core/types.h"

namespace tarn::ui::windows {

// A rectangle filled with one colour, right and bottom edges left out.
struct DisplayFill {
    RECT rect;
    COLORREF colour;
};

// A closed polygon filled with `fill` and outlined one pixel wide with `outline`.
struct DisplayPolygon {
    std::vector<POINT> points;
    COLORREF outline;
    COLORREF fill;
};

// A one-pixel line from `from` toward `to`, the end point left out.
struct DisplayLine {
    POINT from;
    POINT to;
    COLORREF colour;
};

enum class TextAlign { Left, Centre, Right };

// One line of text from the top of `rect`, clipped to it: in the window's font, or in `face`
// at `points` when both are given.
struct DisplayText {
    RECT rect;
    std::u16string text;
    COLORREF colour;
    TextAlign align = TextAlign::Left;
    std::u16string face = {};
    int points = 0;
};

// One of the view's images by its id, its top left at the rectangle's; pixels of exactly the
// key colour (when one is given) leave what lies below.
struct DisplayImage {
    RECT rect;
    UINT image;
    LONG key = kNoImageKey;
    static constexpr LONG kNoImageKey = -1;
};

using DisplayItem =
    std::variant<DisplayFill, DisplayPolygon, DisplayLine, DisplayText, DisplayImage>;

struct DisplayList {
    std::vector<DisplayItem> items;

    void Fill(const RECT& rect, COLORREF colour) { items.push_back(DisplayFill{rect, colour}); }
    void Polygon(std::vector<POINT> points, COLORREF outline, COLORREF fill) {
        items.push_back(DisplayPolygon{std::move(points), outline, fill});
    }
    void Line(POINT from, POINT to, COLORREF colour) {
        items.push_back(DisplayLine{from, to, colour});
    }
    void Text(const RECT& rect, std::u16string text, COLORREF colour,
              TextAlign align = TextAlign::Left) {
        items.push_back(DisplayText{rect, std::move(text), colour, align});
    }
    void Image(const RECT& rect, UINT image, LONG key = DisplayImage::kNoImageKey) {
        items.emplace_back(std::in_place_type<DisplayImage>, DisplayImage{rect, image, key});
    }
};

}  // namespace tarn::ui::windows
