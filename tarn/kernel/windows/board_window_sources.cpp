/*
 * Answers the load, sensor, PCI and DMA windows from a kernel handler's back-end. Each reading
 * hands a lambda to the handler's ReadBackEnd, which calls it with the back-end's factory, and the
 * lambda must cope with a null one. Where nothing can be read, plain numbers come back as zero and
 * optional ones as empty. The PCI readings go one step further, to the card's playback driver
 * through CardPlayback, while the others ask the factory itself.
 */
#include "tarn/kernel/windows/board_window_sources.h"

#include <bit>

#include "dsp/kernel/kernel_records.h"
#include "tarn/kernel/dspcard/tm_playback.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/kernel/platform_codes.h"
#include "tarn/kernel/windows/memory_usage_source.h"
#include "tarn/monitoring/load_sources.h"

namespace tarn::kernel {

static_assert(monitoring::kMaxLoadColumns == dsp::kMaxCores,
              "the load window's columns follow the engine's core limit");

namespace {

// The board's DSP-card driver, or null on another back-end or before the board is open.
CTMPlayback* CardPlayback(CAbstractFactory* factory) {
    // A null factory needs no check of its own: dynamic_cast of null gives null, the same answer
    // as for another back-end.
    auto* card = dynamic_cast<COndrelFactory*>(factory);
    return card != nullptr ? card->Playback() : nullptr;
}

}  // namespace

monitoring::MemoryOwner CHandlerCoreLoadSource::Owner() {
    return HandlerWindowOwner(handler_);
}

ULONG CHandlerCoreLoadSource::ProcessorCount() {
    return handler_.ReadBackEnd([](CAbstractFactory* factory) {
        ULONG count = 0;
        // A failed call answers 0 whatever it left in count.
        if (factory == nullptr || FAILED(factory->GetCoreCount(&count))) return ULONG{0};
        return count;
    });
}

monitoring::CoreLoadReading CHandlerCoreLoadSource::Read(ULONG processor) {
    return handler_.ReadBackEnd([processor](CAbstractFactory* factory) {
        monitoring::CoreLoadReading reading;
        if (factory != nullptr)
            factory->GetCoreLoad(processor, &reading.realTime, &reading.background);
        return reading;
    });
}

monitoring::MemoryOwner CHandlerBoardSensorSource::Owner() {
    return HandlerWindowOwner(handler_);
}

std::optional<float> CHandlerBoardSensorSource::Sensor(ULONG id) {
    return handler_.ReadBackEnd([id](CAbstractFactory* factory) -> std::optional<float> {
        // The platform is checked first because the word is taken as a float's bits below, which
        // is how the DSP cards answer.
        if (factory == nullptr || factory->GetPlatformType() != kPlatformDspCards) return {};
        LONG word = 0;
        if (factory->GetBoardParameter(id, &word) != 0) return {};
        // The bits are reinterpreted, not converted: the word 0x41C80000 is 25.0, where a numeric
        // cast would give 1103626240.
        return std::bit_cast<float>(word);
    });
}

monitoring::MemoryOwner CHandlerPciMeterSource::Owner() {
    return HandlerWindowOwner(handler_);
}

float CHandlerPciMeterSource::Load() {
    return handler_.ReadBackEnd([](CAbstractFactory* factory) {
        // A load that cannot be read is none: 1.0 would read as a channel full to the top.
        float load = 0.0f;
        if (CTMPlayback* playback = CardPlayback(factory)) playback->GetPCILoad(&load);
        return load;
    });
}

std::optional<ULONG> CHandlerPciMeterSource::OverloadCount() {
    return handler_.ReadBackEnd([](CAbstractFactory* factory) -> std::optional<ULONG> {
        CTMPlayback* playback = CardPlayback(factory);
        ULONG count = 0;
        // Empty means the count could not be read, so a count of 0 stays a real answer from the
        // driver.
        if (playback == nullptr || playback->GetPCIOverloadCount(&count) != 0) return {};
        return count;
    });
}

std::optional<ULONG> CHandlerPciMeterSource::DropCount() {
    return handler_.ReadBackEnd([](CAbstractFactory* factory) -> std::optional<ULONG> {
        CTMPlayback* playback = CardPlayback(factory);
        ULONG count = 0;
        // The drop count is what the driver's GetPCISecondCounter answers.
        if (playback == nullptr || playback->GetPCISecondCounter(&count) != 0) return {};
        return count;
    });
}

monitoring::MemoryOwner CHandlerDmaLoadSource::Owner() {
    return HandlerWindowOwner(handler_);
}

float CHandlerDmaLoadSource::Load() {
    return handler_.ReadBackEnd([](CAbstractFactory* factory) {
        FLOAT load = 0.0f;
        // Any other platform reads as 0, like a missing back-end.
        if (factory == nullptr || factory->GetPlatformType() != kPlatformDspCards) return load;
        factory->GetDMALoad(&load);
        return load;
    });
}

}  // namespace tarn::kernel
