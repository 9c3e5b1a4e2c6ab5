/*
 * Attaches a client process to a shared audio block and keeps pace with the server that fills it.
 * Open maps the block, checks its sizes and caches them; a non-null header_ then marks the client
 * as open for the other methods. Start claims a marker event and runs the process thread, which
 * wakes for a buffer, runs the callback and stores the acknowledged count. A second thread
 * delivers timecode records under its own lock. Both threads use the mapping without locking it,
 * so they must be joined before it is released.
 */
#include "kivo/virtualasio/bridge_client.h"

#include <cstring>

#include "kivo/virtualasio/bridge_common.h"
#include "platform/eventlog/message_box.h"
#include "platform/sync/priority.h"
#include "platform/sync/wait.h"
#include "vncommon/threads/thread_priority.h"

namespace kivo::virtualasio {

using channel::VirtualASIOHeader;

namespace {
constexpr std::uint64_t kHeaderBytes = sizeof(VirtualASIOHeader);
}

// The threads capture this, so they have to be joined before any member is destroyed.
CVirtualASIOEngineClient::~CVirtualASIOEngineClient() {
    Close();
}

// The two kinds use separate names, so a client excludes only others of its own kind.
const char16_t* CVirtualASIOEngineClient::GetConnectedEventName() const {
    return kind_ == ClientKind::Host ? channel::kVirtualASIOHostClientMarkerName
                                     : channel::kVirtualASIORtxClientMarkerName;
}

HRESULT CVirtualASIOEngineClient::Open() {
    if (header_ != nullptr) return S_OK;
    memory_ = platform::SharedMemory::Open(channel::kVirtualASIOMemoryName);
    if (!memory_) return E_FAIL;
    const std::uint64_t mapped = memory_->Size();
    auto* header = static_cast<VirtualASIOHeader*>(memory_->Data());
    if (mapped < kHeaderBytes) {
        memory_.reset();
        return E_FAIL;
    }
    // The sizes are copied to locals so that the values checked below are the ones cached, even if
    // the header changes meanwhile.
    const DWORD total = LoadShared(header->blockSize);
    const DWORD channels = LoadShared(header->channelCount);
    const DWORD capacity = LoadShared(header->halfCapacity);
    const DWORD frame = LoadShared(header->frameSize);
    // Two 32-bit words multiply without overflow in 64 bits; times 16 they might not.
    const std::uint64_t samples = std::uint64_t{channels} * capacity;
    // Sixteen bytes per sample position: two input halves and two output halves of 4-byte floats.
    // With 8 channels and a capacity of 1024, samples is 8192 and 131072 bytes must follow the
    // header. Testing total against kHeaderBytes first keeps the subtraction from wrapping.
    if (total > mapped || total < kHeaderBytes || samples > (total - kHeaderBytes) / 16) {
        memory_.reset();
        return E_FAIL;
    }
    const auto mode = platform::ResetMode::Auto;
    bufferSwitch_ =
        platform::NamedEvent::Create(channel::kVirtualASIOBufferSwitchEventName, mode, false);
    timeCode_ = platform::NamedEvent::Create(channel::kVirtualASIOTimeCodeEventName, mode, false);
    midTimeCode_ =
        platform::NamedEvent::Create(channel::kVirtualASIOMidTimeCodeEventName, mode, false);
    if (!bufferSwitch_ || !timeCode_ || !midTimeCode_) {
        bufferSwitch_.reset();
        timeCode_.reset();
        midTimeCode_.reset();
        memory_.reset();
        return E_FAIL;
    }
    totalLength_ = total;
    channelCount_ = channels;
    capacity_ = capacity;
    frameSize_ = frame;
    // Set only after every check has passed, so a failed Open leaves the client closed and can be
    // tried again.
    header_ = header;
    StoreShared(header_->clientPresent, 1);
    return S_OK;
}

// The order matters: both threads dereference header_, so they are joined before it is cleared and
// unmapped, and clientPresent is written while the block is still mapped. Must not be called from
// a callback, as the thread would then join itself.
void CVirtualASIOEngineClient::Close() {
    StopProcessThread();
    StopTimeCodeThread();
    if (header_ != nullptr) StoreShared(header_->clientPresent, 0);
    header_ = nullptr;
    bufferSwitch_.reset();
    timeCode_.reset();
    midTimeCode_.reset();
    memory_.reset();
    marker_.reset();
}

HRESULT CVirtualASIOEngineClient::Start() {
    // A marker already held is kept, since creating it again would find this client's own event.
    // It also stays held when the thread fails to start, until Stop or Close drops it.
    if (!marker_) {
        bool existed = false;
        auto marker = platform::NamedEvent::Create(GetConnectedEventName(),
                                                   platform::ResetMode::Manual, false, &existed);
        if (!marker) return E_FAIL;
        if (existed) {
            // Released before the box blocks; otherwise this handle would keep the name alive
            // after the other client had gone.
            marker.reset();
            platform::ShowMessageBox(nullptr, u"There is already a Virtual ASIO client connected.",
                                     u"VNASIO Bridge", platform::MB_OK | platform::MB_ICONERROR);
            return E_FAIL;
        }
        marker_ = std::move(marker);
    }
    return StartProcessThread();
}

void CVirtualASIOEngineClient::Stop() {
    // The thread ends before the marker goes, so a successor cannot claim the name while this
    // client still acknowledges buffers. The mapping and the timecode thread stay.
    StopProcessThread();
    marker_.reset();
}

void CVirtualASIOEngineClient::SetBufferSwitchCallback(void* context,
                                                       BufferSwitchCallback callback) {
    // ProcessThread holds this lock throughout the callback, so on return the previous callback
    // has finished and its context is no longer in use. Calling this from inside the callback
    // would lock a mutex its own thread already holds.
    std::lock_guard<std::mutex> hold(periodLock_);
    switchContext_ = context;
    switchCallback_ = callback;
}

void CVirtualASIOEngineClient::SetTimeCodeCallback(void* context, TimeCodeCallback callback) {
    std::lock_guard<std::mutex> hold(timeCodeLock_);
    timeCodeContext_ = context;
    timeCodeCallback_ = callback;
}

HRESULT CVirtualASIOEngineClient::StartProcessThread() {
    if (processRunning_.load()) return S_OK;
    if (header_ == nullptr) return E_FAIL;
    processStop_ = std::make_unique<platform::Event>(platform::ResetMode::Auto);
    // In step with the server from here on: a buffer published before now is not this client's.
    StoreShared(header_->acknowledgeCount, LoadShared(header_->switchCount));
    // Set before the thread starts, because its loop tests the flag first and would otherwise exit
    // at once.
    processRunning_ = true;
    process_ = platform::Thread::Start([this] { return ProcessThread(); },
                                       platform::ThreadOptions().Name("VirtualASIO"));
    if (!process_) {
        processRunning_ = false;
        processStop_.reset();
        return E_FAIL;
    }
    return S_OK;
}

void CVirtualASIOEngineClient::StopProcessThread() {
    // The flag stops a thread that is busy in a callback, the event one that is waiting. The event
    // is freed only after the join because the thread waits on it.
    processRunning_ = false;
    if (process_) {
        processStop_->Set();
        process_->Join();
        process_.reset();
    }
    processStop_.reset();
}

// Needs an open block but no marker, so it works without Start. Timecode has no acknowledge count
// to bring into step.
HRESULT CVirtualASIOEngineClient::StartTimeCodeThread() {
    if (timeCodeRunning_.load()) return S_OK;
    if (header_ == nullptr) return E_FAIL;
    timeCodeStop_ = std::make_unique<platform::Event>(platform::ResetMode::Auto);
    timeCodeRunning_ = true;
    timeCodeThread_ = platform::Thread::Start([this] { return TimeCodeThread(); },
                                              platform::ThreadOptions().Name("VirtualASIO TC"));
    if (!timeCodeThread_) {
        timeCodeRunning_ = false;
        timeCodeStop_.reset();
        return E_FAIL;
    }
    return S_OK;
}

void CVirtualASIOEngineClient::StopTimeCodeThread() {
    timeCodeRunning_ = false;
    if (timeCodeThread_) {
        timeCodeStop_->Set();
        timeCodeThread_->Join();
        timeCodeThread_.reset();
    }
    timeCodeStop_.reset();
}

// Areas 0 and 1 are the input halves, 2 and 3 the output halves. The cached sizes are used, so
// later header changes cannot move an area. With 8 channels and a capacity of 1024, area 3 begins
// 98304 bytes after the header.
float* CVirtualASIOEngineClient::Area(DWORD area) const {
    auto* block = reinterpret_cast<BYTE*>(header_);
    return reinterpret_cast<float*>(
        block + kHeaderBytes + std::uint64_t{area} * channelCount_ * capacity_ * sizeof(float));
}

bool CVirtualASIOEngineClient::ReadGeometry(Geometry& geometry) const {
    geometry.toggle = LoadShared(header_->bufferIndex, std::memory_order_relaxed);
    geometry.channels = LoadShared(header_->channelsAtRate, std::memory_order_relaxed);
    geometry.stride = LoadShared(header_->channelStride, std::memory_order_relaxed);
    geometry.bufferSize = LoadShared(header_->blockLength, std::memory_order_relaxed);
    if (geometry.toggle > 1) return false;
    const std::uint64_t half = std::uint64_t{channelCount_} * capacity_;
    // Only the product is limited, so the stride may exceed capacity_: 4 channels at a stride of
    // 2048 fill the same 8192 samples as 8 at 1024.
    if (std::uint64_t{geometry.channels} * geometry.stride > half) return false;
    // A buffer longer than the stride would run into the next channel; with no channels there is
    // nothing to overrun.
    return geometry.channels == 0 || geometry.bufferSize <= geometry.stride;
}

DWORD CVirtualASIOEngineClient::ProcessThread() {
    SetThreadAbsolutePriority(THREAD_PRIORITY_NORMAL, kClientProcessThreadLevel);
    while (processRunning_.load()) {
        const platform::WaitResult woken =
            platform::WaitAny({processStop_.get(), bufferSwitch_.get()});
        if (woken.status != platform::WaitStatus::Signaled || woken.index == 0) break;
        if (!processRunning_.load()) break;
        // Taken before the callback, so a buffer published while it runs is not acknowledged
        // unseen: if the count goes from 7 to 8 meanwhile, 7 is stored.
        const DWORD produced = LoadShared(header_->switchCount);
        Geometry geometry;
        if (ReadGeometry(geometry)) {
            const ULONGLONG position = LoadShared(header_->blockEndTime, std::memory_order_relaxed);
            std::lock_guard<std::mutex> hold(periodLock_);
            if (switchCallback_ != nullptr) {
                switchCallback_(switchContext_, geometry.toggle, position);
            } else {
                // Without a callback the whole output half is silenced, so old samples do not
                // remain in it; toggle 1 clears area 3.
                std::memset(Area(2 + geometry.toggle), 0,
                            std::uint64_t{channelCount_} * capacity_ * sizeof(float));
            }
        } else {
            refused_.fetch_add(1);
        }
        // Stored after the callback has returned, so the count never covers an output half still
        // being written.
        StoreShared(header_->acknowledgeCount, produced);
    }
    return 0;
}

DWORD CVirtualASIOEngineClient::TimeCodeThread() {
    SetThreadAbsolutePriority(THREAD_PRIORITY_NORMAL, kClientTimeCodeThreadLevel);
    while (timeCodeRunning_.load()) {
        const platform::WaitResult woken =
            platform::WaitAny({timeCodeStop_.get(), timeCode_.get(), midTimeCode_.get()});
        if (woken.status != platform::WaitStatus::Signaled || woken.index == 0) break;
        // Pairs with the release fence in WriteTimeCode and WriteMidTimeCode, so the record is
        // read as it was written before the event was set.
        std::atomic_thread_fence(std::memory_order_acquire);
        std::lock_guard<std::mutex> hold(timeCodeLock_);
        // The signal is already consumed here, so a record arriving without a callback is dropped.
        if (timeCodeCallback_ == nullptr || header_ == nullptr) continue;
        if (woken.index == 1) {
            // The record is a local copy, so the byte pointers given to the callback are valid
            // only during the call.
            const TimeCodeRecord r = ReadTimeCodeRecord(*header_);
            timeCodeCallback_(timeCodeContext_, 0, r.syncMode, r.counterLXI, r.counterLRI,
                              r.counterVLI, r.ltcWord, r.ltcBytes.data(), r.vitcWord,
                              r.vitcBytes.data(), r.interruptCount);
        } else {
            const MidTimeCodeRecord r = ReadMidTimeCodeRecord(*header_);
            static constexpr BYTE kNoTimeCode[8] = {};
            timeCodeCallback_(timeCodeContext_, 1, 1, r.counterLXI, 0, 0, 0, kNoTimeCode, 0,
                              kNoTimeCode, r.interruptCount);
        }
    }
    return 0;
}

HRESULT CVirtualASIOEngineClient::GetSamplingRate(DWORD* rate) const {
    if (rate == nullptr || header_ == nullptr) return E_FAIL;
    *rate = LoadShared(header_->sampleRate, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CVirtualASIOEngineClient::GetBufferSize(DWORD* samples) const {
    if (samples == nullptr || header_ == nullptr) return E_FAIL;
    *samples = LoadShared(header_->blockLength, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CVirtualASIOEngineClient::GetChannelCounts(DWORD* inputs, DWORD* outputs) const {
    if (inputs == nullptr || outputs == nullptr || header_ == nullptr) return E_FAIL;
    // A refused geometry still returns S_OK, with both counts 0.
    Geometry geometry;
    // Channels that do not fit the block are none.
    const DWORD channels = ReadGeometry(geometry) ? geometry.channels : 0;
    *inputs = channels;
    *outputs = channels;
    return S_OK;
}

// The area argument is the first of a pair and half picks within it. Output channel 3, half 1, at
// a stride of 512 gives area 3 plus 1536 floats. The address points into the mapping, so it ends
// with Close and reflects the stride at the time of the call.
HRESULT CVirtualASIOEngineClient::Buffer(DWORD area, DWORD channel, DWORD half,
                                         float** address) const {
    if (address == nullptr || header_ == nullptr || half > 1) return E_FAIL;
    Geometry geometry;
    if (!ReadGeometry(geometry) || channel >= geometry.channels) return E_FAIL;
    *address = Area(area + half) + std::uint64_t{channel} * geometry.stride;
    return S_OK;
}

HRESULT CVirtualASIOEngineClient::GetInputBuffer(DWORD channel, DWORD half, float** address) const {
    return Buffer(0, channel, half, address);
}

HRESULT CVirtualASIOEngineClient::GetOutputBuffer(DWORD channel, DWORD half,
                                                  float** address) const {
    return Buffer(2, channel, half, address);
}

HRESULT CVirtualASIOEngineClient::WriteTimeCode(const TimeCodeRecord& record) {
    if (header_ == nullptr || !timeCode_) return E_FAIL;
    WriteTimeCodeRecord(*header_, record);
    // Makes the record visible before the event can wake a reader.
    std::atomic_thread_fence(std::memory_order_release);
    timeCode_->Set();
    return S_OK;
}

// Mid-frame records have their own event, by which TimeCodeThread tells which record to read.
HRESULT CVirtualASIOEngineClient::WriteMidTimeCode(const MidTimeCodeRecord& record) {
    if (header_ == nullptr || !midTimeCode_) return E_FAIL;
    WriteMidTimeCodeRecord(*header_, record);
    std::atomic_thread_fence(std::memory_order_release);
    midTimeCode_->Set();
    return S_OK;
}

}  // namespace kivo::virtualasio
