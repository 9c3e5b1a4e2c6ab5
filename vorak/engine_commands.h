#pragma once
// The command handlers of the engine, its kernel and effect lists and the DSP kernel engine.
// The command table wires them in by type.

#include "platform/core/hresult.h"
#include "vncommon/channel/rtx_command_block.h"

namespace vorak {

// The shared layouts are spoken here unqualified.
using namespace ::channel;

class CRTXController;

HRESULT EngineGetDropStatus(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineSetBoardLives(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineSetSamplingRate(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineGetKernelEntryPoint(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineAddKernel(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineDelKernel(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineChangeKernelPriority(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineGetInternalBusesCount(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineGetInternalBus(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineAddEffect(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineDelEffect(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineChangeEffectPriority(CRTXController& controller, RtxCommandBlock& block);
HRESULT EngineSetVuMode(CRTXController& controller, RtxCommandBlock& block);

}  // namespace vorak
