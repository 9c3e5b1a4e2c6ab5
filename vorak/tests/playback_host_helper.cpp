// The host side of the two-process playback test, as Tarn's kernel back-end does it: creates
// "SMM_Allocator" with the two circular buffers and a pool of packets, sets tracks up in the
// engine's shared blocks, keeps every playback track fed with its counting pattern and every
// record track supplied with empty packets, reuses what the engine gives back, and checks what
// was recorded. Exit code 0 when everything came back as it should.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "kivo/playback/record_engine.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/wait.h"
#include "vncommon/channel/playback_layout.h"
#include "vorak/playback_ring.h"
#include "vorak/tests/playback_two_process.h"

namespace {

using namespace std::chrono_literals;
using namespace vorak::test;
using channel::KernelAudioPacketHeader;
using kivo::kPacketContentRefused;

// Bounds each single wait for a step of the engine; the feeding loop in Run has a deadline of its
// own.
constexpr auto kTimeout = 30s;

// The shared structures hold plain fields, so a field that the engine may touch at the same time
// is read or written through this view.
template <class T>
std::atomic_ref<T> Atomic(T& field) {
    return std::atomic_ref<T>(field);
}

// Packets and rings are kept as offsets into the heap, since the two processes map the block at
// different addresses. The raw pointers below point into the mappings held by the unique_ptr
// members and live no longer than those.
class Host {
public:
    int Run();

private:
    // The host's own note on a packet. While `queued` is set the packet belongs to the engine, and
    // the host leaves it alone until Done says it is back.
    struct Packet {
        std::uint32_t offset = 0;  // in the heap
        bool queued = false;
        std::uint32_t track = 0;
    };

    // Returns false in every case, so Run can write `return Fail(...), 3`: the comma drops the
    // false and yields the exit code. The attribute counts `this` as argument 1, hence 2 and 3.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Wait(platform::NamedEvent& event) {
        return platform::WaitOne(event, kTimeout).status == platform::WaitStatus::Signaled;
    }
    // The step is stored before the event is set, so that whoever the event wakes finds the new
    // value.
    void Announce(HostStep step) {
        control_->hostStep = step;
        hostStep_->Set();
    }
    // Rounds the offset up to 16, for example 41 to 48. The heap begins 4 bytes into the block, so
    // it is offsets that are aligned, not addresses. Nothing is checked here: Run compares the
    // total with the block's size once everything is laid out.
    std::uint32_t Alloc(std::size_t bytes) {
        const std::size_t start = (next_ + 15) & ~std::size_t{15};
        next_ = start + bytes;
        return static_cast<std::uint32_t>(start);
    }
    template <class T>
    T* At(std::uint32_t offset) {
        return reinterpret_cast<T*>(heap_ + offset);
    }
    // Leaves `slots` unset, as the engine's address of the heap is not known yet; Run fills it in
    // once the engine has mapped the block. Push must not be called before that.
    std::uint32_t MakeRing(std::uint32_t capacity, std::uint32_t* slotsOffset) {
        const std::uint32_t header = Alloc(sizeof(vorak::PacketRingHeader));
        *slotsOffset = Alloc(capacity * sizeof(std::uint32_t));
        auto* h = At<vorak::PacketRingHeader>(header);
        h->capacity = capacity;
        h->hostSlots = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(heap_ + *slotsOffset));
        return header;
    }
    // Fills the next slot with the packet's engine address, then moves the write index.
    bool Push(std::uint32_t ring, std::uint32_t packet) {
        auto* h = At<vorak::PacketRingHeader>(ring);
        // A plain read will do, because the host is the one that moves this index.
        const std::uint32_t write = h->writeIndex;
        const std::uint32_t next = write + 1 == h->capacity ? 0 : write + 1;
        // One slot stays empty to tell a full ring from an empty one, so a capacity of 64 holds 63
        // packets. With the write index at 63, `next` wraps to 0, and the ring is full if the read
        // index is 0.
        if (next == Atomic(h->readIndex).load(std::memory_order_acquire)) return false;
        // `slots` is an address in the engine's space; taking off the engine's heap address gives
        // the offset that is valid here.
        std::uint32_t* slots = At<std::uint32_t>(h->slots - control_->engineHeap);
        Atomic(slots[write]).store(control_->engineHeap + packet, std::memory_order_relaxed);
        // The release store publishes the slot together with the header and samples written before
        // it, which is why those need no stronger ordering of their own.
        Atomic(h->writeIndex).store(next, std::memory_order_release);
        return true;
    }
    // Acquire, so that what the engine wrote into the packet before setting `done` is visible to
    // the caller that goes on to read it.
    bool Done(const Packet& p) {
        return Atomic(At<KernelAudioPacketHeader>(p.offset)->done).load(std::memory_order_acquire) == 1;
    }

    bool FeedTrack(std::uint32_t track);
    bool FeedPlayback();
    bool QueueRecordPackets();
    bool CollectRecord();

    std::unique_ptr<platform::SharedMemory> controlMemory_;
    PlaybackTestControl* control_ = nullptr;
    std::unique_ptr<platform::NamedEvent> hostStep_;
    std::unique_ptr<platform::NamedEvent> engineStep_;
    std::unique_ptr<platform::SharedMemory> allocator_;
    unsigned char* heap_ = nullptr;
    std::size_t next_ = 16;
    std::uint32_t playbackRing_ = 0;
    std::uint32_t recordRing_ = 0;
    std::unique_ptr<platform::SharedMemory> playbackVarsMemory_;
    std::unique_ptr<platform::SharedMemory> recordVarsMemory_;
    channel::PlaybackTrackVars* playbackVars_ = nullptr;
    channel::RecordTrackVars* recordVars_ = nullptr;

    std::vector<Packet> playback_;  // kPoolPerTrack per track
    // Packets queued so far per track, which is also the number of the next stretch of the
    // pattern.
    std::vector<std::uint32_t> nextPacket_ = std::vector<std::uint32_t>(kTracks, 0);
    std::vector<Packet> record_;    // kRecordPoolPerTrack per track
    // Per track, the position just after the last packet checked, where the next one has to start.
    std::vector<std::int64_t> recordNext_ = std::vector<std::int64_t>(kRecordTracks, 0);
    bool failed_ = false;
};

bool Host::Fail(const char* format, ...) {
    // The first failure is the one kept: later ones neither overwrite its message nor raise the
    // count.
    if (failed_) return false;
    failed_ = true;
    if (control_) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(control_->message, sizeof control_->message, format, args);
        va_end(args);
        control_->failures += 1;
    }
    return false;
}

// Queues at most one packet on a track: the tracks share the ring, and take turns.
bool Host::FeedTrack(std::uint32_t t) {
    // From here on, packets that come back for this track are not tallied any more; Run counts
    // them after the stop.
    if (nextPacket_[t] == kPacketsPerTrack) return false;
    for (std::uint32_t i = 0; i < kPoolPerTrack; ++i) {
        // The pool is laid out track by track: packet 3 of track 2 is at 2 * 24 + 3 = 51.
        Packet& p = playback_[t * kPoolPerTrack + i];
        if (p.queued && !Done(p)) continue;
        if (p.queued) {
            if (At<KernelAudioPacketHeader>(p.offset)->content == kPacketContentRefused) {
                Fail("playback packet of track %u refused", t);
            }
            control_->playbackGivenBack += 1;
            p.queued = false;
        }
        // A free packet: the next stretch of the track's pattern.
        auto* header = At<KernelAudioPacketHeader>(p.offset);
        // Widened before the multiplication. Packet 7 of a track starts at sample 7000.
        const std::int64_t start = std::int64_t{nextPacket_[t]} * kPacketSamples;
        header->content = channel::kPacketContentSamples;
        header->trackIndex = t;
        header->start = start;
        header->byteLength = kPacketSamples * sizeof(float);
        header->direction = channel::kPacketAhead;
        // Must be cleared before Push: a 1 left from the last round would make the packet look
        // given back as soon as it is queued.
        Atomic(header->done).store(0, std::memory_order_relaxed);
        // Seeds keep the tracks apart: packet 2 of track 3 begins at pattern value 2000 + 300000 =
        // 302000.
        Pattern(start + PlaybackSeed(t),
                reinterpret_cast<float*>(heap_ + p.offset + channel::kPacketSamplesOffset),
                kPacketSamples);
        // A full ring is tried again later; meanwhile the record side is served.
        if (!Push(playbackRing_, p.offset)) return false;
        // Counted only after Push has succeeded. On a full ring `queued` and `nextPacket_` are
        // unchanged too, so the same stretch is written again next time.
        Atomic(playbackVars_[t].ForwardLength).fetch_add(kPacketSamples);
        p.queued = true;
        control_->playbackQueued += 1;
        ++nextPacket_[t];
        return true;
    }
    return false;
}

bool Host::FeedPlayback() {
    bool progressed = false;
    for (bool again = true; again;) {
        again = false;
        // `|=` does not short-circuit, so each track gets its turn in every round. If the engine
        // takes nothing, the 63 usable slots fill in seven rounds of 8 and one of 7.
        for (std::uint32_t t = 0; t < kTracks; ++t) again |= FeedTrack(t);
        progressed |= again;
    }
    return progressed;
}

bool Host::CollectRecord() {
    // Several may have come back since the last look: they are checked in recording order.
    // The engine gives a track's packets back in order, but a packet can be seen done while the
    // one before it, finished a moment earlier, was read as pending. A second look finds those;
    // a packet seen only then waits for the next round unless one seen first comes after it.
    std::vector<Packet*> done;
    // -1 lies below any valid start, so a track with nothing seen in the first look takes nothing
    // from the second.
    std::vector<std::int64_t> lastSeen(kRecordTracks, -1);
    for (Packet& p : record_) {
        if (p.queued && Done(p)) {
            done.push_back(&p);
            // Copied to a local because std::max takes references, and the field itself may not be
            // aligned for 64 bits.
            const std::int64_t start = At<KernelAudioPacketHeader>(p.offset)->start;  // 4-aligned
            lastSeen[p.track] = std::max(lastSeen[p.track], start);
        }
    }
    for (Packet& p : record_) {
        if (!p.queued || std::find(done.begin(), done.end(), &p) != done.end() || !Done(p)) continue;
        // Say 3000 was seen done while 1500 still read as pending: 1500 is now added, but a packet
        // at 4500 that has just finished is left, since one before it could have been missed.
        if (At<KernelAudioPacketHeader>(p.offset)->start < lastSeen[p.track]) done.push_back(&p);
    }
    // Both tracks are sorted together; that does no harm, as the checks below keep their state per
    // track. The pointers stay valid because `record_` does not grow after the setup in Run.
    std::sort(done.begin(), done.end(), [this](Packet* a, Packet* b) {
        return At<KernelAudioPacketHeader>(a->offset)->start <
               At<KernelAudioPacketHeader>(b->offset)->start;
    });
    for (Packet* packet : done) {
        Packet& p = *packet;
        // Released before the checks, so that empty and refused packets also go back into supply.
        p.queued = false;
        auto* header = At<KernelAudioPacketHeader>(p.offset);
        const std::uint32_t length = header->byteLength / sizeof(float);
        if (length == 0) continue;  // given back empty, or closed with nothing in it
        const std::int64_t start = header->start;
        const std::uint32_t r = p.track;
        if (header->content == kPacketContentRefused) {
            Fail("record packet refused");
            continue;
        }
        // The first packet's position is not judged here, only reported through the control block.
        if (control_->recordPackets[r] == 0) {
            control_->recordFirst[r] = start;
        } else if (start != recordNext_[r]) {
            Fail("record track %u: packet at %lld, expected %lld", r, static_cast<long long>(start),
                 static_cast<long long>(recordNext_[r]));
        }
        // Computed from the packet's own position, so a gap is reported as a gap and does not make
        // the samples look wrong as well.
        const std::vector<float> expected = Pattern(start + RecordSeed(r), length);
        if (std::memcmp(expected.data(), heap_ + p.offset + channel::kPacketSamplesOffset,
                        length * sizeof(float)) != 0) {
            Fail("record track %u: the packet at %lld holds other samples", r,
                 static_cast<long long>(start));
        }
        control_->recordPackets[r] += 1;
        // Continues from where this packet really was, even after a mismatch. A packet at 5017
        // with 1500 samples makes 6517 the next start and 6516 the last sample.
        recordNext_[r] = start + length;
        control_->recordLast[r] = start + length - 1;
    }
    // True even if only empty packets came back: they can be queued again, so the loop in Run
    // should not sleep.
    return !done.empty();
}

bool Host::QueueRecordPackets() {
    bool progressed = false;
    for (Packet& p : record_) {
        if (p.queued) continue;
        auto* header = At<KernelAudioPacketHeader>(p.offset);
        header->content = channel::kPacketContentSamples;
        header->trackIndex = p.track;
        // Set anew on each use, because CollectRecord reads this field as the length recorded.
        // Here it states the room: 1500 samples, 6000 bytes.
        header->byteLength = kRecordCapacity * sizeof(float);
        header->start = 0;
        Atomic(header->done).store(0, std::memory_order_relaxed);
        // A full ring would refuse the remaining packets as well. The 16 packets of both tracks
        // meet 15 usable slots, so one may have to wait for a later round.
        if (!Push(recordRing_, p.offset)) break;
        Atomic(recordVars_[p.track].freeLength).fetch_add(kRecordCapacity);
        p.queued = true;
        progressed = true;
    }
    return progressed;
}

// Runs once, in lockstep with the engine up to kHostTracksReady. Exit codes: 1 for a failed check,
// 2 to 5 for a setup that broke off, 6 for an engine that never stopped.
int Host::Run() {
    controlMemory_ = platform::SharedMemory::Open(kControlName);
    hostStep_ = platform::NamedEvent::Open(kHostStepName);
    engineStep_ = platform::NamedEvent::Open(kEngineStepName);
    if (!controlMemory_ || !hostStep_ || !engineStep_) return 2;
    control_ = static_cast<PlaybackTestControl*>(controlMemory_->Data());

    allocator_ = platform::SharedMemory::Create(u"SMM_Allocator", kAllocatorBytes);
    if (!allocator_) return Fail("no allocator memory"), 3;
    auto* base = static_cast<unsigned char*>(allocator_->Data());
    // The block opens with a 4-byte count of the bytes that follow: 33554432 - 4 = 33554428. Heap
    // offsets start after it.
    const std::uint32_t size = static_cast<std::uint32_t>(kAllocatorBytes - 4);
    std::memcpy(base, &size, sizeof size);
    heap_ = base + 4;

    std::uint32_t playbackSlots = 0;
    std::uint32_t recordSlots = 0;
    playbackRing_ = MakeRing(kPlaybackRingCapacity, &playbackSlots);
    recordRing_ = MakeRing(kRecordRingCapacity, &recordSlots);
    for (std::uint32_t t = 0; t < kTracks; ++t) {
        for (std::uint32_t i = 0; i < kPoolPerTrack; ++i) {
            playback_.push_back({Alloc(channel::kPacketSamplesOffset + kPacketSamples * 4), false, t});
        }
    }
    for (std::uint32_t r = 0; r < kRecordTracks; ++r) {
        for (std::uint32_t i = 0; i < kRecordPoolPerTrack; ++i) {
            record_.push_back({Alloc(channel::kPacketSamplesOffset + kRecordCapacity * 4), false, r});
        }
    }
    if (next_ > size) return Fail("allocator too small"), 3;
    Announce(kHostAllocatorMade);

    // The rings name their slots in the engine's address space.
    if (!Wait(*engineStep_)) return Fail("engine did not map the allocator"), 4;
    // Both rings need their engine addresses before the first Push, and before the step that tells
    // the engine they are complete.
    At<vorak::PacketRingHeader>(playbackRing_)->slots = control_->engineHeap + playbackSlots;
    At<vorak::PacketRingHeader>(recordRing_)->slots = control_->engineHeap + recordSlots;
    control_->playbackRingOffset = playbackRing_;
    control_->recordRingOffset = recordRing_;
    Announce(kHostRingsMade);

    if (!Wait(*engineStep_)) return Fail("engine did not start"), 4;
    // Opened only after the engine's second step, as the host does not create these blocks itself.
    playbackVarsMemory_ = platform::SharedMemory::Open(channel::kPlaybackVarsName);
    recordVarsMemory_ = platform::SharedMemory::Open(channel::kRecordVarsName);
    if (!playbackVarsMemory_ || !recordVarsMemory_) return Fail("no track blocks"), 5;
    playbackVars_ = static_cast<channel::PlaybackTrackVars*>(playbackVarsMemory_->Data());
    recordVars_ = static_cast<channel::RecordTrackVars*>(recordVarsMemory_->Data());
    for (std::uint32_t t = 0; t < kTracks; ++t) {
        channel::PlaybackTrackVars& v = playbackVars_[t];
        v.startTime = 0;
        v.startPosition = 0;
        v.timeOffset = TimeOffset(t);
        v.deClick = 0;
        v.backwardKeep = kBackwardKeep;
        // Cleared last and with release, so an engine that sees the track enabled also sees its
        // times and offsets.
        Atomic(v.disabled).store(0, std::memory_order_release);
    }
    for (std::uint32_t r = 0; r < kRecordTracks; ++r) {
        channel::RecordTrackVars& v = recordVars_[r];
        v.timeOffset = 0;
        v.positionOffset = 0;
        v.stampOffset = 0;
        Atomic(v.disabled).store(0, std::memory_order_release);
    }
    // Packets are queued before the step is announced, so the tracks have data and room when the
    // engine goes on.
    FeedPlayback();
    QueueRecordPackets();
    Announce(kHostTracksReady);

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!Atomic(control_->stop).load(std::memory_order_acquire)) {
        bool progressed = FeedPlayback();
        // Collecting comes before queueing, so that record packets just checked are supplied again
        // in the same round.
        progressed |= CollectRecord();
        progressed |= QueueRecordPackets();
        bool all = true;
        for (std::uint32_t t = 0; t < kTracks; ++t) all = all && nextPacket_[t] == kPacketsPerTrack;
        if (all) Atomic(control_->allQueued).store(1, std::memory_order_release);
        if (std::chrono::steady_clock::now() > deadline) return Fail("the engine never stopped"), 6;
        if (!progressed) std::this_thread::sleep_for(200us);
    }

    // The engine flushed every track: each packet queued is back, played or not.
    CollectRecord();
    // Tallies what FeedTrack did not take back: the packets still out when their track had queued
    // its last one.
    for (const Packet& p : playback_) {
        if (!p.queued) continue;
        if (!Done(p)) {
            Fail("playback packet of track %u never given back", p.track);
            break;
        }
        control_->playbackGivenBack += 1;
    }
    return failed_ ? 1 : 0;
}

}  // namespace

int main() {
    Host host;
    return host.Run();
}
