#pragma once
// The playback statistics window: for the first and the last of a studio's playing tracks, the
// samples buffered and requested ahead of and behind the play position against the cache
// length, threshold and stall threshold; with "Record" ticked, the samples waiting on the first
// record track against the record cache length.
//
// The studio writes its feed from its sync interrupt; the window's reader drains the feed into
// the window's lists and copies the track lists and the scales with them, so a paint reads only
// what the window holds.

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "tarn/monitoring/playback_stat_sources.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows {

inline constexpr char16_t kPlaybackStatTitle[] = u"Tarn Playback Statistics";

class CTarnPlaybackStatWnd final : public CTarnHistoryWnd {
public:
    static constexpr int kRecordCheckBox = 3;
    // The band colours and fills.
    static constexpr COLORREF kStallBand = RGB(192, 0, 0);
    static constexpr COLORREF kPendingFill = RGB(192, 128, 0);
    static constexpr COLORREF kBufferedFill = RGB(0, 192, 0);
    static constexpr COLORREF kRecordFill = RGB(0, 128, 192);

    CTarnPlaybackStatWnd(std::unique_ptr<monitoring::IPlaybackStatisticsSource> source,
                         monitoring::CWindowSlot* slot,
                         std::unique_ptr<IReaderPace> pace = nullptr);

    bool DrawRecord() const { return drawRecord_.load(); }
    void SetDrawRecord(bool draw);

    std::vector<monitoring::WindowCheckBox> CheckBoxes() override;
    void OnCheckBox(int id, bool checked) override;

    // One graph of a track's samples (newest first) in the rectangle.
    void DrawPlaybackGraph(monitoring::DisplayList& out, const RECT& graph,
                           const CSampleList<monitoring::PlaybackStatSample>& samples,
                           const monitoring::PlaybackStatScales& scales) const;
    void DrawRecordGraph(monitoring::DisplayList& out, const RECT& graph,
                         const CSampleList<ULONG>& samples, ULONGLONG recordCacheLength) const;

    // The samples held for a track; empty for an index beyond the tables.
    std::vector<monitoring::PlaybackStatSample> PlaybackSamples(ULONG track) const;
    std::vector<ULONG> RecordSamples(ULONG track) const;

protected:
    ~CTarnPlaybackStatWnd() override = default;
    std::u16string Title() const override { return kPlaybackStatTitle; }
    std::vector<std::u16string> KeyLevels() const override { return {u"TarnProfiling"}; }
    std::u16string ValuePrefix() const override { return u"StatWnd "; }
    LONG SliderLeft() const override { return 25; }
    unsigned KeptSettings() const override { return kKeepAll & ~kKeepTransparency; }
    void ReadSettings() override;
    void WriteSettings() override;
    void Acquire() override;
    void DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE client) override;

private:
    using PlaybackList = CSampleList<monitoring::PlaybackStatSample>;
    using RecordList = CSampleList<ULONG>;

    std::unique_ptr<monitoring::IPlaybackStatisticsSource> source_;
    // The feed has one reader: a step run at once and the reader's own take turns, each adding
    // what it drained before the next drains.
    std::mutex drainLock_;
    std::atomic<bool> drawRecord_{false};
    // Under the list lock: what the reader took last.
    std::vector<ULONG> playbackTracks_;
    std::vector<ULONG> recordTracks_;
    monitoring::PlaybackStatScales scales_;
    std::unique_ptr<std::array<PlaybackList, monitoring::CPlaybackStatisticsFeed::kPlaybackTracks>>
        playback_;
    std::unique_ptr<std::array<RecordList, monitoring::CPlaybackStatisticsFeed::kRecordTracks>>
        record_;
};

}  // namespace tarn::ui::windows
