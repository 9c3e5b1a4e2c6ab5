#pragma once
// What the two strip-chart windows read of the manager: the engine monitoring window's loads
// and interrupt intervals, and the network monitoring window's readings of the host I/O
// devices manager. Both are made when the window opens and read on its reader; the manager
// closes its windows before what they read goes away.

#include <vector>

#include "platform/com/com_ptr.h"
#include "tarn/kernel/rtx/io_devices_interfaces.h"
#include "tarn/monitoring/engine_monitoring_source.h"
#include "tarn/monitoring/io_devices_monitoring_source.h"

namespace tarn::kernel {
class CKernelHandler;
}

namespace tarn::com {

class CInterruptTimers;
class IHostInsertWorkers;
struct CManagerState;

class CEngineMonitoringSource final : public monitoring::IEngineMonitoringSource {
public:
    // Takes the handlers the manager has now; `workers` may be null.
    CEngineMonitoringSource(const CManagerState& state, IHostInsertWorkers* workers,
                            CInterruptTimers& timers);

    std::optional<ULONG> TesselCoreCount() override;
    std::optional<monitoring::CoreLoadReading> TesselCoreLoad(ULONG core) override;
    std::optional<ULONG> HostInsertWorkerCount() override;
    std::optional<float> HostInsertPeakLoad(ULONG worker) override;
    std::vector<LONG> DspCardNumbers() override;
    std::optional<monitoring::CoreLoadReading> DspCardLoad(ULONG card) override;
    std::optional<float> DspCardDMALoad(ULONG card) override;
    std::optional<monitoring::IntervalRange> ReadInterval(monitoring::IntervalTimer timer) override;

private:
    kernel::CKernelHandler* tessel_ = nullptr;
    IHostInsertWorkers* workers_;
    CInterruptTimers& timers_;
    std::vector<kernel::CKernelHandler*> cards_;
};

class CIODevicesMonitoringSource final : public monitoring::IIODevicesMonitoringSource {
public:
    // Null: no devices manager, and nothing is read.
    explicit CIODevicesMonitoringSource(IIODevicesManager* devices);

    bool Monitoring() override { return monitoring_ != nullptr; }
    std::optional<monitoring::WordRange> SinksJitter() override;
    std::optional<monitoring::WordRange> LastSourceProcessedTime() override;
    std::optional<ULONG> SinksAheadTime() override;
    std::optional<monitoring::WordRange> TICPeriod() override;
    std::optional<monitoring::PTPRecord> PTPStats() override;
    std::optional<std::vector<monitoring::SinkLosses>> SinksLosses() override;
    std::optional<ULONG> FrameSize() override;
    std::optional<ULONG> SamplingRateType() override;

private:
    platform::com::ComPtr<IIODevicesManager> devices_;
    platform::com::ComPtr<IIODeviceManagerMonitoring> monitoring_;
};

}  // namespace tarn::com
