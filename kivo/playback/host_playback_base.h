#pragma once
// The playback and record engine between the host's streaming of audio (kernel audio packets)
// and the DSP kernels' live channel buffers. Playback tracks render their queued packets into a
// live buffer per channel, one playback period at a time; record tracks fill the empty packets
// the host queued. The per-track state lives in three shared blocks that the engine creates
// and the host opens by name ("SM_PlaybackVars", "SM_RecordVars", "SM_PlaybackInterruptInfo").
//
// At a rate factor F (1 up to 48 kHz, 2 up to 96 kHz, 4 up to 192 kHz, 8 above) one track uses F
// consecutive channels, so there are channels / F tracks; the blocks always hold a record per
// channel.
//
// Threads: the period (ProcessAllPlayback, then ProcessAllRecord) runs on the playback thread;
// the track operations come from the controller thread; the host reads and writes the shared
// records at any time. Locks, always taken in this order: loop, flush, frame, playback, record.
// The flush lock is held from the first playback track of a period to the end of the record
// half, so flushes and rate changes never run inside a period. The period path allocates
// nothing and never blocks: list nodes come from pools sized at construction, and the locks it
// takes are only ever held for short, bounded sections (priority inheritance covers a waiter).
//
// Everything the host supplies is checked before use: track indexes against the tracks in use,
// packet core addresses through the engine's address space (header and samples), and packet
// lengths against the memory that really backs them. The engine keeps its own copies of what it
// indexes memory with (read index, packet length, packet bounds); the shared records only show
// them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/kernel/core_address_space.h"
#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_records.h"
#include "dsp/varispeed.h"
#include "kivo/playback/node_pool.h"
#include "platform/core/hresult.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/event.h"
#include "vncommon/channel/playback_layout.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/vnal/vnal_synchronization.h"

namespace kivo {

// The shared layouts are spoken here unqualified.
using namespace ::channel;

// Results of the engine's operations.
inline constexpr std::int32_t kPlaybackOk = 0;
inline constexpr std::int32_t kPlaybackWritten = 1;       // something was rendered
inline constexpr std::int32_t kPlaybackNoMemory = 8;
inline constexpr std::int32_t kPlaybackNoLives = 41;
inline constexpr std::int32_t kPlaybackNoEvent = 64;
inline constexpr std::int32_t kPlaybackStall = 69;
inline constexpr std::int32_t kPlaybackNoEmptyPacket = 70;
inline constexpr std::int32_t kPlaybackBadParameter = 87;
inline constexpr std::int32_t kPlaybackNotStarted = -1;

// Memory that the live buffers and their records go in: the kernels and the host reach them by
// core address, so it must lie in the engine's address space.
class CoreMemory {
public:
    struct Block {
        void* data = nullptr;
        std::uint32_t address = 0;  // core address of data
    };
    // `bytes` zeroed bytes, 16-byte aligned; data null when they cannot be had.
    virtual Block Allocate(std::size_t bytes) = 0;
    virtual void Free(void* data) = 0;

protected:
    ~CoreMemory() = default;
};

// What an engine works with; the pointed-to objects must outlive it.
struct PlaybackEnvironment {
    const dsp::CoreAddressSpace* addresses = nullptr;  // required: resolves packet addresses
    CoreMemory* memory = nullptr;                      // required: the live buffers
    // Null: silent. Called from the playback and the controller threads; must not block.
    dsp::KernelPrinter* printer = nullptr;
    // How many packets and segments the engine can hold at once, over all tracks.
    std::size_t playbackPackets = 65536;
    std::size_t recordPackets = 16384;
    std::size_t recordSegments = 4096;
    // True: the track records and the interrupt block are unnamed, reachable by this engine
    // alone (an engine inside the host, beside other engines on the machine).
    bool privateBlocks = false;
    // What a reset track loops until it is told otherwise: a length in samples and the same
    // length in periods.
    std::int32_t resetLoopLength = 4096;
    std::int32_t resetLoopPeriods = 64;
    // How a record track's stamp offset is read. False: a start is stamped at the record time
    // plus the offset, and a segment not yet begun whose start lies before that is restamped.
    // True: the offset is how late a start may be (the maximum alignment delay): a start is
    // stamped at the record time, and only a start further back than the offset is restamped.
    bool stampOffsetIsLateness = false;
};

// A packet as the engine holds it: what was read and checked when it was queued. The host may
// change the header afterwards; none of this changes with it.
struct QueuedPacket {
    KernelAudioPacketHeader* header = nullptr;
    // Null when the samples are not all inside the address space: such a packet plays as silence.
    float* samples = nullptr;
    std::int64_t start = 0;
    std::int32_t length = 0;  // samples (record packets: capacity)
    std::uint32_t address = 0;
};

// A range the host asked to record (private to the engine).
struct RecordSegment {
    std::int32_t trackIndex;
    std::int32_t startMode;  // 0 start when first reached (stamped), 1 start at `start`
    std::int64_t start;
    std::int64_t end;
    std::int32_t inProgress;
    std::int32_t freshlyStamped;
    // Came with start mode 0: it has no end and records until the track goes idle or is
    // flushed. A mode-1 segment whose start had passed is stamped too but keeps its end.
    std::int32_t openEnded;
    std::int32_t reserved;
};
static_assert(sizeof(RecordSegment) == 40);

struct PlaybackTrackSlot {
    PlaybackTrackVars* vars = nullptr;
    std::int32_t current = kNoNode;  // packet being read
    std::int32_t readIndex = 0;      // forward: next sample; reverse: one past it
    std::int32_t packetLength = 0;
    PoolList<QueuedPacket> ahead;    // not reached yet, oldest first
    PoolList<QueuedPacket> behind;   // played, most recent first
    // Samples of a started track's programme whose time went by before its data came (a
    // stall, or a span passed over beyond what was queued): passed over once the data is
    // there, so that what plays after is what belongs at that time.
    std::int64_t owed = 0;
    bool owedReverse = false;  // a turn of direction forgets what was owed
};

struct RecordTrackSlot {
    RecordTrackVars* vars = nullptr;
    std::int32_t currentPacket = kNoNode;
    std::int32_t currentSegment = kNoNode;
    PoolList<QueuedPacket> packets;    // empty packets, oldest first
    PoolList<RecordSegment> segments;  // oldest first
};

class CHostPlaybackBase {
public:
    static constexpr std::uint32_t kResamplerInputSize = 65536;
    static constexpr float kFadeStep = 1.0f / 64.0f;
    // A period, in samples at the current rate, must fit one resampler block.
    static constexpr std::uint32_t kMaxPeriod = CVariSpeed::kMaxBlockSize;
    static constexpr std::uint32_t kMaxRateFactor = vncommon::kMaxRateFactor;

    // Creates the locks, the resamplers and the three shared blocks, and binds every track to
    // its record. When a block cannot be had, the failure is printed, no track is bound and
    // IsValid() is false: every track operation then answers ERROR_BAD_ARGUMENTS and Init fails.
    CHostPlaybackBase(std::uint32_t playbackChannels, std::uint32_t recordChannels,
                      const PlaybackEnvironment& environment);
    virtual ~CHostPlaybackBase();
    CHostPlaybackBase(const CHostPlaybackBase&) = delete;
    CHostPlaybackBase& operator=(const CHostPlaybackBase&) = delete;

    bool IsValid() const { return valid_; }

    // ---- the engine's operations
    // Stores the frame size (samples per engine frame at rate factor 1) and allocates the live
    // buffers. kPlaybackBadParameter for a frame size whose period would not fit kMaxPeriod at
    // the highest rate, kPlaybackNoEvent, kPlaybackNoMemory.
    virtual std::int32_t Init(std::uint32_t baseFrameSize);
    virtual void Wake();
    // Waits for the period in progress, then applies the rate (one with a family, see
    // vncommon::RateFactorOfHz; any other keeps the rate factor) and the audio mode, silences every
    // live buffer and makes every track clear its buffers again.
    virtual std::int32_t SetSamplingRate(std::uint32_t rate, std::uint32_t audioMode);
    // Tracks in use on each side.
    virtual std::int32_t GetChannelCounts(std::uint32_t* playback, std::uint32_t* record);
    // The playback half of a period: latches the track settings, takes the flush lock (released
    // by ProcessAllRecord) and renders every track. kPlaybackNoLives without live buffers.
    virtual std::int32_t ProcessAllPlayback();
    // The record half: ProcessRecord for every active record track; releases the flush lock
    // the playback half took. kPlaybackNoLives without live buffers.
    virtual std::int32_t ProcessAllRecord();
    // ForwardLength and backward length of a track; 0 for a track not in use.
    virtual std::int32_t GetForwardLength(std::uint32_t track);
    virtual std::int32_t GetBackwardLength(std::uint32_t track);
    // One period of one active track: kPlaybackOk, kPlaybackWritten or kPlaybackStall.
    virtual std::int32_t ProcessPlayback(std::uint32_t track);
    // One period through the track's resampler.
    virtual std::int32_t ProcessPlaybackVarispeed(std::uint32_t track);
    // One period of one record track. The base records nothing: its record tracks latch their
    // settings and are flushed, and a class that records fills their packets here.
    virtual std::int32_t ProcessRecord(std::uint32_t track);
    // Engine time minus the track's active time offset.
    virtual std::int64_t GetTrackTime(std::uint32_t track);
    virtual std::int64_t GetRecordTrackTime(std::uint32_t track);
    virtual std::int32_t MemAllocLives();
    virtual std::int32_t MemFreeLives();
    // Before each engine frame: clears the written flag of the first record channel of every
    // record track.
    virtual void OnBeforeFrameNotice();
    virtual void OnAfterFrameNotice();
    // The highest rate at which `channel` is the first channel of a track.
    virtual std::uint32_t HighestRateOfChannel(std::uint32_t channel);

    // ---- packets
    // Queues a playback packet given by core address on the track its header names.
    // ERROR_BAD_ARGUMENTS for an address whose header does not resolve and for a track not in use
    // (the packet is left as it is); also when the engine holds as many packets as it can, in
    // which case the packet is given back at once (done, its samples taken off the track's
    // count) so that the host can reuse it.
    std::int32_t QueuePlaybackPacket(std::uint32_t packetAddress);
    // Makes the head of the behind list (reverse) or of the ahead list current when no packet
    // is; true when one is current afterwards.
    bool LoadCurrentPacket(std::uint32_t track, bool reverse);
    // Consumes `count` samples in the track's active direction; returns what was not consumed
    // (a negative count is returned unchanged).
    std::int64_t PlaybackSeek(std::uint32_t track, std::int64_t count);
    // Consumes `count` samples forward (count > 0) or -count backward, whatever the track's
    // direction; 0, or what was not consumed when the packets ran out.
    std::int64_t PlaybackSeek2(std::uint32_t track, std::int64_t count);
    // The transport moved `samples` on without playing them (periods lost, a half dropped):
    // every started track at normal speed and without a loop consumes as much, so that what it
    // plays next is what belongs to the transport's position.
    void SkipPlayback(std::int64_t samples);
    // Since Init: samples the tracks passed over once their data came, their time having gone
    // by without it (played as silence), so that they stay at the transport's position.
    std::int64_t StallSamples() const { return stallSamples_.load(std::memory_order_relaxed); }
    // Copies |signedCount| samples without consuming: forward from the read index
    // (signedCount > 0), or the |signedCount| samples before it in ascending order (< 0).
    // Missing or silent samples read as 0.
    // Nothing is written unless the whole destination lies in the track's live buffer or the
    // resampler input area.
    std::int32_t PlaybackCopy(std::uint32_t track, float* destination, std::int32_t signedCount);

    // ---- track requests
    // Flushes every track whose flush request is set: its packets go back to the host, its
    // state to idle. Other tracks, and the speed ratio, are not touched.
    std::int32_t ApplyTrackFlushes();
    // Where the track was (or will be) at engine time `time`, from the last published period:
    // kPlaybackOk, kPlaybackNotStarted (position 0) when that period had not started the track,
    // ERROR_BAD_ARGUMENTS.
    std::int32_t ComputeTrackPosition(std::uint32_t track, std::int64_t time,
                                      std::int64_t* position);
    // The same for a time given by its low 32 bits only: taken as the time nearest the
    // published period's.
    std::int32_t ComputeTrackPositionLow(std::uint32_t track, std::uint32_t timeLow,
                                         std::int64_t* position);
    std::int32_t SetRequestedStart(std::uint32_t track, std::int64_t position);
    std::int32_t SetRequestedEnd(std::uint32_t track, std::int64_t position);
    // Takes over every track's uncommitted requests.
    std::int32_t CommitRequests();
    // The range the track holds or has asked for; -1 and -1 with kPlaybackNotStarted before
    // any packet arrived.
    std::int32_t GetRequestRange(std::uint32_t track, std::int64_t* start, std::int64_t* end);
    // Stores every track's range into its latched start and end; -1 when the last track in use
    // has no data.
    std::int32_t LatchRequestRanges();

    // ---- state
    std::uint32_t PlaybackTrackCount() const { return playbackChannels_ / RateFactor(); }
    std::uint32_t RecordTrackCount() const { return recordChannels_ / RateFactor(); }
    // The records of tracks in use, null for any other index.
    PlaybackTrackVars* PlaybackVars(std::uint32_t track) const;
    RecordTrackVars* RecordVars(std::uint32_t track) const;
    PlaybackInterruptInfo* InterruptInfo() const { return interruptInfo_; }

    std::uint32_t RateFactor() const { return rateFactor_.load(std::memory_order_relaxed); }
    std::uint32_t SamplingRate() const { return samplingRate_; }
    std::uint32_t AudioMode() const { return audioMode_; }
    std::uint32_t BaseFrameSize() const { return baseFrameSize_; }
    std::uint32_t FrameSizeAtRate() const { return frameSizeAtRate_; }
    std::uint32_t FramesPerPeriod() const { return framesPerPeriod_; }
    // Samples of one period at the current rate.
    std::uint32_t PeriodLength() const { return framesPerPeriod_ * frameSizeAtRate_; }
    std::int64_t Position() const { return position_.load(std::memory_order_relaxed); }
    std::uint32_t HalfOffset() const { return halfOffset_; }

    // The live channel records and their samples (null before Init).
    dsp::LiveEntry* PlaybackLives() const { return playbackLives_; }
    dsp::LiveEntry* RecordLives() const { return recordLives_; }
    std::uint32_t PlaybackLivesAddress() const { return playbackLivesBlock_.address; }
    std::uint32_t RecordLivesAddress() const { return recordLivesBlock_.address; }
    // The track's samples: two periods when double buffered, else one; null when it has none.
    float* TrackBuffer(std::uint32_t track) const;
    std::uint32_t TrackBufferLength() const { return RateFactor() * liveChannelLength_; }
    // Where a track's silent period begins (in samples of its buffer), with silentPeriod_ set
    // before the live buffers were allocated; 0 otherwise.
    std::uint32_t SilentPeriodOffset() const {
        return silentPeriod_ && liveChannelLength_ != 0 ? TrackBufferLength() - PeriodLength() : 0;
    }
    // The same for a record track, laid out alike.
    float* RecordTrackBuffer(std::uint32_t track) const;

    // Under the frame lock.
    void SetProcessingRunning(bool running);
    bool ProcessingRunning() const { return processingRunning_; }
    void SetLoopLatchEnabled(bool enabled);
    bool LoopLatchEnabled() const { return loopLatchEnabled_; }
    // The speed ratio of a varispeed track, taken at the next period's latch; each track has
    // its own. The forms without a track set every track and read track 0.
    void SetRequestedRatio(float ratio);
    bool SetRequestedRatio(std::uint32_t track, float ratio);
    float RequestedRatio(std::uint32_t track = 0) const {
        return track < kPlaybackChannels ? requestedRatio_[track] : 0.0f;
    }
    float AppliedRatio(std::uint32_t track = 0) const {
        return track < kPlaybackChannels ? appliedRatio_[track] : 0.0f;
    }
    CVariSpeed& Resampler(std::uint32_t track) { return resamplers_[track]; }

    // A driving class that runs the period and every track operation on one thread says so
    // before that thread starts: the locks that keep them apart are then left out, so that the
    // thread never waits on one.
    void SetSingleThreaded(bool on) { singleThreaded_ = on; }
    bool SingleThreaded() const { return singleThreaded_; }

    CVNAL_CriticalSection& FrameLock() { return frameLock_; }
    CVNAL_CriticalSection& PlaybackLock() { return playbackLock_; }
    CVNAL_CriticalSection& RecordLock() { return recordLock_; }
    CVNAL_CriticalSection& FlushLock() { return flushLock_; }
    CVNAL_CriticalSection& LoopLock() { return loopLock_; }

    // Packets and segments the engine can still take.
    std::size_t FreePlaybackNodes() const { return playbackPool_.Available(); }

protected:
    // Holds a lock for its scope unless the engine runs on one thread.
    class Section {
    public:
        Section(const CHostPlaybackBase& engine, CVNAL_CriticalSection& lock)
            : lock_(engine.singleThreaded_ ? nullptr : &lock) {
            if (lock_) lock_->Lock();
        }
        ~Section() {
            if (lock_) lock_->Unlock();
        }
        Section(const Section&) = delete;
        Section& operator=(const Section&) = delete;

    private:
        CVNAL_CriticalSection* lock_;
    };

    // The current mode; one that names none plays as PCM (see SilenceModeOf).
    vncommon::AudioMode Mode() const;
    // `count` samples of the current mode's silence.
    void FillSilence(float* destination, std::size_t count) const;
    // What the driving class sets: the engine time of the period, the half of every live
    // buffer the period fills, and the buffering.
    void SetPosition(std::int64_t position) {
        position_.store(position, std::memory_order_relaxed);
    }
    void SetHalfOffset(std::uint32_t offset) { halfOffset_ = offset; }
    std::uint8_t bufferHalves_ = 1;     // silent periods after which silence is not rewritten
    std::uint8_t doubleBuffered_ = 0;
    // 1: every live buffer ends in a period more that nothing renders into, where the kernels
    // can be pointed to play silence (see SilentPeriodOffset).
    std::uint8_t silentPeriod_ = 0;
    std::uint32_t framesPerPeriod_ = 1;

    // printf-style, through the environment's printer; never allocates.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintAssert(const char* file, int line);

    // Applies the reset of a record track's record (also at flush).
    static void ResetRecordVars(RecordTrackVars& vars);
    void ResetResamplers();

    RecordTrackSlot* RecordSlot(std::uint32_t track);
    NodePool<QueuedPacket>& RecordPacketPool() { return recordPool_; }
    NodePool<RecordSegment>& SegmentPool() { return segmentPool_; }
    // Gives a packet back to the host.
    virtual void MarkDone(const QueuedPacket& packet);
    // A playback track found no data with `missing` samples of its period left, and a record
    // track no empty packet. Called inside the period: must not block or allocate.
    virtual void OnPlaybackStall(std::uint32_t track, std::int32_t missing);
    virtual void OnRecordStall(std::uint32_t track);

    // True while the playback half holds the flush lock for the record half.
    bool periodHoldsFlushLock_ = false;

private:
    struct TrackRender;

    bool CreateSharedBlocks();
    void ReleaseSharedBlocks();
    void ResetPlaybackVars(PlaybackTrackVars& vars, bool full) const;
    void ReleaseTrackPackets(PlaybackTrackSlot& slot);
    void FlushPlaybackTrack(std::uint32_t track);
    void FlushRecordTrack(std::uint32_t track);
    void LatchTrackSettings();
    void LatchLoopSettings();
    PlaybackTrackSlot* Slot(std::uint32_t track);

    // Rendering (playback_track.cpp).
    void RenderIdle(std::uint32_t track, float* destination);
    // The current packet's samples consumed or given back by count (signed, in play direction):
    // moves the read index and the two lengths, and a packet played through to its list.
    // positionBias: what the current position adds to the packet start plus the read index.
    void Advance(PlaybackTrackSlot& slot, bool reverse, std::int32_t count,
                 std::int32_t positionBias);
    // The current packet leaves for the head of the behind list (forward) or ahead list.
    void RetireCurrent(PlaybackTrackSlot& slot, bool reverse);
    void TrimBehindList(PlaybackTrackSlot& slot);
    void TrimAheadList(PlaybackTrackSlot& slot);
    bool LoopSeek(PlaybackTrackSlot& slot, std::int64_t target);
    void PublishReadState(PlaybackTrackSlot& slot);
    bool CheckCopyDestination(std::uint32_t track, const float* destination, std::size_t count);
    std::int32_t RenderData(TrackRender& render, PlaybackTrackSlot& slot, std::int32_t count);
    std::int64_t Seek(PlaybackTrackSlot& slot, std::int64_t count, bool reverse);
    bool IsDsd() const;

    const PlaybackEnvironment environment_;
    const std::uint32_t playbackChannels_;
    const std::uint32_t recordChannels_;
    bool valid_ = false;

    bool singleThreaded_ = false;
    bool processingRunning_ = true;
    bool loopLatchEnabled_ = true;
    std::uint32_t frameSizeAtRate_ = 64;
    std::uint32_t samplingRate_ = 44100;
    std::atomic<std::uint32_t> rateFactor_{1};
    std::uint32_t baseFrameSize_ = 64;
    std::uint32_t audioMode_ = dsp::kAudioModePcm;
    std::uint32_t halfOffset_ = 0;
    // The host's sample position is asked for from other threads than the engine's.
    std::atomic<std::int64_t> position_{0};
    std::atomic<std::int64_t> stallSamples_{0};

    // Live buffers: per channel liveChannelLength_ floats.
    CoreMemory::Block playbackLivesBlock_;
    CoreMemory::Block playbackSamplesBlock_;
    CoreMemory::Block recordLivesBlock_;
    CoreMemory::Block recordSamplesBlock_;
    dsp::LiveEntry* playbackLives_ = nullptr;
    float* playbackSamples_ = nullptr;
    dsp::LiveEntry* recordLives_ = nullptr;
    float* recordSamples_ = nullptr;
    std::uint32_t liveChannelLength_ = 0;

    std::unique_ptr<platform::SharedMemory> playbackVarsMemory_;
    std::unique_ptr<platform::SharedMemory> interruptInfoMemory_;
    std::unique_ptr<platform::SharedMemory> recordVarsMemory_;
    PlaybackInterruptInfo* interruptInfo_ = nullptr;

    NodePool<QueuedPacket> playbackPool_;
    NodePool<QueuedPacket> recordPool_;
    NodePool<RecordSegment> segmentPool_;
    std::unique_ptr<PlaybackTrackSlot[]> playbackSlots_;
    std::unique_ptr<RecordTrackSlot[]> recordSlots_;

    CVNAL_CriticalSection frameLock_{"playback frame"};
    CVNAL_CriticalSection playbackLock_{"playback"};
    CVNAL_CriticalSection recordLock_{"record"};
    CVNAL_CriticalSection flushLock_{"playback flush"};
    CVNAL_CriticalSection loopLock_{"playback loop"};

    std::unique_ptr<CVariSpeedCommon> resamplerCommon_;
    std::unique_ptr<CVariSpeed[]> resamplers_;
    std::unique_ptr<float[]> resamplerInput_;
    float requestedRatio_[kPlaybackChannels];
    float appliedRatio_[kPlaybackChannels];

    // Created at Init; nothing waits on them.
    std::unique_ptr<platform::Event> initEvents_[2];
};

}  // namespace kivo
