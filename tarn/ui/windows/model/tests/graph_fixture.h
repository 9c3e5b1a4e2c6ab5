#pragma once
// A graph whose axis and samples the test sets, and readers of what a display list holds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/model/graph.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows::testing {

class CTestGraph : public CVNGraphWnd {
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

inline std::vector<std::string> TextsOf(const monitoring::DisplayList& list) {
    std::vector<std::string> texts;
    for (const monitoring::DisplayText& text : ItemsOf<monitoring::DisplayText>(list))
        texts.push_back(Narrow(text.text));
    return texts;
}

inline bool HasText(const monitoring::DisplayList& list, const std::string& text) {
    for (const std::string& t : TextsOf(list))
        if (t == text) return true;
    return false;
}

// A chart window of `Window` on recording views, paced by the test, destroyed at its end.
template <class Window>
class ChartWindowTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = monitoring::SetWindowViewFactory(&views_); }
    void TearDown() override {
        if (window_ != nullptr) window_->Destroy();
        window_ = nullptr;
        monitoring::SetWindowViewFactory(previous_);
    }
    template <class Source>
    Window& Open(std::unique_ptr<Source> source) {
        window_ = new Window(std::move(source), nullptr, std::make_unique<CPaceRef>(pace_));
        EXPECT_TRUE(window_->Open(nullptr));
        EXPECT_TRUE(window_->SetUp());
        pace_.AwaitReader();
        return *window_;
    }
    // Graph `index` as the window lays it out in a client area of this size.
    monitoring::DisplayList DrawGraph(size_t index, SIZE client) {
        monitoring::DisplayList out;
        window_->Graph(index)->Draw(out, window_->GraphRect(index, client));
        return out;
    }

    platform::testing::TempRegistry registry_;
    CRecordingViews views_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
    CSteppedPace pace_;
    Window* window_ = nullptr;
};

}  // namespace tarn::ui::windows::testing
