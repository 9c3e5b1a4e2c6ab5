#include "vorak/event_logger.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/rtx/objects.h"
#include "platform/sync/clock.h"
#include "vncommon/vnal/vnal_print.h"
#include "vorak/nic_driver_export.h"

namespace vorak {
namespace {

// The access the block is opened with; every mapping here is read-write.
constexpr DWORD kOpenAccess = 4;
constexpr const char* kSourceName = "VNEventLogger";

void Put(BYTE* record, std::size_t offset, const void* value, std::size_t size) {
    std::memcpy(record + offset, value, size);
}
void PutTime(BYTE* record, double time) {
    Put(record, offsetof(VNEventRecord, time), &time, sizeof time);
}
void PutId(BYTE* record, LONG id) {
    Put(record, offsetof(VNEventRecord, id), &id, sizeof id);
}
void PutByte(BYTE* record, std::size_t offset, BYTE value) {
    record[offset] = value;
}
void PutValue(BYTE* record, LONG value) {
    Put(record, offsetof(VNEventRecord, value), &value, sizeof value);
}

}  // namespace

CVNRTXEventLogger::CVNRTXEventLogger() {
    Open();
}

CVNRTXEventLogger::~CVNRTXEventLogger() {
    Close();
}

bool CVNRTXEventLogger::Open() {
    CVNAL_ScopedLock lock(lock_);
    if (header_.load(std::memory_order_relaxed) != nullptr) return true;
    void* location = nullptr;
    auto memory =
        platform::rtx::RtOpenSharedMemoryW(kOpenAccess, FALSE, kEventLoggerMemoryName, &location);
    if (!memory) {
        VorakPrintW(u"RtOpenSharedMemory %s failed\n", kEventLoggerMemoryName);
        return false;
    }
    if (memory->Size() < sizeof(VNEventLoggerHeader)) {
        VorakPrintW(u"%s holds no header\n", kEventLoggerMemoryName);
        return false;
    }
    auto* header = static_cast<VNEventLoggerHeader*>(location);
    StoreLoggerWord(header->running, 0);
    StoreLoggerWord(header->bufferFull, 0);
    // The capacity is the host's word: never let it reach past the block.
    const DWORD stated = LoadLoggerWord(header->capacity);
    const std::size_t room = (memory->Size() - kEventLoggerRecordsOffset) / sizeof(VNEventRecord);
    capacity_ = static_cast<DWORD>(std::min<std::size_t>(stated, room));
    if (capacity_ != stated) {
        VorakPrintW(u"%s holds only %u records\n", kEventLoggerMemoryName, capacity_);
    }
    const DWORD offsetLow = LoadLoggerWord(header->timeOffsetLow);
    const DWORD offsetHigh = LoadLoggerWord(header->timeOffsetHigh);
    timeOffset_ = static_cast<LONGLONG>(static_cast<ULONGLONG>(offsetHigh) << 32 | offsetLow);
    // The counter's rate is known exactly: nothing to measure.
    ticksPerSecond_ = platform::PerformanceFrequency();
    records_ = static_cast<BYTE*>(location) + kEventLoggerRecordsOffset;
    memory_ = std::move(memory);
    header_.store(header, std::memory_order_release);
    return true;
}

void CVNRTXEventLogger::Close() {
    CVNAL_ScopedLock lock(lock_);
    header_.store(nullptr, std::memory_order_release);
    records_ = nullptr;
    capacity_ = 0;
    if (memory_) platform::rtx::RtCloseHandle(memory_);
}

double CVNRTXEventLogger::Microseconds(LONGLONG counter) const {
    // The offset is the host's word: summed in floating point, any value gives a time.
    return (static_cast<double>(counter) + static_cast<double>(timeOffset_)) /
           (static_cast<double>(ticksPerSecond_) * 0.000001);
}

template <class Write>
HRESULT CVNRTXEventLogger::Append(Write write) {
    CVNAL_ScopedLock lock(lock_);
    VNEventLoggerHeader* header = header_.load(std::memory_order_relaxed);
    if (header == nullptr) return E_FAIL;
    // The count is the host's word too (it resets it): a count at or past the capacity is a
    // full ring, never an index.
    const DWORD count = LoadLoggerWord(header->count);
    if (count >= capacity_) {
        StoreLoggerWord(header->bufferFull, 1);
        return E_FAIL;
    }
    write(records_ + std::size_t{count} * sizeof(VNEventRecord));
    // The record is whole before the count shows it. A host that restarted the log meanwhile
    // reset the count: this record belongs to the old log and is dropped, never counted past
    // slots the new log has not written.
    DWORD expected = count;
    if (!std::atomic_ref<DWORD>(header->count)
             .compare_exchange_strong(expected, count + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire))
        return S_FALSE;
    return S_OK;
}

HRESULT CVNRTXEventLogger::LogEvent(LONG id, LONG value, LONG object, LONG data) {
    // The time is taken first; it is converted once the block's offset is known to be there.
    const LONGLONG counter = platform::PerformanceCounter();
    const VNEventLoggerHeader* header = header_.load(std::memory_order_acquire);
    if (header == nullptr) return E_FAIL;
    const double time = Microseconds(counter);
    if (LoadLoggerWord(header->running) == 0) return S_FALSE;
    if (id < kMinEventId || id > kMaxEventId) {
        VNAL_PrintAssert(kSourceName, __LINE__);
        return E_INVALIDARG;
    }
    return Append([&](BYTE* record) {
        PutTime(record, time);
        PutId(record, id);
        PutByte(record, offsetof(VNEventRecord, kind), kEventRecordEvent);
        PutByte(record, offsetof(VNEventRecord, start), static_cast<BYTE>(value));
        const WORD descriptor = static_cast<WORD>(object & 0xF);
        Put(record, offsetof(VNEventRecord, descriptor), &descriptor, sizeof descriptor);
        PutValue(record, data);
    });
}

HRESULT CVNRTXEventLogger::LogEventValue(LONG id, LONG value) {
    const LONGLONG counter = platform::PerformanceCounter();
    const VNEventLoggerHeader* header = header_.load(std::memory_order_acquire);
    if (header == nullptr) return E_FAIL;
    const double time = Microseconds(counter);
    if (LoadLoggerWord(header->running) == 0) return S_FALSE;
    return Append([&](BYTE* record) {
        PutTime(record, time);
        PutId(record, id);
        PutByte(record, offsetof(VNEventRecord, kind), kEventRecordValue);
        PutValue(record, value);
    });
}

HRESULT CVNRTXEventLogger::LogEventMark(LONG id, LONG value, LONG data) {
    const LONGLONG counter = platform::PerformanceCounter();
    const VNEventLoggerHeader* header = header_.load(std::memory_order_acquire);
    if (header == nullptr) return E_FAIL;
    const double time = Microseconds(counter);
    if (LoadLoggerWord(header->running) == 0) return S_FALSE;
    return Append([&](BYTE* record) {
        PutTime(record, time);
        PutId(record, id);
        PutByte(record, offsetof(VNEventRecord, kind), kEventRecordMark);
        PutByte(record, offsetof(VNEventRecord, start), static_cast<BYTE>(value));
        PutValue(record, data);
    });
}

// ---- the process-wide switch ----------------------------------------------------------------

namespace {

std::atomic<bool> g_enabled{false};
std::atomic<CVNRTXEventLogger*> g_logger{nullptr};

std::mutex& EnableLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void EnableUserEventLog(bool on) {
    VorakPrint(on ? "UserEventLog enabled\n" : "UserEventLog Disabled\n");
    std::lock_guard lock(EnableLock());
    g_enabled.store(on, std::memory_order_release);
    if (!on) return;
    if (CVNRTXEventLogger* logger = g_logger.load(std::memory_order_acquire)) {
        // The host may have made the block since the first attempt.
        if (!logger->IsOpen()) logger->Open();
        return;
    }
    g_logger.store(new (std::nothrow) CVNRTXEventLogger, std::memory_order_release);
}

bool IsUserEventLogEnabled() {
    return g_enabled.load(std::memory_order_acquire);
}

LONG UserEventLog(LONG id, LONG value, LONG object, LONG data) {
    if (!g_enabled.load(std::memory_order_acquire)) return 0;
    if (CVNRTXEventLogger* logger = g_logger.load(std::memory_order_acquire)) {
        logger->LogEvent(id, value, object, data);
    }
    return 1;
}

LONG UserEventLogValue(LONG id, LONG value) {
    if (!g_enabled.load(std::memory_order_acquire)) return 0;
    if (CVNRTXEventLogger* logger = g_logger.load(std::memory_order_acquire)) {
        logger->LogEventValue(id, value);
    }
    return 1;
}

void ShutdownUserEventLog() {
    std::lock_guard lock(EnableLock());
    g_enabled.store(false, std::memory_order_release);
    delete g_logger.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace vorak
