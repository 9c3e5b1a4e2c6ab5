/*
 * Joins the I/O devices manager to Vorak in both directions: calls from the controller go down to
 * manager_, and the manager calls back into this object for live memory, core addresses, the event
 * log and PCI bridge set-up. Blocks handed out for lives stay owned here until they are given back
 * or the object goes. IODevicesFactory lets a caller make an instance while knowing the interface
 * alone.
 */
#include "vorak/io_devices_adapter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ravenna/applemidi/timecode_port_unit.h"
#include "ravenna/audio_streamer/ravenna_node_parts.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vorak/event_logger.h"
#include "vorak/hardware.h"

namespace vorak {

// Init copies sizeof network bytes out of the set-up array, so the array may be larger than the
// record but not smaller.
static_assert(kIODevicesSetupSize >= sizeof(channel::IODevicesNetworkConfig));
static_assert(kLiveEntrySize == sizeof(iodevices::LiveEntry));
static_assert(kLiveInfoSize == channel::kLiveInfoRecordSize);
static_assert(kIODevicesInfoSize == channel::kIODevicesInfoRecordSize);

// The environment is this object, made before the manager that holds on to it.
CVorakIODevicesManager::CVorakIODevicesManager() : manager_(*this) {
    iodevices::RavennaNodeFactory parts = ravenna::RavennaNodeParts();
    parts.makeTimeCodePort = &ravenna::MakeTimeCodePort;
    manager_.SetRavennaNodeFactory(parts);
}

CVorakIODevicesManager::~CVorakIODevicesManager() {
    // The nodes give back their lives and device memory before the blocks go.
    manager_.Uninit();
}

HRESULT CVorakIODevicesManager::Init(std::span<const BYTE> configuration,
                                     const BYTE (&setup)[kIODevicesSetupSize], WORD frameSize) {
    channel::IODevicesNetworkConfig network;
    std::memcpy(&network, setup, sizeof network);
    return manager_.Init(configuration, network, frameSize);
}

// The caller gets a bare pointer while lives_ keeps the block that owns it; FreeLives finds the
// block again by that pointer. Null when no block can be had.
void* CVorakIODevicesManager::AllocateLives(std::size_t size) {
    auto block = CCoreBlock::Allocate(size);
    if (!block) return nullptr;
    void* data = block->Data();
    lives_.push_back(std::move(block));
    return data;
}

void CVorakIODevicesManager::FreeLives(void* lives) {
    std::erase_if(lives_, [&](const auto& block) { return block->Data() == lives; });
}

bool CVorakIODevicesManager::AddDeviceMemory(void* base, std::size_t size) {
    return CoreAddressSpace().AddBlock(base, size);
}

void CVorakIODevicesManager::RemoveDeviceMemory(void* base) {
    CoreAddressSpace().RemoveBlock(base);
}

// A pointer that ToCore cannot convert comes back as 0.
std::uint32_t CVorakIODevicesManager::CoreAddressOf(const void* pointer) const {
    return CoreAddressSpace().ToCore(pointer).value_or(0);
}

void CVorakIODevicesManager::UserEventLog(LONG id, LONG value) {
    vorak::UserEventLog(id, value, 0, 0);
}

void CVorakIODevicesManager::SetPCIBridgesCacheLineSize() { vorak::SetPCIBridgesCacheLineSize(); }

IODevicesManagerFactory IODevicesFactory() {
    // With nothrow, a failed allocation gives an empty pointer, which the caller has to check for.
    return [] {
        return std::unique_ptr<IRtxIODevicesManager>(new (std::nothrow) CVorakIODevicesManager);
    };
}

}  // namespace vorak
