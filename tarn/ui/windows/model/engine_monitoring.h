#pragma once
// "Tarn Monitoring": the engine's loads as strip charts. The graphs it holds follow what the
// manager has set up when the window opens: the real-time cores ("Tessel Load"), the host
// plug-in workers ("VST Load"), always the timecode interrupts' intervals ("TimeCode
// Interrupt"), and each DSP card's load and DMA load ("Ondrel Load", "DMA Load").

#include <memory>
#include <optional>
#include <vector>

#include "tarn/ui/windows/model/graph_container.h"
#include "tarn/ui/windows/model/load_sources.h"

namespace tarn::ui::windows {

// Shortest and longest interval, in microseconds, since the previous reading.
struct IntervalRange {
    ULONG minimum = 0;
    ULONG maximum = 0;
};

enum class IntervalTimer { TimeCode, MidFrame, MidFramePhase };

// What the engine monitoring window reads of the manager. The set-up calls (counts and board
// numbers) come once when the window opens; the readings on its reader.
class IEngineMonitoringSource : public IWindowSource {
public:
    // The real-time cores; none without the Tessel engine.
    virtual std::optional<ULONG> TesselCoreCount() = 0;
    virtual std::optional<CoreLoadReading> TesselCoreLoad(ULONG core) = 0;
    // The host-insert workers; none without a pool.
    virtual std::optional<ULONG> HostInsertWorkerCount() = 0;
    // The worker's peak load fraction since the previous reading, which restarts it; none for a
    // worker that has gone.
    virtual std::optional<float> HostInsertPeakLoad(ULONG worker) = 0;
    // One board number per DSP card (0 for a card without a handler or back-end).
    virtual std::vector<LONG> DspCardNumbers() = 0;
    virtual std::optional<CoreLoadReading> DspCardLoad(ULONG card) = 0;
    virtual std::optional<float> DspCardDMALoad(ULONG card) = 0;
    // The timer's range since the previous reading, which starts a new one; none when no
    // interval ended since.
    virtual std::optional<IntervalRange> ReadInterval(IntervalTimer timer) = 0;
};

class CTarnMonitoringWnd final : public CVNGraphContainerWnd {
public:
    CTarnMonitoringWnd(std::unique_ptr<IEngineMonitoringSource> source, CWindowSlot* slot,
                       std::unique_ptr<IReaderPace> pace = nullptr);

    HRESULT Initialize() override;

protected:
    ~CTarnMonitoringWnd() override = default;
    std::u16string GetRegistryKey() const override { return u"TarnMonitoring"; }

private:
    std::unique_ptr<IEngineMonitoringSource> source_;
};

}  // namespace tarn::ui::windows
