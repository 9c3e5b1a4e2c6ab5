#pragma once
// The payloads of the controller commands that carry more than one word. A command whose input
// or answer is a single 32-bit word (an index, a count, an address, a size) reads and writes
// it as a DWORD through ReadPayload and WritePayload; a one-byte switch as a BYTE.

#include <cstddef>
#include <cstdint>

#include "vncommon/channel/rtx_command_block.h"

namespace channel {

// RTX_MSG_CONTROLLER_LOG_EVENT.
struct LogEventPayload {
    std::int32_t id;
    std::int32_t value;
    std::int32_t object;
    std::int32_t detail;
};
static_assert(sizeof(LogEventPayload) == 16);
static_assert(offsetof(LogEventPayload, id) == 0);
static_assert(offsetof(LogEventPayload, value) == 4);
static_assert(offsetof(LogEventPayload, object) == 8);
static_assert(offsetof(LogEventPayload, detail) == 12);

// RTX_MSG_CONTROLLER_LOG_EVENT_VALUE: the two middle words are not read.
struct LogEventValuePayload {
    std::int32_t id;
    std::int32_t unused[2];
    std::int32_t value;
};
static_assert(sizeof(LogEventValuePayload) == 16);
static_assert(offsetof(LogEventValuePayload, id) == 0);
static_assert(offsetof(LogEventValuePayload, value) == 12);

// RTX_MSG_CONTROLLER_SET_SAMPLING_RATE: the three mode bytes travel as 1 to 4, else 0.
struct SamplingRatePayload {
    std::int32_t rateHz;
    std::uint8_t audioMode;
    std::uint8_t valueB;
    std::uint8_t valueA;
    std::uint8_t reserved;
};
static_assert(sizeof(SamplingRatePayload) == 8);
static_assert(offsetof(SamplingRatePayload, rateHz) == 0);
static_assert(offsetof(SamplingRatePayload, audioMode) == 4);
static_assert(offsetof(SamplingRatePayload, valueB) == 5);
static_assert(offsetof(SamplingRatePayload, valueA) == 6);
static_assert(offsetof(SamplingRatePayload, reserved) == 7);

// RTX_MSG_CONTROLLER_ADD_KERNEL and CHANGE_KERNEL_PRIORITY; DEL_KERNEL sends the kernel alone.
struct KernelPayload {
    std::uint32_t kernel;  // core address of its engine state
    std::uint32_t priority;
};
static_assert(sizeof(KernelPayload) == 8);
static_assert(offsetof(KernelPayload, kernel) == 0);
static_assert(offsetof(KernelPayload, priority) == 4);

// RTX_MSG_CONTROLLER_ADD_EFFECT, DEL_EFFECT (priority -1, not read) and
// CHANGE_EFFECT_PRIORITY.
struct EffectPayload {
    std::uint32_t kernel;
    std::uint32_t effect;    // core address of its module record
    std::int32_t inputSide;  // non-zero: before the mix
    std::int32_t priority;
};
static_assert(sizeof(EffectPayload) == 16);
static_assert(offsetof(EffectPayload, kernel) == 0);
static_assert(offsetof(EffectPayload, effect) == 4);
static_assert(offsetof(EffectPayload, inputSide) == 8);
static_assert(offsetof(EffectPayload, priority) == 12);

// The answer of RTX_MSG_CONTROLLER_GET_CORE_LOAD.
struct CoreLoadAnswer {
    float load;
    float background;
};
static_assert(sizeof(CoreLoadAnswer) == 8);
static_assert(offsetof(CoreLoadAnswer, load) == 0);
static_assert(offsetof(CoreLoadAnswer, background) == 4);

}  // namespace channel
