#pragma once
// "SM_VNEventLogger": the user event log that Tarn creates and reads and Vorak writes. A
// 32-byte header, then `capacity` records of 20 bytes. All fields little-endian.
//
// Hand-over: Tarn creates the block with `running` 0; Vorak clears `running` and `bufferFull`
// when it opens it. Tarn starts a log by clearing `count` and `bufferFull` and then setting
// `running`; Vorak appends records only while `running` is set, each written whole before
// `count` moves past it (`count` is stored with release; a reader loads it with acquire before
// reading the records). Tarn stops a log by clearing `running` and then reads `count` records.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/core/types.h"

namespace channel {

inline constexpr const char16_t* kEventLoggerMemoryName = u"SM_VNEventLogger";

struct VNEventLoggerHeader {
    DWORD running;
    DWORD capacity;
    DWORD count;
    // 64-bit values as two halves, low first: the fields are not 8-byte aligned.
    DWORD frequencyLow;  // Tarn's performance-counter frequency; informative only
    DWORD frequencyHigh;
    DWORD timeOffsetLow;  // added to the writer's counter before converting it
    DWORD timeOffsetHigh;
    DWORD bufferFull;
};
static_assert(sizeof(VNEventLoggerHeader) == 32);
static_assert(offsetof(VNEventLoggerHeader, running) == 0);
static_assert(offsetof(VNEventLoggerHeader, capacity) == 4);
static_assert(offsetof(VNEventLoggerHeader, count) == 8);
static_assert(offsetof(VNEventLoggerHeader, frequencyLow) == 12);
static_assert(offsetof(VNEventLoggerHeader, frequencyHigh) == 16);
static_assert(offsetof(VNEventLoggerHeader, timeOffsetLow) == 20);
static_assert(offsetof(VNEventLoggerHeader, timeOffsetHigh) == 24);
static_assert(offsetof(VNEventLoggerHeader, bufferFull) == 28);

// Record kinds.
inline constexpr BYTE kEventRecordEvent = 0;  // a start or a stop of an activity
inline constexpr BYTE kEventRecordValue = 1;
inline constexpr BYTE kEventRecordMark = 2;

// One record. The time is a double at a 4-byte boundary: copy it, never point at it.
#pragma pack(push, 4)
struct VNEventRecord {
    double time;  // microseconds on the producer's clock
    LONG id;
    BYTE kind;
    BYTE start;       // kinds 0 and 2: 1 start, 0 stop
    WORD descriptor;  // kind 0: the caller's descriptor & 0xF
    DWORD value;
};
#pragma pack(pop)
static_assert(sizeof(VNEventRecord) == 20);
static_assert(offsetof(VNEventRecord, time) == 0);
static_assert(offsetof(VNEventRecord, id) == 8);
static_assert(offsetof(VNEventRecord, kind) == 12);
static_assert(offsetof(VNEventRecord, start) == 13);
static_assert(offsetof(VNEventRecord, descriptor) == 14);
static_assert(offsetof(VNEventRecord, value) == 16);

inline constexpr std::size_t kEventLoggerRecordsOffset = sizeof(VNEventLoggerHeader);

inline constexpr std::size_t EventLoggerMemorySize(DWORD capacity) {
    return kEventLoggerRecordsOffset + std::size_t{capacity} * sizeof(VNEventRecord);
}

// The header's words are shared with another process: each is read and written whole.
inline DWORD LoadLoggerWord(const DWORD& word,
                            std::memory_order order = std::memory_order_acquire) {
    return std::atomic_ref<const DWORD>(word).load(order);
}
inline void StoreLoggerWord(DWORD& word, DWORD value,
                            std::memory_order order = std::memory_order_release) {
    std::atomic_ref<DWORD>(word).store(value, order);
}

// The records a reader may take: `count` loaded with acquire, bounded by the capacity its
// block holds.
inline DWORD ReadableEventRecords(const VNEventLoggerHeader& header, std::size_t blockSize) {
    const std::size_t room = blockSize > kEventLoggerRecordsOffset
                                 ? (blockSize - kEventLoggerRecordsOffset) / sizeof(VNEventRecord)
                                 : 0;
    const std::size_t count = LoadLoggerWord(header.count);
    return static_cast<DWORD>(count < room ? count : room);
}

}  // namespace channel
