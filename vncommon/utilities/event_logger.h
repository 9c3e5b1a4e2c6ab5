#pragma once
// The event loggers: time-stamped events of Tarn (CVNEventLogger, records in process memory)
// and of Vorak (CVNRTXHostEventLogger, over the block "SM_VNEventLogger" that Vorak's writer
// fills), written out as the TDI trace text a trace viewer reads. Both keep a list of name
// lines for the trace header.
//
// Threads: a CVNEventLogger takes records from any thread without a lock: a producer takes its
// slot by moving the count, and a stop waits until every slot taken is written. Starts and
// stops take the logger's lock. The core logger shares no lock with Vorak: it resets `count` and
// `bufferFull` before it sets `running`, and reads the records only after clearing `running`.

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/channel/event_logger_layout.h"
#include "vncommon/vnal/vnal_synchronization.h"

struct tagMSG;

class CVNEventLogger;
class CVNRTXHostEventLogger;

// The section names a trace gets when the caller gives none.
inline constexpr char16_t kTarnTraceSection[] = u"CPU 1 Win32";
inline constexpr char16_t kCoreTraceSection[] = u"CPU 0 RTX";

// Tarn's own event ids, named in the default trace header.
inline constexpr LONG kEventPlaybackSend = 500;
inline constexpr LONG kEventPlaybackReceive = 501;
inline constexpr LONG kEventSyncInterrupt = 502;
inline constexpr LONG kEventHostInsert = 503;

class CVNEventLoggerBase {
public:
    // Clears the count and the overflow flag, then starts recording.
    virtual HRESULT Start() = 0;
    // Stops, then writes this log as one section of a trace: with `writeHeader`, the section
    // name (empty: the class's own), the time base, the header file's lines (none given: the
    // default names) and the added names; then one group of lines per record. E_FAIL, after a
    // message box and with the lines so far written, when the header file cannot be read.
    virtual HRESULT WriteTdi(std::FILE* file, std::u16string_view headerPath, BOOL writeHeader,
                             std::u16string_view sectionName) = 0;
    // Stops, opens `path` (appending, or replacing what is there) and writes the log into it;
    // E_FAIL, after a message box, when the file cannot be opened.
    virtual HRESULT SaveToFile(std::u16string_view path, std::u16string_view headerPath,
                               BOOL writeHeader, std::u16string_view sectionName, BOOL append);
    // 1 when the log was not running.
    virtual HRESULT Stop() = 0;
    // 1 once a record found the buffer full since the last start.
    virtual int IsBufferFull() = 0;
    // Each appends one "NAM" line to the trace header; 0.
    virtual HRESULT AddEventName(int id, std::u16string_view name);
    virtual HRESULT AddValueName(int id, std::u16string_view name);
    virtual HRESULT AddMarkName(int id, std::u16string_view name);

    // The header lines added so far.
    std::vector<std::string> NameList() const;

protected:
    CVNEventLoggerBase() = default;
    ~CVNEventLoggerBase() = default;
    CVNEventLoggerBase(const CVNEventLoggerBase&) = delete;
    CVNEventLoggerBase& operator=(const CVNEventLoggerBase&) = delete;

    // The header, then the records' lines; for WriteTdi of either class.
    HRESULT WriteSection(std::FILE* file, std::u16string_view headerPath, BOOL writeHeader,
                         std::u16string_view sectionName, std::u16string_view defaultSection,
                         const BYTE* records, DWORD count) const;

private:
    void AddName(int kind, int id, std::u16string_view name);

    mutable std::mutex namesLock_;
    std::vector<std::string> names_;
};

// The trace text. A name or path leaves as UTF-8.
// The section's first lines: its name, "TIME" and "SPEED", the header file's lines (an empty
// path: the eight default names), then `names`. E_FAIL, after a message box, when the header
// file cannot be read; the first three lines are written by then.
HRESULT WriteTdiHeader(std::FILE* file, std::u16string_view sectionName,
                       std::u16string_view headerPath, const std::vector<std::string>& names);
// The lines of `count` records of 20 bytes each, in order; a kind beyond 2 writes nothing.
void WriteTdiEvents(std::FILE* file, const BYTE* records, DWORD count);
// The lines of one record, appended to `out`.
void AppendTdiRecord(std::string& out, const channel::VNEventRecord& record);

// The messages the loggers show in a box, kept instead while the scope lives on this thread:
// a thread that cannot show a box hands them to one that can.
class CLoggerMessageCapture {
public:
    explicit CLoggerMessageCapture(std::vector<std::u16string>& into);
    ~CLoggerMessageCapture();
    CLoggerMessageCapture(const CLoggerMessageCapture&) = delete;
    CLoggerMessageCapture& operator=(const CLoggerMessageCapture&) = delete;

private:
    std::vector<std::u16string>* previous_;
};

// What a logger knows of its window: the window's side lives with the window kinds and
// registers how it is made. Destroying the object closes the window when it is still open.
class IEventLoggerWindow {
public:
    virtual ~IEventLoggerWindow() = default;
    // False once its user closed it.
    virtual bool IsOpen() const = 0;
    // The host's key messages for the window's edits; true when the window took the message.
    virtual bool PreTranslateMessage(tagMSG* message) = 0;
};
// Makes the window for the library's logger and its paired core logger (either may be null in
// the window's eyes), owned by `parent`; null when none can be made here.
using EventLoggerWindowMaker = std::unique_ptr<IEventLoggerWindow> (*)(CVNEventLogger* logger,
                                                                       CVNRTXHostEventLogger* core,
                                                                       void* parent);
// Returns the previous maker; null removes it.
EventLoggerWindowMaker SetEventLoggerWindowMaker(EventLoggerWindowMaker maker);

class CVNEventLogger : public CVNEventLoggerBase {
public:
    // A buffer of `capacity` records, allocated now.
    explicit CVNEventLogger(DWORD capacity);
    // Stops, closes the window and frees the buffer.
    ~CVNEventLogger();

    // E_FAIL when running already (the records stay).
    HRESULT Start() override;
    HRESULT WriteTdi(std::FILE* file, std::u16string_view headerPath, BOOL writeHeader,
                     std::u16string_view sectionName) override;
    HRESULT Stop() override;
    int IsBufferFull() override;

    // Each reads the clock first; 1 (nothing logged) while stopped; E_FAIL, setting the
    // overflow flag, when the buffer is full; else 0. Any thread.
    virtual HRESULT LogEvent(LONG id, LONG start, LONG descriptor, LONG value);
    virtual HRESULT LogValue(LONG id, LONG value);
    virtual HRESULT LogMark(LONG id, LONG start, LONG value);

    // Opens the window (when none is open) for this logger and the paired core logger, or
    // closes it; 0.
    HRESULT ShowLoggerWindow(BOOL show, void* parentWindow);
    // E_INVALIDARG for null; else 0 with 1 while a window is open.
    HRESULT IsWindowShown(BOOL* shown);
    // The window's answer; 0 without a window.
    BOOL PreTranslateMessage(tagMSG* message);

    // The core logger the window drives with this one; not owned.
    void SetCoreLogger(CVNRTXHostEventLogger* core) { core_ = core; }
    CVNRTXHostEventLogger* CoreLogger() const { return core_; }

    DWORD Capacity() const { return capacity_; }
    DWORD Count() const;
    bool IsRunning() const { return (state_.load(std::memory_order_acquire) & kRunning) != 0; }

private:
    template <class Fill>
    HRESULT Append(Fill fill);

    static constexpr ULONGLONG kRunning = ULONGLONG{1} << 32;
    static constexpr ULONGLONG kFull = ULONGLONG{1} << 33;

    std::unique_ptr<BYTE[]> records_;
    DWORD capacity_ = 0;
    // The running and overflow flags above the count of slots taken: one word, so that a
    // producer marks the overflow only of the log it found full, never of one started since.
    std::atomic<ULONGLONG> state_{0};
    // Slots whose records are whole; a stop waits for it to reach the count.
    std::atomic<DWORD> written_{0};
    // Starts and stops, one at a time.
    std::unique_ptr<CVNAL_CriticalSection> lock_;
    LONGLONG frequency_ = 1;
    CVNRTXHostEventLogger* core_ = nullptr;
    std::unique_ptr<IEventLoggerWindow> window_;
};

class CVNRTXHostEventLogger : public CVNEventLoggerBase {
public:
    // Creates the block for `capacity` records (CreateSharedMemory).
    explicit CVNRTXHostEventLogger(DWORD capacity);
    // Stops and closes the block.
    ~CVNRTXHostEventLogger();

    // E_FAIL without the block or when it runs already.
    HRESULT Start() override;
    // Reads at most the records this logger's block holds, whatever `count` Vorak wrote.
    HRESULT WriteTdi(std::FILE* file, std::u16string_view headerPath, BOOL writeHeader,
                     std::u16string_view sectionName) override;
    // E_FAIL without the block.
    HRESULT Stop() override;
    // 0 without the block.
    int IsBufferFull() override;

    // Creates "SM_VNEventLogger" and writes its header; on failure a message box, once. True
    // when the records can be reached.
    virtual BOOL CreateSharedMemory();
    virtual void CloseSharedMemory();

    bool HasMemory() const { return header_ != nullptr; }
    DWORD Capacity() const { return capacity_; }
    // The records readable now (at most the capacity); 0 without the block.
    DWORD Count() const;

private:
    DWORD capacity_ = 0;
    std::unique_ptr<platform::SharedMemory> memory_;
    channel::VNEventLoggerHeader* header_ = nullptr;
    BYTE* records_ = nullptr;
    std::unique_ptr<CVNAL_CriticalSection> lock_;
};

namespace event_logger_testing {
// Where a CVNEventLogger calls the test's hook: a producer that has taken its slot and not yet
// written it; a stop that waits for such a slot; a producer that found the log full and has not
// yet marked it.
enum class HookPoint { SlotTaken, StopWaits, FoundFull };
// Null removes it. Lets a test hold a producer at one of these points.
void SetHook(void (*hook)(HookPoint point));
}  // namespace event_logger_testing

// The library's own log, which the studio and the host-insert workers record into while one is
// published (by the manager that made it). Null when none is.
void PublishLibraryEventLogger(std::shared_ptr<CVNEventLogger> logger);
// Withdraws `logger` when it is the one published.
void WithdrawLibraryEventLogger(const CVNEventLogger* logger);
std::shared_ptr<CVNEventLogger> LibraryEventLogger();

// A start record of `id` now and its stop record at the end of the scope, in the library's log
// when one is published.
class CEventLogScope {
public:
    explicit CEventLogScope(LONG id);
    ~CEventLogScope();
    CEventLogScope(const CEventLogScope&) = delete;
    CEventLogScope& operator=(const CEventLogScope&) = delete;

private:
    LONG id_;
    // Compared, never kept alive: the log may be withdrawn before the scope ends.
    const CVNEventLogger* logger_ = nullptr;
};

// The name of the trace file a stop writes: the trace path's folder and stem, the local time as
// "(%y%m%d_%Hh%Mm%Ss)", then for a second copy "_2" (and so on), then the extension; an empty
// path gives the time alone, in the current folder.
std::filesystem::path TraceFileName(std::u16string_view tracePath, const std::tm& localTime,
                                    int copy = 1);
// Creates the trace file, taking the next copy's name while one exists; null when it cannot be
// made. `name` gets the name last tried.
std::FILE* CreateTraceFile(std::u16string_view tracePath, const std::tm& localTime,
                           std::filesystem::path* name);
