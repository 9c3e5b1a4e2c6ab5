#pragma once
// What a window shows, as a list of drawing steps in client coordinates that its view paints
// in order: filled rectangles, polygons, lines, texts and images, each in its exact colour.
// Windows build it without a toolkit, so what they draw is tested headless.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/types.h"

namespace tarn::monitoring {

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

// A text's face and size in points at 96 dots per inch; no face: the window's own font.
struct DisplayFont {
    std::u16string face;
    int points = 0;
    bool bold = false;
};

// One line of text in its font from the top of `rect`, clipped to it.
struct DisplayText {
    RECT rect;
    std::u16string text;
    COLORREF colour;
    TextAlign align = TextAlign::Left;
    DisplayFont font{};
};

// An open line through the points, one pixel wide.
struct DisplayPolyline {
    std::vector<POINT> points;
    COLORREF colour;
};

// One of the view's images by its id, its top left at the rectangle's; pixels of exactly the
// key colour (when one is given) leave what lies below.
struct DisplayImage {
    RECT rect;
    UINT image;
    LONG key = kNoImageKey;
    static constexpr LONG kNoImageKey = -1;
};

using DisplayItem = std::variant<DisplayFill, DisplayPolygon, DisplayLine, DisplayText,
                                 DisplayImage, DisplayPolyline>;

// Each item is made in its place in the list: a variant made first and moved in has GCC 12 warn
// that the members of alternatives it never held may be used uninitialised.
struct DisplayList {
    std::vector<DisplayItem> items;

    void Fill(const RECT& rect, COLORREF colour) { Add(DisplayFill{rect, colour}); }
    void Polygon(std::vector<POINT> points, COLORREF outline, COLORREF fill) {
        Add(DisplayPolygon{std::move(points), outline, fill});
    }
    void Line(POINT from, POINT to, COLORREF colour) { Add(DisplayLine{from, to, colour}); }
    void Text(const RECT& rect, std::u16string text, COLORREF colour,
              TextAlign align = TextAlign::Left) {
        Add(DisplayText{rect, std::move(text), colour, align});
    }
    void Text(const RECT& rect, std::u16string text, COLORREF colour, TextAlign align,
              DisplayFont font) {
        // By name: other fields may come to stand between these.
        Add(DisplayText{.rect = rect,
                        .text = std::move(text),
                        .colour = colour,
                        .align = align,
                        .font = std::move(font)});
    }
    void Image(const RECT& rect, UINT image, LONG key = DisplayImage::kNoImageKey) {
        Add(DisplayImage{rect, image, key});
    }
    void Polyline(std::vector<POINT> points, COLORREF colour) {
        Add(DisplayPolyline{std::move(points), colour});
    }

private:
    template <class Item>
    void Add(Item&& item) {
        items.emplace_back(std::in_place_type<std::decay_t<Item>>, std::forward<Item>(item));
    }
};

// The width in pixels of a text in a font, as the registered measure answers it; without one
// (headless), an estimate from the font's size.
LONG TextWidth(std::u16string_view text, const DisplayFont& font);
using TextWidthMeasure = LONG (*)(std::u16string_view text, const DisplayFont& font);
// Registers the measure (null removes it); returns the previous one.
TextWidthMeasure SetTextWidthMeasure(TextWidthMeasure measure);

}  // namespace tarn::monitoring
