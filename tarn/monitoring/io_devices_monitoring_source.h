#pragma once
// What the network monitoring window reads of the host I/O devices manager: the sinks' and
// the last source's timing, the TIC period, the PTP statistics and the sinks' lost packets.

#include <array>
#include <optional>
#include <vector>

#include "platform/core/types.h"
#include "tarn/monitoring/monitoring_window.h"

namespace tarn::monitoring {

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

}  // namespace tarn::monitoring
