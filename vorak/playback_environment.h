#pragma once
// What the playback and record engine works with inside Vorak: addresses resolved through the
// process's one checked conversion, live buffers in memory below 4 GiB that the kernels and the
// host reach by core address, and a printer that never blocks.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "dsp/kernel/kernel_engine.h"
#include "kivo/playback/host_playback_base.h"
#include "vorak/core_address.h"

namespace vorak {

// The process's core address space as the engine sees it.
class CVorakCoreAddresses final : public dsp::CoreAddressSpace {
public:
    void* ResolveBytes(std::uint32_t address, std::size_t bytes) const override;
};

// Blocks of CCoreBlock memory, each registered with the process's space while it is held.
class CVorakCoreMemory final : public kivo::CoreMemory {
public:
    Block Allocate(std::size_t bytes) override;
    void Free(void* data) override;

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<CCoreBlock>> blocks_;
};

// The three together, for an engine that lives no longer than this object. The engine prints
// from the engine master thread (a drop at a half boundary) and from the playback thread, so its
// lines go to `printer`, which must never block (the audio engine's print ring, whose
// background thread prints them) and must outlive this object.
class CVorakPlaybackEnvironment {
public:
    explicit CVorakPlaybackEnvironment(dsp::KernelPrinter& printer) : printer_(printer) {}

    kivo::PlaybackEnvironment Environment() {
        kivo::PlaybackEnvironment environment;
        environment.addresses = &addresses_;
        environment.memory = &memory_;
        environment.printer = &printer_;
        return environment;
    }
    const dsp::CoreAddressSpace& Addresses() const { return addresses_; }

private:
    CVorakCoreAddresses addresses_;
    CVorakCoreMemory memory_;
    dsp::KernelPrinter& printer_;
};

}  // namespace vorak
