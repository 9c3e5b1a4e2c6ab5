/*
 * Handles the engine commands by turning each host command block into a call on the audio engine
 * or the DSP kernel engine. A handler takes the engine from the context, reads its arguments from
 * the block's payload and returns the call's result; queries write their answer back into the same
 * payload. Most handlers answer E_FAIL while there is no engine, but the two internal bus queries
 * and the meter mode answer S_OK. No handler takes a lock itself: where frames must be held off,
 * the engine method does it.
 */
#include "vorak/engine_commands.h"

#include <cstring>

#include "dsp/kernel/kernel_engine.h"
#include "vncommon/channel/controller_payloads.h"
#include "vorak/engine_master.h"
#include "vorak/nic_driver_export.h"

namespace vorak {

HRESULT EngineGetDropStatus(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    DWORD status = 0;
    const HRESULT result = engine->GetDropStatus(&status);
    // The bits add up: 1 for the devices or frames the engine left out, 2 for host insert, 4 for
    // VirtualASIO, so a device drop together with a VirtualASIO drop reads 5. Reading also
    // acknowledges the drops, so a second reader may miss them.
    WritePayload<DWORD>(block, status);
    return result;
}

HRESULT EngineSetBoardLives(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    // The table is the host's and may change under us: work on a copy.
    BYTE table[kRtxPayloadSize];
    std::memcpy(table, block.payload, sizeof table);
    // The engine gets the whole payload as a span, kRtxPayloadSize bytes, however much of it the
    // host filled. It keeps the master thread from processing frames until the new table is in
    // place.
    return engine->SetBoardLives(table);
}

HRESULT EngineSetSamplingRate(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    const auto rate = ReadPayload<SamplingRatePayload>(block);
    // May come back as E_INVALIDARG before anything changes: DXD is refused when the frame at this
    // rate is too long to decimate.
    return engine->SetSamplingRate(static_cast<DWORD>(rate.rateHz), rate.audioMode);
}

HRESULT EngineGetKernelEntryPoint(const CommandContext&, RtxCommandBlock& block) {
    DWORD word = 0;
    // The payload word is both question and answer. When the lookup fails it keeps what the host
    // sent, and the result is still S_OK.
    if (dsp::GetKernelEntryPoint(ReadPayload<DWORD>(block), &word)) WritePayload(block, word);
    return S_OK;
}

HRESULT EngineAddKernel(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    const auto kernel = ReadPayload<KernelPayload>(block);
    return engine->AddKernel(kernel.kernel, kernel.priority);
}

HRESULT EngineDelKernel(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    return engine->DelKernel(ReadPayload<DWORD>(block));
}

HRESULT EngineChangeKernelPriority(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    const auto kernel = ReadPayload<KernelPayload>(block);
    return engine->ChangeKernelPriority(kernel.kernel, kernel.priority);
}

HRESULT EngineGetInternalBusesCount(const CommandContext& context, RtxCommandBlock& block) {
    if (context.engine != nullptr) {
        WritePayload<DWORD>(block, CNativeAudioEngine::kInternalBuses);
    }
    return S_OK;
}

HRESULT EngineGetInternalBus(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return S_OK;
    // Only records that exist are handed out: the host writes through what it gets.
    const auto address = engine->InternalBus(ReadPayload<DWORD>(block));
    // An index of kInternalBuses or more yields address 0 with E_INVALIDARG, so the host's own
    // index never stays behind to be taken for an address.
    WritePayload<DWORD>(block, address.value_or(0));
    return address ? S_OK : E_INVALIDARG;
}

HRESULT EngineAddEffect(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    const auto effect = ReadPayload<EffectPayload>(block);
    return engine->AddEffect(effect.kernel, effect.effect, static_cast<DWORD>(effect.inputSide),
                             static_cast<DWORD>(effect.priority));
}

HRESULT EngineDelEffect(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    const auto effect = ReadPayload<EffectPayload>(block);
    // Takes the same payload as adding an effect, but its priority plays no part in the removal.
    return engine->DelEffect(effect.kernel, effect.effect, static_cast<DWORD>(effect.inputSide));
}

HRESULT EngineChangeEffectPriority(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    if (engine == nullptr) return E_FAIL;
    const auto effect = ReadPayload<EffectPayload>(block);
    return engine->ChangeEffectPriority(effect.kernel, effect.effect,
                                        static_cast<DWORD>(effect.inputSide),
                                        static_cast<DWORD>(effect.priority));
}

HRESULT EngineSetVuMode(const CommandContext& context, RtxCommandBlock& block) {
    CNativeAudioEngine* engine = context.engine;
    // An engine can exist without an instance, because Init creates it only after construction.
    if (engine == nullptr || engine->Instance() == nullptr) {
        VorakPrint("RTXMSG_CONTROLLER_SETVUMODE error\n");
        return S_OK;
    }
    // The meters pick their filters by the mode: one they have none for is refused, not taken.
    return dsp::SetKernelVuMode(engine->Instance(), ReadPayload<DWORD>(block)) == 0 ? S_OK
                                                                               : E_INVALIDARG;
}

}  // namespace vorak
