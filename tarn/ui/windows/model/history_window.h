#pragma once
// The history windows' shape without a toolkit: a reader thread takes a sample from the
// window's source at the acquisition rate into bounded lists (newest first), the view repaints
// them at the refresh rate as area graphs, two sliders set the refresh rate and the history
// length, and the settings live in the current user's registry under the window's own key.
//
// Threads: the lists are guarded by the list lock; the reader reads its source outside it and
// takes it only to add, so a slow source never holds up a paint. Everything else runs on the
// view's thread, except Destroy, which stops and joins the reader first: when it returns the
// source is read no more.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarn/ui/windows/model/base_window.h"

namespace tarn::ui::windows {

// Paces a reader: Wait returns true when the next sample is due, false once stopped.
class IReaderPace {
public:
    virtual ~IReaderPace() = default;
    virtual bool Wait(std::chrono::milliseconds period) = 0;
    // Any thread; a Wait in progress returns false at once, and so does every later one.
    virtual void Stop() = 0;
};

// The clock's pace: a sample every period.
std::unique_ptr<IReaderPace> MakeTimedPace();

class CTarnBaseWnd;
// Runs `run` on a new thread that holds `window` until it returns.
std::thread StartReader(CTarnBaseWnd& window, std::function<void()> run);
// Stops `pace` and waits for `reader` to end; a reader that stops itself is let go.
void StopReader(IReaderPace& pace, std::thread& reader);

// A pace driven by hand, for tests: each Step lets the reader take one sample and waits until
// it is back waiting (or stopped).
class CSteppedPace final : public IReaderPace {
public:
    bool Wait(std::chrono::milliseconds period) override;
    void Stop() override;
    // False when the reader stopped instead of coming back.
    bool Step();
    // Waits until the reader waits for its first step.
    void AwaitReader();
    // The periods the reader asked for, last first.
    std::chrono::milliseconds LastPeriod() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    long granted_ = 0;
    long taken_ = 0;
    bool waiting_ = false;
    bool stopped_ = false;
    std::chrono::milliseconds lastPeriod_{0};
};

// The pace a new window is made with: the one history_testing::SetPaceMaker gave, else the
// clock's.
std::unique_ptr<IReaderPace> MakeReaderPace();

namespace history_testing {
// Replaces the pace each new history window is made with (null: the clock's).
using PaceMaker = std::unique_ptr<IReaderPace> (*)();
void SetPaceMaker(PaceMaker maker);
}  // namespace history_testing

// Opens (creating) HKEY_CURRENT_USER\Software\Corvane\Tarn and `levels` below it, level by
// level; a closed key when a level fails.
platform::RegistryKey OpenWindowKey(const std::vector<std::u16string>& levels);

// A list of samples, newest first, at most Maximum() long; guarded by its window's list lock.
class CSampleListBase {
public:
    virtual ~CSampleListBase() = default;
    size_t Maximum() const { return maximum_; }
    // Drops samples from the tail until the list fits.
    void SetMaximum(size_t maximum) {
        maximum_ = maximum;
        Trim();
    }

protected:
    virtual void Trim() = 0;

private:
    size_t maximum_ = 100;
};

template <class Sample>
class CSampleList final : public CSampleListBase {
public:
    void Add(const Sample& sample) {
        samples_.push_front(sample);
        Trim();
    }
    void Clear() { samples_.clear(); }
    size_t Count() const { return samples_.size(); }
    bool Empty() const { return samples_.empty(); }
    // 0 is the newest.
    const Sample& operator[](size_t i) const { return samples_[i]; }
    auto begin() const { return samples_.begin(); }
    auto end() const { return samples_.end(); }

protected:
    void Trim() override {
        while (samples_.size() > Maximum()) samples_.pop_back();
    }

private:
    std::deque<Sample> samples_;
};

class CTarnHistoryWnd : public CTarnBaseWnd {
public:
    // Slider control ids.
    static constexpr int kRefreshSlider = 1;
    static constexpr int kHistorySlider = 2;
    // The ranges the sliders offer and the registry values are kept to.
    static constexpr int kMinHistorySize = 10;
    static constexpr int kMaxHistorySize = 500;
    static constexpr int kMinRate = 80;
    static constexpr int kMaxRate = 1000;
    // The band of the sliders above the graphs.
    static constexpr LONG kGraphTop = 40;

    // Which registry values a window keeps.
    enum Setting : unsigned {
        kKeepHistorySize = 1,
        kKeepRefreshRate = 2,
        kKeepAcquisitionRate = 4,
        kKeepPlacement = 8,
        kKeepTransparency = 16,
        kKeepAll = 31,
    };

    // The derived window's constructor adds its lists; Open reads the settings.
    CTarnHistoryWnd(monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace = nullptr);

    int HistorySize() const { return historySize_.load(); }
    int RefreshRate() const { return refreshRate_.load(); }
    int AcquisitionRate() const { return acquisitionRate_.load(); }

    // Sets every list's maximum, dropping the oldest samples under the list lock; the value is
    // kept to the slider's range.
    void SetHistorySize(int samples);
    void SetRefreshRate(int milliseconds);
    void SetAcquisitionRate(int milliseconds);

    void Paint(monitoring::DisplayList& out, SIZE client) override;
    LONG RepaintTop() override { return kGraphTop; }
    std::vector<monitoring::WindowSlider> Sliders() override;
    void OnSlider(int id, int position) override;

    // One area graph of single values in the rectangle: black background, the polygon of the
    // heights (pixels above the bottom; negative or not finite: at the bottom; above h: at the
    // top) outlined in black and filled with `fill`, then the grid and the frame.
    void DrawGraph(monitoring::DisplayList& out, const RECT& graph,
                   const std::vector<double>& heights, COLORREF fill) const;
    // The polygon alone, from the newest sample at the right edge.
    std::vector<POINT> GraphPolygon(const RECT& graph, const std::vector<double>& heights) const;
    // The same with `step` pixels between samples, never beyond the left edge.
    static std::vector<POINT> StepPolygon(const RECT& graph, const std::vector<double>& heights,
                                          double step);
    // Grid lines at a quarter, half and three quarters (white unless told); the frame white
    // (unless told) along the bottom and right, black along the top and left.
    static void DrawGridAndFrame(monitoring::DisplayList& out, const RECT& graph,
                                 COLORREF grid = 0xFFFFFF, COLORREF lowerRight = 0xFFFFFF);
    // The frame alone.
    static void DrawFrame(monitoring::DisplayList& out, const RECT& graph,
                          COLORREF lowerRight = 0xFFFFFF);
    // A fraction of the graph's height (1.0 the top) as the height DrawGraph takes.
    static double FractionHeight(double fraction, LONG height);

    // Runs one sampling step at once, as the reader does.
    void AcquireNow() { Acquire(); }

protected:
    ~CTarnHistoryWnd() override;

    // The key's levels below Software\Corvane\Tarn.
    virtual std::vector<std::u16string> KeyLevels() const = 0;
    virtual unsigned KeptSettings() const { return kKeepAll; }
    // What the names of the window's registry values start with.
    virtual std::u16string ValuePrefix() const { return {}; }
    // Where the refresh slider and its caption start; the history slider follows 10 pixels
    // after it, both as wide as leaves the same margin on the right.
    virtual LONG SliderLeft() const { return 10; }
    // One sample of every list: read the source (outside the list lock), then add under it.
    virtual void Acquire() = 0;
    // The graphs in the rectangle x = 10, y = 40, client width - 20, client height - 56, and
    // the status strip at the bottom, under the list lock.
    virtual void DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE client) = 0;
    // False for a window fed from outside, which runs no reader.
    virtual bool Samples() const { return true; }

    std::mutex& ListLock() const { return listLock_; }
    // The lists trimmed by SetHistorySize; added by the derived window's constructor.
    void AddList(CSampleListBase& list);

    int RepaintPeriod() const override { return RefreshRate(); }
    void ReadSettings() override;
    void OnViewMade() override;
    void OnDestroying() override;
    void WriteSettings() override;

    // Opens (creating) the window's key level by level; closed when a level fails.
    platform::RegistryKey OpenKey() const;
    // Whether ReadSettings found a placement of the user's; the window's default otherwise.
    bool PlacementStored() const { return placementStored_; }

private:
    void RunReader();

    mutable std::mutex listLock_;
    std::vector<CSampleListBase*> lists_;
    std::atomic<int> historySize_{100};
    std::atomic<int> acquisitionRate_{120};
    std::atomic<int> refreshRate_{120};
    std::unique_ptr<IReaderPace> pace_;
    std::thread reader_;
    bool placementStored_ = false;
};

}  // namespace tarn::ui::windows
