#pragma once
// What the DSP-card monitors and the processor load windows read, each through its own narrow
// interface. Every method but Owner is called on the window's reader thread only; Owner is
// asked once, when the window is made, and answers from what its owner already knows.

#include <optional>

#include "platform/core/types.h"
#include "tarn/monitoring/memory_sources.h"

namespace tarn::monitoring {

// The engine's core limit: the windows cut a larger processor count from the engine to it.
inline constexpr ULONG kMaxLoadColumns = 31;

// One reading of a processor, as fractions of a period (1.0 = full). The real-time value
// carries the engine's marks: 10.0 exactly an overload with a dropped period, any other value
// above 1.0 an overload, 20 added a PCI latency error.
struct CoreLoadReading {
    float realTime = 0.0f;
    float background = 0.0f;
};

class ICoreLoadSource : public IWindowSource {
public:
    // The board (or the real-time core) whose processors are shown.
    virtual MemoryOwner Owner() = 0;
    // How many processors report a load; 0 when the back-end cannot tell.
    virtual ULONG ProcessorCount() = 0;
    // Zeros when the back-end has no control.
    virtual CoreLoadReading Read(ULONG processor) = 0;
};

class IHostInsertLoadSource : public IWindowSource {
public:
    virtual ULONG WorkerCount() = 0;
    // The worker's peak load since the previous reading, which starts a new one; 10.0 marks an
    // overload with a dropped period. 0 for a worker the pool does not have.
    virtual float ReadPeak(ULONG worker) = 0;
};

// The board's sensors by parameter id: 71 temperature (degrees Celsius), 72 and 74 to 77 the
// supply rails (volts), 73 the FPGA current (amperes).
class IBoardSensorSource : public IWindowSource {
public:
    virtual MemoryOwner Owner() = 0;
    // Nothing when the sensor cannot be read.
    virtual std::optional<float> Sensor(ULONG id) = 0;
};

class IPciMeterSource : public IWindowSource {
public:
    virtual MemoryOwner Owner() = 0;
    // The PCI transfer channel's load fraction; 0 where there is none to read.
    virtual float Load() = 0;
    // The driver's counters of PCI overloads and of dropped play/record requests; nothing when
    // they cannot be read.
    virtual std::optional<ULONG> OverloadCount() = 0;
    virtual std::optional<ULONG> DropCount() = 0;
};

class IDmaLoadSource : public IWindowSource {
public:
    virtual MemoryOwner Owner() = 0;
    // The DMA load fraction; exactly 10.0 marks an overload. 0 where there is none to read.
    virtual float Load() = 0;
};

}  // namespace tarn::monitoring
