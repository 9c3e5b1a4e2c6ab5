#pragma once
// The numbers the host engine, its modules and its allocators speak in, on every platform.

#include <cstdint>

#include "platform/core/hresult.h"

namespace kivo {

// Results of the host engine and its modules: small integers, 0 = success.
enum HostResult : std::int32_t {
    kHostOk = 0,
    kHostOutOfMemory = 8,
    kHostIndexOutOfRange = 40,
    kHostNotInitialized = 41,
    kHostAlreadyPresent = 42,
    kHostDuplicateKind = 43,
    kHostEnumerationStopped = 63,
    kHostThreadFailed = 64,
    kHostStop = 65,
    kHostPlaybackAttached = 67,
    kHostLiveModuleAttached = 68,
    kHostEffectNotConnected = 461,
};

// Where a studio's kernel runs; it decides who reads the allocator's memory.
enum HostPlatform : std::uint32_t {
    kHostPlatformNative = 1,
    kHostPlatformDspCards = 4,
    kHostPlatformRealTimeCore = 0x20000,
};

// Service module kinds, as modules answer GetKind and the registered filters hold them.
enum HostModuleKind : std::uint32_t {
    kModuleMixer = 1,
    kModuleInPatch = 2,
    kModuleInPatchBus = 3,
    kModulePostMixOutPatch = 4,
    kModulePreMixOutPatch = 5,
    kModuleDither = 6,
    kModuleDirectRecordPatch = 7,
    kModulePellixMetering = 8,
    kModuleOutPatchGain = 10,
    kModuleInsertSend = 15,
    kModuleInsertReturn = 16,
};

}  // namespace kivo
