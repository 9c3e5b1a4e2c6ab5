#pragma once
// The command handlers of the engine, its kernel and effect lists and the DSP kernel engine.
// The command table wires them in by type.

#include "platform/core/hresult.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vorak/command_context.h"

namespace vorak {

// The shared layouts are spoken here unqualified.
using namespace ::channel;


HRESULT EngineGetDropStatus(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineSetBoardLives(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineSetSamplingRate(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineGetKernelEntryPoint(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineAddKernel(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineDelKernel(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineChangeKernelPriority(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineGetInternalBusesCount(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineGetInternalBus(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineAddEffect(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineDelEffect(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineChangeEffectPriority(const CommandContext& context, RtxCommandBlock& block);
HRESULT EngineSetVuMode(const CommandContext& context, RtxCommandBlock& block);

}  // namespace vorak
