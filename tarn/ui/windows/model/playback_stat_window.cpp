/*
 * Gathers playback and record samples per track and paints them as graphs scaled by cache length.
 * Acquire copies the track lists and scales from the source, drains its feed into local vectors
 * and then publishes the lot under the list lock, which painting and the sample getters take too.
 * Painting shows the first and last playback tracks, with forward figures above a middle line and
 * backward ones below, and adds the first record track when the check box asks for it. That choice
 * is loaded and saved along with the base window's settings.
 */
#include "tarn/ui/windows/model/playback_stat_window.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "platform/ui/dialog_controls.h"

namespace tarn::ui::windows {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kStallLine = RGB(192, 0, 0);
constexpr COLORREF kStallText = RGB(255, 0, 0);
constexpr COLORREF kGreyLine = RGB(128, 128, 128);
constexpr COLORREF kGreyText = RGB(192, 192, 192);
constexpr char16_t kLabelFace[] = u"Arial";
constexpr int kLabelPoints = 7;

std::u16string Number(ULONGLONG value) {
    const std::string text = std::to_string(value);
    // The digits are plain ASCII, so widening them one by one gives valid UTF-16.
    return std::u16string(text.begin(), text.end());
}

std::u16string TrackLabel(char16_t kind, ULONG track) {
    return kind + Number(track);
}

// `value` of `fullScale` in a graph where `unit` pixels are one full scale; in 64 bits, so a
// count near the top of its range neither wraps nor loses the last pixel to rounding.
LONG Pixels(ULONGLONG value, ULONGLONG unit, ULONGLONG fullScale) {
    // Multiplying first keeps the fraction: 700 of 1000 at 60 pixels is 42000 / 1000 = 42, where
    // dividing first would give 0. fullScale must not be 0; both graph painters return before
    // calling this with such a scale.
    const ULONGLONG pixels = value * unit / fullScale;
    // Capped before the cast, since a larger number would not fit a LONG and could come out
    // negative.
    return static_cast<LONG>(std::min<ULONGLONG>(pixels, std::numeric_limits<LONG>::max()));
}

// Kept inside the graph: a label beside a line at its edge must not reach the row above.
void Label(monitoring::DisplayList& out, RECT rect, const RECT& graph, ULONGLONG value,
           COLORREF colour) {
    rect.top = std::max(rect.top, graph.top);
    rect.bottom = std::min(rect.bottom, graph.bottom);
    // A label wholly outside the graph has no height left after the clipping and is dropped.
    if (rect.bottom <= rect.top) return;
    out.Text(rect, Number(value), colour, monitoring::TextAlign::Left,
             monitoring::DisplayFont{kLabelFace, kLabelPoints});
}

}  // namespace

// The arrays have a list for each track number the feed's limits allow, so a track needs no
// setting up before its first sample.
CTarnPlaybackStatWnd::CTarnPlaybackStatWnd(
    std::unique_ptr<monitoring::IPlaybackStatisticsSource> source, monitoring::CWindowSlot* slot,
    std::unique_ptr<IReaderPace> pace)
    : CTarnHistoryWnd(slot, std::move(pace)),
      source_(std::move(source)),
      playback_(std::make_unique<
                std::array<PlaybackList, monitoring::CPlaybackStatisticsFeed::kPlaybackTracks>>()),
      record_(std::make_unique<
              std::array<RecordList, monitoring::CPlaybackStatisticsFeed::kRecordTracks>>()) {
    SetAcquisitionRate(40);
    for (PlaybackList& list : *playback_) AddList(list);
    for (RecordList& list : *record_) AddList(list);
}

void CTarnPlaybackStatWnd::SetDrawRecord(bool draw) {
    // Stored before the view is told, so that CheckBoxes and DrawGraphs find the new value when
    // the view updates. Without a view the choice still takes effect at the next paint.
    drawRecord_.store(draw);
    if (monitoring::IWindowView* view = View()) {
        view->UpdateSliders();
        view->Invalidate(true);
    }
}

void CTarnPlaybackStatWnd::ReadSettings() {
    CTarnHistoryWnd::ReadSettings();
    const platform::RegistryKey key = OpenKey();
    if (!key.IsOpen()) return;
    // A missing value leaves the current choice alone; a stored one other than BST_CHECKED turns
    // the record graph off.
    if (const auto stored = key.QueryDword(u"StatWnd Draw Record"))
        drawRecord_.store(stored.value == platform::ui::BST_CHECKED);
}

void CTarnPlaybackStatWnd::WriteSettings() {
    CTarnHistoryWnd::WriteSettings();
    const platform::RegistryKey key = OpenKey();
    if (!key.IsOpen()) return;
    key.SetDword(u"StatWnd Draw Record",
                 DrawRecord() ? platform::ui::BST_CHECKED : platform::ui::BST_UNCHECKED);
}

void CTarnPlaybackStatWnd::Acquire() {
    if (!source_) return;
    // Held until the method returns, so that overlapping calls cannot publish their batches out of
    // order. It is taken before ListLock, and code needing both has to keep that order to avoid a
    // deadlock.
    std::lock_guard drain(drainLock_);
    std::vector<ULONG> playbackTracks = source_->PlaybackTracks();
    std::vector<ULONG> recordTracks = source_->RecordTracks();
    const monitoring::PlaybackStatScales scales = source_->Scales();
    bool cleared = false;
    std::vector<std::pair<ULONG, monitoring::PlaybackStatSample>> playback;
    std::vector<std::pair<ULONG, ULONG>> record;
    if (monitoring::CPlaybackStatisticsFeed* feed = source_->Feed()) {
        // The callbacks just collect, which keeps the list lock free for painting while the feed
        // is drained.
        feed->Drain([&] { cleared = true; },
                    [&](ULONG track, const monitoring::PlaybackStatSample& s) {
                        playback.emplace_back(track, s);
                    },
                    [&](ULONG track, ULONG available) { record.emplace_back(track, available); });
    }
    std::lock_guard lock(ListLock());
    playbackTracks_ = std::move(playbackTracks);
    recordTracks_ = std::move(recordTracks);
    scales_ = scales;
    // The old samples go before the new batch is added, so whatever this drain delivered survives
    // a clear.
    if (cleared) {
        for (PlaybackList& list : *playback_) list.Clear();
        for (RecordList& list : *record_) list.Clear();
    }
    for (const auto& [track, sample] : playback) (*playback_)[track].Add(sample);
    for (const auto& [track, available] : record) (*record_)[track].Add(available);
}

// Hands back a copy made under the lock, so the caller can walk it while Acquire goes on adding. A
// track number out of range gives an empty vector.
std::vector<monitoring::PlaybackStatSample> CTarnPlaybackStatWnd::PlaybackSamples(
    ULONG track) const {
    if (track >= monitoring::CPlaybackStatisticsFeed::kPlaybackTracks) return {};
    std::lock_guard lock(ListLock());
    const PlaybackList& list = (*playback_)[track];
    return {list.begin(), list.end()};
}

std::vector<ULONG> CTarnPlaybackStatWnd::RecordSamples(ULONG track) const {
    if (track >= monitoring::CPlaybackStatisticsFeed::kRecordTracks) return {};
    std::lock_guard lock(ListLock());
    const RecordList& list = (*record_)[track];
    return {list.begin(), list.end()};
}

std::vector<monitoring::WindowCheckBox> CTarnPlaybackStatWnd::CheckBoxes() {
    const RECT placement = Placement();
    // It shares the top row with the "History Size" label: kept right of it.
    const LONG label = Sliders()[1].rect.left + 72;
    // At a width of 400 the box runs from 290 to 390; where the label reaches further right than
    // 290, the box starts at the label's end instead. Sliders() has to hold at least two entries
    // for this.
    const LONG left = std::max(placement.right - placement.left - 110, label);
    return {monitoring::WindowCheckBox{kRecordCheckBox, RECT{left, 1, left + 100, 16}, u"Record",
                                       DrawRecord()}};
}

void CTarnPlaybackStatWnd::OnCheckBox(int id, bool checked) {
    if (id == kRecordCheckBox) SetDrawRecord(checked);
}

// The whole area below the sliders, not the history windows' inset graph rectangle.
void CTarnPlaybackStatWnd::DrawGraphs(monitoring::DisplayList& out, const RECT&, SIZE client) {
    const bool drawRecord = DrawRecord();
    std::lock_guard lock(ListLock());
    const size_t n = playbackTracks_.size();
    // With no playback track the record graph is left out as well.
    if (n == 0) return;
    // At most two playback tracks are shown, hence one or two rows for them. The record row is
    // reserved whenever the box is on, and stays blank if there is no record track.
    const LONG rows = (n <= 1 ? 1 : 2) + (drawRecord ? 1 : 0);
    // A client 435 wide gives cw 400 and a graph of 375; the 25 pixels between them hold the
    // track's label.
    const LONG cw = client.cx - 35;
    const LONG rh = (client.cy - kGraphTop) / rows;
    const LONG w = cw - 25;
    const LONG h = rh - 5;
    // A window too small for one graph shows the area empty.
    if (w <= 0 || h <= 0) return;
    LONG x = 3;
    LONG y = kGraphTop;
    LONG row = 0;
    // Steps down a row and, after the last, to the top of a new column. The graphs drawn do not
    // outnumber the rows, so they all stay in the first column.
    const auto next = [&] {
        y += rh;
        if (++row == rows) {
            row = 0;
            x += cw;
            y = kGraphTop;
        }
    };
    static const PlaybackList kNoPlayback;
    static const RecordList kNoRecord;
    std::vector<ULONG> shown{playbackTracks_.front()};
    if (n > 1) shown.push_back(playbackTracks_.back());
    for (ULONG track : shown) {
        out.Text(RECT{x, y, x + 22, y + 20}, TrackLabel(u'P', track), kBlack);
        // A track number beyond the stored lists still gets its label and a graph, just without
        // samples.
        const PlaybackList& list = track < monitoring::CPlaybackStatisticsFeed::kPlaybackTracks
                                       ? (*playback_)[track]
                                       : kNoPlayback;
        DrawPlaybackGraph(out, RECT{x + 25, y, x + 25 + w, y + h}, list, scales_);
        next();
    }
    if (drawRecord && !recordTracks_.empty()) {
        const ULONG track = recordTracks_.front();
        out.Text(RECT{x, y, x + 22, y + 20}, TrackLabel(u'R', track), kBlack);
        const RecordList& list = track < monitoring::CPlaybackStatisticsFeed::kRecordTracks
                                     ? (*record_)[track]
                                     : kNoRecord;
        DrawRecordGraph(out, RECT{x + 25, y, x + 25 + w, y + h}, list, scales_.recordCacheLength);
    }
}

void CTarnPlaybackStatWnd::DrawPlaybackGraph(
    monitoring::DisplayList& out, const RECT& graph,
    const CSampleList<monitoring::PlaybackStatSample>& samples,
    const monitoring::PlaybackStatScales& scales) const {
    const LONG x = graph.left;
    const LONG y = graph.top;
    const LONG w = graph.right - graph.left;
    const LONG h = graph.bottom - graph.top;
    const LONG mid = y + h / 2;
    // One cache length is a third of the height: with h at 150, t is 50 and each half has 75
    // pixels, room for one and a half cache lengths.
    const LONG t = h / 3;
    const ULONGLONG C = scales.cacheLength;
    out.Fill(graph, kBlack);
    // Without a cache length there is nothing to scale by.
    if (C == 0 || t <= 0) {
        DrawFrame(out, graph);
        return;
    }
    // The stored settings are not checked against each other when they are loaded: a stall
    // threshold or threshold beyond half the graph keeps its band and lines inside it.
    const LONG T = std::min<LONG>(Pixels(scales.threshold, t, C), h / 2);
    // With t at 50 and half the graph at 75, a threshold of twice the cache length would need 100
    // pixels and is cut to 75.
    const LONG S = std::min<LONG>(Pixels(scales.stallThreshold, t, C), h / 2);
    out.Fill(RECT{x, mid - S, x + w, mid + S}, kStallBand);

    if (!samples.Empty()) {
        // Heights above (or below) the middle, kept to half the graph by the polygon.
        const RECT upper{x, mid - h / 2, x + w, mid};
        // Makes one filled area from one figure of the samples. The outline is always built in the
        // upper half, then mirrored about the middle if it points down, and finally its ends are
        // set on the anchor line.
        const auto area = [&](auto value, LONG anchor, bool down, COLORREF fill) {
            std::vector<double> heights;
            heights.reserve(samples.Count());
            for (const monitoring::PlaybackStatSample& s : samples)
                heights.push_back(static_cast<double>(Pixels(value(s), t, C)));
            std::vector<POINT> points = GraphPolygon(upper, heights);
            if (down)
                for (POINT& p : points) p.y = 2 * mid - p.y;
            // Follows the mirroring because the anchor is already a final position; set earlier, a
            // downward area's ends would be flipped to the wrong side.
            points.front().y = anchor;
            points.back().y = anchor;
            out.Polygon(std::move(points), kBlack, fill);
        };
        // The pending area goes before the buffered one, which then stays visible where they
        // overlap. Its ends rest on the stall line, yet its heights are still measured from the
        // middle.
        area([](const monitoring::PlaybackStatSample& s) { return s.forwardPending; }, mid - S,
             false, kPendingFill);
        area([](const monitoring::PlaybackStatSample& s) { return s.forward; }, mid, false,
             kBufferedFill);
        area([](const monitoring::PlaybackStatSample& s) { return s.backwardPending; }, mid + S,
             true, kPendingFill);
        area([](const monitoring::PlaybackStatSample& s) { return s.backward; }, mid, true,
             kBufferedFill);
    }

    // Lines and labels follow the areas, which would otherwise cover them. Both halves get the
    // lines, but the labels appear in the upper half alone.
    out.Line(POINT{x, mid - S}, POINT{x + w, mid - S}, kStallLine);
    out.Line(POINT{x, mid + S}, POINT{x + w, mid + S}, kStallLine);
    Label(out, RECT{x + 2, mid - S - 10, x + w, mid - S}, graph, scales.stallThreshold, kStallText);
    out.Line(POINT{x, mid - T}, POINT{x + w, mid - T}, kGreyLine);
    out.Line(POINT{x, mid + T}, POINT{x + w, mid + T}, kGreyLine);
    // This label hangs below its line while the other two sit above theirs, so it does not land on
    // one of them when two lines meet.
    Label(out, RECT{x + 2, mid - T, x + w, mid - T + 10}, graph, scales.threshold, kGreyText);
    out.Line(POINT{x, mid - t}, POINT{x + w, mid - t}, kGreyLine);
    out.Line(POINT{x, mid + t}, POINT{x + w, mid + t}, kGreyLine);
    Label(out, RECT{x + 2, mid - t - 10, x + w, mid - t}, graph, C, kGreyText);
    DrawFrame(out, graph);
}

void CTarnPlaybackStatWnd::DrawRecordGraph(monitoring::DisplayList& out, const RECT& graph,
                                           const CSampleList<ULONG>& samples,
                                           ULONGLONG recordCacheLength) const {
    const LONG x = graph.left;
    const LONG y = graph.top;
    const LONG w = graph.right - graph.left;
    const LONG h = graph.bottom - graph.top;
    // The scale is again a third of the height per cache length, but counted from the bottom, so
    // there is room for three times R.
    const LONG t = h / 3;
    const ULONGLONG R = recordCacheLength;
    out.Fill(graph, kBlack);
    // R is the divisor in Pixels, so a zero must not get past here; the graph is then an empty
    // frame.
    if (R == 0 || t <= 0) {
        DrawFrame(out, graph);
        return;
    }
    // Without samples the area is skipped, but the cache length's line and label are still drawn.
    if (!samples.Empty()) {
        std::vector<double> heights;
        heights.reserve(samples.Count());
        for (ULONG available : samples)
            heights.push_back(static_cast<double>(Pixels(available, t, R)));
        out.Polygon(GraphPolygon(graph, heights), kBlack, kRecordFill);
    }
    // With y at 20, h at 150 and t at 50 the line lies at 120, the height that a sample equal to R
    // reaches.
    const LONG line = y + h - t;
    out.Line(POINT{x, line}, POINT{x + w, line}, kGreyLine);
    Label(out, RECT{x + 2, line - 10, x + w, line}, graph, R, kGreyText);
    DrawFrame(out, graph);
}

}  // namespace tarn::ui::windows
