// The Tessel control's packet rings, kernel audio packets and the per-track fields of Vorak's
// playback and record blocks. Every field Vorak may touch at the same time is read and written
// as one atomic access.

#include <atomic>
#include <cstring>
#include <string>

#include <log4cxx/logger.h>

#include "platform/eventlog/eventlog.h"
#include "platform/rtx/objects.h"
#include "platform/sync/sleep.h"
#include "platform/sync/wait_result.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"

namespace tarn::kernel {

using namespace ::channel;

namespace {

// The logger is looked up on the first call and kept in a function-local static, whose
// initialisation the language makes safe against concurrent first callers.
log4cxx::LoggerPtr Logger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Tessel");
    return logger;
}

// Acquire half of the pair with Store: whatever the writer stored before a released field is
// visible once that field's new value has been read. The const_cast is there because atomic_ref is
// built on the non-const type, although nothing is written here.
template <class T>
T Load(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
// T is deduced from both arguments, so the value must have exactly the field's type. That is why
// callers pass std::uint8_t{1} or cast a LONGLONG to std::int64_t instead of relying on a
// conversion.
template <class T>
void Store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// Byte 16 of the packet header, one of the back-end's own: set while the packet is queued to
// Vorak and cleared by the reset. With the completion word it tells who owns the packet.
constexpr std::size_t kQueuedMark = 0;

// Mark 0 with done 0 is a fresh packet and belongs to the host; mark 1 with done 0 is in Vorak's
// hands; mark 1 with done set has come back. FreePacket and ResetPacket refuse just the middle
// case.
bool OwnedByVorak(const __tagTarnKernelAudioPacket& packet) {
    return Load(packet.reserved16[kQueuedMark]) != 0 && Load(packet.done) == 0;
}

// Index of the playback interrupt event in the control's event table.
constexpr DWORD kInterruptEventIndex = 1;

}  // namespace

// The steady clock keeps the deadlines in WaitPacket and WaitForDrain unaffected by changes to the
// wall clock.
RingTiming RingTiming::System() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds d) { platform::Sleep(d); }};
}

// ---- rings --------------------------------------------------------------------------------

bool CHostRtxController::BuildRing(HostRing& ring) {
    // Header and slot array are two separate heap blocks. A slot is 4 bytes wide because it holds
    // the 32-bit heap address of a packet, so 64 slots take 256 bytes.
    const ULONG header = Alloc(sizeof(PacketRingHeader));
    const ULONG slots = header != 0 ? Alloc(ring.capacity * 4) : 0;
    // slots is zero when either allocation failed, so this one test covers both; the header is
    // given back if it was the slot array that could not be had.
    if (slots == 0) {
        if (header != 0) Free(header);
        return false;
    }
    ring.header = static_cast<PacketRingHeader*>(Map(header, sizeof(PacketRingHeader)));
    ring.slots = static_cast<std::uint32_t*>(Map(slots, ring.capacity * 4));
    ring.headerCore = header;
    ring.slotsCore = slots;
    std::memset(ring.slots, 0, ring.capacity * 4);
    // Equal indices mean an empty ring, which is the state WaitForDrain looks for.
    ring.header->writeIndex = 0;
    ring.header->readIndex = 0;
    ring.header->capacity = ring.capacity;
    ring.header->hostSlots =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ring.slots));
    ring.header->slots = slots;
    ring.fullReported = false;
    return true;
}

// Runs under the ring's lock, so a producer that slept in Queue meanwhile finds a null header and
// gives up with -1. The zeroed addresses let a second call pass through without freeing anything
// twice.
void CHostRtxController::FreeRing(HostRing& ring) {
    std::lock_guard lock(ring.lock);
    if (ring.slotsCore != 0) Free(ring.slotsCore);
    if (ring.headerCore != 0) Free(ring.headerCore);
    ring.header = nullptr;
    ring.slots = nullptr;
    ring.headerCore = 0;
    ring.slotsCore = 0;
}

// All or nothing: on the first block that is absent or too small, those already opened are closed
// again and -4 is returned. The typed pointers are set after all three blocks have passed.
LONG CHostRtxController::OpenTrackBlocks() {
    CloseTrackBlocks();
    struct Block {
        const char16_t* name;
        std::size_t size;
        std::unique_ptr<platform::SharedMemory>* memory;
        const char16_t* label;  // in the report's text
        bool hint;
    };
    const Block blocks[] = {
        {kPlaybackVarsName, kPlaybackVarsSize, &playbackVarsMemory_, u"Playback", true},
        {kPlaybackInterruptInfoName, sizeof(PlaybackInterruptInfo), &interruptInfoMemory_,
         u"PlaybackInterruptInfo", false},
        {kRecordVarsName, kRecordVarsSize, &recordVarsMemory_, u"Record", true},
    };
    for (const Block& block : blocks) {
        void* data = nullptr;
        auto memory = platform::rtx::RtOpenSharedMemoryW(platform::rtx::SHM_MAP_WRITE, FALSE,
                                                         block.name, &data);
        // A block smaller than its layout would let a track index reach past its end.
        if (!memory || memory->Size() < block.size) {
            const std::u16string text =
                u"Tessel: " + std::u16string(block.label) + u" memory error";
            // Narrowing each char16_t to char loses nothing here, because the labels in the table
            // above are plain ASCII.
            LOG4CXX_ERROR(Logger(), std::string(text.begin(), text.end()));
            ReportTesselMemoryError(block.label, block.hint);
            CloseTrackBlocks();
            return -4;
        }
        *block.memory = std::move(memory);
    }
    playbackVars_ = static_cast<PlaybackTrackVars*>(playbackVarsMemory_->Data());
    interruptInfo_ = static_cast<PlaybackInterruptInfo*>(interruptInfoMemory_->Data());
    recordVars_ = static_cast<RecordTrackVars*>(recordVarsMemory_->Data());
    return 0;
}

// Takes the interrupt lock so that GetPlaybackInterruptInfo cannot create its event or hand out
// the block's address halfway through the teardown.
void CHostRtxController::CloseTrackBlocks() {
    std::lock_guard lock(interruptLock_);
    // These three point into the mappings released below, so they are cleared first.
    playbackVars_ = nullptr;
    recordVars_ = nullptr;
    interruptInfo_ = nullptr;
    interruptEvent_.reset();
    playbackVarsMemory_.reset();
    recordVarsMemory_.reset();
    interruptInfoMemory_.reset();
}

// ---- packets ------------------------------------------------------------------------------

ULONG CHostRtxController::PacketAddress(const __tagTarnKernelAudioPacket* packet) const {
    // Zero is the answer for every pointer that is not a usable packet, which lets callers test
    // the address alone.
    if (packet == nullptr || heapHostBase_ == nullptr) return 0;
    // The heap must confirm a live block with room for the packet overhead before any offset is
    // worked out, so a stray or freed pointer is turned down here.
    if (!heap_.InLiveBlock(packet, kKernelAudioPacketOverhead)) return 0;
    const auto offset = reinterpret_cast<const BYTE*>(packet) - heapHostBase_;
    // The same offset applies in both views of the heap: a packet 0x400 bytes past the host base,
    // with a core base of 0x1000, has the address 0x1400.
    const ULONG address = heapCoreBase_.load() + static_cast<ULONG>(offset);
    return IsInsideHeap(address, kKernelAudioPacketOverhead) ? address : 0;
}

// On success the caller gets a host pointer to give back through FreePacket; on any failure after
// the null check the out pointer is left null.
LONG CHostRtxController::AllocPacket(__tagTarnKernelAudioPacket** packet, ULONG sampleBytes) {
    if (packet == nullptr) return E_INVALIDARG;
    *packet = nullptr;
    // Without this limit the 32-bit sum below could wrap to a small number, and the block would be
    // far shorter than the samples it was asked to hold.
    if (sampleBytes > 0xFFFFFFFFu - kKernelAudioPacketOverhead) return E_FAIL;
    const ULONG size = sampleBytes + kKernelAudioPacketOverhead;
    const ULONG address = Alloc(size);
    if (address == 0) return E_FAIL;
    auto* p = static_cast<__tagTarnKernelAudioPacket*>(Map(address, size));
    if (p == nullptr) {
        Free(address);
        return E_FAIL;
    }
    // Zeroing the structure also clears the queued mark and the completion word, so a new packet
    // starts out as the host's.
    std::memset(p, 0, sizeof *p);
    p->headerSize = kKernelAudioPacketHeaderSize;
    p->allocationSize = size;
    // Balanced by the decrement in FreePacket, which is reached after the heap has accepted the
    // release.
    packetCount_.fetch_add(1);
    *packet = p;
    return 0;
}

LONG CHostRtxController::FreePacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return E_INVALIDARG;
    // This check comes before the ownership test because that test reads the packet's memory,
    // which must first be known to lie in a live block.
    if (PacketAddress(packet) == 0) return E_INVALIDARG;
    // Vorak still holds the address of a queued packet, so its block must not go back to the heap
    // until done is set.
    if (OwnedByVorak(*packet)) return E_FAIL;
    if (!heap_.Release(packet)) return E_INVALIDARG;
    packetCount_.fetch_sub(1);
    return 0;
}

// Prepares a finished packet for another trip: the range from done up to, but not including, start
// is zeroed, while start itself keeps its value.
LONG CHostRtxController::ResetPacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return E_INVALIDARG;
    // Resetting a packet still in flight would let Vorak complete it later, and the stale
    // completion would look like that of the next use.
    if (OwnedByVorak(*packet)) return E_FAIL;
    packet->headerSize = kKernelAudioPacketHeaderSize;
    std::memset(reinterpret_cast<BYTE*>(packet) + offsetof(__tagTarnKernelAudioPacket, done), 0,
                offsetof(__tagTarnKernelAudioPacket, start) -
                    offsetof(__tagTarnKernelAudioPacket, done));
    packet->state = 0;
    return 0;
}

// A return of 0 does not mean the packet finished: the outcome is in status, which is 0 for done,
// kPacketContentRefused for a refusal and WAIT_TIMEOUT when time ran out. E_FAIL is kept for null
// arguments.
LONG CHostRtxController::WaitPacket(__tagTarnKernelAudioPacket* packet, ULONG milliseconds,
                                    DWORD* status) {
    if (packet == nullptr || status == nullptr) return E_FAIL;
    // done is read before content, since content counts as an answer once the packet is complete.
    const auto answer = [&]() -> bool {
        if (Load(packet->done) == 0) return false;
        *status = Load(packet->content) == kPacketContentRefused ? kPacketContentRefused : 0;
        return true;
    };
    // A packet already complete is answered without sleeping, even when the timeout is 0.
    if (answer()) return 0;
    const auto deadline = timing_.now() + std::chrono::milliseconds(milliseconds);
    // Vorak sets the word from a real-time thread that signals nobody: look again after
    // growing sleeps, never longer than a few milliseconds past the moment it is set.
    std::chrono::milliseconds slice{1};
    // With 20 ms allowed and exact sleeps, the slices are 1, 2, 4 and 8 ms, which makes 15, and
    // then the 5 ms that are left.
    for (auto now = timing_.now(); now < deadline; now = timing_.now()) {
        // Rounding up matters: 0.3 ms left becomes a 1 ms sleep, where truncation would give zero
        // and a busy loop until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        timing_.sleep(std::min(slice, left));
        if (answer()) return 0;
        slice = std::min(slice * 2, std::chrono::milliseconds{8});
    }
    // A completion that arrived after the last look but before the deadline test still counts as
    // done.
    if (answer()) return 0;
    *status = WAIT_TIMEOUT;
    return 0;
}

LONG CHostRtxController::QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) {
    return Queue(playbackRing_, packet, false);
}

LONG CHostRtxController::QueueRecordPacket(__tagTarnKernelAudioPacket* packet) {
    return Queue(recordRing_, packet, true);
}

// Hands the packet's heap address to Vorak through the ring. Producers are serialised by the
// ring's lock and move writeIndex, while readIndex is only read here. Returns -1 for a pointer
// that is no live packet, a ring that is gone or one that stays full, and ERROR_BAD_ARGUMENTS for
// a track out of range.
LONG CHostRtxController::Queue(HostRing& ring, __tagTarnKernelAudioPacket* packet, bool record) {
    const ULONG address = PacketAddress(packet);
    if (address == 0) return -1;
    // Copied once, so that the value checked against the limit is the same one that later indexes
    // the track blocks.
    const ULONG track = packet->trackIndex;
    if (track >= (record ? kRecordChannels : kPlaybackChannels)) return ERROR_BAD_ARGUMENTS;
    // Lengths are counted in units of 4 bytes: a packet of 4096 bytes adds 1024.
    const auto samples = static_cast<std::int32_t>(packet->byteLength / 4);
    std::unique_lock lock(ring.lock);
    if (ring.header == nullptr) return -1;
    const std::uint32_t write = ring.header->writeIndex;  // ours alone
    // One slot always stays unused, since filling it would make the indices equal and the ring
    // look empty. With a capacity of 8 and write at 7, next is 0, and at most 7 packets wait at
    // once.
    const std::uint32_t next = write + 1 == ring.capacity ? 0 : write + 1;
    const auto full = [&] {
        // readIndex is taken from shared memory, so a value outside the ring is treated as full
        // and nothing is queued.
        const std::uint32_t read = Load(ring.header->readIndex);
        return read == next || read >= ring.capacity;
    };
    if (full()) {
        // One short wait for Vorak, without holding the other producers.
        lock.unlock();
        timing_.sleep(std::chrono::milliseconds{1});
        lock.lock();
        // FreeRing may also have run during the sleep, and a moved writeIndex makes both write and
        // next stale.
        if (ring.header == nullptr || ring.header->writeIndex != write) {
            // Another producer got in meanwhile: this one tries again from the start.
            lock.unlock();
            return ring.header == nullptr ? -1 : Queue(ring, packet, record);
        }
        if (full()) {
            // One report per spell of fullness: the flag stays up while packets are refused and
            // drops with the next one that fits, so a stuck ring does not flood the logs.
            if (!ring.fullReported) {
                ring.fullReported = true;
                const char16_t* text =
                    record ? u"no more empty slot in the Record circular buffer"
                           : u"no more empty slot in the Playback circular buffer";
                LOG4CXX_WARN(Logger(), (record ? "no more empty slot in the Record circular buffer"
                                               : "no more empty slot in the Playback circular buffer"));
                platform::EventSource(u"Tarn", nullptr)
                    .Report(platform::EVENTLOG_WARNING_TYPE, 0, 0, {std::u16string_view(text)});
            }
            return -1;
        }
    }
    ring.fullReported = false;
    // Marked once a slot is certain, so a packet refused with -1 stays the host's, and before the
    // index moves, so FreePacket and ResetPacket already refuse it when Vorak can see it.
    Store(packet->reserved16[kQueuedMark], std::uint8_t{1});
    // Counted before Vorak can see the packet, so that its decrement never comes first.
    if (record) {
        // A record packet brings room to be filled, so it raises the track's free length. Without
        // open track blocks the packet is still queued, just not counted.
        if (recordVars_ != nullptr)
            std::atomic_ref<std::int32_t>(recordVars_[track].freeLength).fetch_add(samples);
    } else if (playbackVars_ != nullptr) {
        // A nonzero direction counts towards the backward length, zero towards the forward one.
        auto& pending = packet->direction != 0 ? playbackVars_[track].backwardLength
                                               : playbackVars_[track].ForwardLength;
        std::atomic_ref<std::int32_t>(pending).fetch_add(samples);
    }
    // Relaxed order is enough, because the release store of writeIndex below publishes the slot
    // together with the mark and the counts.
    std::atomic_ref<std::uint32_t>(ring.slots[write]).store(address, std::memory_order_relaxed);
    Store(ring.header->writeIndex, next);
    return 0;
}

// Waits a bounded time for Vorak to take every queued address and returns without saying whether
// it did. An empty ring does not mean the packets are finished; that is told by each packet's done
// word. The lock is taken anew for each look and not held while sleeping, so producers are not
// blocked.
void CHostRtxController::WaitForDrain(HostRing& ring) {
    const auto drained = [&] {
        std::lock_guard lock(ring.lock);
        return ring.header == nullptr ||
               Load(ring.header->readIndex) == ring.header->writeIndex;
    };
    // The rounds alone would bound the wait if sleeps were exact; the deadline also ends it when
    // they overrun.
    const auto deadline = timing_.now() + kFlushRound * kFlushRounds;
    for (int round = 0; round < kFlushRounds && !drained() && timing_.now() < deadline; ++round)
        timing_.sleep(kFlushRound);
}

LONG CHostRtxController::GetMaxSpeedRatio(DOUBLE* ratio) {
    if (ratio == nullptr) return E_INVALIDARG;
    *ratio = kMaxSpeedRatio;
    return 0;
}

// Returns the address of the shared block itself, valid until CloseTrackBlocks. The first
// successful call creates the event the block names; the lock keeps two callers from creating it
// twice, and after a failure the next call tries again.
LONG CHostRtxController::GetPlaybackInterruptInfo(void** address) {
    if (address == nullptr) return E_INVALIDARG;
    std::lock_guard lock(interruptLock_);
    if (interruptInfo_ == nullptr) return E_FAIL;
    if (!interruptEvent_) {
        char16_t name[std::size(PlaybackInterruptInfo{}.eventName)];
        // The name is checked and used from a private copy, so a later change in the shared block
        // cannot slip in between the two.
        std::memcpy(name, interruptInfo_->eventName, sizeof name);
        // A name that does not end inside its field names nothing.
        if (std::char_traits<char16_t>::find(name, std::size(name), u'\0') == nullptr)
            return E_FAIL;
        interruptEvent_ = platform::rtx::RtCreateEventW(FALSE, FALSE, name);
        if (!interruptEvent_) return E_FAIL;
        // The field receives an index for PlaybackInterruptEvent to resolve, not a system handle,
        // and it is written once the event exists.
        Store(interruptInfo_->hostEventHandle, kInterruptEventIndex);
    }
    *address = interruptInfo_;
    return 0;
}

// The pointer is borrowed: the controller keeps ownership and drops the event in CloseTrackBlocks.
// It is null for any other index, and until GetPlaybackInterruptInfo has created the event.
platform::NamedEvent* CHostRtxController::PlaybackInterruptEvent(DWORD index) const {
    return index == kInterruptEventIndex ? interruptEvent_.get() : nullptr;
}

// ---- track state --------------------------------------------------------------------------

PlaybackTrackVars* CHostRtxController::PlaybackTrack(ULONG track, LONG* status) const {
    *status = track >= kPlaybackChannels ? ERROR_BAD_ARGUMENTS
             : playbackVars_ == nullptr   ? E_FAIL
                                          : 0;
    // The range is judged before the mapping, so a bad track number gives ERROR_BAD_ARGUMENTS even
    // while the blocks are closed.
    return *status == 0 ? &playbackVars_[track] : nullptr;
}

RecordTrackVars* CHostRtxController::RecordTrack(ULONG track, LONG* status) const {
    *status = track >= kRecordChannels ? ERROR_BAD_ARGUMENTS
             : recordVars_ == nullptr   ? E_FAIL
                                        : 0;
    return *status == 0 ? &recordVars_[track] : nullptr;
}

// Declares status and v in the calling method and returns from it on failure, so it can stand once
// per method, after the checks of the out pointers. The semicolon is already inside.
#define TARN_PLAYBACK_TRACK()                             \
    LONG status = 0;                                      \
    PlaybackTrackVars* v = PlaybackTrack(track, &status); \
    if (v == nullptr) return status;
#define TARN_RECORD_TRACK()                           \
    LONG status = 0;                                  \
    RecordTrackVars* v = RecordTrack(track, &status); \
    if (v == nullptr) return status;

namespace {
// Any nonzero value becomes 1. A bare cast to BYTE would keep the low byte alone and turn 256 into
// 0.
BYTE Flag(LONG value) { return value != 0 ? 1 : 0; }
}  // namespace

LONG CHostRtxController::SetPlaybackTrackState(ULONG track, BYTE disabled, LONGLONG startTime,
                                               LONGLONG timeOffset, LONG deClick) {
    TARN_PLAYBACK_TRACK()
    Store(v->startTime, startTime);
    Store(v->timeOffset, timeOffset);
    // The word's low byte: the byte after it is the engine's own.
    Store(v->deClick, static_cast<std::uint8_t>(deClick));
    // Stored last with release order, so a reader that acquires the new flag also sees the start
    // time, offset and de-click set with it.
    Store(v->disabled, disabled);
    return 0;
}

// The value handed back is the disabled byte itself, so nonzero means the track is off.
LONG CHostRtxController::IsPlaybackTrackEnabled(ULONG track, LONG* disabled) {
    if (disabled == nullptr) return E_INVALIDARG;
    TARN_PLAYBACK_TRACK()
    *disabled = Load(v->disabled);
    return 0;
}

LONG CHostRtxController::EnablePlaybackTrackVarispeed(ULONG track, LONG enable) {
    TARN_PLAYBACK_TRACK()
    Store(v->varispeed, Flag(enable));
    return 0;
}

LONG CHostRtxController::IsPlaybackTrackVarispeedEnabled(ULONG track, LONG* enabled) {
    if (enabled == nullptr) return E_INVALIDARG;
    TARN_PLAYBACK_TRACK()
    *enabled = Load(v->varispeed);
    return 0;
}

LONG CHostRtxController::EnablePlaybackTrackVarispeedFilter(ULONG track, LONG enable) {
    TARN_PLAYBACK_TRACK()
    Store(v->varispeedFilter, Flag(enable));
    return 0;
}

LONG CHostRtxController::IsPlaybackTrackVarispeedFilterEnabled(ULONG track, LONG* enabled) {
    if (enabled == nullptr) return E_INVALIDARG;
    TARN_PLAYBACK_TRACK()
    *enabled = Load(v->varispeedFilter);
    return 0;
}

// The value lands in the track's increment field and replaces the previous one; it is not added to
// it.
LONG CHostRtxController::SetPlaybackTrackOffset(ULONG track, LONGLONG increment) {
    TARN_PLAYBACK_TRACK()
    Store(v->increment, static_cast<std::int64_t>(increment));
    return 0;
}

// pending is cut to its low byte, not normalised as Flag does, so values from 0 to 255 arrive
// unchanged.
LONG CHostRtxController::SetPlaybackTrackPendingSwitch(ULONG track, LONG pending) {
    TARN_PLAYBACK_TRACK()
    Store(v->switchPending, static_cast<std::uint8_t>(pending));
    return 0;
}

// Raises a request and returns at once; success does not mean that the flush has taken place.
LONG CHostRtxController::FlushPlaybackTrack(ULONG track) {
    TARN_PLAYBACK_TRACK()
    Store(v->flushRequest, std::uint8_t{1});
    return 0;
}

// Reading leaves the stall byte as it is; the host resets it through ClearPlaybackTrackStall.
LONG CHostRtxController::GetPlaybackTrackStall(ULONG track, LONG* stalled) {
    if (stalled == nullptr) return E_INVALIDARG;
    TARN_PLAYBACK_TRACK()
    *stalled = Load(v->stall);
    return 0;
}

LONG CHostRtxController::ClearPlaybackTrackStall(ULONG track) {
    TARN_PLAYBACK_TRACK()
    Store(v->stall, std::uint8_t{0});
    return 0;
}

LONG CHostRtxController::SetPlaybackTrackReverse(ULONG track, LONG reverse) {
    TARN_PLAYBACK_TRACK()
    Store(v->reverse, Flag(reverse));
    return 0;
}

// Reads activeReverse, not the reverse field that SetPlaybackTrackReverse writes, so right after a
// change the answer can still be the old direction.
LONG CHostRtxController::IsPlaybackTrackReversed(ULONG track, LONG* reversed) {
    if (reversed == nullptr) return E_INVALIDARG;
    TARN_PLAYBACK_TRACK()
    *reversed = Load(v->activeReverse);
    return 0;
}

// Queue adds to this count for packets with direction 0. The field is signed, so a count of -1
// would be returned as 4294967295.
LONG CHostRtxController::GetPlaybackTrackForwardLength(ULONG track, ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    TARN_PLAYBACK_TRACK()
    *samples = static_cast<ULONG>(Load(v->ForwardLength));
    return 0;
}

LONG CHostRtxController::GetPlaybackTrackBackwardLength(ULONG track, ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    TARN_PLAYBACK_TRACK()
    *samples = static_cast<ULONG>(Load(v->backwardLength));
    return 0;
}

// The cache threshold is held in forwardKeep, and the stall threshold set by the next method in
// backwardKeep.
LONG CHostRtxController::SetPlaybackTrackCacheThreshold(ULONG track, LONG samples) {
    TARN_PLAYBACK_TRACK()
    Store(v->forwardKeep, static_cast<std::int32_t>(samples));
    return 0;
}

LONG CHostRtxController::SetPlaybackTrackStallThreshold(ULONG track, LONG samples) {
    TARN_PLAYBACK_TRACK()
    Store(v->backwardKeep, static_cast<std::int32_t>(samples));
    return 0;
}

LONG CHostRtxController::GetPlaybackTrackPosition(ULONG track, LONGLONG* position) {
    if (position == nullptr) return E_INVALIDARG;
    TARN_PLAYBACK_TRACK()
    *position = Load(v->currentPosition);
    return 0;
}

LONG CHostRtxController::GetPlaybackTrackLatchedPositions(ULONG track, LONGLONG* start,
                                                          LONGLONG* end) {
    if (start == nullptr || end == nullptr) return E_INVALIDARG;
    TARN_PLAYBACK_TRACK()
    *start = Load(v->latchedStart);
    *end = Load(v->latchedEnd);
    return 0;
}

// The lock keeps the position and its request count in step when several host threads post at
// once.
LONG CHostRtxController::PostPlaybackTrackPosition(ULONG track, LONGLONG position) {
    TARN_PLAYBACK_TRACK()
    trackPositionLock_.Enter();
    Store(v->uncommittedRequestedStart, static_cast<std::int64_t>(position));
    // Counting requests lets the same position posted twice still show as two requests. The count
    // rises after the position is stored, so whoever sees the new count finds a position at least
    // that recent.
    std::atomic_ref<std::int32_t>(v->uncommittedStartRequests).fetch_add(1);
    trackPositionLock_.Leave();
    return 0;
}

// Works like PostPlaybackTrackPosition under the same lock, but with its own field and count, so a
// start and an end can be requested independently.
LONG CHostRtxController::PostPlaybackTrackEndPosition(ULONG track, LONGLONG position) {
    TARN_PLAYBACK_TRACK()
    trackPositionLock_.Enter();
    Store(v->uncommittedRequestedEnd, static_cast<std::int64_t>(position));
    std::atomic_ref<std::int32_t>(v->uncommittedEndRequests).fetch_add(1);
    trackPositionLock_.Leave();
    return 0;
}

LONG CHostRtxController::SetRecordTrackState(ULONG track, BYTE disabled, LONGLONG timeOffset) {
    TARN_RECORD_TRACK()
    Store(v->timeOffset, static_cast<std::int64_t>(timeOffset));
    // The offset goes first, so a reader that acquires the flag already finds it in place.
    Store(v->disabled, disabled);
    return 0;
}

LONG CHostRtxController::IsRecordTrackEnabled(ULONG track, LONG* disabled) {
    if (disabled == nullptr) return E_INVALIDARG;
    TARN_RECORD_TRACK()
    *disabled = Load(v->disabled);
    return 0;
}

// The maximum alignment delay lives in stampOffset, while the plain alignment delay further down
// uses positionOffset; the two must not be swapped.
LONG CHostRtxController::SetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG delay) {
    TARN_RECORD_TRACK()
    Store(v->stampOffset, static_cast<std::int64_t>(delay));
    return 0;
}

LONG CHostRtxController::GetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG* delay) {
    if (delay == nullptr) return E_INVALIDARG;
    TARN_RECORD_TRACK()
    *delay = Load(v->stampOffset);
    return 0;
}

LONG CHostRtxController::SetRecordTrackAlignmentDelay(ULONG track, LONGLONG delay) {
    TARN_RECORD_TRACK()
    Store(v->positionOffset, static_cast<std::int64_t>(delay));
    return 0;
}

LONG CHostRtxController::GetRecordTrackAlignmentDelay(ULONG track, LONGLONG* delay) {
    if (delay == nullptr) return E_INVALIDARG;
    TARN_RECORD_TRACK()
    *delay = Load(v->positionOffset);
    return 0;
}

LONG CHostRtxController::FlushRecordTrack(ULONG track) {
    TARN_RECORD_TRACK()
    Store(v->flushRequest, std::uint8_t{1});
    return 0;
}

// For a record track the stall is its overflow byte, which ClearRecordTrackStall sets back to 0.
LONG CHostRtxController::GetRecordTrackStall(ULONG track, LONG* stalled) {
    if (stalled == nullptr) return E_INVALIDARG;
    TARN_RECORD_TRACK()
    *stalled = Load(v->overflow);
    return 0;
}

LONG CHostRtxController::ClearRecordTrackStall(ULONG track) {
    TARN_RECORD_TRACK()
    Store(v->overflow, std::uint8_t{0});
    return 0;
}

// Reports the free length that Queue raises with each counted record packet: two packets of 4096
// bytes add 2048.
LONG CHostRtxController::GetRecordTrackAvailableLength(ULONG track, ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    TARN_RECORD_TRACK()
    *samples = static_cast<ULONG>(Load(v->freeLength));
    return 0;
}

LONG CHostRtxController::GetRecordTrackPosition(ULONG track, LONGLONG* position) {
    if (position == nullptr) return E_INVALIDARG;
    TARN_RECORD_TRACK()
    *position = Load(v->lastRecordedPosition);
    return 0;
}

#undef TARN_PLAYBACK_TRACK
#undef TARN_RECORD_TRACK

}  // namespace tarn::kernel
