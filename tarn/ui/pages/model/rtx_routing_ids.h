#pragma once
// What the real-time core routing pages share with their views: the dialog's and its custom
// items' ids, the tabs' titles and notice, the message that hands a list to its window, and the
// boards' legend as the text of its control.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace tarn::ui::pages {

inline constexpr UINT kRtxRoutingTemplateId = 5975;

inline constexpr int kRtxBoardLegend = 1740;  // the boards' colour boxes (a custom item)
inline constexpr int kRtxTabs = 1736;         // text: the selected tab, "0" or "1"
inline constexpr int kRtxInputList = 1669;
inline constexpr int kRtxOutputList = 1670;
inline constexpr int kRtxClearNames = 1657;
inline constexpr int kRtxNotes = 11512;
// What the tab control tells its page when the user picks a tab.
inline constexpr UINT kTabSelectionChanged = 0xFDD9;
inline constexpr const char16_t* kRtxTabTitles[2] = {u"Input Routing", u"Output Routing"};
// Sent to the window the view made for a list item (OnCustomWindow): lParam is the
// CEditListCtrl the window draws from now on.
inline constexpr UINT kRtxAttachList = 0x0400 + 0x141;  // a user message

// The legend box of a board: its colour (0x00BBGGRR) and label. The legend's control text holds
// the boxes, a line each: the colour in six hexadecimal digits, a tab, the label.
struct RtxLegendBox {
    COLORREF color;
    std::u16string label;
    bool operator==(const RtxLegendBox&) const = default;
};

inline std::u16string RtxLegendText(const std::vector<RtxLegendBox>& boxes) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (const RtxLegendBox& box : boxes) {
        for (int shift = 20; shift >= 0; shift -= 4) text += kDigits[(box.color >> shift) & 0xF];
        text += u'\t';
        // A label keeps to its line.
        for (const char16_t c : box.label) text += c == u'\n' ? u' ' : c;
        text += u'\n';
    }
    return text;
}

// Lines that hold no box are left out.
inline std::vector<RtxLegendBox> ParseRtxLegendText(std::u16string_view text) {
    std::vector<RtxLegendBox> boxes;
    while (!text.empty()) {
        const size_t end = std::min(text.find(u'\n'), text.size());
        const std::u16string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const size_t tab = line.find(u'\t');
        if (tab == std::u16string_view::npos || tab == 0 || tab > 6) continue;
        COLORREF color = 0;
        bool hex = true;
        for (const char16_t c : line.substr(0, tab)) {
            const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                              : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                       : -1;
            hex = hex && digit >= 0;
            color = color << 4 | static_cast<COLORREF>(digit & 0xF);
        }
        if (hex) boxes.push_back({color, std::u16string(line.substr(tab + 1))});
    }
    return boxes;
}

// Where box `index` sits, in pixels of the page: four to a row.
inline RECT RtxLegendRect(size_t index) {
    const LONG x = 10 + 142 * static_cast<LONG>(index % 4);
    const LONG y = 15 + 21 * static_cast<LONG>(index / 4);
    return RECT{x, y, x + 130, y + 15};
}

}  // namespace tarn::ui::pages
