#pragma once
// What the processor load window and the DSP-card monitors read of a kernel handler: its
// back-end's core loads, board sensors, PCI transfer channel and DMA load. Every reading goes
// through the handler's started back-end on the window's reader thread; while none is there
// the readings are zeros and nothing.

#include "tarn/monitoring/load_sources.h"

namespace tarn::kernel {

class CKernelHandler;

// The handler outlives the windows that read it.
class CHandlerCoreLoadSource final : public monitoring::ICoreLoadSource {
public:
    explicit CHandlerCoreLoadSource(CKernelHandler& handler) : handler_(handler) {}
    monitoring::MemoryOwner Owner() override;
    ULONG ProcessorCount() override;
    monitoring::CoreLoadReading Read(ULONG processor) override;

private:
    CKernelHandler& handler_;
};

class CHandlerBoardSensorSource final : public monitoring::IBoardSensorSource {
public:
    explicit CHandlerBoardSensorSource(CKernelHandler& handler) : handler_(handler) {}
    monitoring::MemoryOwner Owner() override;
    // The parameter's word as the float the card answers.
    std::optional<float> Sensor(ULONG id) override;

private:
    CKernelHandler& handler_;
};

// Reads the driver of the board's DSP-card back-end; another back-end has no PCI channel.
class CHandlerPciMeterSource final : public monitoring::IPciMeterSource {
public:
    explicit CHandlerPciMeterSource(CKernelHandler& handler) : handler_(handler) {}
    monitoring::MemoryOwner Owner() override;
    float Load() override;
    std::optional<ULONG> OverloadCount() override;
    std::optional<ULONG> DropCount() override;

private:
    CKernelHandler& handler_;
};

class CHandlerDmaLoadSource final : public monitoring::IDmaLoadSource {
public:
    explicit CHandlerDmaLoadSource(CKernelHandler& handler) : handler_(handler) {}
    monitoring::MemoryOwner Owner() override;
    float Load() override;

private:
    CKernelHandler& handler_;
};

}  // namespace tarn::kernel
