#pragma once
// A device node: one source of live channels and of the audio period for the I/O devices
// manager. The manager waits on node 0's frame signal for each period.

#include <atomic>
#include <cstdint>

#include "iodevices/frame_signal.h"
#include "iodevices/io_devices_types.h"

namespace iodevices {

// What a node reads of the manager that owns it.
class IIODevicesNodeOwner {
public:
    virtual DWORD SamplingRate() const = 0;
    virtual DWORD AudioMode() const = 0;
    virtual DWORD RateFactor() const = 0;
    virtual DWORD FrameSizeAt1FS() const = 0;
    virtual DWORD FrameSizeAtRate() const = 0;
    virtual DWORD CompletedWakes() const = 0;
    // From the node timers once a period; returns the status flag.
    virtual bool ReportFrameLoss(bool lost) = 0;
    virtual IIODevicesEnvironment& Environment() const = 0;

protected:
    ~IIODevicesNodeOwner() = default;
};

class CIODevicesNode {
public:
    CIODevicesNode(IIODevicesNodeOwner& manager, DWORD index) : manager_(manager), index_(index) {}
    virtual ~CIODevicesNode() = default;
    CIODevicesNode(const CIODevicesNode&) = delete;
    CIODevicesNode& operator=(const CIODevicesNode&) = delete;

    virtual HRESULT SetIndex(DWORD index) {
        index_ = index;
        return S_OK;
    }
    // Initialises from a node-information record.
    virtual HRESULT Init(const void* nodeInfo) = 0;
    virtual HRESULT Destroy() = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT IOControl(BYTE address1, BYTE address2, DWORD code, BYTE subCode,
                              const BYTE* input, WORD inputSize, BYTE* output, WORD outputSize,
                              DWORD timeout) = 0;
    virtual HRESULT EnterConfigurationMode() { return S_OK; }
    virtual HRESULT LeaveConfigurationMode(bool* /*changed*/) { return S_OK; }
    virtual HRESULT IsSamplingRateSupported(DWORD rateBit, bool* supported) = 0;
    virtual HRESULT GetInfo(BYTE (&info)[8]) = 0;

    // ---- the engine's period -----------------------------------------------------------------
    // Once the frame signal woke the engine: the frames to run now, one after the other from
    // GetSampleTime on (0: nothing is due, wait again).
    virtual DWORD TakeFrames() { return 1; }
    virtual void PrepareFrame(std::int32_t* offsets, DWORD frame) = 0;
    virtual void ReadInputs() = 0;
    virtual void EndOfFrames() = 0;
    virtual ULONGLONG GetSampleTime() = 0;

    // ---- lives -------------------------------------------------------------------------------
    virtual DWORD GetLivesInCount() const = 0;
    virtual LiveEntry* GetLivesInRouter(DWORD index) = 0;
    virtual HRESULT GetLiveInInfo(DWORD index, BYTE* info) = 0;
    virtual DWORD GetLivesOutCount() const = 0;
    virtual LiveEntry* GetLivesOutRouter(DWORD index) = 0;
    virtual HRESULT GetLiveOutInfo(DWORD index, BYTE* info) = 0;
    virtual DWORD GetMonitorsCount() const = 0;
    virtual LiveEntry* GetMonitorRouter(DWORD index) = 0;
    virtual HRESULT GetMonitorInfo(DWORD index, BYTE* info) = 0;
    virtual HRESULT MemAllocLives() = 0;
    virtual HRESULT MemFreeLives() = 0;
    virtual HRESULT SetupLives() = 0;
    virtual void ClearLivesInUsage(std::int32_t* offsets) = 0;
    virtual void ClearLivesOutUsage() = 0;
    virtual void CheckLivesOutUsage(std::int32_t* offsets) = 0;

    CFrameSignal& FrameEvent() { return frameSignal_; }
    DWORD Index() const { return index_; }

protected:
    CFrameSignal frameSignal_;
    // The manager's completed wakes at this node's last frame signal.
    std::atomic<DWORD> lastSignalledWakes_{0};
    IIODevicesNodeOwner& manager_;
    DWORD index_;
};

}  // namespace iodevices
