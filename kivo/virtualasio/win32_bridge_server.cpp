/*
 * Runs the server end of a shared-memory audio bridge on top of CVirtualASIOEngineServer,
 * supplying the named block with its events, the live records, the size limits and the client
 * test. Open sets up the base and then starts a watcher thread; Close and the destructor stop that
 * thread before they release anything. PollClient leaves the result of its marker search in an
 * atomic flag, which ClientPresent reads without opening anything. It also passes newly counted
 * late buffers to the report callback.
 */
#include "kivo/virtualasio/win32_bridge_server.h"

#include <log4cxx/logger.h>

#include <cstring>

#include "dsp/kernel/core_address_space.h"
#include "platform/ipc/named_event.h"
#include "platform/sync/wait.h"

namespace kivo::virtualasio {
namespace {

// Keeps the core block alive as long as the records are held, since the Data pointer leads into
// that block.
class CoreLiveRecords final : public LiveRecordMemory {
public:
    explicit CoreLiveRecords(std::unique_ptr<dsp::CCoreBlock> block) : block_(std::move(block)) {}
    void* Data() const override { return block_->Data(); }

private:
    std::unique_ptr<dsp::CCoreBlock> block_;
};

void LogLateBuffers(DWORD late) {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.VirtualASIO");
    LOG4CXX_WARN(logger,
                 "VirtualASIO: last buffer was not processed in time (" << late << " buffers)");
}

}  // namespace

void ReportBridgeGivenUp(DWORD frameSize) {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.VirtualASIO");
    LOG4CXX_ERROR(logger, "VirtualASIO: a block of " << frameSize << " samples exceeds "
                                                     << kHostChannelCapacity
                                                     << "; the bridge is disabled");
}

CWin32VNASIOBridgeEngineServer::CWin32VNASIOBridgeEngineServer(EngineOffsetTable offsets,
                                                               LiveLatency latency,
                                                               Settings settings)
    : CVirtualASIOEngineServer(offsets),
      latency_(std::move(latency)),
      settings_(settings),
      report_(&LogLateBuffers) {}

// The watcher calls PollClient on this object, so it ends first. Release runs here because virtual
// calls from the base destructor would no longer reach this class's overrides.
CWin32VNASIOBridgeEngineServer::~CWin32VNASIOBridgeEngineServer() {
    StopWatcher();
    Release();
}

// The records come from a core block so that LiveInAddress and LiveOutAddress can turn entry
// pointers into core addresses.
std::unique_ptr<LiveRecordMemory> CWin32VNASIOBridgeEngineServer::AllocateLiveRecords(
    std::size_t bytes) {
    auto block = dsp::CCoreBlock::Allocate(bytes);
    if (!block) return nullptr;
    return std::make_unique<CoreLiveRecords>(std::move(block));
}

// blockSize_ must be set before the call. A failure up to AddBlock leaves nothing held; a later
// one returns with the block still registered, and DestroySharedMemoryAndEvents can undo whatever
// part was made.
HRESULT CWin32VNASIOBridgeEngineServer::CreateSharedMemoryAndEvents() {
    const auto size = static_cast<std::size_t>(blockSize_);
    bool existed = false;
    // Owner-only, as every named object of the platform layer: no other user reads or injects
    // audio or rewrites the header.
    memory_ = platform::SharedMemory::Create(kVirtualASIOMemoryName, size, &existed,
                                             platform::SharedMemory::Placement::Below4GiB);
    if (memory_ && existed) {
        // Another server's block: never share it.
        memory_.reset();
        return E_FAIL;
    }
    if (!memory_) return E_FAIL;
    if (!dsp::ProcessCoreAddressSpace().AddBlock(memory_->Data(), size)) {
        memory_.reset();
        return E_FAIL;
    }
    registered_ = true;
    block_ = static_cast<BYTE*>(memory_->Data());
    header_ = reinterpret_cast<VirtualASIOHeader*>(block_);
    // An address that cannot be translated becomes 0 and fails the check after the events.
    blockAddress_ = dsp::ProcessCoreAddressSpace().ToCore(block_).value_or(0);
    std::memset(block_, 0, size);
    const auto mode = platform::ResetMode::Auto;
    bufferSwitch_ = platform::NamedEvent::Create(kVirtualASIOBufferSwitchEventName, mode, false);
    timeCode_ = platform::NamedEvent::Create(kVirtualASIOTimeCodeEventName, mode, false);
    midFrameTimeCode_ = platform::NamedEvent::Create(kVirtualASIOMidTimeCodeEventName, mode, false);
    if (!bufferSwitch_ || !timeCode_ || !midFrameTimeCode_ || blockAddress_ == 0) return E_FAIL;
    return S_OK;
}

// Copes with a partly made set. The block leaves the core address space before its memory is let
// go, since RemoveBlock needs its address. With header_ cleared, the time code writers answer
// E_FAIL.
HRESULT CWin32VNASIOBridgeEngineServer::DestroySharedMemoryAndEvents() {
    bufferSwitch_.reset();
    timeCode_.reset();
    midFrameTimeCode_.reset();
    if (registered_ && memory_) dsp::ProcessCoreAddressSpace().RemoveBlock(memory_->Data());
    registered_ = false;
    memory_.reset();
    block_ = nullptr;
    header_ = nullptr;
    blockAddress_ = 0;
    return S_OK;
}

HRESULT CWin32VNASIOBridgeEngineServer::Open(DWORD channels, DWORD frameSize,
                                             std::u16string_view name) {
    const HRESULT opened = Init(channels, frameSize, name);
    if (opened != S_OK) {
        Release();
        // Any result of Init other than S_OK and E_OUTOFMEMORY reaches the caller as E_FAIL.
        return opened == E_OUTOFMEMORY ? opened : E_FAIL;
    }
    // One period a client buffer.
    if (ChangeFrameSize(frameSize) != S_OK) {
        Release();
        return E_FAIL;
    }
    // Comes last, so that no thread polls an object whose opening failed.
    StartWatcher();
    return S_OK;
}

void CWin32VNASIOBridgeEngineServer::Close() {
    StopWatcher();
    Release();
}

HRESULT CWin32VNASIOBridgeEngineServer::SetFrameSize(DWORD samples) {
    if (samples > kHostChannelCapacity) return E_FAIL;
    return ChangeFrameSize(samples);
}

HRESULT CWin32VNASIOBridgeEngineServer::SetSamplingRate(DWORD rate, DWORD audioMode, DWORD, DWORD) {
    CVirtualASIOEngineServer::SetSamplingRate(rate, audioMode);
    return S_OK;
}

// One block of periods plus the live module's share: a period of 256 samples, one frame a block
// and 64 from latency_ give 320.
DWORD CWin32VNASIOBridgeEngineServer::GetInputLatency() const {
    return PeriodLength() * FramesPerBlock() + (latency_ ? latency_(false) : 0);
}

DWORD CWin32VNASIOBridgeEngineServer::GetOutputLatency() const {
    return PeriodLength() * FramesPerBlock() + (latency_ ? latency_(true) : 0);
}

HRESULT CWin32VNASIOBridgeEngineServer::WriteTimeCode(const TimeCodeRecord& record) {
    if (header_ == nullptr) return E_FAIL;
    WriteTimeCodeRecord(*header_, record);
    // The record is stored before the event is signalled, so that a client woken by it finds the
    // new record.
    std::atomic_thread_fence(std::memory_order_release);
    SignalEvent(timeCode_.get());
    return S_OK;
}

HRESULT CWin32VNASIOBridgeEngineServer::WriteMidTimeCode(const MidTimeCodeRecord& record) {
    if (header_ == nullptr) return E_FAIL;
    WriteMidTimeCodeRecord(*header_, record);
    std::atomic_thread_fence(std::memory_order_release);
    SignalEvent(midFrameTimeCode_.get());
    return S_OK;
}

void CWin32VNASIOBridgeEngineServer::SetLateReport(LateReport report) {
    std::lock_guard<std::mutex> hold(reportLock_);
    report_ = report ? std::move(report) : LateReport(&LogLateBuffers);
}

// The report runs with reportLock_ held, so it must not call SetLateReport or PollClient, which
// would wait for the same lock.
void CWin32VNASIOBridgeEngineServer::PollClient() {
    // Opening the marker finds one whose process died stale and removes it.
    const bool present = platform::NamedEvent::Open(kVirtualASIOHostClientMarkerName) != nullptr;
    clientSeen_.store(present, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(reportLock_);
    const DWORD late = DropCount();
    if (late != lateReported_) {
        // Only the growth is reported: with 10 already reported and a count of 13, the report gets
        // 3. Unsigned subtraction stays right when the count wraps.
        const DWORD fresh = late - lateReported_;
        lateReported_ = late;
        if (report_) report_(fresh);
    }
}

DWORD CWin32VNASIOBridgeEngineServer::LiveInAddress(DWORD index) const {
    const dsp::LiveEntry* entry = LiveIn(index);
    return entry != nullptr ? dsp::ProcessCoreAddressSpace().ToCore(entry).value_or(0) : 0;
}

DWORD CWin32VNASIOBridgeEngineServer::LiveOutAddress(DWORD index) const {
    const dsp::LiveEntry* entry = LiveOut(index);
    return entry != nullptr ? dsp::ProcessCoreAddressSpace().ToCore(entry).value_or(0) : 0;
}

void CWin32VNASIOBridgeEngineServer::StartWatcher() {
    if (settings_.pollMilliseconds == 0 || watcher_) return;
    // Made before the thread that waits on it. Manual reset keeps it set once StopWatcher has
    // signalled it.
    stopWatcher_ = std::make_unique<platform::Event>(platform::ResetMode::Manual);
    const auto interval = std::chrono::milliseconds(settings_.pollMilliseconds);
    watcher_ = platform::Thread::Start([this, interval]() -> DWORD {
        for (;;) {
            PollClient();
            if (platform::WaitOne(*stopWatcher_, interval).status == platform::WaitStatus::Signaled)
                return 0;
        }
    });
}

// Setting the event cuts the current wait short. It is destroyed only after Join, because the
// thread uses it until it returns. A late report running on the watcher must not get here, as the
// thread would join itself.
void CWin32VNASIOBridgeEngineServer::StopWatcher() {
    if (!watcher_) return;
    stopWatcher_->Set();
    watcher_->Join();
    watcher_.reset();
    stopWatcher_.reset();
}

}  // namespace kivo::virtualasio
