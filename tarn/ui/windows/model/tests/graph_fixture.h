#pragma once
// A graph whose axis and samples the test sets, and readers of what a display list holds.

#include <string>
#include <variant>
#include <vector>

#include "tarn/ui/windows/model/graph.h"

namespace tarn::ui::windows::testing {

class CTestGraph final : public CVNGraphWnd {
public:
    void Acquire() override {}
    std::u16string GetTitle() override { return u"Test Graph"; }
    float GetMinimum() override { return minimum; }
    float GetMaximum() override { return maximum; }
    USHORT GetMarkerCount() override { return static_cast<USHORT>(markers.size()); }
    float GetMarkerValue(int marker) override { return markers[marker]; }
    COLORREF GetMarkerColor(int) override { return RGB(0, 0, 200); }
    std::u16string GetMarkerUnit(int) override { return u"ms"; }
    USHORT GetMarkerDecimals(int) override { return 2; }

    // Adds a sample of one value a trace.
    void Add(std::vector<float> values, int overloaded = -1) {
        auto sample = std::make_unique<CTraceData>();
        for (size_t i = 0; i < values.size(); ++i) sample->value[i] = values[i];
        if (overloaded >= 0) sample->overload[overloaded] = 1;
        AddSample(std::move(sample));
    }

    float minimum = 0;
    float maximum = 100;
    std::vector<float> markers;
};

template <class Item>
std::vector<Item> ItemsOf(const DisplayList& list) {
    std::vector<Item> items;
    for (const DisplayItem& item : list.items)
        if (const auto* typed = std::get_if<Item>(&item)) items.push_back(*typed);
    return items;
}

inline std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

inline std::vector<std::string> TextsOf(const DisplayList& list) {
    std::vector<std::string> texts;
    for (const DisplayText& text : ItemsOf<DisplayText>(list)) texts.push_back(Narrow(text.text));
    return texts;
}

inline bool HasText(const DisplayList& list, const std::string& text) {
    for (const std::string& t : TextsOf(list))
        if (t == text) return true;
    return false;
}

}  // namespace tarn::ui::windows::testing
