#pragma once
// What the I/O devices manager and its nodes share: the live routing entry the engine reads
// and writes through, the audio data format codes and their converters, and what the manager
// needs of the process it runs in.

#include <cstddef>
#include <cstdint>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace iodevices {

// One live channel's routing entry. The engine holds its address and reads the samples at
// `buffer` (a core address) plus the frame offset of `kind`.
struct LiveEntry {
    std::uint32_t buffer;
    std::uint32_t source;        // node-specific: the DSP-card node's audio data format
    std::uint32_t inputUsage;    // set by the engine when it read the entry this period
    std::uint32_t outputUsage;   // set by the engine when it wrote the entry this period
    std::uint32_t underruns;     // periods in a row without a write
    std::uint32_t kind;          // index into the frame offset table
    std::uint32_t runningIndex;  // the channel's number among the manager's lives
};
static_assert(sizeof(LiveEntry) == 28);
static_assert(offsetof(LiveEntry, source) == 4);
static_assert(offsetof(LiveEntry, outputUsage) == 12);
static_assert(offsetof(LiveEntry, kind) == 20);
static_assert(offsetof(LiveEntry, runningIndex) == 24);

// Kinds of the DSP-card node's lives.
inline constexpr std::uint32_t kKindMonitor = 1;
inline constexpr std::uint32_t kKindDspCardInput = 2;
inline constexpr std::uint32_t kKindDspCardOutput = 3;
// The frame offset table has at least this many entries.
inline constexpr std::size_t kMinFrameOffsetTableSize = 4;

// ---- audio data formats and rate bits -------------------------------------------------------

DWORD ConvertEAudioDataFormat2KivoAudioMode(DWORD format);
DWORD ConvertAudioMode2EAudioDataFormat(DWORD mode);
DWORD ConvertEAudioDataFormat2KivoAudioDataFormat(DWORD format);
DWORD RateMaskToHz(DWORD mask);
DWORD HzToRateMask(DWORD hz);
DWORD RateMaskToFactor(DWORD mask);
DWORD FactorIndexToFactor(DWORD index);
DWORD FactorToFactorIndex(DWORD factor);

// ---- the process around the manager ---------------------------------------------------------

// Memory the engine reaches by core address, and the process's event log and hardware helpers.
class IIODevicesEnvironment {
public:
    // Zeroed memory the engine can reach; null when there is none.
    virtual void* AllocateLives(std::size_t size) = 0;
    virtual void FreeLives(void* lives) = 0;
    // Makes mapped device memory reachable by core address; false when it cannot be.
    virtual bool AddDeviceMemory(void* base, std::size_t size) = 0;
    virtual void RemoveDeviceMemory(void* base) = 0;
    // The core address of a pointer into either; 0 outside them.
    virtual std::uint32_t CoreAddressOf(const void* pointer) const = 0;
    virtual void UserEventLog(LONG id, LONG value) = 0;
    virtual void SetPCIBridgesCacheLineSize() = 0;

protected:
    ~IIODevicesEnvironment() = default;
};

}  // namespace iodevices
