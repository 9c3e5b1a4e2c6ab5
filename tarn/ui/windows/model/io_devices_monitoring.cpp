/*
 * Builds five strip charts of network audio timing, clock statistics and lost packets, and feeds
 * them from one monitoring source. Initialize creates the graphs, which share that source by
 * reference. Acquire makes a sample, lets the graph's Fill write its values in the order the
 * traces were added, and hands it on through AddSample. The two period graphs also refresh their
 * axis from TimingRange with each sample, and the loss graph grows its own. The axis range sits
 * behind a mutex and the loss maximum in an atomic, because the getters may run while a sample is
 * being taken.
 */
#include "tarn/ui/windows/model/io_devices_monitoring.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::windows {

namespace {

constexpr COLORREF kMarkerColour = RGB(0, 0, 200);
// A first word of this value marks a PTP record without statistics, and CPTPStatGraph::Fill then
// writes nothing.
constexpr ULONG kNoStatistics = 0xFFFFFFFFu;

// The double divisor keeps the fraction that an integer division would drop: 1500 gives 1.5, not
// 1.
float Ms(ULONG microseconds) {
    return static_cast<float>(microseconds / 1000.0);
}

CTraceInfo TraceOf(std::u16string name, std::u16string unit, USHORT decimals) {
    CTraceInfo info;
    info.name = std::move(name);
    info.unit = std::move(unit);
    info.decimals = decimals;
    return info;
}

// A minimum and a maximum trace in the defaults' colours of their indexes.
void AddRangeTraces(CVNGraphWnd& graph, const char16_t* minimum, const char16_t* maximum) {
    // The minimum is added first because the Fill methods put it at the lower index.
    CTraceInfo info = TraceOf(minimum, u"[ms]", 3);
    graph.AddTrace(info);
    info = TraceOf(maximum, u"[ms]", 3);
    graph.AddTrace(info);
}

// Fixes the course of a sample and leaves the values to Fill. A subclass whose axis moves
// overrides GetMaximum, and the maximum given to the constructor then goes unused.
class CIOGraph : public CVNGraphWnd {
public:
    CIOGraph(monitoring::IIODevicesMonitoringSource& source, std::u16string title,
             std::u16string unit, float maximum)
        : source_(source),
          monitoring_(source.Monitoring()),
          title_(std::move(title)),
          unit_(std::move(unit)),
          maximum_(maximum) {}
    std::u16string GetTitle() override { return title_; }
    std::u16string GetUnit() override { return unit_; }
    int GetDecimals() override { return 1; }
    float GetMaximum() override { return maximum_; }
    // The axes are fixed: a reading beyond one must not read as a flat line on its edge.
    bool MarksOffAxis() override { return true; }
    // The source is asked for Monitoring() once, at construction, so a false answer there keeps
    // Acquire from adding samples for the graph's whole life. Otherwise a sample is added even
    // when Fill wrote nothing.
    void Acquire() override {
        if (!monitoring_) return;
        auto sample = std::make_unique<CTraceData>();
        Fill(*sample);
        AddSample(std::move(sample));
    }

protected:
    // value[i] belongs to the i-th trace added in the subclass's constructor, so the two orders
    // must change together.
    virtual void Fill(CTraceData& sample) = 0;
    monitoring::IIODevicesMonitoringSource& source_;

private:
    const bool monitoring_;
    const std::u16string title_;
    const std::u16string unit_;
    const float maximum_;
};

class CSinkJitterGraph final : public CIOGraph {
public:
    explicit CSinkJitterGraph(monitoring::IIODevicesMonitoringSource& source)
        : CIOGraph(source, u"Sinks Jitter", u"ms", 2.0f) {
        AddRangeTraces(*this, u"min", u"max");
    }

protected:
    void Fill(CTraceData& sample) override {
        // Without an answer a default range stands in, so the sample is filled either way.
        const monitoring::WordRange range = source_.SinksJitter().value_or(monitoring::WordRange{});
        sample.value[0] = Ms(range.minimum);
        sample.value[1] = Ms(range.maximum);
    }
};

// A graph whose axis and marker follow the engine's period, read with each sample.
class CPeriodGraph : public CIOGraph {
public:
    // The base gets a maximum of zero because GetMaximum here answers from range_.
    CPeriodGraph(monitoring::IIODevicesMonitoringSource& source, std::u16string title, bool tic)
        : CIOGraph(source, std::move(title), u"ms", 0.0f), tic_(tic) {}
    float GetMinimum() override { return Range().minimum; }
    float GetMaximum() override { return Range().maximum; }
    USHORT GetMarkerCount() override { return 1; }
    float GetMarkerValue(int) override { return Range().marker; }
    COLORREF GetMarkerColor(int) override { return kMarkerColour; }
    std::u16string GetMarkerUnit(int) override { return u"ms"; }
    USHORT GetMarkerDecimals(int) override { return 2; }

protected:
    void Fill(CTraceData& sample) override {
        // Both engine queries run before the lock is taken, so a slow answer does not hold up the
        // axis and marker getters.
        const PeriodRange range =
            TimingRange(source_.FrameSize(), source_.SamplingRateType(), tic_);
        {
            std::lock_guard lock(rangeLock_);
            range_ = range;
        }
        FillValues(sample);
    }
    virtual void FillValues(CTraceData& sample) = 0;

private:
    // Returns a copy made under the lock, so its three numbers belong to the same sample. They are
    // all zero until the first Fill, and again whenever the frame size or rate type has no answer.
    PeriodRange Range() const {
        std::lock_guard lock(rangeLock_);
        return range_;
    }

    const bool tic_;
    mutable std::mutex rangeLock_;
    PeriodRange range_;
};

class CLastSourceAndLastSinkGraph final : public CPeriodGraph {
public:
    explicit CLastSourceAndLastSinkGraph(monitoring::IIODevicesMonitoringSource& source)
        : CPeriodGraph(source, u"Last Source Processed Time and Sink Ahead Time", false) {
        CTraceInfo info = TraceOf(u"Last Source_min", u"[ms]", 3);
        AddTrace(info);
        // The maximum shares the minimum's colour.
        info.name = u"Last Source_max";
        // The same info is passed again rather than a new one, so the second trace is added with
        // the colour info holds after the first AddTrace.
        info.useDefaultColor = false;
        AddTrace(info);
        info = TraceOf(u"Sinks Ahead Time", u"[ms]", 3);
        AddTrace(info);
    }

protected:
    void FillValues(CTraceData& sample) override {
        const monitoring::WordRange last =
            source_.LastSourceProcessedTime().value_or(monitoring::WordRange{});
        sample.value[0] = Ms(last.minimum);
        sample.value[1] = Ms(last.maximum);
        sample.value[2] = Ms(source_.SinksAheadTime().value_or(0));
    }
};

class CTICJitterGraph final : public CPeriodGraph {
public:
    explicit CTICJitterGraph(monitoring::IIODevicesMonitoringSource& source)
        : CPeriodGraph(source, u"TIC Period", true) {
        AddRangeTraces(*this, u"TIC_min", u"TIC_max");
    }

protected:
    void FillValues(CTraceData& sample) override {
        const monitoring::WordRange range = source_.TICPeriod().value_or(monitoring::WordRange{});
        sample.value[0] = Ms(range.minimum);
        sample.value[1] = Ms(range.maximum);
    }
};

class CPTPStatGraph final : public CIOGraph {
public:
    explicit CPTPStatGraph(monitoring::IIODevicesMonitoringSource& source)
        : CIOGraph(source, u"PTP Stats", u"", 2.0f) {
        CTraceInfo info = TraceOf(u"Ratio (T2/T1)", u"", 2);
        AddTrace(info);
        // Minimum and maximum of a statistic share a colour: the Sync pair the default of
        // its first index, the Follow-up pair the next default.
        info = TraceOf(u"Sync_min", u"[s]", 3);
        AddTrace(info);
        info.name = u"Sync_max";
        info.useDefaultColor = false;
        AddTrace(info);
        info = TraceOf(u"Follow_min", u"[s]", 3);
        info.useDefaultColor = false;
        info.color = DefaultTraceColour(2);
        AddTrace(info);
        info.name = u"Follow_max";
        AddTrace(info);
        info = TraceOf(u"DeltaTIC", u"us", 3);
        info.useDefaultColor = false;
        info.color = kMarkerColour;
        info.offset = 1.0f;
        AddTrace(info);
    }

protected:
    void Fill(CTraceData& sample) override {
        const std::optional<monitoring::PTPRecord> record = source_.PTPStats();
        // A missing record and one without statistics end alike: Acquire still adds the sample,
        // with none of its values set here.
        if (!record || record->words[0] == kNoStatistics) return;
        sample.value[0] = record->ratio;
        const auto seconds = [](ULONG microseconds) {
            return static_cast<float>(microseconds / 1000000.0);
        };
        // The Sync pair comes from words 0 and 2 and the Follow-up pair from words 3 and 5; words
        // 1 and 4 are passed over.
        sample.value[1] = seconds(record->words[0]);
        sample.value[2] = seconds(record->words[2]);
        sample.value[3] = seconds(record->words[3]);
        sample.value[4] = seconds(record->words[5]);
        // The word is taken as signed before it is scaled, so a negative difference stays
        // negative: 0xFFFFFE0C is -500 and gives -0.5, where the unsigned value would give about
        // 4.29 million.
        sample.value[5] = static_cast<float>(static_cast<LONG>(record->words[8]) / 1000.0);
    }
};

// The packets the sinks could not play, each kind summed over the sinks since they were added.
// A sample in which a sink lost one more of a kind flags that trace: a mark at the moment and a
// blinking swatch until the graph is cleared. The axis grows tenfold at a time to hold the
// counts, from a top of 4 (a whole count at each grid line).
class CSinkLossesGraph final : public CIOGraph {
public:
    static constexpr int kKinds = 4;

    explicit CSinkLossesGraph(monitoring::IIODevicesMonitoringSource& source)
        : CIOGraph(source, u"Sinks Losses", u"", kLeastMaximum) {
        // The names stand in the order of Kind(), whose index is also the index of the trace.
        for (const char16_t* name : {u"late", u"missing", u"out of order", u"duplicated"}) {
            CTraceInfo info = TraceOf(name, u"", 0);
            AddTrace(info);
        }
    }
    int GetDecimals() override { return 0; }
    // The maximum is a lone value with no other data published through it, so relaxed order is
    // enough.
    float GetMaximum() override { return maximum_.load(std::memory_order_relaxed); }
    // Its axis follows the counts.
    bool MarksOffAxis() override { return false; }

protected:
    void Fill(CTraceData& sample) override {
        const std::optional<std::vector<monitoring::SinkLosses>> losses = source_.SinksLosses();
        // Without an answer the sample is zero, and the next answer is weighed against the
        // last one there was.
        if (!losses) return;
        double totals[kKinds] = {};
        for (const monitoring::SinkLosses& sink : *losses) {
            // Sinks are matched by handle, not by position, so adding or removing one does not
            // compare the counters of different sinks.
            const auto before = std::find_if(
                previous_.begin(), previous_.end(),
                [&](const monitoring::SinkLosses& s) { return s.handle == sink.handle; });
            for (int k = 0; k < kKinds; ++k) {
                const ULONG now = Kind(sink, k);
                totals[k] += now;
                // Losses the first answer finds happened before the window could mark them.
                const ULONG was = before != previous_.end() ? Kind(*before, k) : 0;
                // A late count going from 3 to 5 flags trace 0. A sink that appears after the
                // first answer is weighed against 0, so losses it already has are flagged; a
                // counter that fell is not.
                if (answered_ && now > was) sample.overload[k] = 1;
            }
        }
        double largest = 0;
        for (int k = 0; k < kKinds; ++k) {
            sample.value[k] = static_cast<float>(totals[k]);
            largest = std::max(largest, totals[k]);
        }
        // The axis only grows: from 4, a largest total of 4 leaves it alone, 5 makes it 40 and 55
        // makes it 400.
        float maximum = maximum_.load(std::memory_order_relaxed);
        while (maximum < largest) maximum *= 10;
        maximum_.store(maximum, std::memory_order_relaxed);
        // This must follow the comparison, which needs the earlier counts. Sinks that are gone
        // drop out here.
        previous_ = *losses;
        answered_ = true;
    }

private:
    static constexpr float kLeastMaximum = 4.0f;

    static ULONG Kind(const monitoring::SinkLosses& s, int k) {
        const ULONG kinds[kKinds] = {s.late, s.missing, s.outOfOrder, s.duplicated};
        return kinds[k];
    }

    // The reader's alone.
    std::vector<monitoring::SinkLosses> previous_;
    bool answered_ = false;
    std::atomic<float> maximum_{kLeastMaximum};
};

}  // namespace

// With 48 frames and rate type 0, f is 1 and b is 48: the TIC axis runs from 0.6 to 1.4 and the
// timing axis from 0 to 1.6. With 64 frames the TIC axis runs from 1 to 1.8, and the timing axis
// again ends at 1.6.
PeriodRange TimingRange(std::optional<ULONG> frameSize, std::optional<ULONG> rateType, bool tic) {
    if (!frameSize || !rateType) return {};
    const double n = *frameSize;
    const ULONG type = *rateType;
    // The types come in pairs: 0 and 1 give 1, 2 and 3 give 2, 4 and 5 give 4, and anything above
    // gives 8.
    const double f = type <= 1 ? 1 : type <= 3 ? 2 : type <= 5 ? 4 : 8;
    // Divisibility alone decides: 192 frames take the base of 48, while 256 leave a remainder of
    // 16 and take 64.
    const bool base48 = *frameSize % 48 == 0;
    const double b = base48 ? 48 : 64;
    PeriodRange range;
    if (tic) {
        range.minimum = static_cast<float>(base48 ? n * double{0.6f} / (f * 48) : n / (f * 64));
        range.maximum =
            static_cast<float>(base48 ? n * double{1.4f} / (f * 48) : n * double{1.8f} / (f * 64));
    } else {
        range.maximum = static_cast<float>(n * double{1.6f} / (f * b));
    }
    // The marker uses the rate in Hz rather than f and b, so 48 frames mark 1 ms at 48000 Hz but
    // about 1.088 ms at 44100 Hz.
    range.marker = static_cast<float>(n / IODevicesRateTypeToHz(type) * 1000.0);
    return range;
}

CIODevicesMonitoringWnd::CIODevicesMonitoringWnd(
    std::unique_ptr<monitoring::IIODevicesMonitoringSource> source, monitoring::CWindowSlot* slot,
    std::unique_ptr<IReaderPace> pace)
    : CVNGraphContainerWnd(u"Tessel Ravenna Monitoring", slot, std::move(pace)),
      source_(std::move(source)) {}

// Fails before the graphs would dereference a null source. A repeated call adds no second set,
// since graphs go only into an empty container, and the base is initialized with them in place.
HRESULT CIODevicesMonitoringWnd::Initialize() {
    if (!source_) return E_FAIL;
    if (GraphCount() == 0) {
        AddGraph(std::make_unique<CSinkJitterGraph>(*source_));
        AddGraph(std::make_unique<CLastSourceAndLastSinkGraph>(*source_));
        AddGraph(std::make_unique<CTICJitterGraph>(*source_));
        AddGraph(std::make_unique<CPTPStatGraph>(*source_));
        AddGraph(std::make_unique<CSinkLossesGraph>(*source_));
    }
    return CVNGraphContainerWnd::Initialize();
}

}  // namespace tarn::ui::windows
