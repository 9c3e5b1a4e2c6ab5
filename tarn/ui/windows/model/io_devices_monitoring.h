#pragma once
// "Tessel Ravenna Monitoring": the timing of the real-time engine's network audio I/O as strip
// charts: the sinks' arrival jitter, the last source's processing time with the sinks' margin,
// the engine's TIC period against its nominal period, the PTP clock's statistics, and the
// packets the sinks could not play. Every
// reading is one synchronous command to the engine (up to its time-out), so all of them, the
// axis range's frame size and rate included, are taken on the window's reader.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "tarn/ui/windows/model/graph_container.h"

namespace tarn::ui::windows {

// Two words of an answer: a minimum and a maximum.
struct WordRange {
    ULONG minimum = 0;
    ULONG maximum = 0;
};

// The PTP statistics record: the ratio T2/T1 and nine words (Sync minimum, -, Sync maximum,
// Follow-up minimum, -, Follow-up maximum, -, -, TIC difference in signed nanoseconds).
struct PTPRecord {
    float ratio = 0;
    std::array<ULONG, 9> words{};
};

// The packets one sink could not play as sent since it was added, under its stream handle.
struct SinkLosses {
    ULONGLONG handle = 0;
    ULONG late = 0;
    ULONG missing = 0;
    ULONG outOfOrder = 0;
    ULONG duplicated = 0;
};

// What the network monitoring window reads of the host I/O devices manager; each answer is
// empty when its command failed. Monitoring() is false when the manager offers no monitoring
// (no node); the graphs then take no samples.
class IIODevicesMonitoringSource : public IWindowSource {
public:
    virtual bool Monitoring() = 0;
    virtual std::optional<WordRange> SinksJitter() = 0;
    virtual std::optional<WordRange> LastSourceProcessedTime() = 0;
    virtual std::optional<ULONG> SinksAheadTime() = 0;
    virtual std::optional<WordRange> TICPeriod() = 0;
    virtual std::optional<PTPRecord> PTPStats() = 0;
    // Every sink the node reports on.
    virtual std::optional<std::vector<SinkLosses>> SinksLosses() = 0;
    // Samples per engine period, and the rate type (0 44100 Hz to 7 384000 Hz).
    virtual std::optional<ULONG> FrameSize() = 0;
    virtual std::optional<ULONG> SamplingRateType() = 0;
};

// The axis ends and the nominal period marker of the TIC and timing graphs, in milliseconds.
struct PeriodRange {
    float minimum = 0;
    float maximum = 0;
    float marker = 0;
};
// For the TIC graph (`tic`) or the source and sink timing graph; all zero without an answer.
PeriodRange TimingRange(std::optional<ULONG> frameSize, std::optional<ULONG> rateType, bool tic);

class CIODevicesMonitoringWnd final : public CVNGraphContainerWnd {
public:
    CIODevicesMonitoringWnd(std::unique_ptr<IIODevicesMonitoringSource> source, CWindowSlot* slot,
                            std::unique_ptr<IReaderPace> pace = nullptr);

    HRESULT Initialize() override;

protected:
    ~CIODevicesMonitoringWnd() override = default;
    std::u16string GetRegistryKey() const override { return u"IODevicesMonitoring"; }

private:
    std::unique_ptr<IIODevicesMonitoringSource> source_;
};

}  // namespace tarn::ui::windows
