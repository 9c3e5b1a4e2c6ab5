// Vorak's ring end for Tarn's tests: the real controller channel and ring reader, with the
// engine start replaced by what the rings need. Command 31 creates the three track blocks as
// the engine does and binds both rings from the core addresses in the start record; the rings
// are then drained only when the test says so (command kPeerDrain, or kPeerRun for a thread
// that drains until kPeerHalt). Every packet taken is marked done, or refused, and its samples
// are taken off the track's pending counter.

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>

#include "platform/ipc/shared_memory.h"
#include "platform/rtx/objects.h"
#include "vncommon/channel/engine_start_record.h"
#include "vncommon/channel/kernel_audio_packet.h"
#include "vncommon/channel/playback_layout.h"
#include "vorak/playback_environment.h"
#include "vorak/playback_ring.h"
#include "vorak/rtx_controller.h"
#include "vncommon/channel/ring_peer_commands.h"

namespace {

using namespace ::channel;
using namespace ::channel::ring_peer;

// The message thread and the drainer thread share the rings, seen_ and stats_ without a lock, so
// drain by command, or ask for statistics, only while the drainer is halted. running_ is the one
// member meant to be touched by both at once.
class RingPeer : public vorak::CRTXController {
public:
    RingPeer() : CRTXController(0) {}
    // The drainer captures this, and destroying a joinable std::thread ends the process, so it is
    // joined first.
    ~RingPeer() override { Halt(); }

    void ProcessMessage(vorak::RtxCommandBlock& block) override {
        auto* payload = block.payload;
        switch (block.type) {
        case RTX_MSG_CONTROLLER_INIT: {
            ++stats_.starts;
            const EngineStartRecord start =
                ReadEngineStartRecord(reinterpret_cast<const EngineStartPayload&>(*payload));
            const DWORD rings[2] = {start.playbackRing, start.recordRing};
            // The test's own bit mask, carried in the first board's reserved field: 1 leaves out
            // the playback block, 2 the record block, 4 the interrupt info. A value of 5 thus
            // leaves just the record block.
            const DWORD skip = start.boards[0].reserved;
            playbackVars_ = platform::SharedMemory::Create(kPlaybackVarsName, kPlaybackVarsSize);
            recordVars_ = platform::SharedMemory::Create(kRecordVarsName, kRecordVarsSize);
            info_ = platform::SharedMemory::Create(kPlaybackInterruptInfoName,
                                                   sizeof(PlaybackInterruptInfo));
            // The host's insert client opens Vorak's block right after the start.
            if (InitHostInsert(reinterpret_cast<const BYTE(&)[kRtxPayloadSize]>(*payload),
                               offsets_) != S_OK) {
                block.result = E_FAIL;
                return;
            }
            // Dropped after InitHostInsert, so the insert client starts the same way whether or
            // not a block is left out.
            if (skip & 1) playbackVars_.reset();
            if (skip & 2) recordVars_.reset();
            if (skip & 4) info_.reset();
            if (!playbackVars_ || !recordVars_ || !info_) {
                // A block missing on request is a successful start, one missing without a request
                // is a failure. Either way the rings are not bound on this path.
                block.result = skip != 0 ? S_OK : E_OUTOFMEMORY;
                return;
            }
            // The array's size counts its terminating zero: 19 characters of two bytes, 38 bytes
            // at the start of the block.
            std::memcpy(info_->Data(), u"RTX_Playback_Event", sizeof(u"RTX_Playback_Event"));
            const bool bound =
                playback_.Bind(addresses_, rings[0]) == vorak::CPacketRing::BindResult::Bound &&
                record_.Bind(addresses_, rings[1]) == vorak::CPacketRing::BindResult::Bound;
            block.result = bound ? S_OK : E_FAIL;
            return;
        }
        case RTX_MSG_CONTROLLER_UNINIT:
            // The drainer writes through the track blocks, so it must have ended before they are
            // released below.
            Halt();
            Uninit();
            playbackVars_.reset();
            recordVars_.reset();
            info_.reset();
            block.result = S_OK;
            return;
        case RTX_MSG_CONTROLLER_PLAYBACK_MSG:
            if (block.subType == 5) ++stats_.flushes;
            if (block.subType == 18) CheckPostedPairs();
            block.result = S_OK;
            return;
        case kPeerDrain: {
            DWORD request[2];  // ring, refuse
            std::memcpy(request, payload, sizeof request);
            const DWORD taken = Drain(request[0], request[1] != 0);
            // The reply takes the place of the request's first word, which is why both words were
            // copied out before.
            std::memcpy(payload, &taken, 4);
            block.result = S_OK;
            return;
        }
        case kPeerRun:
            // Assigning to a std::thread that is still joinable ends the process, so a second
            // kPeerRun first joins the thread of the one before.
            Halt();
            // Set before the thread starts; otherwise its loop could see false and end at once.
            running_ = true;
            drainer_ = std::thread([this] {
                while (running_.load()) {
                    // The sum drains both rings in each round, and the thread yields only when
                    // neither held a packet.
                    if (Drain(0, false) + Drain(1, false) == 0)
                        std::this_thread::yield();
                }
                // One more pass over each ring takes what was queued between the last round and
                // the halt.
                Drain(0, false);
                Drain(1, false);
            });
            block.result = S_OK;
            return;
        case kPeerHalt:
            Halt();
            block.result = S_OK;
            return;
        case kPeerRead:
        case kPeerWrite: {
            BlockAccess access;
            std::memcpy(&access, payload, sizeof access);
            BYTE* field = Field(access);
            if (field == nullptr) {
                block.result = E_INVALIDARG;
                return;
            }
            // The data read goes to the start of the payload, over the request itself; the data to
            // write lies behind the request. access is a copy, so its length outlives the
            // overwriting.
            if (block.type == kPeerRead) std::memcpy(payload, field, access.length);
            else std::memcpy(field, payload + sizeof access, access.length);
            block.result = S_OK;
            return;
        }
        case kPeerStats:
            // Counted from the map when asked, while the other statistics are kept as events
            // happen.
            stats_.distinct = static_cast<DWORD>(seen_.size());
            std::memcpy(payload, &stats_, sizeof stats_);
            block.result = S_OK;
            return;
        default:
            CRTXController::ProcessMessage(block);
        }
    }

private:
    // Harmless when no thread runs, so it can be called before a run, on uninit and again on
    // destruction.
    void Halt() {
        running_ = false;
        if (drainer_.joinable()) drainer_.join();
    }

    // Everything waiting in the ring (Vorak's reader takes at most one ring's worth a call).
    DWORD Drain(DWORD which, bool refuse) {
        vorak::CPacketRing& ring = which == 0 ? playback_ : record_;
        return ring.Drain([&](std::uint32_t address) { Take(address, which != 0, refuse); });
    }

    // The order matters: samples come off the counter and a refusal is written before done is set,
    // since done gives the packet back and its header may then be used again.
    void Take(std::uint32_t address, bool record, bool refuse) {
        ++stats_.drained;
        // Each sight of an address after its first counts: one address taken three times gives two
        // duplicates and one distinct.
        if (++seen_[address] > 1) ++stats_.duplicates;
        // An address that does not resolve has been counted above, but nothing is marked or
        // subtracted for it.
        auto* packet = addresses_.Resolve<KernelAudioPacketHeader>(address, 1);
        if (packet == nullptr) return;
        // Four bytes a sample: a byteLength of 256 takes 64 off the counter.
        const auto samples = static_cast<std::int32_t>(packet->byteLength / 4);
        const std::uint32_t track = packet->trackIndex;
        if (record && recordVars_ && track < kRecordChannels) {
            auto* vars = static_cast<RecordTrackVars*>(recordVars_->Data());
            std::atomic_ref<std::int32_t>(vars[track].freeLength).fetch_sub(samples);
        } else if (!record && playbackVars_ && track < kPlaybackChannels) {
            auto* vars = static_cast<PlaybackTrackVars*>(playbackVars_->Data());
            // A playback track counts its two directions apart, so the packet's own direction
            // picks the counter.
            auto& pending = packet->direction != 0 ? vars[track].backwardLength
                                                   : vars[track].ForwardLength;
            std::atomic_ref<std::int32_t>(pending).fetch_sub(samples);
        }
        if (refuse) std::atomic_ref<std::uint32_t>(packet->content).store(kPacketContentRefused);
        // The release store makes the writes above visible to whoever reads done with acquire.
        std::atomic_ref<std::uint32_t>(packet->done).store(1, std::memory_order_release);
    }

    // Track 0's posted pairs: each post carries its own count, so a pair and its counter that
    // disagree were caught half written.
    void CheckPostedPairs() {
        if (!playbackVars_) return;
        auto& v = static_cast<PlaybackTrackVars*>(playbackVars_->Data())[0];
        if (v.uncommittedRequestedStart != v.uncommittedStartRequests ||
            v.uncommittedRequestedEnd != v.uncommittedEndRequests) {
            ++stats_.tornPairs;
        }
        // Counts each check made, torn or not, so a test can tell that no torn pairs does not mean
        // no checks.
        ++stats_.commits;
    }

    // Gives null for a block that is absent or a span outside it. Any block number but 0 and 1
    // means the interrupt info.
    BYTE* Field(const BlockAccess& access) {
        platform::SharedMemory* memory = access.block == 0   ? playbackVars_.get()
                                         : access.block == 1 ? recordVars_.get()
                                                             : info_.get();
        // The sum is made in 64 bits: in 32, an offset of 0xFFFFFFFF plus a length of 2 would wrap
        // to 1 and pass.
        if (memory == nullptr || access.length > 1024 ||
            std::uint64_t{access.offset} + access.length > memory->Size()) {
            return nullptr;
        }
        return static_cast<BYTE*>(memory->Data()) + access.offset;
    }

    // Declared before offsets_, which is built from it, as members are initialised in the order of
    // their declaration.
    std::array<std::int32_t, dsp::kOffsetTableSize> offsetTable_{};
    vorak::EngineOffsetTable offsets_{offsetTable_};
    vorak::CVorakCoreAddresses addresses_;
    vorak::CPacketRing playback_;
    vorak::CPacketRing record_;
    std::unique_ptr<platform::SharedMemory> playbackVars_;
    std::unique_ptr<platform::SharedMemory> recordVars_;
    std::unique_ptr<platform::SharedMemory> info_;
    std::unordered_map<std::uint32_t, DWORD> seen_;
    PeerStats stats_{};
    std::atomic<bool> running_{false};
    std::thread drainer_;
};

}  // namespace

int main() {
    auto ready = platform::rtx::RtCreateEventW(FALSE, FALSE, kReadyEventName);
    if (!ready) return 1;
    auto peer = std::make_unique<RingPeer>();
    if (!peer->Start(true)) return 2;
    // Signalled only after Start has succeeded, so a waiting test does not send commands too
    // early.
    platform::rtx::RtSetEvent(ready.get());
    peer->WaitForTermination();
    peer->Stop();
    // Destroyed before the died event is set, so the drainer and the blocks held here are gone by
    // the time the test hears of it.
    peer.reset();
    auto died = platform::rtx::RtOpenEventW(0x100000, FALSE, kDiedEventName);
    // The event is opened, not created: with nobody holding it, the process still ends with 0.
    if (died) platform::rtx::RtSetEvent(died.get());
    return 0;
}
