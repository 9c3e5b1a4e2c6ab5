#pragma once
// Host insert, Vorak's side: every block of a few frames Vorak hands up to 384 channels of its
// mix to the host through "SM_HostInsert", signals "EVT_BufferSwitch" and takes the processed
// channels back one block later. The DSP kernels read and write the channels through live
// records; a host that has not finished the previous block when one ends loses that block
// (its outputs play silence) and the drop is counted, never waited for. A drop is counted only
// while host insert is in use: a kernel wrote a send or read a return in the block that ended
// or the one before it. Otherwise a late host loses nothing, and its block ends are counted
// apart.
//
// The engine's master thread calls ProcessFrame and EndFrame once per frame and holds the
// object's lock from one to the other, so buffer-size and rate changes land between frames.
// Nothing on that path allocates, prints or waits for the host.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "dsp/kernel/kernel_records.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "kivo/virtualasio/bridge_common.h"
#include "vncommon/channel/host_insert_layout.h"
#include "vncommon/vnal/vnal_synchronization.h"
#include "vorak/core_address.h"
#include "vorak/engine_hooks.h"

namespace vorak {

// The shared layouts are spoken here unqualified.
using namespace ::channel;

// The kernel engine instance's offset table: where each kind of live record's current frame
// begins, in samples from the record's buffer.
using EngineOffsetTable = std::span<std::int32_t, dsp::kOffsetTableSize>;

inline constexpr DWORD kHostInsertChannels = 384;
// The largest frame size (samples per period at single rate): a period at rate factor 8 then
// still fits the engine's longest period.
inline constexpr DWORD kHostInsertMaxFrameSize = dsp::kMaxPeriodSamples / 8;

// The shared block and its event.
class CHostInsertBase {
public:
    virtual ~CHostInsertBase();
    CHostInsertBase(const CHostInsertBase&) = delete;
    CHostInsertBase& operator=(const CHostInsertBase&) = delete;

    // Uses `memory` (`size` bytes, already checked to be Vorak's) as the block when given, with
    // as many channels (a multiple of 8) as fit; otherwise creates "SM_HostInsert". Then creates
    // the event. E_INVALIDARG for a frame size outside 1..kHostInsertMaxFrameSize or more than
    // 384 channels; E_FAIL when the block or the event cannot be had.
    virtual HRESULT Create(void* memory, std::size_t size, DWORD channels, DWORD frameSize);
    // Closes the event and the block Vorak created, and forgets the block.
    virtual void Destroy();

    DWORD ChannelCount() const { return channels_; }
    DWORD FrameSize() const { return frameSize_; }
    std::uint64_t BlockSize() const { return blockSize_; }
    BYTE* Block() const { return block_; }
    HostInsertHeader* Header() const { return header_; }

protected:
    CHostInsertBase() = default;

    DWORD channels_ = kHostInsertChannels;
    DWORD frameSize_ = 64;
    std::uint64_t blockSize_ = 0;
    std::unique_ptr<platform::SharedMemory> memory_;
    BYTE* block_ = nullptr;
    HostInsertHeader* header_ = nullptr;
    std::unique_ptr<platform::NamedEvent> bufferSwitch_;
};

class CRTXHostInsert final : public CHostInsertBase, public IRtxEngineHostInsert {
public:
    // Sets and clears debug-port bits; host insert pulses bit 0x80 at every dropped block.
    using DebugPortBits = void (*)(DWORD set, DWORD clear);

    explicit CRTXHostInsert(EngineOffsetTable offsets, DebugPortBits debugPort = nullptr);
    ~CRTXHostInsert() override;

    // `memory` is the host's core address of memory it provides (0: Vorak creates the block),
    // `size` its length. E_INVALIDARG when that memory is not wholly inside Vorak's shared
    // blocks or not 8-byte aligned; otherwise as Create, then the live records
    // (E_OUTOFMEMORY).
    HRESULT Init(CoreAddress memory, DWORD size, DWORD channels, DWORD frameSize);
    void Destroy() override;

    // Block size in samples at single rate. E_INVALIDARG, with nothing changed, for a size that
    // gives no whole frame or more frames than a half holds.
    HRESULT SetBufferSize(DWORD samples);
    // Frames per block x frame size.
    DWORD GetBufferSize() const;
    // Rate in Hz and audio mode. A rate outside the table keeps the rate factor.
    void SetSamplingRate(DWORD rate, DWORD audioMode) override;
    // True when a block was dropped since the last acknowledged read.
    bool ReadDropStatus(bool acknowledge) override;

    // The master thread's per-frame work with the frame's sample time. No lock: a command that
    // changes the bridge first asks the frames to leave it out, waits for the frame under way
    // to end (the frame count is odd between ProcessFrame and EndFrame), changes it, and lets
    // the frames in again, so a frame never waits for a command.
    void ProcessFrame(ULONGLONG sampleTime) override;
    void EndFrame() override;

    DWORD LivesInCount() const { return livesInCount_; }
    DWORD LivesOutCount() const { return livesOutCount_; }
    // Null for an index outside the counts.
    const dsp::LiveEntry* LiveIn(DWORD index) const;
    const dsp::LiveEntry* LiveOut(DWORD index) const;

    DWORD FramesPerBlock() const { return framesPerBlock_; }
    DWORD RateFactor() const { return rateFactor_; }
    DWORD SampleRate() const { return sampleRate_; }
    // Blocks lost to a late host while a kernel sent to or took from host insert.
    DWORD DropCount() const { return dropCount_.load(std::memory_order_acquire); }
    // Block ends the host was late for while nothing used host insert: no drop, nothing lost.
    DWORD IdleLateBlocks() const { return idleLateBlocks_.load(std::memory_order_relaxed); }
    bool IsDropping() const { return dropping_; }

    static constexpr DWORD kDefaultFramesPerBlock = 4;
    // A half holds this many frames of every channel.
    static constexpr DWORD kMaxFramesPerBlock = static_cast<DWORD>(kHostInsertGeometry.halfFrames);
    static constexpr ULONG kDropTraceId = 604;
    static constexpr ULONG_PTR kDropTraceValue = 8;
    static constexpr DWORD kDropDebugBit = 0x80;

private:
    HRESULT MemAllocHostInsertLives();
    void SetupLives();
    void ClearSilenceCounts();
    void ReleaseLives();
    float* OutputSamples(DWORD channel) const;
    std::uint64_t HalfSamples() const { return kHostInsertGeometry.HalfSamples(channels_, frameSize_); }

    // Orders the commands among themselves; never taken by a frame.
    CVNAL_CriticalSection lock_{"HostInsert"};
    kivo::BridgeFrameGate gate_;
    EngineOffsetTable offsets_;
    DebugPortBits debugPort_;
    DWORD livesInCount_ = 0;
    std::unique_ptr<CCoreBlock> livesIn_;
    float* firstInput_ = nullptr;
    DWORD livesOutCount_ = 0;
    std::unique_ptr<CCoreBlock> livesOut_;
    float* firstOutput_ = nullptr;
    DWORD framesPerBlock_ = kDefaultFramesPerBlock;
    DWORD frameCounter_ = 0;
    DWORD sampleRate_ = 48000;
    DWORD rateFactor_ = 1;
    DWORD samplesPerFrame_ = 64;
    DWORD audioMode_ = 0;
    // The halves Vorak works in: those numbered 0 while this is 1.
    DWORD bufferIndex_ = 0;
    bool dropping_ = false;
    // Bit 0: a kernel marked a record of the block in hand; bit 1: of the block before it,
    // whose processing the host still holds.
    std::uint32_t usedBlocks_ = 0;
    std::atomic<DWORD> dropCount_{0};
    std::atomic<DWORD> idleLateBlocks_{0};
    DWORD dropCountRead_ = 0;
};

}  // namespace vorak
