#pragma once
// What the controller needs of the real-time core's I/O devices manager. The manager itself
// lives with the I/O devices; the controller only creates one through a factory, drives it and
// answers the host's queries from it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace vorak {

// The set-up record of the engine start command that belongs to the manager.
inline constexpr std::size_t kIODevicesSetupSize = 56;
// The description of one live input, output or monitor.
inline constexpr std::size_t kLiveInfoSize = 673;
// The description of the device nodes.
inline constexpr std::size_t kIODevicesInfoSize = 40;
// A live record: one mono channel buffer's routing entry.
inline constexpr std::size_t kLiveEntrySize = 28;

class IRtxIODevicesManager {
public:
    virtual ~IRtxIODevicesManager() = default;

    // `configuration` is empty when the host gave none. 0 or an error code.
    virtual HRESULT Init(std::span<const BYTE> configuration,
                         const BYTE (&setup)[kIODevicesSetupSize], WORD frameSize) = 0;
    virtual HRESULT Start() = 0;
    virtual void Stop() = 0;
    virtual void Uninit() = 0;

    virtual DWORD GetLivesInCount() const = 0;
    virtual DWORD GetLivesOutCount() const = 0;
    virtual DWORD GetMonitorsCount() const = 0;
    // The live record with that running index; null when out of range. Records lie in memory
    // registered with the core address space.
    virtual const void* GetLivesInRouter(DWORD index) const = 0;
    virtual const void* GetLivesOutRouter(DWORD index) const = 0;
    virtual const void* GetMonitorRouter(DWORD index) const = 0;

    // Fill kLiveInfoSize bytes. 0 or an error code.
    virtual HRESULT GetLiveInInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) = 0;
    virtual HRESULT GetLiveOutInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) = 0;
    virtual HRESULT GetMonitorInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) = 0;
    // Fills kIODevicesInfoSize bytes.
    virtual HRESULT GetDevicesInfo(BYTE (&info)[kIODevicesInfoSize]) = 0;

    // An I/O device command for node `node` (255 every node, 254 the manager itself).
    virtual HRESULT SendIODeviceIOControl(BYTE node, BYTE address1, BYTE address2, DWORD code,
                                          BYTE subCode, const BYTE* input, WORD inputLength,
                                          BYTE* output, WORD outputLength, LONG argument) = 0;

    // The overload flag that the load query reports, and its read counter.
    virtual bool IsOverloaded() const = 0;
    virtual void CountOverloadRead() = 0;

    // ---- what the engine master thread asks of it, once a period -------------------------
    // `offsets` is the kernel engine instance's table of kOffsetTableSize sample offsets.

    // Waits for the next period or a cancel: 0 with `frames` set when a period is due, 1 when
    // cancelled, E_FAIL when the wait fails.
    virtual HRESULT WaitOnNextFrame(DWORD& frames) = 0;
    // Makes the current or the next wait answer 1.
    virtual void CancelWaitOnNextFrame() = 0;
    // The first device node's sample count at the start of the period.
    virtual ULONGLONG GetSampleTime() = 0;
    virtual void ReadInputs() = 0;
    // Every node writes the offsets of its lives for frame `frame` of the period.
    virtual void PrepareFrame(std::int32_t* offsets, DWORD frame) = 0;
    virtual void ClearLivesInUsage(std::int32_t* offsets) = 0;
    virtual void ClearLivesOutUsage() = 0;
    virtual void CheckLivesOutUsage(std::int32_t* offsets) = 0;
    // Every node finishes the period.
    virtual void EndOfFrames() = 0;
    // The period was left out (a command holds the wakes): the nodes may signal the next one.
    virtual void SkipFrames() = 0;

    // ---- what the engine's commands change ------------------------------------------------
    virtual HRESULT SetSamplingRate(DWORD rate, DWORD mode) = 0;
    virtual HRESULT SetBoardLives(std::span<const BYTE> table) = 0;
    virtual HRESULT SetupLives() = 0;

    // The rate in Hz, the audio mode, the rate factor (1, 2, 4 or 8), the frame size at single
    // rate and the frame length at the current rate, both in samples per period.
    virtual DWORD GetSamplingRate() const = 0;
    virtual DWORD GetAudioMode() const = 0;
    virtual DWORD GetRateFactor() const = 0;
    virtual DWORD GetFrameSize() const = 0;
    virtual DWORD GetFrameLength() const = 0;
    // When set and there is more than one processor, the first one runs no kernels.
    virtual bool IsCoreReserved() const = 0;
    // The frame-drop flag that the drop query reports, and its read counter.
    virtual bool IsFrameDropped() const = 0;
    virtual void CountFrameDropRead() = 0;
};

using IODevicesManagerFactory = std::function<std::unique_ptr<IRtxIODevicesManager>()>;

}  // namespace vorak
