#pragma once
// A history window of one list of fractions read from a source the test drives, and a view
// factory that records what a window asks of its view: enough to exercise the window base and
// the history shape without the windows built on them.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows::testing {

// The items of one kind in a display list, in drawing order.
template <class Item>
std::vector<Item> ItemsOf(const monitoring::DisplayList& list) {
    std::vector<Item> items;
    for (const monitoring::DisplayItem& item : list.items)
        if (const auto* typed = std::get_if<Item>(&item)) items.push_back(*typed);
    return items;
}

// A window's text as bytes; a character beyond ASCII reads as '*'.
inline std::string Narrow(const std::u16string& text) {
    std::string narrow;
    for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '*';
    return narrow;
}

// One value a read; a read can be held until the test lets it go.
class CValueSource final : public monitoring::IWindowSource {
public:
    double Read() {
        std::unique_lock lock(mutex_);
        ++reads_;
        reading_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        reading_ = false;
        changed_.notify_all();
        return value_;
    }
    void Set(double value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }
    void Hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    void AwaitReading() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return reading_; });
    }
    int Reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    double value_ = 0;
    bool held_ = false;
    bool reading_ = false;
    int reads_ = 0;
};

// The test's pace, which outlives the window that is paced by it.
class CPaceRef final : public IReaderPace {
public:
    explicit CPaceRef(IReaderPace& pace) : pace_(pace) {}
    bool Wait(std::chrono::milliseconds period) override { return pace_.Wait(period); }
    void Stop() override { pace_.Stop(); }

private:
    IReaderPace& pace_;
};

class CTestHistoryWnd final : public CTarnHistoryWnd {
public:
    static constexpr COLORREF kFill = RGB(255, 255, 128);

    CTestHistoryWnd(monitoring::CWindowSlot* slot, CValueSource* source,
                    std::unique_ptr<IReaderPace> pace = nullptr)
        : CTarnHistoryWnd(slot, std::move(pace)), source_(source) {
        AddList(values_);
    }

    // A sample as if read, from any thread.
    void Add(double value) {
        std::lock_guard lock(ListLock());
        values_.Add(value);
    }
    std::vector<double> Values() const {
        std::lock_guard lock(ListLock());
        return {values_.begin(), values_.end()};
    }
    // The lowest client height it can be read at (0: it opens at its height).
    LONG readable = 0;
    LONG ReadableClientHeight(LONG) override { return readable; }

protected:
    std::u16string Title() const override { return u"Test History"; }
    std::vector<std::u16string> KeyLevels() const override {
        return {u"TarnProfiling", u"TestHistory"};
    }
    void Acquire() override {
        if (source_ == nullptr) return;
        const double value = source_->Read();
        Add(value);
    }
    void DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE) override {
        std::vector<double> heights;
        {
            std::lock_guard lock(ListLock());
            for (double v : values_) heights.push_back(FractionHeight(v, graph.bottom - graph.top));
        }
        DrawGraph(out, graph, heights, kFill);
    }

private:
    CValueSource* source_;
    CSampleList<double> values_;
};

// What a window did to its (fake) view.
struct ViewRecord {
    int views = 0;
    int shows = 0;
    int destroys = 0;
    bool layered = false;
    int percent = 0;
    int repaintPeriod = 0;
    monitoring::WindowViewArgs args;
    // The client sizes the window asked for, last last.
    std::vector<SIZE> resized;
};

class CRecordingView final : public monitoring::IWindowView {
public:
    CRecordingView(monitoring::IWindowViewModel* model, ViewRecord& record, bool opacity)
        : model_(model), record_(record), opacity_(opacity) {
        model_->AddRef();
    }
    bool IsOnViewThread() override { return true; }
    monitoring::HWND Window() override { return this; }
    bool SupportsOpacity() override { return opacity_; }
    void SetOpacity(bool layered, int percent) override {
        record_.layered = layered;
        record_.percent = percent;
    }
    void Show() override { ++record_.shows; }
    void Invalidate(bool) override {}
    void SetRepaintPeriod(int milliseconds) override { record_.repaintPeriod = milliseconds; }
    void UpdateSliders() override {}
    void ResizeClient(SIZE client) override { record_.resized.push_back(client); }
    // Deleted at once, from whichever thread: the fake has no thread of its own.
    void Destroy() override {
        ++record_.destroys;
        model_->OnViewDestroyed();
        model_->Release();
        delete this;
    }

private:
    monitoring::IWindowViewModel* model_;
    ViewRecord& record_;
    bool opacity_;
};

class CRecordingViews final : public monitoring::IWindowViewFactory {
public:
    monitoring::IWindowView* CreateWindowView(monitoring::IWindowViewModel* model,
                                              const monitoring::WindowViewArgs& args) override {
        if (refuse) return nullptr;
        ++record.views;
        record.args = args;
        record.repaintPeriod = args.repaintPeriod;
        return new CRecordingView(model, record, opacity);
    }
    ViewRecord record;
    bool opacity = true;
    bool refuse = false;
};

// Windows over the recording views, each paced by hand, with settings in a registry of the
// test's own; a window's source is made over the test's `Engine`.
template <class Engine>
class CWindowTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = monitoring::SetWindowViewFactory(&views_); }
    void TearDown() override { monitoring::SetWindowViewFactory(previous_); }

    // Opens a `Window` reading a `Source` of the engine, with a pace of its own; returns once
    // its reader waits for its first step.
    template <class Window, class Source>
    Window* Open() {
        pace_ = std::make_unique<CSteppedPace>();
        auto* window = new Window(std::make_unique<Source>(engine_), nullptr,
                                  std::make_unique<CPaceRef>(*pace_));
        EXPECT_TRUE(window->Open(nullptr));
        pace_->AwaitReader();
        return window;
    }
    static monitoring::DisplayList PaintAt(monitoring::IWindowViewModel& window, SIZE client) {
        monitoring::DisplayList out;
        window.Paint(out, client);
        return out;
    }
    static bool KeyExists(const char16_t* path) {
        return platform::RegistryKey::CurrentUser().Open(path).value.IsOpen();
    }

    platform::testing::TempRegistry registry_;
    CRecordingViews views_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
    std::unique_ptr<CSteppedPace> pace_ = std::make_unique<CSteppedPace>();
    Engine engine_;
};

}  // namespace tarn::ui::windows::testing
