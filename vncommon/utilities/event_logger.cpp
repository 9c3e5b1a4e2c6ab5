/*
 * Collects timed events, values and marks in fixed-size record buffers and turns them into
 * line-based trace text. CVNEventLogger keeps its records in process memory, where producers take
 * slots without a lock; CVNRTXHostEventLogger sets up a shared memory block, controls it through
 * its header words and reads the records back. Both hand their records to the base's WriteSection,
 * which writes the optional header and names first and the records after. Writing stops a log
 * first, and a new start discards what it held. One CVNEventLogger at a time can be published, and
 * CEventLogScope objects log their start and stop to it. The last functions name and create trace
 * files.
 */
#include "vncommon/utilities/event_logger.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "platform/core/wstring.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/rtx/objects.h"
#include "platform/sync/clock.h"

using namespace channel;

namespace {

constexpr char16_t kCaption[] = u"Tarn";

// Used when no header path is given. Each entry carries its own line break because Put adds none.
const char* const kDefaultNames[] = {
    "NAM 8 500 PlaybackSendThread\n", "NAM 8 501 PlaybackReceiveThread\n",
    "NAM 8 502 TCSyncInterrupt\n",    "NAM 8 503 HostInsertThread\n",
    "NAM 7 504 HostInsertInc\n",      "NAM 8 600 Stx_NewRequestData\n",
    "NAM 8 602 Stx_OnProvideData\n",  "NAM 8 601 Stx_ReadDataFromDisc\n",
};

// Kept per thread, so a capture on one thread leaves the messages of other threads going to the
// message box.
thread_local std::vector<std::u16string>* t_captured = nullptr;

void Message(std::u16string_view text) {
    if (t_captured != nullptr) {
        t_captured->emplace_back(text);
        return;
    }
    platform::ShowMessageBox(nullptr, text, kCaption, platform::MB_OK);
}

void Put(std::FILE* file, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), file);
}

void AppendInt(std::string& out, long long value) {
    // The longest value, a negative one of 19 digits, takes 20 characters. to_chars writes no
    // terminator, so the returned end marks the length.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// Lower-case digits without padding: 255 becomes 0xff and 0 becomes 0x0.
void AppendHex(std::string& out, DWORD value) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
    out += "0x";
    out.append(buffer, end);
}

// "%f": six decimals, whatever the process's locale.
void AppendTime(std::string& out, double time) {
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // is 317 characters, so the conversion fits.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, time, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

// "KEY kind id time"
void AppendHead(std::string& out, const char* key, LONG id, double time) {
    // The key brings its own trailing space: "STA 8 " with id 500 and time 12.5 gives "STA 8 500
    // 12.500000". The caller ends the line, since a mark still adds its value to it.
    out += key;
    AppendInt(out, id);
    out += ' ';
    AppendTime(out, time);
}

std::filesystem::path PathOf(std::u16string_view text) {
    return std::filesystem::path(std::u16string(text));
}

}  // namespace

// ---- the trace text ---------------------------------------------------------------------------

void AppendTdiRecord(std::string& out, const VNEventRecord& r) {
    // A start event with id 500, descriptor 3 and value 255 at 12.5 gives three lines: "STA 8 500
    // 12.500000", "DSC 3 500 2" and "DSC 0 500 0xff". A stop event gives its STO line alone,
    // without descriptor or value. A record of an unknown kind adds nothing.
    switch (r.kind) {
        case kEventRecordEvent:
            if (r.start != 0) {
                AppendHead(out, "STA 8 ", r.id, r.time);
                out += '\n';
                // Zero means no descriptor, so the stored number is one above the printed one: 1
                // prints as 0.
                if (r.descriptor != 0) {
                    out += "DSC 3 ";
                    AppendInt(out, r.id);
                    out += ' ';
                    AppendInt(out, static_cast<long long>(r.descriptor) - 1);
                    out += '\n';
                }
                out += "DSC 0 ";
                AppendInt(out, r.id);
                out += ' ';
                AppendHex(out, r.value);
                out += '\n';
            } else {
                AppendHead(out, "STO 8 ", r.id, r.time);
                out += '\n';
            }
            break;
        case kEventRecordValue:
            AppendHead(out, "OCC 7 ", r.id, r.time);
            out += "\nDNM 0 ";
            AppendInt(out, r.id);
            out += " Value\nDSC 0 ";
            AppendInt(out, r.id);
            out += ' ';
            AppendHex(out, r.value);
            out += '\n';
            break;
        case kEventRecordMark:
            AppendHead(out, r.start != 0 ? "STA 3 " : "STO 3 ", r.id, r.time);
            out += ' ';
            // The value was stored unsigned; the cast brings the sign back, so a mark logged with
            // -1 prints -1, whereas the event and value kinds print it as 0xffffffff.
            AppendInt(out, static_cast<LONG>(r.value));
            out += '\n';
            break;
        default:
            break;
    }
}

// Gathers lines and writes them in batches of about 60 KB. The 4 KB left below the reserved size
// is more than one record's text needs, so the string does not have to grow. With a count of zero
// the records pointer is not touched and may be null.
void WriteTdiEvents(std::FILE* file, const BYTE* records, DWORD count) {
    std::string lines;
    lines.reserve(64 * 1024);
    for (DWORD i = 0; i < count; ++i) {
        VNEventRecord record;
        // Copied out because the bytes come from a raw buffer. The index is widened before
        // multiplying, so the offset is not limited to the index's own width.
        std::memcpy(&record, records + std::size_t{i} * sizeof record, sizeof record);
        AppendTdiRecord(lines, record);
        if (lines.size() > 60 * 1024) {
            Put(file, lines);
            lines.clear();
        }
    }
    Put(file, lines);
}

// Writes the section name, the two fixed lines, then the name table from the header file or the
// defaults, and last the names added at run time. The header is opened only after the first lines
// are out, so on E_FAIL those lines are already in the file.
HRESULT WriteTdiHeader(std::FILE* file, std::u16string_view sectionName,
                       std::u16string_view headerPath, const std::vector<std::string>& names) {
    Put(file, platform::Utf16ToUtf8(sectionName));
    Put(file, "\nTIME 1000000\nSPEED 1000000\n");
    if (!headerPath.empty()) {
        std::ifstream header(PathOf(headerPath));
        if (!header) {
            Message(std::u16string(u"Can't Open This File ") + std::u16string(headerPath));
            return E_FAIL;
        }
        std::string line;
        while (std::getline(header, line)) {
            // A line ended the Windows way reads as one ended here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // getline drops the break, and a last line may have had none; adding it here keeps the
            // next NAM line from joining this one.
            line += '\n';
            Put(file, line);
        }
        // A folder opens here, and fails only when it is read.
        if (header.bad()) {
            Message(std::u16string(u"Can't Open This File ") + std::u16string(headerPath));
            return E_FAIL;
        }
    } else {
        for (const char* line : kDefaultNames) Put(file, line);
    }
    for (const std::string& line : names) Put(file, line);
    return S_OK;
}

// ---- the base ---------------------------------------------------------------------------------

void CVNEventLoggerBase::AddName(int kind, int id, std::u16string_view name) {
    std::string line = "NAM ";
    AppendInt(line, kind);
    line += ' ';
    AppendInt(line, id);
    line += ' ';
    // One line each: a break inside a name would start a line of its own in the trace.
    std::string text = platform::Utf16ToUtf8(name);
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    line += text;
    line += '\n';
    // The line is finished before the lock is taken, so the lock covers only the change to the
    // list.
    std::lock_guard lock(namesLock_);
    names_.push_back(std::move(line));
}

// The kinds 8, 7 and 3 passed by these three methods match the numbers AppendTdiRecord puts after
// STA and STO for events, OCC for values, and STA and STO for marks.
HRESULT CVNEventLoggerBase::AddEventName(int id, std::u16string_view name) {
    AddName(8, id, name);
    return S_OK;
}
HRESULT CVNEventLoggerBase::AddValueName(int id, std::u16string_view name) {
    AddName(7, id, name);
    return S_OK;
}
HRESULT CVNEventLoggerBase::AddMarkName(int id, std::u16string_view name) {
    AddName(3, id, name);
    return S_OK;
}

// Returns a copy, so the file can be written without holding the lock while other threads add
// names.
std::vector<std::string> CVNEventLoggerBase::NameList() const {
    std::lock_guard lock(namesLock_);
    return names_;
}

// The section name, its default and the header path matter only when a header is asked for. If the
// header fails, no records are written.
HRESULT CVNEventLoggerBase::WriteSection(std::FILE* file, std::u16string_view headerPath,
                                         BOOL writeHeader, std::u16string_view sectionName,
                                         std::u16string_view defaultSection, const BYTE* records,
                                         DWORD count) const {
    if (file == nullptr) return E_INVALIDARG;
    if (writeHeader) {
        if (sectionName.empty()) sectionName = defaultSection;
        if (FAILED(WriteTdiHeader(file, sectionName, headerPath, NameList()))) return E_FAIL;
    }
    WriteTdiEvents(file, records, count);
    return S_OK;
}

HRESULT CVNEventLoggerBase::SaveToFile(std::u16string_view path, std::u16string_view headerPath,
                                       BOOL writeHeader, std::u16string_view sectionName,
                                       BOOL append) {
    // The result is ignored because a log that is already stopped can be saved too. The log stays
    // stopped even if the file cannot be created.
    Stop();
    std::FILE* file = std::fopen(PathOf(path).c_str(), append ? "a+e" : "we");
    if (file == nullptr) {
        Message(std::u16string(u"Can't create this File ") + std::u16string(path));
        return E_FAIL;
    }
    const HRESULT written = WriteTdi(file, headerPath, writeHeader, sectionName);
    std::fclose(file);
    return written;
}

// Remembers the capture that was active before, so captures can be nested: the inner one receives
// the messages until it ends, then the outer one again. Both ends must run on the same thread, in
// reverse order of creation, and the list must outlive the capture.
CLoggerMessageCapture::CLoggerMessageCapture(std::vector<std::u16string>& into)
    : previous_(t_captured) {
    t_captured = &into;
}

CLoggerMessageCapture::~CLoggerMessageCapture() {
    t_captured = previous_;
}

// ---- the test's hook --------------------------------------------------------------------------

namespace {
std::atomic<void (*)(event_logger_testing::HookPoint)> g_hook{nullptr};

void CallHook(event_logger_testing::HookPoint point) {
    if (auto hook = g_hook.load(std::memory_order_acquire)) hook(point);
}
}  // namespace

void event_logger_testing::SetHook(void (*hook)(HookPoint point)) {
    g_hook.store(hook, std::memory_order_release);
}

// ---- the window seam --------------------------------------------------------------------------

namespace {
std::atomic<EventLoggerWindowMaker> g_windowMaker{nullptr};
}

// Hands back the maker that was set before, so a caller can put it back later.
EventLoggerWindowMaker SetEventLoggerWindowMaker(EventLoggerWindowMaker maker) {
    return g_windowMaker.exchange(maker, std::memory_order_acq_rel);
}

// ---- Tarn's log -------------------------------------------------------------------------------

CVNEventLogger::CVNEventLogger(DWORD capacity)
    : lock_(std::make_unique<CVNAL_CriticalSection>("VNEventLogger")) {
    records_.reset(new (std::nothrow) BYTE[std::size_t{capacity} * sizeof(VNEventRecord)]);
    // Without its buffer the log holds nothing: every record finds it full.
    capacity_ = records_ ? capacity : 0;
    frequency_ = platform::PerformanceFrequency();
}

CVNEventLogger::~CVNEventLogger() {
    // The window first: its reader may still have a start or a stop to make.
    ShowLoggerWindow(FALSE, nullptr);
    // Waits for producers that already hold a slot, as they still write into the buffer that is
    // about to be freed.
    Stop();
}

// Fails if the log already runs. The low 32 bits of state_ hold the record count and the flags sit
// above them, so storing kRunning alone empties the log and opens it in one step. written_ must be
// reset before that: a producer could otherwise finish its record first, lose its increment to the
// reset and leave Stop waiting without end.
HRESULT CVNEventLogger::Start() {
    CVNAL_ScopedLock lock(*lock_);
    if ((state_.load(std::memory_order_acquire) & kRunning) != 0) return E_FAIL;
    // The previous log's writers are all done: its stop waited for them.
    written_.store(0, std::memory_order_relaxed);
    // No count, no overflow.
    state_.store(kRunning, std::memory_order_release);
    return S_OK;
}

// Returns 1 if the log was not running. Only the running flag is cleared, so Count and
// IsBufferFull still answer for the stopped log.
HRESULT CVNEventLogger::Stop() {
    CVNAL_ScopedLock lock(*lock_);
    const ULONGLONG state = state_.fetch_and(~kRunning, std::memory_order_acq_rel);
    if ((state & kRunning) == 0) return 1;
    // No slot is taken from here on; the slots already taken are written before this returns.
    const DWORD taken = static_cast<DWORD>(state);
    // With 5 slots taken and 4 written, this waits for the fifth. The acquire load pairs with the
    // release in Append, making the records' bytes visible here. The lock is held throughout, so
    // no Start can hand out the same slots meanwhile.
    while (written_.load(std::memory_order_acquire) < taken) {
        CallHook(event_logger_testing::HookPoint::StopWaits);
        std::this_thread::yield();
    }
    return S_OK;
}

// The flag is set when a record is turned away, not when the last slot fills: with room for 4, the
// fourth record leaves it clear and the fifth sets it.
int CVNEventLogger::IsBufferFull() {
    return (state_.load(std::memory_order_acquire) & kFull) != 0 ? 1 : 0;
}

DWORD CVNEventLogger::Count() const {
    return static_cast<DWORD>(state_.load(std::memory_order_acquire));
}

HRESULT CVNEventLogger::WriteTdi(std::FILE* file, std::u16string_view headerPath, BOOL writeHeader,
                                 std::u16string_view sectionName) {
    Stop();
    // Stopped: nothing moves the count or the records any more until the next start, which
    // the caller does not make while it writes.
    return WriteSection(file, headerPath, writeHeader, sectionName, kTarnTraceSection,
                        records_.get(), Count());
}

// Returns S_OK for a stored record, 1 when the log is not running and E_FAIL when it is full. The
// fill callback runs once, and only after a slot has been taken.
template <class Fill>
HRESULT CVNEventLogger::Append(Fill fill) {
    // A slot is taken by moving the count while the log runs; producers meet on that word only.
    ULONGLONG state = state_.load(std::memory_order_acquire);
    for (;;) {
        if ((state & kRunning) == 0) return 1;
        if (static_cast<DWORD>(state) < capacity_) {
            // If the count is 7, success makes it 8 and slot 7 belongs to this caller. A failed
            // exchange reloads the state, so the running flag and the capacity are checked again.
            // The count stays within its 32 bits because it is below capacity_ here.
            if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
                break;
            continue;
        }
        CallHook(event_logger_testing::HookPoint::FoundFull);
        // A start since the look found the log full makes the mark fail: the record tries the
        // new log instead.
        if ((state & kFull) != 0 ||
            state_.compare_exchange_weak(state, state | kFull, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            return E_FAIL;
    }
    // A successful exchange leaves the local state at its old value, whose count is the index of
    // the slot taken.
    const std::size_t slot = static_cast<DWORD>(state);
    CallHook(event_logger_testing::HookPoint::SlotTaken);
    VNEventRecord record;
    // The slot is read first, so fields the callback does not set keep their bytes.
    // AppendTdiRecord reads only the fields that the record's own kind sets.
    std::memcpy(&record, records_.get() + slot * sizeof record, sizeof record);
    fill(record);
    std::memcpy(records_.get() + slot * sizeof record, &record, sizeof record);
    // Must come after the copy into the slot: once Stop has counted it, the record may be read or
    // the buffer freed.
    written_.fetch_add(1, std::memory_order_release);
    return S_OK;
}

namespace {
// Divides the counter by its ticks per microsecond: at 10,000,000 ticks a second, a counter of
// 25,000,000 gives 2,500,000.
double MicrosecondsNow(LONGLONG frequency) {
    return static_cast<double>(platform::PerformanceCounter()) /
           (static_cast<double>(frequency) / 1000000.0);
}
}  // namespace

HRESULT CVNEventLogger::LogEvent(LONG id, LONG start, LONG descriptor, LONG value) {
    // Taken before the slot, so waiting for one does not shift the time. Records from different
    // threads can therefore lie in the buffer slightly out of time order.
    const double time = MicrosecondsNow(frequency_);
    return Append([&](VNEventRecord& r) {
        r.time = time;
        r.id = id;
        r.kind = kEventRecordEvent;
        r.start = static_cast<BYTE>(start);
        // Four bits are kept, so 17 is stored as 1 and 16 as 0, which the trace text treats as no
        // descriptor.
        r.descriptor = static_cast<WORD>(descriptor & 0xF);
        r.value = static_cast<DWORD>(value);
    });
}

HRESULT CVNEventLogger::LogValue(LONG id, LONG value) {
    const double time = MicrosecondsNow(frequency_);
    return Append([&](VNEventRecord& r) {
        r.time = time;
        r.id = id;
        r.kind = kEventRecordValue;
        r.value = static_cast<DWORD>(value);
    });
}

HRESULT CVNEventLogger::LogMark(LONG id, LONG start, LONG value) {
    const double time = MicrosecondsNow(frequency_);
    return Append([&](VNEventRecord& r) {
        r.time = time;
        r.id = id;
        r.kind = kEventRecordMark;
        r.start = static_cast<BYTE>(start);
        r.value = static_cast<DWORD>(value);
    });
}

// Showing while a window is open changes nothing. Without a maker no window appears, and the
// result is still S_OK; IsWindowShown tells whether one is open.
HRESULT CVNEventLogger::ShowLoggerWindow(BOOL show, void* parentWindow) {
    if (!show) {
        window_.reset();
        return S_OK;
    }
    if (window_ && window_->IsOpen()) return S_OK;
    // A window that has closed can leave its object behind; it is dropped before a new one is
    // made.
    window_.reset();
    if (EventLoggerWindowMaker maker = g_windowMaker.load(std::memory_order_acquire))
        window_ = maker(this, core_, parentWindow);
    return S_OK;
}

HRESULT CVNEventLogger::IsWindowShown(BOOL* shown) {
    if (shown == nullptr) return E_INVALIDARG;
    *shown = window_ && window_->IsOpen() ? 1 : 0;
    return S_OK;
}

BOOL CVNEventLogger::PreTranslateMessage(tagMSG* message) {
    return window_ && window_->IsOpen() && window_->PreTranslateMessage(message) ? 1 : 0;
}

// ---- the core's log ---------------------------------------------------------------------------

CVNRTXHostEventLogger::CVNRTXHostEventLogger(DWORD capacity)
    : capacity_(capacity), lock_(std::make_unique<CVNAL_CriticalSection>("VNRTXHostEventLogger")) {
    CreateSharedMemory();
}

CVNRTXHostEventLogger::~CVNRTXHostEventLogger() {
    // Clears the running word while the block is still mapped, so that another user of the block
    // finds the log stopped.
    Stop();
    CloseSharedMemory();
}

// Creates the named block and fills its header. On failure it shows a message, and the other
// methods then recognise the missing block by a null header_.
BOOL CVNRTXHostEventLogger::CreateSharedMemory() {
    const std::size_t size = EventLoggerMemorySize(capacity_);
    void* location = nullptr;
    // The call takes a 32-bit size; a larger one would be cut short by the cast, so creation is
    // not attempted.
    if (size <= 0xFFFFFFFFu)
        memory_ = platform::rtx::RtCreateSharedMemoryW(platform::rtx::PAGE_READWRITE, 0,
                                                       static_cast<DWORD>(size),
                                                       kEventLoggerMemoryName, &location);
    // The block must be at least the size worked out from capacity_, because Count limits the
    // readable records by that same size.
    if (memory_ && location != nullptr && memory_->Size() >= size) {
        header_ = static_cast<VNEventLoggerHeader*>(location);
        // Cleared first, so the header says not running while its other words are being set.
        StoreLoggerWord(header_->running, 0);
        StoreLoggerWord(header_->capacity, capacity_);
        StoreLoggerWord(header_->count, 0);
        StoreLoggerWord(header_->bufferFull, 0);
        StoreLoggerWord(header_->timeOffsetLow, 0);
        StoreLoggerWord(header_->timeOffsetHigh, 0);
        const auto frequency = static_cast<ULONGLONG>(platform::PerformanceFrequency());
        // A 64-bit frequency is split over two words: 5,000,000,000 is stored as low 705,032,704
        // and high 1.
        StoreLoggerWord(header_->frequencyLow, static_cast<DWORD>(frequency));
        StoreLoggerWord(header_->frequencyHigh, static_cast<DWORD>(frequency >> 32));
        records_ = static_cast<BYTE*>(location) + kEventLoggerRecordsOffset;
        return TRUE;
    }
    if (memory_) platform::rtx::RtCloseHandle(memory_);
    // Stays zero if the key or the value cannot be read; the registry advice is added to the
    // message only for a setting known not to be zero.
    DWORD pool = 0;
    if (auto key = platform::RegistryKey::LocalMachine().Open(
            u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management")) {
        if (auto value = key.value.QueryDword(u"NonPagedPoolSize")) pool = value.value;
    }
    std::u16string text = u"Tessel: EventLogger memory error\n";
    if (pool != 0)
        text +=
            u"The following key should be set to zero:\nHKEY_LOCAL_MACHINE\\SYSTEM\\"
            u"CurrentControlSet\\Control\\Session Manager\\Memory Management:NonPagedPoolSize\n";
    Message(text);
    return records_ != nullptr;
}

void CVNRTXHostEventLogger::CloseSharedMemory() {
    if (!memory_) return;
    platform::rtx::RtCloseHandle(memory_);
    // With the pointers cleared, later calls find no block instead of using memory that has been
    // given back.
    header_ = nullptr;
    records_ = nullptr;
}

// Fails without a block or when already running. The count and the full word are reset before
// running is set, so a start begins from an empty log.
HRESULT CVNRTXHostEventLogger::Start() {
    CVNAL_ScopedLock lock(*lock_);
    if (header_ == nullptr || LoadLoggerWord(header_->running) == 1) return E_FAIL;
    StoreLoggerWord(header_->count, 0);
    StoreLoggerWord(header_->bufferFull, 0);
    StoreLoggerWord(header_->running, 1);
    return S_OK;
}

HRESULT CVNRTXHostEventLogger::Stop() {
    CVNAL_ScopedLock lock(*lock_);
    if (header_ == nullptr) return E_FAIL;
    if (LoadLoggerWord(header_->running) == 0) return 1;
    StoreLoggerWord(header_->running, 0);
    return S_OK;
}

int CVNRTXHostEventLogger::IsBufferFull() {
    CVNAL_ScopedLock lock(*lock_);
    if (header_ == nullptr) return 0;
    return LoadLoggerWord(header_->bufferFull) != 0 ? 1 : 0;
}

DWORD CVNRTXHostEventLogger::Count() const {
    CVNAL_ScopedLock lock(*lock_);
    if (header_ == nullptr) return 0;
    // Vorak writes `count`: never more than this block holds.
    return ReadableEventRecords(*header_, EventLoggerMemorySize(capacity_));
}

HRESULT CVNRTXHostEventLogger::WriteTdi(std::FILE* file, std::u16string_view headerPath,
                                        BOOL writeHeader, std::u16string_view sectionName) {
    Stop();
    // Without a block the count is 0 and records_ is not read, so the section holds at most its
    // header.
    return WriteSection(file, headerPath, writeHeader, sectionName, kCoreTraceSection, records_,
                        Count());
}

// ---- the published log ------------------------------------------------------------------------

namespace {
// Publish and withdraw, which are rare, own the log under the lock. The scopes, which run on the
// audio threads, never take it: they count themselves in around their one use of the current
// pointer, and a withdraw clears the pointer and waits for that count to drain before the log
// may go.
std::mutex g_publishedLock;
// Owns the published log; g_current is the bare pointer to the same object, which the scopes read
// without the lock.
std::shared_ptr<CVNEventLogger> g_published;
std::atomic<CVNEventLogger*> g_current{nullptr};
std::atomic<int> g_scopeReaders{0};

// The caller must hold g_publishedLock. The clear and the read of the count are sequentially
// consistent, as are the count-in and second load in WithCurrentLog: either the scope sees null,
// or this loop sees the scope and waits for it.
void ClearCurrentLocked() {
    g_current.store(nullptr);
    while (g_scopeReaders.load() != 0) std::this_thread::yield();
}

// Runs `use` with the published log, if any, without a lock.
template <typename Use>
void WithCurrentLog(Use&& use) {
    // A cheap way out when nothing is published. It decides nothing else: the pointer must be
    // loaded again after counting in, since the log may be withdrawn in between.
    if (g_current.load(std::memory_order_relaxed) == nullptr) return;
    g_scopeReaders.fetch_add(1);
    if (CVNEventLogger* logger = g_current.load()) use(logger);
    // The release makes all use of the log complete before a waiting withdraw sees the count fall
    // and lets the log go.
    g_scopeReaders.fetch_sub(1, std::memory_order_release);
}
}  // namespace

// Replaces the published log; a null pointer leaves none published.
void PublishLibraryEventLogger(std::shared_ptr<CVNEventLogger> logger) {
    // Declared before the lock so that it is destroyed after it: if this was the last owner, the
    // old log's destructor, which closes its window and waits for its writers, runs with the lock
    // free.
    std::shared_ptr<CVNEventLogger> previous;
    std::lock_guard lock(g_publishedLock);
    ClearCurrentLocked();
    previous = std::exchange(g_published, std::move(logger));
    g_current.store(g_published.get());
}

void WithdrawLibraryEventLogger(const CVNEventLogger* logger) {
    std::shared_ptr<CVNEventLogger> previous;
    std::lock_guard lock(g_publishedLock);
    // A log that has since been replaced cannot withdraw its successor.
    if (g_published.get() != logger || logger == nullptr) return;
    ClearCurrentLocked();
    previous = std::move(g_published);
}

// The returned pointer shares ownership, so the caller's log stays alive even if it is withdrawn
// meanwhile.
std::shared_ptr<CVNEventLogger> LibraryEventLogger() {
    std::lock_guard lock(g_publishedLock);
    return g_published;
}

// logger_ is set only if a log is published now; the destructor relies on it to log no stop
// without a start.
CEventLogScope::CEventLogScope(LONG id) : id_(id) {
    WithCurrentLog([this](CVNEventLogger* logger) {
        logger_ = logger;
        logger->LogEvent(id_, 1, 0, 0);
    });
}

CEventLogScope::~CEventLogScope() {
    if (logger_ == nullptr) return;
    // A log withdrawn or replaced since the start gets no stop record.
    WithCurrentLog([this](CVNEventLogger* logger) {
        // The remembered pointer is only compared, not followed, because that log may no longer
        // exist.
        if (logger == logger_) logger->LogEvent(id_, 0, 0, 0);
    });
}

// ---- the trace file's name --------------------------------------------------------------------

std::filesystem::path TraceFileName(std::u16string_view tracePath, const std::tm& localTime,
                                    int copy) {
    char stamp[64];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "(%y%m%d_%Hh%Mm%Ss)", &localTime);
    const std::filesystem::path trace = PathOf(tracePath);
    std::string name = trace.stem().string() + std::string(stamp, length);
    if (copy > 1) name += "_" + std::to_string(copy);
    return trace.parent_path() / (name + trace.extension().string());
}

// Tries copies 1 to 9999 and returns an open file that the caller must close, or null. The name is
// set before each attempt, so after a failure it holds the last one tried.
std::FILE* CreateTraceFile(std::u16string_view tracePath, const std::tm& localTime,
                           std::filesystem::path* name) {
    // Created only where nothing is yet: an earlier trace of the same second stays whole.
    for (int copy = 1; copy < 10000; ++copy) {
        const std::filesystem::path candidate = TraceFileName(tracePath, localTime, copy);
        if (name != nullptr) *name = candidate;
        // The x mode makes the check and the creation one step, so two processes cannot both get
        // the same name.
        if (std::FILE* file = std::fopen(candidate.c_str(), "wxe")) return file;
        // Only a name already in use is worth another number; other errors, such as a missing
        // folder, would meet the next name as well.
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}
