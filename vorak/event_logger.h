#pragma once
// The user event log: Vorak appends time-stamped records to the ring "SM_VNEventLogger" that
// the host's event-logger reader created, so that the host sees what happens inside Vorak on
// one time axis with its own events. The host switches the log on and off (command 14) and can
// add records itself (commands 15 and 16); Vorak records each host command it handles.
//
// Times are microseconds of the performance counter, the clock the host's own log reads, plus
// the offset the host puts in the header.

#include <atomic>
#include <memory>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/channel/event_logger_layout.h"
#include "vncommon/vnal/vnal_synchronization.h"

namespace vorak {

// The shared layouts are spoken here unqualified.
using namespace ::channel;

// Ids that Vorak records itself: a host command (value 1 and the command's type * 65536 +
// sub-type when it starts, value 0 and 0 when it ends) and the I/O devices manager's input
// reads (1 before, 0 after).
inline constexpr LONG kEventIdHostCommand = 50;
inline constexpr LONG kEventIdReadInputs = 30;

// Ids an event record may carry.
inline constexpr LONG kMinEventId = 1;
inline constexpr LONG kMaxEventId = 1024;

class CVNRTXEventLogger {
public:
    // Opens the block.
    CVNRTXEventLogger();
    virtual ~CVNRTXEventLogger();
    CVNRTXEventLogger(const CVNRTXEventLogger&) = delete;
    CVNRTXEventLogger& operator=(const CVNRTXEventLogger&) = delete;

    // Each takes the time first, then: E_FAIL while closed; S_FALSE, writing nothing, while the
    // host is not recording; E_FAIL, setting the block's overflow word, when the ring is full;
    // S_FALSE, counting nothing, when the host restarted the log while the record was written;
    // otherwise appends one record and answers S_OK. LogEvent refuses ids outside 1..1024 with
    // E_INVALIDARG and a message. Any thread.
    virtual HRESULT LogEvent(LONG id, LONG value, LONG object, LONG data);
    virtual HRESULT LogEventValue(LONG id, LONG value);
    virtual HRESULT LogEventMark(LONG id, LONG value, LONG data);
    // Opens "SM_VNEventLogger" (the host creates it), clears its recording and overflow words
    // and takes its capacity and time offset. False, with a message, when there is no such
    // block or it is too small for its header. Nothing happens to a logger that is open.
    virtual bool Open();
    // Only while no thread logs.
    virtual void Close();

    bool IsOpen() const { return header_.load(std::memory_order_acquire) != nullptr; }
    DWORD Capacity() const { return capacity_; }

private:
    double Microseconds(LONGLONG counter) const;
    // Appends under the lock; `write` fills the record in place.
    template <class Write>
    HRESULT Append(Write write);

    BYTE* records_ = nullptr;
    DWORD capacity_ = 0;
    CVNAL_CriticalSection lock_{"VNEventLogger"};
    LONGLONG ticksPerSecond_ = 0;
    LONGLONG timeOffset_ = 0;
    std::unique_ptr<platform::SharedMemory> memory_;
    std::atomic<VNEventLoggerHeader*> header_{nullptr};
};

// The process-wide switch and logger. Off at start; the logger is made (and opens the block)
// when the log is first switched on, and kept.
//
// Prints whether the log is on; switching on makes the logger when there is none, or opens the
// block again when an earlier attempt found none.
void EnableUserEventLog(bool on);
bool IsUserEventLogEnabled();
// 0 while the log is off; otherwise 1, after the logger (when there is one) has taken the
// record. Any thread.
LONG UserEventLog(LONG id, LONG value, LONG object, LONG data);
LONG UserEventLogValue(LONG id, LONG value);
// Switches the log off and releases the logger and its block; at the end of the process, when
// no thread logs any more.
void ShutdownUserEventLog();

}  // namespace vorak
