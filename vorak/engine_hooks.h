#pragma once
// What the engine master thread asks of the objects it calls at fixed points of every frame:
// the real-time playback engine, host insert and the VirtualASIO server. Each is attached to
// the engine by the controller once it exists; until then the engine skips its calls.
//
// The frame operations run on the master thread with the engine lock held. They must not
// block on anything a non-real-time thread holds, allocate or wait for I/O.

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace vorak {

class IRtxEnginePlayback {
public:
    // `frameSize` is the I/O frame size at single rate. 0 or an error code.
    virtual HRESULT Init(DWORD frameSize) = 0;
    // Called when the engine lets it go.
    virtual void Stop() = 0;
    virtual void SetSamplingRate(DWORD rate, DWORD mode) = 0;
    // Around the kernels of every frame, with the frame's sample time.
    virtual void OnBeforeFrame(ULONGLONG time) = 0;
    virtual void OnAfterFrame(ULONGLONG time) = 0;

protected:
    ~IRtxEnginePlayback() = default;
};

// Host insert and the VirtualASIO server have the same shape: a frame's processing takes the
// object's lock and its end releases it, so that the object's own changes wait for the frame.
class IRtxEngineFrameClient {
public:
    virtual void SetSamplingRate(DWORD rate, DWORD mode) = 0;
    // True when a block was dropped since the last read; `acknowledge` makes the read count.
    virtual bool ReadDropStatus(bool acknowledge) = 0;
    virtual void ProcessFrame(ULONGLONG time) = 0;
    virtual void EndFrame() = 0;

protected:
    ~IRtxEngineFrameClient() = default;
};

class IRtxEngineHostInsert : public IRtxEngineFrameClient {
protected:
    ~IRtxEngineHostInsert() = default;
};

class IRtxEngineVirtualASIO : public IRtxEngineFrameClient {
protected:
    ~IRtxEngineVirtualASIO() = default;
};

}  // namespace vorak
