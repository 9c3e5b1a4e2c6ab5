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

#include "tarn/monitoring/io_devices_monitoring_source.h"
#include "tarn/ui/windows/model/graph_container.h"

namespace tarn::ui::windows {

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
    CIODevicesMonitoringWnd(std::unique_ptr<monitoring::IIODevicesMonitoringSource> source,
                            monitoring::CWindowSlot* slot,
                            std::unique_ptr<IReaderPace> pace = nullptr);

    HRESULT Initialize() override;

protected:
    ~CIODevicesMonitoringWnd() override = default;
    std::u16string GetRegistryKey() const override { return u"IODevicesMonitoring"; }

private:
    std::unique_ptr<monitoring::IIODevicesMonitoringSource> source_;
};

}  // namespace tarn::ui::windows
