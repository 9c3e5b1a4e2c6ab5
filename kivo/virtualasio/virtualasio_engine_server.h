#pragma once
// The engine side of the VirtualASIO bridge, shared by the servers of both images: it fills
// the block's input half with the channels the engine sends to the client and hands the
// client's output half back to the engine, block by block, through live records that the DSP
// kernels read and write.
//
// The engine's master thread calls ProcessFrame and EndFrame once per frame and takes no lock:
// a command that changes the server first asks the frames to leave it out and waits for the
// frame under way (BridgeFrameGate), so changes land between frames and no frame waits for a
// command. Nothing on that path allocates, blocks on the client or prints.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "dsp/kernel/kernel_records.h"
#include "kivo/virtualasio/bridge_common.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/channel/virtualasio_layout.h"
#include "vncommon/vnal/vnal_synchronization.h"

namespace kivo::virtualasio {

// The shared layouts are spoken here unqualified.
using namespace ::channel;

// The kernel engine instance's offset table: where each kind of live record's current frame
// begins, in samples from the record's buffer.
using EngineOffsetTable = std::span<std::int32_t, dsp::kOffsetTableSize>;

// The largest frame size (samples per period at single rate): a period at rate factor 8 then
// still fits the engine's longest period.
inline constexpr DWORD kMaxFrameSize = dsp::kMaxPeriodSamples / 8;

// Memory that live records are kept in. The image decides where: the real-time process keeps
// them where it can hand them to the host by core address.
class LiveRecordMemory {
public:
    virtual ~LiveRecordMemory() = default;
    virtual void* Data() const = 0;
};

// The shared objects of the bridge; how they are made belongs to each image's server.
class CVirtualASIOBase {
public:
    virtual ~CVirtualASIOBase() = default;
    CVirtualASIOBase(const CVirtualASIOBase&) = delete;
    CVirtualASIOBase& operator=(const CVirtualASIOBase&) = delete;

    // Makes the block of BlockSize() bytes for channelCount_ channels of frameSize_, zeroed, and
    // its buffer-switch event, and sets block_, header_, blockAddress_ and bufferSwitch_.
    virtual HRESULT CreateSharedMemoryAndEvents() = 0;
    // Closes the event and the block and forgets them.
    virtual HRESULT DestroySharedMemoryAndEvents() = 0;

    DWORD ChannelCount() const { return channelCount_; }
    DWORD FrameSize() const { return frameSize_; }
    std::uint64_t BlockSize() const { return blockSize_; }
    BYTE* Block() const { return block_; }
    VirtualASIOHeader* Header() const { return header_; }

protected:
    CVirtualASIOBase() = default;

    DWORD channelCount_ = 0;
    DWORD frameSize_ = 64;
    std::uint64_t blockSize_ = 0;
    std::unique_ptr<platform::SharedMemory> memory_;
    BYTE* block_ = nullptr;
    VirtualASIOHeader* header_ = nullptr;
    std::unique_ptr<platform::NamedEvent> bufferSwitch_;
    // The timecode events of the host's build; the real-time server never makes them.
    std::unique_ptr<platform::NamedEvent> timeCode_;
    std::unique_ptr<platform::NamedEvent> midFrameTimeCode_;
    // The block's address as the live records give it (a core address in the real-time process).
    std::uint32_t blockAddress_ = 0;
};

class CVirtualASIOEngineServer : public CVirtualASIOBase {
public:
    explicit CVirtualASIOEngineServer(EngineOffsetTable offsets);
    ~CVirtualASIOEngineServer() override;

    // This class makes no objects: an image's server does.
    HRESULT CreateSharedMemoryAndEvents() override { return S_OK; }
    HRESULT DestroySharedMemoryAndEvents() override { return S_OK; }

    // Makes the block and its event, writes the header (the name cut to 259 units) and sets up
    // the live records. E_INVALIDARG for a frame size outside 1..kMaxFrameSize or a block too
    // large for its 32-bit size field; E_FAIL when the block or the event cannot be had.
    virtual HRESULT Init(DWORD channels, DWORD frameSize, std::u16string_view name);
    // Removes the block, its event and the live records.
    virtual void Uninit();
    // Block size in samples at single rate. E_INVALIDARG, with nothing changed, for a size that
    // gives no whole frame or more frames than a half holds.
    virtual HRESULT SetBufferSize(DWORD samples);
    virtual bool SignalEvent(platform::NamedEvent* event);
    // Entries of the engine's offset table; 0 and nothing for an index outside it.
    virtual std::int32_t GetLiveOffset(DWORD index) const;
    virtual void SetLiveOffset(DWORD index, std::int32_t offset);
    virtual DWORD GetInputLatency() const;
    virtual DWORD GetOutputLatency() const;

    // Block size at single rate: frames per block x frame size.
    DWORD GetBufferSize() const;
    // Rate in Hz and audio mode. A rate outside the table keeps the rate factor.
    void SetSamplingRate(DWORD rate, DWORD audioMode);
    // True when a block was dropped since the last acknowledged read.
    bool ReadDropStatus(bool acknowledge);

    // The master thread's per-frame work with the frame's sample time; a frame that finds a
    // change under way leaves the server out.
    void ProcessFrame(std::uint64_t sampleTime);
    void EndFrame();

    DWORD LivesInCount() const { return livesInCount_; }
    DWORD LivesOutCount() const { return livesOutCount_; }
    // Null for an index outside the counts.
    const dsp::LiveEntry* LiveIn(DWORD index) const;
    const dsp::LiveEntry* LiveOut(DWORD index) const;
    dsp::LiveEntry* LiveIn(DWORD index);
    dsp::LiveEntry* LiveOut(DWORD index);

    DWORD FramesPerBlock() const { return framesPerBlock_; }
    DWORD RateFactor() const { return rateFactor_; }
    DWORD SampleRate() const { return sampleRate_; }
    DWORD DropCount() const { return dropCount_.load(std::memory_order_acquire); }

    static constexpr DWORD kDefaultFramesPerBlock = 4;
    // A half holds this many frames of every channel.
    static constexpr DWORD kMaxFramesPerBlock = static_cast<DWORD>(kVirtualASIOGeometry.halfFrames);

protected:
    // Samples per channel in one half for a frame size: the real-time server's halves grow
    // with its frame, a server may fix them.
    virtual DWORD ChannelCapacity(DWORD frameSize) const {
        return static_cast<DWORD>(kVirtualASIOGeometry.HalfCapacity(frameSize));
    }
    // The largest frame size Init takes.
    virtual DWORD MaxFrameSize() const { return kMaxFrameSize; }
    // The rate factor of a rate, nothing for a rate outside the table.
    virtual std::optional<DWORD> RateFactorOf(DWORD rate) const;
    // Whether a client counts as present for late buffers; read in the frame, so it must not
    // block. The header's connected word unless a server knows better.
    virtual bool ClientPresent(const VirtualASIOHeader& header) const;
    // A new frame size between frames, with one frame a block: the halves stay as they are, so
    // the size must fit them (E_FAIL otherwise, nothing changed).
    HRESULT ChangeFrameSize(DWORD samples);
    DWORD PeriodLength() const { return samplesPerFrame_; }

    // Where the live records are kept; plain memory unless an image says otherwise. Null when
    // the memory cannot be had.
    virtual std::unique_ptr<LiveRecordMemory> AllocateLiveRecords(std::size_t bytes);
    // Removes what Init made; each image's server calls it from its destructor too, while its
    // own DestroySharedMemoryAndEvents can still run.
    void Release();

private:
    HRESULT MemAllocVirtualASIOLives();
    void SetupLives();
    void ClearSilenceCounts(dsp::LiveEntry* records, DWORD count);
    // Samples of one half, all channels.
    std::uint64_t HalfSamples() const;
    float* InputSamples(DWORD channel) const;
    float* OutputSamples(DWORD channel) const;
    DWORD BlockLength() const { return framesPerBlock_ * samplesPerFrame_; }
    DWORD ChannelStride() const;
    // Bytes from the block's start to a region.
    std::uint64_t RegionOffset(BridgeRegion region) const;

    // Orders the commands among themselves; never taken by a frame.
    CVNAL_CriticalSection lock_{"VirtualASIO"};
    BridgeFrameGate gate_;
    DWORD livesInCount_ = 0;
    std::unique_ptr<LiveRecordMemory> livesIn_;
    float* firstInput_ = nullptr;
    DWORD livesOutCount_ = 0;
    std::unique_ptr<LiveRecordMemory> livesOut_;
    float* firstOutput_ = nullptr;
    DWORD framesPerBlock_ = kDefaultFramesPerBlock;
    DWORD frameCounter_ = 0;
    DWORD sampleRate_ = 44100;
    DWORD rateFactor_ = 1;
    DWORD samplesPerFrame_ = 64;
    DWORD audioMode_ = 0;
    DWORD halfCapacity_ = static_cast<DWORD>(kVirtualASIOGeometry.HalfCapacity(64));
    // The halves the engine works in: those numbered 0 while this is 1.
    DWORD bufferIndex_ = 0;
    // This frame's place in the records' buffers, as published in the offset table.
    std::uint64_t frameOffset_ = 0;
    std::atomic<DWORD> dropCount_{0};
    DWORD dropCountRead_ = 0;
    EngineOffsetTable offsets_;
};

}  // namespace kivo::virtualasio
