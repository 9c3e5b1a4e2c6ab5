#pragma once
// What a command handler works on: the engine objects of the moment and the engine's start and
// stop, never the controller that owns them. The controller builds one for every command.

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "vncommon/channel/rtx_command_block.h"

namespace vorak {

using namespace ::channel;

class CEffectModules;
class CNativeAudioEngine;
class CPUMonitor;
class CRTXHostInsert;
class CRTXPlayback;
class CRTXVNASIOBridgeEngineServer;
class CRtxEventTable;
class IRtxIODevicesManager;

// The engine start (31) and stop (32, and the exit command's).
class IEngineStart {
public:
    [[nodiscard]] virtual HRESULT Init(const BYTE (&record)[kRtxPayloadSize]) = 0;
    virtual void Uninit() = 0;

protected:
    ~IEngineStart() = default;
};

// Null where the object is not there (before the engine start, after its stop).
struct CommandContext {
    IEngineStart* engineStart = nullptr;
    // Identifies the controller for playback an in-process host attached; never reached through.
    const void* owner = nullptr;
    BYTE* allocatorHeap = nullptr;
    IRtxIODevicesManager* ioDevices = nullptr;
    CNativeAudioEngine* engine = nullptr;
    CRTXPlayback* playback = nullptr;
    CRTXHostInsert* hostInsert = nullptr;
    CRTXVNASIOBridgeEngineServer* virtualAsio = nullptr;
    CPUMonitor* monitor = nullptr;
    CEffectModules* effectModules = nullptr;
    CRtxEventTable* events = nullptr;
};

}  // namespace vorak
