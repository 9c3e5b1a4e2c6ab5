#pragma once
// The host-to-core command channel as both ends see it: the named objects, the mailbox layout
// and the command codes. Tarn creates the channel and sends; Vorak serves it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace channel {

inline constexpr const char16_t* kControllerMemoryName = u"SM_Controller";
inline constexpr const char16_t* kAllocatorMemoryName = u"SMM_Allocator";
inline constexpr const char16_t* kH2TGoEventName = u"E_H2T_GO_Controller";
inline constexpr const char16_t* kH2TDoneEventName = u"E_H2T_DONE_Controller";
inline constexpr const char16_t* kT2HGoEventName = u"E_T2H_GO_Controller";
inline constexpr const char16_t* kT2HDoneEventName = u"E_T2H_DONE_Controller";
inline constexpr const char16_t* kReadyEventName = u"E_READY_AudioEngine";
inline constexpr const char16_t* kDiedEventName = u"E_DIED_AudioEngine";

inline constexpr std::size_t kRtxPayloadSize = 2048;

// Vorak's exit codes besides 0, as the host that started it reads them.
inline constexpr int kExitNoExportLink = -1;
inline constexpr int kExitCannotAnnounce = 1;
inline constexpr int kExitControllerFailed = 2;
inline constexpr int kExitShutdownHandlerFailed = 3;

// One mailbox. Every field is little-endian and was written by the other process: read each
// once, and check what it says before using it.
struct RtxCommandBlock {
    LONG type;
    // Sub-command of 202 and 203; for 128 byte 0 is the I/O control sub-code and bits 8 and up
    // its code; for 180 the reader of the load (0 to 3), each with its own peaks and overloads.
    LONG subType;
    // For 128: byte 10 is the device-node index, bytes 9 and 8 the control's two address bytes.
    BYTE argumentBytes[4];
    // For 128: the control's last argument (its time-out in ms).
    LONG argumentWord;
    // For 128: output then input length.
    WORD outputLength;
    WORD inputLength;
    HRESULT result;
    BYTE payload[kRtxPayloadSize];
};

static_assert(sizeof(RtxCommandBlock) == 2072);
static_assert(offsetof(RtxCommandBlock, type) == 0);
static_assert(offsetof(RtxCommandBlock, subType) == 4);
static_assert(offsetof(RtxCommandBlock, argumentBytes) == 8);
static_assert(offsetof(RtxCommandBlock, argumentWord) == 12);
static_assert(offsetof(RtxCommandBlock, outputLength) == 16);
static_assert(offsetof(RtxCommandBlock, inputLength) == 18);
static_assert(offsetof(RtxCommandBlock, result) == 20);
static_assert(offsetof(RtxCommandBlock, payload) == 24);

// Which request of the host-to-target mailbox an answer belongs to. A host may die in the
// middle of an exchange and another attach to the running core: the done event and the answer
// the dead host left, or the answer to its command still being served, must never pass for
// the new host's. Both words are read and written only as atomics.
//
// The host, for each command:
//  1. claims the mailbox: while `request` holds kStampAnswering the core is writing an answer
//     (for microseconds) and the host waits; otherwise it swaps `request` (compare-exchange)
//     for its next number (1 to kStampNumberMask, never the one there) with kStampWriting;
//  2. writes the command block, then stores its number alone in `request` and sets the go
//     event;
//  3. takes the done event as its answer only when `answer` holds its number, and otherwise
//     waits on within its time-out.
// The core, at each go event:
//  1. reads `request`; with a flag set nothing is ready (the writer's go follows), and a number
//     that `answer` holds already is not served again (a dead host's go taken late);
//  2. copies the block and reads `request` again: a change means the copy may be torn, and the
//     newer request's go follows;
//  3. serves the copy, then swaps `request` from the number it read to the same number with
//     kStampAnswering: when that fails a new request was claimed and the answer is dropped;
//  4. writes the payload and result, stores the number in `answer`, clears kStampAnswering
//     and sets the done event.
// Every host numbers its requests. While `request` is 0 (no host numbered one since the core
// started) a host that numbers nothing is served at each go, as before.
struct RtxExchangeStamps {
    std::uint32_t request;
    std::uint32_t answer;
    std::uint32_t reserved[2];
};

inline constexpr std::uint32_t kStampWriting = 0x80000000u;
inline constexpr std::uint32_t kStampAnswering = 0x40000000u;
inline constexpr std::uint32_t kStampNumberMask = 0x3FFFFFFFu;

// "SM_Controller": the host-to-target mailbox, the target-to-host one, then the stamps of the
// host-to-target exchange.
struct RtxControllerMemory {
    RtxCommandBlock hostToTarget;
    RtxCommandBlock targetToHost;
    RtxExchangeStamps stamps;
};

static_assert(sizeof(RtxControllerMemory) == 4160);
static_assert(offsetof(RtxControllerMemory, targetToHost) == 2072);
static_assert(offsetof(RtxControllerMemory, stamps) == 4144);
static_assert(offsetof(RtxExchangeStamps, answer) == 4);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

// The stamp words as atomics: the other process changes them at any time.
inline std::atomic_ref<std::uint32_t> RequestStamp(RtxControllerMemory& memory) {
    return std::atomic_ref<std::uint32_t>(memory.stamps.request);
}
inline std::atomic_ref<std::uint32_t> AnswerStamp(RtxControllerMemory& memory) {
    return std::atomic_ref<std::uint32_t>(memory.stamps.answer);
}

// The host's step 1, tried once: the number claimed, or 0 while the core writes an answer.
inline std::uint32_t TryClaimRequest(RtxControllerMemory& memory) {
    auto request = RequestStamp(memory);
    std::uint32_t seen = request.load(std::memory_order_acquire);
    if ((seen & kStampAnswering) != 0) return 0;
    std::uint32_t number = (seen & kStampNumberMask) + 1;
    if (number > kStampNumberMask) number = 1;
    if (!request.compare_exchange_strong(seen, number | kStampWriting,
                                         std::memory_order_acq_rel)) {
        return 0;
    }
    return number;
}
// The host's step 2, after the block is written (the go event follows).
inline void PublishRequest(RtxControllerMemory& memory, std::uint32_t number) {
    RequestStamp(memory).store(number, std::memory_order_release);
}
// The host's step 3: whether the done event it took answers `number`.
inline bool IsAnswerTo(RtxControllerMemory& memory, std::uint32_t number) {
    return AnswerStamp(memory).load(std::memory_order_acquire) == number;
}

// "SMM_Allocator" begins with the size in bytes of the heap that follows it.
inline constexpr std::size_t kAllocatorHeapOffset = 4;

// A command's payload as its declared record: every command's input and answer is one plain
// struct (or a single word) from the payload's first byte, copied whole, so that neither end
// needs to know where a field sits.
template <class Record>
Record ReadPayload(const RtxCommandBlock& block) {
    static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) <= kRtxPayloadSize);
    Record record;
    std::memcpy(&record, block.payload, sizeof record);
    return record;
}
template <class Record>
void WritePayload(RtxCommandBlock& block, const Record& record) {
    static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) <= kRtxPayloadSize);
    std::memcpy(block.payload, &record, sizeof record);
}

// Payload words w0..w6 by number: only for tests that lay out a mailbox by hand.
inline DWORD PayloadWord(const RtxCommandBlock& block, std::size_t index) {
    DWORD value;
    std::memcpy(&value, block.payload + index * 4, 4);
    return value;
}
inline void SetPayloadWord(RtxCommandBlock& block, std::size_t index, DWORD value) {
    std::memcpy(block.payload + index * 4, &value, 4);
}

// The three argument words as the host writes them (bytes 8, 12 and 16).
inline void SetArgumentWords(RtxCommandBlock& block, LONG first, LONG second, LONG third) {
    auto* bytes = reinterpret_cast<BYTE*>(&block);
    std::memcpy(bytes + 8, &first, 4);
    std::memcpy(bytes + 12, &second, 4);
    std::memcpy(bytes + 16, &third, 4);
}

enum RtxMessage : LONG {
    RTX_MSG_CONTROLLER_EXIT = 0,
    RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS = 10,
    RTX_MSG_CONTROLLER_GET_RESERVED_MEMORY_ADDRESS = 11,
    RTX_MSG_CONTROLLER_ENABLE_DBG_PRINTF_TO_SERVER = 13,
    RTX_MSG_CONTROLLER_ENABLE_USER_EVENT_LOG = 14,
    RTX_MSG_CONTROLLER_LOG_EVENT = 15,
    RTX_MSG_CONTROLLER_LOG_EVENT_VALUE = 16,
    RTX_MSG_CONTROLLER_ENABLE_DEBUG_PORT = 17,
    RTX_MSG_CONTROLLER_SET_DEBUG_PORT_BITS = 18,
    RTX_MSG_CONTROLLER_ENABLE_PERF_COUNTER = 19,
    RTX_MSG_CONTROLLER_GET_DROP_STATUS = 30,
    RTX_MSG_CONTROLLER_INIT = 31,
    RTX_MSG_CONTROLLER_UNINIT = 32,
    RTX_MSG_CONTROLLER_SET_DIRECT_IO_BLOCK_SIZE = 33,
    RTX_MSG_CONTROLLER_SET_BOARD_LIVES = 34,
    RTX_MSG_CONTROLLER_SET_SAMPLING_RATE = 35,
    RTX_MSG_CONTROLLER_SYNC_SAMPLING_RATE = 36,
    RTX_MSG_CONTROLLER_COMMIT_SAMPLING_RATE = 37,
    RTX_MSG_CONTROLLER_SET_HOSTINSERT_BUFFER_SIZE = 38,
    RTX_MSG_CONTROLLER_GET_HOSTINSERT_BUFFER_SIZE = 39,
    RTX_MSG_CONTROLLER_SET_VIRTUALASIO_BUFFER_SIZE = 40,
    RTX_MSG_CONTROLLER_GET_VIRTUALASIO_BUFFER_SIZE = 41,
    RTX_MSG_CONTROLLER_GET_KERNEL_ENTRY_POINT = 55,
    RTX_MSG_CONTROLLER_ADD_KERNEL = 56,
    RTX_MSG_CONTROLLER_DEL_KERNEL = 57,
    RTX_MSG_CONTROLLER_CHANGE_KERNEL_PRIORITY = 58,
    RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVES_COUNT = 70,
    RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVE = 71,
    RTX_MSG_CONTROLLER_GET_RECORD_LIVES_COUNT = 72,
    RTX_MSG_CONTROLLER_GET_RECORD_LIVE = 73,
    RTX_MSG_CONTROLLER_GET_LIVES_IN_COUNT = 74,
    RTX_MSG_CONTROLLER_GET_LIVES_IN_ROUTER = 75,
    RTX_MSG_CONTROLLER_GET_LIVES_OUT_COUNT = 76,
    RTX_MSG_CONTROLLER_GET_LIVES_OUT_ROUTER = 77,
    RTX_MSG_CONTROLLER_GET_MONITORS_COUNT = 78,
    RTX_MSG_CONTROLLER_GET_MONITOR_ROUTER = 83,
    RTX_MSG_CONTROLLER_GET_INTERNAL_BUSES_COUNT = 84,
    RTX_MSG_CONTROLLER_GET_INTERNAL_BUS = 85,
    RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_IN_COUNT = 86,
    RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_IN = 87,
    RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_OUT_COUNT = 88,
    RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_OUT = 89,
    RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_IN_COUNT = 100,
    RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_IN = 101,
    RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_OUT_COUNT = 102,
    RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_OUT = 103,
    RTX_MSG_CONTROLLER_GET_LIVE_IN_INFO = 125,
    RTX_MSG_CONTROLLER_GET_LIVE_OUT_INFO = 126,
    RTX_MSG_CONTROLLER_GET_MONITOR_INFO = 127,
    RTX_MSG_CONTROLLER_SEND_IO_DEVICE_IO_CONTROL = 128,
    RTX_MSG_CONTROLLER_GET_IO_DEVICES_INFO = 140,
    RTX_MSG_CONTROLLER_LOAD_PLUGIN = 160,
    RTX_MSG_CONTROLLER_ADD_EFFECT = 161,
    RTX_MSG_CONTROLLER_DEL_EFFECT = 162,
    RTX_MSG_CONTROLLER_CHANGE_EFFECT_PRIORITY = 163,
    RTX_MSG_CONTROLLER_GET_CORE_LOAD = 180,
    RTX_MSG_CONTROLLER_GET_CORE_COUNT = 181,
    RTX_MSG_CONTROLLER_CREATE_EVENT = 200,
    RTX_MSG_CONTROLLER_CLOSE_EVENT = 201,
    RTX_MSG_CONTROLLER_PLAYBACK_MSG = 202,
    RTX_MSG_CONTROLLER_RECORD_MSG = 203,
    RTXMSG_CONTROLLER_SETVUMODE = 220,
    RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT = 240,
};

inline constexpr LONG kHighestRtxMessage = 240;

// Answers that tell the host why a command was refused. A type the core does not know is
// "incorrect function", never success; a second engine start without a stop in between is
// "already initialised".
inline constexpr HRESULT RTX_E_UNKNOWN_MESSAGE = HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION);
inline constexpr HRESULT RTX_E_ALREADY_INITIALIZED = HRESULT_FROM_WIN32(1247);

}  // namespace channel
