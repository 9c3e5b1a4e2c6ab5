/*
 * Turns readings of loads and interrupt intervals into samples for strip charts, one value and one
 * overload flag per trace. Initialize asks the source what is present and builds the graphs over
 * it; after that, Acquire on a graph makes a fresh sample, fills it trace by trace and hands it to
 * AddSample. A value is tied to its name by position alone, so the order in which a constructor
 * adds names must match the indices Acquire uses. The core and card graphs also carry the last
 * measured load from one Acquire to the next, for readings that hold a mark instead of a load.
 */
#include "tarn/ui/windows/model/engine_monitoring.h"

#include <array>
#include <cstdio>

#include "platform/core/wstring.h"

namespace tarn::ui::windows {

namespace {

// The format must take exactly one long. The 32 bytes hold the longest text made here, a card's
// prefix with a 20-character number; snprintf would cut a longer one short.
std::u16string Numbered(const char* format, long number) {
    char text[32];
    std::snprintf(text, sizeof text, format, number);
    return platform::Utf8ToUtf16(text);
}

HRESULT AddNamedTrace(CVNGraphWnd& graph, std::u16string name, std::u16string unit) {
    CTraceInfo info;
    info.name = std::move(name);
    info.unit = std::move(unit);
    return graph.AddTrace(info);
}

// The engine's marks on a real-time load: exactly 10.0 is an overload with a dropped period
// and says nothing of the load; 20.0 and more carry a PCI latency error over the load.
constexpr float kOverloadMark = 10.0f;
constexpr float kLatencyMark = 20.0f;

// The value and overload flag of a load: percent, overloaded above the whole period. An
// overload mark is not a load: the core keeps the last load measured, `last` (percent).
void PutLoad(CTraceData& sample, int trace, const monitoring::CoreLoadReading& load, float& last) {
    // The test for the overload mark must come before the subtraction below, and it leaves `last`
    // alone so that later marks repeat the same load.
    double realTime = load.realTime;
    if (realTime == kOverloadMark) {
        sample.value[trace] = last;
        sample.overload[trace] = 1;
        return;
    }
    // A reading of 20.5 with a background of 0.25 becomes 0.5, and the trace shows 75 percent
    // without the overload flag.
    if (realTime >= kLatencyMark) realTime -= kLatencyMark;
    last = static_cast<float>((realTime + load.background) * 100.0);
    sample.value[trace] = last;
    // The flag looks at the real-time part alone: 0.75 with a background of 0.5 shows 125 percent
    // and is not flagged, while 1.25 with no background shows the same value and is.
    sample.overload[trace] = realTime > 1.0 ? 1 : 0;
}

class CLoadGraph : public CVNGraphWnd {
public:
    CLoadGraph(monitoring::IEngineMonitoringSource& source, std::u16string title)
        : source_(source), title_(std::move(title)) {}
    std::u16string GetTitle() override { return title_; }
    bool SaysOverloaded() override { return true; }

protected:
    // Held by reference and not owned: the window owns the source and lends it to its graphs, so a
    // graph must not be used once the window's source is gone.
    monitoring::IEngineMonitoringSource& source_;

private:
    const std::u16string title_;
};

class CVoraksGraph final : public CLoadGraph {
public:
    // Cores beyond kMaxTraces get no trace and are not read, which keeps the index inside last_.
    CVoraksGraph(monitoring::IEngineMonitoringSource& source, ULONG cores)
        : CLoadGraph(source, u"Tessel Load"), cores_(cores > kMaxTraces ? kMaxTraces : cores) {
        for (ULONG i = 0; i < cores_; ++i) AddNamedTrace(*this, Numbered("Core%ld", i), u"%");
    }
    void Acquire() override {
        // A core without a reading leaves its place in the new sample as constructed, and its
        // entry in last_ stays for the next overload mark.
        auto sample = std::make_unique<CTraceData>();
        for (ULONG i = 0; i < cores_; ++i)
            if (const auto load = source_.TesselCoreLoad(i)) PutLoad(*sample, i, *load, last_[i]);
        AddSample(std::move(sample));
    }

private:
    const ULONG cores_;
    // Percent, one per core, starting at 0: an overload mark that arrives before any load was
    // measured shows 0 with the flag set.
    std::array<float, kMaxTraces> last_{};
};

class CHostInsertGraph final : public CLoadGraph {
public:
    CHostInsertGraph(monitoring::IEngineMonitoringSource& source, ULONG workers)
        : CLoadGraph(source, u"VST Load"), workers_(workers > kMaxTraces ? kMaxTraces : workers) {
        for (ULONG i = 0; i < workers_; ++i) AddNamedTrace(*this, Numbered("Core%ld", i), u"%");
    }
    void Acquire() override {
        auto sample = std::make_unique<CTraceData>();
        // The peak is a fraction of the period with no marks to strip and no last value to keep:
        // 0.5 shows 50 percent, and only a peak above 1 sets the flag.
        for (ULONG i = 0; i < workers_; ++i) {
            const auto peak = source_.HostInsertPeakLoad(i);
            if (!peak) continue;
            sample->value[i] = static_cast<float>(*peak * 100.0);
            sample->overload[i] = *peak > 1.0f ? 1 : 0;
        }
        AddSample(std::move(sample));
    }

private:
    const ULONG workers_;
};

class CTimeCodeInterruptGraph final : public CLoadGraph {
public:
    explicit CTimeCodeInterruptGraph(monitoring::IEngineMonitoringSource& source)
        : CLoadGraph(source, u"TimeCode Interrupt") {
        // The names go in pairs, minimum then maximum, in the order in which Acquire reads the
        // timers; changing one list means changing the other.
        for (const char16_t* name :
             {u"TC Int. min", u"TC Int. max", u"TC Mid Int. min", u"TC Mid Int. max",
              u"TC Mid Int. Phase min", u"TC Mid Int. Phase max"})
            AddNamedTrace(*this, name, u"ms");
    }
    std::u16string GetUnit() override { return u"ms"; }
    float GetMinimum() override { return 20.0f; }
    float GetMaximum() override { return 50.0f; }
    void Acquire() override {
        auto sample = std::make_unique<CTraceData>();
        int trace = 0;
        for (monitoring::IntervalTimer timer :
             {monitoring::IntervalTimer::TimeCode, monitoring::IntervalTimer::MidFrame,
              monitoring::IntervalTimer::MidFramePhase}) {
            // A timer without an interval since the last reading shows 0 for both.
            if (const auto range = source_.ReadInterval(timer)) {
                // Dividing by 1000 gives the milliseconds named in the trace's unit: a reading of
                // 33000 shows 33.
                sample->value[trace] = static_cast<float>(range->minimum / 1000.0);
                sample->value[trace + 1] = static_cast<float>(range->maximum / 1000.0);
            }
            // Advances by two even when the timer gave nothing, so that the following timers still
            // land on their own pair of traces.
            trace += 2;
        }
        AddSample(std::move(sample));
    }
};

class CCardGraph final : public CLoadGraph {
public:
    // One class serves both card graphs; `dma` chooses which load is read. The position of a
    // number in `numbers` is also the index used to ask the source for that card, so the list must
    // keep the source's order.
    CCardGraph(monitoring::IEngineMonitoringSource& source, std::u16string title,
               const std::vector<LONG>& numbers, bool dma)
        : CLoadGraph(source, std::move(title)),
          cards_(numbers.size() > kMaxTraces ? kMaxTraces : static_cast<ULONG>(numbers.size())),
          dma_(dma) {
        for (ULONG i = 0; i < cards_; ++i)
            AddNamedTrace(*this, Numbered("Ond SN:%ld", numbers[i]), u"%");
    }
    void Acquire() override {
        auto sample = std::make_unique<CTraceData>();
        for (ULONG i = 0; i < cards_; ++i) {
            if (!dma_) {
                if (const auto load = source_.DspCardLoad(i))
                    PutLoad(*sample, i, *load, last_[i]);
                continue;
            }
            // The DMA load has no background part and no latency mark is taken off. Its flag comes
            // from the overload mark alone, so a load of 1.25 shows 125 percent unflagged, unlike
            // a load that goes through PutLoad.
            const auto load = source_.DspCardDMALoad(i);
            if (!load) continue;
            // The overload mark keeps the last load measured, as a core's does.
            if (*load != kOverloadMark) last_[i] = static_cast<float>(*load * 100.0);
            sample->value[i] = last_[i];
            sample->overload[i] = *load == kOverloadMark ? 1 : 0;
        }
        AddSample(std::move(sample));
    }

private:
    const ULONG cards_;
    const bool dma_;
    std::array<float, kMaxTraces> last_{};
};

}  // namespace

CTarnMonitoringWnd::CTarnMonitoringWnd(std::unique_ptr<monitoring::IEngineMonitoringSource> source,
                                       monitoring::CWindowSlot* slot,
                                       std::unique_ptr<IReaderPace> pace)
    : CVNGraphContainerWnd(u"Tarn Monitoring", slot, std::move(pace)), source_(std::move(source)) {}

// Fails before the base class is initialized when there is no source, since each graph needs one.
HRESULT CTarnMonitoringWnd::Initialize() {
    if (!source_) return E_FAIL;
    // A repeated call keeps the graphs already made instead of adding a second set. The counts are
    // read just this once, so cores, workers or cards that appear later get no trace.
    if (GraphCount() == 0) {
        monitoring::IEngineMonitoringSource& source = *source_;
        // No count means no graph, whereas a count of 0 still adds one, without traces.
        if (const auto cores = source.TesselCoreCount())
            AddGraph(std::make_unique<CVoraksGraph>(source, *cores));
        if (const auto workers = source.HostInsertWorkerCount())
            AddGraph(std::make_unique<CHostInsertGraph>(source, *workers));
        AddGraph(std::make_unique<CTimeCodeInterruptGraph>(source));
        const std::vector<LONG> cards = source.DspCardNumbers();
        if (!cards.empty()) {
            AddGraph(std::make_unique<CCardGraph>(source, u"Ondrel Load", cards, false));
            AddGraph(std::make_unique<CCardGraph>(source, u"DMA Load", cards, true));
        }
    }
    return CVNGraphContainerWnd::Initialize();
}

}  // namespace tarn::ui::windows
