/*
 * Samples a source on a thread of its own and draws the stored samples as area graphs. A pace
 * tells the reader when to call Acquire, and a paint draws what has been stored by then. The
 * history size and the rates are atomics, so the reader and the view's thread share them without
 * the list lock. Settings belong before the making of the view, which starts the reader;
 * destroying stops the pace, then waits for the thread.
 */
#include "tarn/ui/windows/model/history_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "platform/ui/styles.h"

namespace tarn::ui::windows {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);

class CTimedPace final : public IReaderPace {
public:
    bool Wait(std::chrono::milliseconds period) override {
        std::unique_lock lock(mutex_);
        // wait_for yields the predicate's value: false after a full period, so Wait returns true;
        // true once stop_ is set, even if Stop came before this Wait.
        return !stopped_.wait_for(lock, period, [this] { return stop_; });
    }
    void Stop() override {
        std::lock_guard lock(mutex_);
        stop_ = true;
        stopped_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
};

std::atomic<history_testing::PaceMaker> g_paceMaker{nullptr};

std::unique_ptr<IReaderPace> NewPace() {
    const history_testing::PaceMaker maker = g_paceMaker.load();
    return maker != nullptr ? maker() : MakeTimedPace();
}

int Clamp(LONG value, int low, int high) {
    return static_cast<int>(std::clamp<LONG>(value, low, high));
}

}  // namespace

std::unique_ptr<IReaderPace> MakeReaderPace() {
    return NewPace();
}

std::unique_ptr<IReaderPace> MakeTimedPace() {
    return std::make_unique<CTimedPace>();
}

// Trades turns with Step: the reader announces that it waits, sleeps until more steps are granted
// than taken, then takes one. A step granted before the reader arrives is not lost, as granted_ 1
// against taken_ 0 passes at once.
bool CSteppedPace::Wait(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    lastPeriod_ = period;
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stopped_ || granted_ > taken_; });
    waiting_ = false;
    if (stopped_) return false;
    ++taken_;
    return true;
}

void CSteppedPace::Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

bool CSteppedPace::Step() {
    std::unique_lock lock(mutex_);
    ++granted_;
    changed_.notify_all();
    // waiting_ may still be true from the previous round when Step begins, so the counts must
    // agree too. From 0 and 0, Step grants 1, the reader takes 1, samples and waits again, and
    // then this returns.
    changed_.wait(lock, [this] { return stopped_ || (waiting_ && taken_ == granted_); });
    return !stopped_;
}

void CSteppedPace::AwaitReader() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || waiting_; });
}

std::chrono::milliseconds CSteppedPace::LastPeriod() const {
    std::lock_guard lock(mutex_);
    return lastPeriod_;
}

void history_testing::SetPaceMaker(PaceMaker maker) {
    g_paceMaker.store(maker);
}

CTarnHistoryWnd::CTarnHistoryWnd(monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace)
    : CTarnBaseWnd(slot), pace_(pace != nullptr ? std::move(pace) : NewPace()) {}

CTarnHistoryWnd::~CTarnHistoryWnd() {
    // Destroy has stopped the reader; this is for a window that never got that far.
    pace_->Stop();
    if (reader_.joinable()) reader_.join();
}

// Keeps a bare pointer, so the list has to outlive later calls to SetHistorySize. Reading the size
// under the lock keeps a simultaneous change from missing the new list.
void CTarnHistoryWnd::AddList(CSampleListBase& list) {
    std::lock_guard lock(listLock_);
    list.SetMaximum(static_cast<size_t>(HistorySize()));
    lists_.push_back(&list);
}

void CTarnHistoryWnd::SetHistorySize(int samples) {
    const int size = Clamp(samples, kMinHistorySize, kMaxHistorySize);
    std::lock_guard lock(listLock_);
    historySize_.store(size);
    for (CSampleListBase* list : lists_) list->SetMaximum(static_cast<size_t>(size));
}

void CTarnHistoryWnd::SetRefreshRate(int milliseconds) {
    const int rate = Clamp(milliseconds, kMinRate, kMaxRate);
    refreshRate_.store(rate);
    if (monitoring::IWindowView* view = View()) view->SetRepaintPeriod(rate);
}

void CTarnHistoryWnd::SetAcquisitionRate(int milliseconds) {
    acquisitionRate_.store(Clamp(milliseconds, kMinRate, kMaxRate));
}

platform::RegistryKey OpenWindowKey(const std::vector<std::u16string>& below) {
    platform::RegistryKey key = platform::RegistryKey::CurrentUser();
    std::vector<std::u16string> levels{u"Software", u"Corvane", u"Tarn"};
    levels.insert(levels.end(), below.begin(), below.end());
    for (const std::u16string& level : levels) {
        auto next = key.Create(level);
        if (!next) return {};
        key = std::move(next.value);
    }
    return key;
}

platform::RegistryKey CTarnHistoryWnd::OpenKey() const {
    return OpenWindowKey(KeyLevels());
}

// A value missing from the registry leaves the window's current one in place, because each local
// starts from it. With nothing to keep, the key is not even opened.
void CTarnHistoryWnd::ReadSettings() {
    const unsigned kept = KeptSettings();
    if (kept == 0) return;
    const platform::RegistryKey key = OpenKey();
    const std::u16string prefix = ValuePrefix();
    const auto read = [&key, &prefix](const char16_t* name, LONG& value) {
        if (!key.IsOpen()) return false;
        const auto stored = key.QueryDword(prefix + name);
        // The cast restores negative coordinates: -8 is stored as 4294967288 and comes back as -8.
        if (stored) value = static_cast<LONG>(stored.value);
        return static_cast<bool>(stored);
    };
    LONG history = HistorySize();
    LONG refresh = RefreshRate();
    LONG acquisition = AcquisitionRate();
    if (kept & kKeepHistorySize) read(u"HistorySize", history);
    if (kept & kKeepRefreshRate) read(u"RefreshRate", refresh);
    if (kept & kKeepAcquisitionRate) read(u"AcquisitionRate", acquisition);
    // Out of range, a history of 1 divides by zero and a rate of 0 spins the reader.
    SetHistorySize(history);
    SetRefreshRate(refresh);
    SetAcquisitionRate(acquisition);
    if (kept & kKeepPlacement) {
        RECT placement = Placement();
        bool stored = read(u"Left", placement.left);
        // Not ||, which would skip the remaining reads after the first hit. One edge found is
        // enough; the others keep the present placement, and IsWindowRect judges the mixture.
        stored |= read(u"Right", placement.right);
        stored |= read(u"Top", placement.top);
        stored |= read(u"Bottom", placement.bottom);
        placementStored_ = stored && IsWindowRect(placement);
        if (placementStored_) SetSavedPlacement(placement);
    }
    if ((kept & kKeepTransparency) && key.IsOpen()) ReadTransparency(key);
}

void CTarnHistoryWnd::WriteSettings() {
    const unsigned kept = KeptSettings();
    if (kept == 0) return;
    const platform::RegistryKey key = OpenKey();
    if (!key.IsOpen()) return;
    const std::u16string prefix = ValuePrefix();
    const auto write = [&key, &prefix](const char16_t* name, LONG value) {
        key.SetDword(prefix + name, static_cast<DWORD>(value));
    };
    if (kept & kKeepHistorySize) write(u"HistorySize", HistorySize());
    if (kept & kKeepRefreshRate) write(u"RefreshRate", RefreshRate());
    if (kept & kKeepAcquisitionRate) write(u"AcquisitionRate", AcquisitionRate());
    if (kept & kKeepPlacement) {
        const RECT placement = Placement();
        write(u"Left", placement.left);
        write(u"Right", placement.right);
        write(u"Top", placement.top);
        write(u"Bottom", placement.bottom);
    }
    if (kept & kKeepTransparency) WriteTransparency(key);
}

std::thread StartReader(CTarnBaseWnd& window, std::function<void()> run) {
    // The reader holds the window: one that ends its window from a read returns into it.
    window.AddRef();
    return std::thread([&window, run = std::move(run)] {
        run();
        // May drop the last reference, so the thread does not touch the window after it.
        window.Release();
    });
}

// The pace stops before the join: a reader still being paced would go on sampling, and the join
// would not end.
void StopReader(IReaderPace& pace, std::thread& reader) {
    pace.Stop();
    if (!reader.joinable()) return;
    // A source that ends its own window cannot wait for itself.
    if (reader.get_id() == std::this_thread::get_id())
        reader.detach();
    else
        reader.join();
}

// Must not run while an earlier reader is still joinable: assigning over such a std::thread
// terminates the process.
void CTarnHistoryWnd::OnViewMade() {
    if (!Samples()) return;
    reader_ = StartReader(*this, [this] { RunReader(); });
}

// Waits before it samples, so the first sample comes one period after the start. The rate is read
// afresh each round, so a changed rate applies from the next Wait, not to the one in progress.
void CTarnHistoryWnd::RunReader() {
    while (pace_->Wait(std::chrono::milliseconds(AcquisitionRate()))) Acquire();
}

// Call it without holding the list lock: the reader may need that lock to finish its Acquire, and
// the join waits for it.
void CTarnHistoryWnd::OnDestroying() {
    StopReader(*pace_, reader_);
}

std::vector<monitoring::WindowSlider> CTarnHistoryWnd::Sliders() {
    const RECT placement = Placement();
    const LONG left = SliderLeft();
    // Two equal sliders, 10 pixels apart and 10 from the right: a placement 420 wide with left at
    // 10 gives 195 each, at 10 to 205 and 215 to 410.
    const LONG a = (placement.right - placement.left - left - 20) / 2;
    const LONG second = left + a + 10;
    return {
        monitoring::WindowSlider{kRefreshSlider, RECT{left, 15, left + a, 35}, kMinRate, kMaxRate,
                                 RefreshRate()},
        monitoring::WindowSlider{kHistorySlider, RECT{second, 15, second + a, 35}, kMinHistorySize,
                                 kMaxHistorySize, HistorySize()},
    };
}

void CTarnHistoryWnd::OnSlider(int id, int position) {
    if (id == kHistorySlider) SetHistorySize(position);
    if (id == kRefreshSlider) SetRefreshRate(position);
}

// Relies on Sliders, overridden or not, giving the refresh slider first and the history slider
// second. The list lock is not taken here, so DrawGraphs has to take it.
void CTarnHistoryWnd::Paint(monitoring::DisplayList& out, SIZE client) {
    const COLORREF face = platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE);
    const std::vector<monitoring::WindowSlider> sliders = Sliders();
    const LONG refresh = sliders[0].rect.left;
    const LONG history = sliders[1].rect.left;
    out.Fill(RECT{0, 0, client.cx, kGraphTop}, face);
    out.Text(RECT{refresh, 2, refresh + 100, 20}, u"Refresh Rate", kBlack);
    out.Text(RECT{history, 2, history + 100, 20}, u"History Size", kBlack);
    out.Fill(RECT{0, kGraphTop, client.cx, client.cy}, face);
    const RECT graph{10, kGraphTop, 10 + client.cx - 20, kGraphTop + client.cy - 56};
    DrawGraphs(out, graph, client);
}

double CTarnHistoryWnd::FractionHeight(double fraction, LONG height) {
    return fraction * static_cast<double>(height);
}

std::vector<POINT> CTarnHistoryWnd::GraphPolygon(const RECT& graph,
                                                 const std::vector<double>& heights) const {
    // 100 samples have 99 gaps between them, so a full history spans the whole width.
    const LONG w = graph.right - graph.left;
    // The size is kept to 10 and more, so the divisor is never 0.
    return StepPolygon(graph, heights,
                       static_cast<double>(w) / static_cast<unsigned>(HistorySize() - 1));
}

// Walks from the bottom right corner leftwards over the samples and back down. In a graph 100 wide
// and 50 high at the origin, with step 20, heights 10, 60 and -1 give (100,50), (100,40), (80,0),
// (60,50) and (60,50).
std::vector<POINT> CTarnHistoryWnd::StepPolygon(const RECT& graph,
                                                const std::vector<double>& heights, double step) {
    const LONG h = graph.bottom - graph.top;
    std::vector<POINT> points;
    points.reserve(heights.size() + 2);
    points.push_back(POINT{graph.right, graph.bottom});
    // Kept as a double so that fractions add up: a step of 3.8 from 100 gives 96, 92, 88, where
    // whole steps would drift.
    double x = graph.right;
    LONG lastX = graph.right;
    for (double height : heights) {
        // A value that is not finite, plus infinity included, stays at 0; converting it to LONG
        // would be undefined.
        LONG pixels = 0;
        if (std::isfinite(height) && height > 0)
            pixels = height >= h ? h : static_cast<LONG>(std::trunc(height));
        lastX = static_cast<LONG>(x);
        points.push_back(POINT{lastX, graph.bottom - pixels});
        x = std::max(x - step, static_cast<double>(graph.left));
    }
    // Closes under the last sample rather than at the left edge, so a history still filling up
    // leaves the rest uncovered. Without samples both points are the bottom right corner.
    points.push_back(POINT{lastX, graph.bottom});
    return points;
}

void CTarnHistoryWnd::DrawGraph(monitoring::DisplayList& out, const RECT& graph,
                                const std::vector<double>& heights, COLORREF fill) const {
    // The order matters: grid and frame come after the polygon, which would cover them.
    out.Fill(graph, kBlack);
    out.Polygon(GraphPolygon(graph, heights), kBlack, fill);
    DrawGridAndFrame(out, graph);
}

void CTarnHistoryWnd::DrawGridAndFrame(monitoring::DisplayList& out, const RECT& graph,
                                       COLORREF grid, COLORREF lowerRight) {
    const LONG h = graph.bottom - graph.top;
    // Multiplying before dividing keeps the third line true: a height of 50 gives 12, 25 and 37.
    for (LONG line : {graph.top + h / 4, graph.top + h / 2, graph.top + 3 * h / 4})
        out.Line(POINT{graph.left, line}, POINT{graph.right, line}, grid);
    DrawFrame(out, graph, lowerRight);
}

void CTarnHistoryWnd::DrawFrame(monitoring::DisplayList& out, const RECT& graph,
                                COLORREF lowerRight) {
    const LONG x = graph.left;
    const LONG y = graph.top;
    const LONG w = graph.right - graph.left;
    const LONG h = graph.bottom - graph.top;
    out.Line(POINT{x, y + h}, POINT{x + w, y + h}, lowerRight);
    out.Line(POINT{x + w, y + h}, POINT{x + w, y}, lowerRight);
    out.Line(POINT{x + w, y}, POINT{x, y}, kBlack);
    out.Line(POINT{x, y}, POINT{x, y + h}, kBlack);
}

}  // namespace tarn::ui::windows
