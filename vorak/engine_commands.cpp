#include "vorak/engine_commands.h"

#include <cstring>

#include "dsp/kernel/kernel_engine.h"
#include "vorak/engine_master.h"
#include "vorak/nic_driver_export.h"

namespace vorak {

HRESULT EngineGetDropStatus(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    DWORD status = 0;
    const HRESULT result = engine->GetDropStatus(&status);
    SetPayloadWord(block, 0, status);
    return result;
}

HRESULT EngineSetBoardLives(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    // The table is the host's and may change under us: work on a copy.
    BYTE table[kRtxPayloadSize];
    std::memcpy(table, block.payload, sizeof table);
    return engine->SetBoardLives(table);
}

HRESULT EngineSetSamplingRate(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    const DWORD rate = PayloadWord(block, 0);
    const DWORD mode = PayloadWord(block, 1) & 0xFF;
    return engine->SetSamplingRate(rate, mode);
}

HRESULT EngineGetKernelEntryPoint(const CommandContext&, RtxCommandBlock& block) {
    DWORD word = 0;
    if (dsp::GetKernelEntryPoint(PayloadWord(block, 0), &word)) SetPayloadWord(block, 0, word);
    return S_OK;
}

HRESULT EngineAddKernel(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    return engine->AddKernel(PayloadWord(block, 0), PayloadWord(block, 1));
}

HRESULT EngineDelKernel(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    return engine->DelKernel(PayloadWord(block, 0));
}

HRESULT EngineChangeKernelPriority(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    return engine->ChangeKernelPriority(PayloadWord(block, 0), PayloadWord(block, 1));
}

HRESULT EngineGetInternalBusesCount(const CommandContext& context, RtxCommandBlock& block) {
    if (context.engine != nullptr) {
        SetPayloadWord(block, 0, CNativeAudioEngine::kInternalBuses);
    }
    return S_OK;
}

HRESULT EngineGetInternalBus(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return S_OK;
    // Only records that exist are handed out: the host writes through what it gets.
    const auto address = engine->InternalBus(PayloadWord(block, 0));
    SetPayloadWord(block, 0, address.value_or(0));
    return address ? S_OK : E_INVALIDARG;
}

HRESULT EngineAddEffect(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    return engine->AddEffect(PayloadWord(block, 0), PayloadWord(block, 1), PayloadWord(block, 2),
                             PayloadWord(block, 3));
}

HRESULT EngineDelEffect(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    return engine->DelEffect(PayloadWord(block, 0), PayloadWord(block, 1), PayloadWord(block, 2));
}

HRESULT EngineChangeEffectPriority(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    return engine->ChangeEffectPriority(PayloadWord(block, 0), PayloadWord(block, 1),
                                        PayloadWord(block, 2), PayloadWord(block, 3));
}

HRESULT EngineSetVuMode(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr || engine->Instance() == nullptr) {
        VorakPrint("RTXMSG_CONTROLLER_SETVUMODE error\n");
        return S_OK;
    }
    // The meters pick their filters by the mode: one they have none for is refused, not taken.
    return dsp::SetKernelVuMode(engine->Instance(), PayloadWord(block, 0)) == 0 ? S_OK
                                                                               : E_INVALIDARG;
}

}  // namespace vorak
