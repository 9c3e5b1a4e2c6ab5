/*
 * Serves the engine's end of a shared block that holds two halves of input samples and two of
 * output samples, so that engine and client each work in their own half. Init sizes the block,
 * writes its header and builds one live record per channel and direction; the records keep fixed
 * addresses, and one offset table entry moves them all to the current half and frame. ProcessFrame
 * opens a frame, swapping the halves at a block's end if the client has acknowledged the previous
 * swap, and EndFrame closes it. Commands that change this state hold lock_ and a gate change while
 * they do so.
 */
#include "kivo/virtualasio/virtualasio_engine_server.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "kivo/virtualasio/bridge_common.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/vnal/vnal_print.h"

namespace kivo::virtualasio {
namespace {

class HeapLiveRecords final : public LiveRecordMemory {
public:
    // The trailing parentheses zero the bytes, and nothrow turns a failed allocation into a null
    // Data(), which AllocateLiveRecords checks.
    explicit HeapLiveRecords(std::size_t bytes) : data_(new (std::nothrow) std::byte[bytes]()) {}
    void* Data() const override { return data_.get(); }

private:
    std::unique_ptr<std::byte[]> data_;
};

constexpr std::uint64_t kMaxBlockSize = std::numeric_limits<DWORD>::max();

}  // namespace

CVirtualASIOEngineServer::CVirtualASIOEngineServer(EngineOffsetTable offsets) : offsets_(offsets) {}

CVirtualASIOEngineServer::~CVirtualASIOEngineServer() {
    // Virtual calls from here reach this class's own versions, and its
    // DestroySharedMemoryAndEvents does nothing; an image's server has to release its objects
    // earlier.
    if (block_ != nullptr || livesIn_ || livesOut_) Uninit();
}

std::unique_ptr<LiveRecordMemory> CVirtualASIOEngineServer::AllocateLiveRecords(std::size_t bytes) {
    auto memory = std::make_unique<HeapLiveRecords>(bytes);
    if (memory->Data() == nullptr) return nullptr;
    return memory;
}

HRESULT CVirtualASIOEngineServer::Init(DWORD channels, DWORD frameSize, std::u16string_view name) {
    if (block_ != nullptr) {
        VNAL_DebugPrintf("VirtualASIO is already initialised\n");
        return E_FAIL;
    }
    if (frameSize == 0 || frameSize > MaxFrameSize()) {
        VNAL_DebugPrintf("VirtualASIO: frame size %d is outside 1..%d\n",
                         static_cast<int>(frameSize), static_cast<int>(MaxFrameSize()));
        return E_INVALIDARG;
    }
    // A server that fixes its halves may return less than one frame here, which the capacity test
    // below refuses.
    const std::uint64_t capacity = ChannelCapacity(frameSize);
    // Two halves in each direction make four regions: 2 channels with a capacity of 1024 samples
    // need 4 * 2 * 1024 * 4 = 32768 bytes after the header.
    const std::uint64_t blockSize =
        sizeof(VirtualASIOHeader) + 4 * std::uint64_t{channels} * capacity * sizeof(float);
    // The header states the block's size in 32 bits.
    if (capacity < frameSize || blockSize > kMaxBlockSize) {
        VNAL_DebugPrintf("VirtualASIO: %u channels of frame size %u make too large a block\n",
                         channels, frameSize);
        return E_INVALIDARG;
    }
    // The whole of it out of the frames: the block, its header and the lives change together.
    CVNAL_ScopedLock lock(lock_);
    BridgeFrameGate::Change change(gate_);
    {
        // rateFactor_ and framesPerBlock_ carry over from earlier commands: with 4 frames a block,
        // a new frame size of 128 gives blocks of 512 samples at single rate.
        samplesPerFrame_ = frameSize * rateFactor_;
        channelCount_ = channels;
        frameSize_ = frameSize;
        halfCapacity_ = static_cast<DWORD>(capacity);
        blockSize_ = blockSize;
        frameCounter_ = 0;
        bufferIndex_ = 0;
    }
    const HRESULT created = CreateSharedMemoryAndEvents();
    if (created != S_OK) return created;
    // This class's own CreateSharedMemoryAndEvents returns S_OK without making anything, so
    // success alone does not prove there is a block.
    if (header_ == nullptr || bufferSwitch_ == nullptr) return E_FAIL;

    // Zeroing makes switchCount equal acknowledgeCount, so the first block end swaps without
    // waiting for a client, and header.bufferIndex agrees with bufferIndex_.
    std::memset(block_, 0, blockSize_);
    VirtualASIOHeader& header = *header_;
    header.blockSize = static_cast<DWORD>(blockSize_);
    header.channelCount = channelCount_;
    header.frameSize = frameSize_;
    header.halfCapacity = halfCapacity_;
    // A name is cut where it ends or where the field does, and is always terminated.
    const std::size_t end = std::min(name.find(u'\0'), name.size());
    // One unit is kept back for the terminator. Without a zero in the name, find gives npos and
    // the minimum above falls back to the name's size.
    const std::size_t units = std::min(end, kVirtualASIONameLength - 1);
    std::memcpy(header.name, name.data(), units * sizeof(char16_t));
    header.name[units] = u'\0';
    // Whatever a client reads from here on was written before the block's first switch.
    std::atomic_thread_fence(std::memory_order_release);
    // If this fails the block stays in place, so a further Init is refused until Uninit has
    // removed it.
    return MemAllocVirtualASIOLives();
}

HRESULT CVirtualASIOEngineServer::MemAllocVirtualASIOLives() {
    livesInCount_ = channelCount_;
    livesOutCount_ = channelCount_;
    // Zero channels is a success without any memory: the counts are 0 and LiveIn and LiveOut
    // return null.
    if (channelCount_ != 0) {
        const std::size_t bytes = std::size_t{channelCount_} * sizeof(dsp::LiveEntry);
        livesIn_ = AllocateLiveRecords(bytes);
        livesOut_ = AllocateLiveRecords(bytes);
        if (!livesIn_ || !livesOut_) {
            VNAL_DebugPrintf("MemAllocVirtualASIOLives: Memory full apfBufferRouter\n");
            // Both directions or neither: with the counts at 0, the group loops of a frame have
            // nothing to visit.
            livesIn_.reset();
            livesOut_.reset();
            livesInCount_ = 0;
            livesOutCount_ = 0;
            return E_OUTOFMEMORY;
        }
    }
    VNAL_DebugPrintf("VirtualASIO Lives: %d In, %d Out\n", static_cast<int>(livesInCount_),
                     static_cast<int>(livesOutCount_));
    SetupLives();
    return S_OK;
}

void CVirtualASIOEngineServer::SetupLives() {
    const std::uint64_t inputStart = RegionOffset(BridgeRegion::Input0);
    const std::uint64_t outputStart = RegionOffset(BridgeRegion::Output0);
    // These pointers serve this class's own silence fills and start from block_; the records below
    // start from blockAddress_, since the kernels may know the same memory by another address.
    firstInput_ = reinterpret_cast<float*>(block_ + inputStart);
    firstOutput_ = reinterpret_cast<float*>(block_ + outputStart);
    const std::uint64_t channelBytes = std::uint64_t{halfCapacity_} * sizeof(float);
    for (DWORD n = 0; n < channelCount_; ++n) {
        dsp::LiveEntry input{};
        // Channels lie halfCapacity_ samples apart: at a capacity of 1024, channel 2 starts 8192
        // bytes into the region. The address is that of half 0; the offset table adds the rest.
        input.buffer = static_cast<std::uint32_t>(blockAddress_ + inputStart + n * channelBytes);
        input.offsetIndex = dsp::kOffsetVirtualAsio;
        input.runningIndex = n;
        *LiveIn(n) = input;
        // Only the buffer differs. Sharing the offset entry works because the second half follows
        // the first at the same distance in both directions.
        dsp::LiveEntry output = input;
        output.buffer = static_cast<std::uint32_t>(blockAddress_ + outputStart + n * channelBytes);
        *LiveOut(n) = output;
    }
}

void CVirtualASIOEngineServer::Uninit() {
    VNAL_DebugPrintf("CVirtualASIOEngineServer destroy\n");
    Release();
}

void CVirtualASIOEngineServer::Release() {
    // The master thread may be inside a frame: the block goes once no frame uses it.
    CVNAL_ScopedLock lock(lock_);
    BridgeFrameGate::Change change(gate_);
    if (block_ != nullptr || bufferSwitch_) DestroySharedMemoryAndEvents();
    // Cleared before the gate reopens, so the next ProcessFrame finds no header and leaves the
    // block alone.
    block_ = nullptr;
    header_ = nullptr;
    firstInput_ = nullptr;
    firstOutput_ = nullptr;
    livesIn_.reset();
    livesOut_.reset();
    livesInCount_ = 0;
    livesOutCount_ = 0;
}

HRESULT CVirtualASIOEngineServer::SetBufferSize(DWORD samples) {
    VNAL_DebugPrintf("VirtualASIOBufferSize is %d at 1FS\n", static_cast<int>(samples));
    // The frame size changes only at Init, on this thread. A refusal is printed without the
    // lock, which the master thread waits for every frame.
    const DWORD frames = kVirtualASIOGeometry.FramesPerBlock(samples, frameSize_);
    if (frames == 0) {
        VNAL_DebugPrintf("VirtualASIOBufferSize %d refused: a block holds 1 to %d frames of %d\n",
                         static_cast<int>(samples), static_cast<int>(kMaxFramesPerBlock),
                         static_cast<int>(frameSize_));
        return E_INVALIDARG;
    }
    CVNAL_ScopedLock lock(lock_);
    BridgeFrameGate::Change change(gate_);
    frameCounter_ = 0;
    framesPerBlock_ = frames;
    // The counts tell how many frames of silence were already written at the old block size; a
    // longer block reaches samples they do not cover, so the fill must start again.
    if (livesIn_) ClearSilenceCounts(LiveIn(0), livesInCount_);
    return S_OK;
}

DWORD CVirtualASIOEngineServer::GetBufferSize() const {
    // The rate factor plays no part: 4 frames of 64 are 256 at any rate.
    return framesPerBlock_ * frameSize_;
}

std::optional<DWORD> CVirtualASIOEngineServer::RateFactorOf(DWORD rate) const {
    return vncommon::RateFactorOfHz(rate);
}

bool CVirtualASIOEngineServer::ClientPresent(const VirtualASIOHeader& header) const {
    // Relaxed is enough because the answer only decides whether a late block counts as a drop; no
    // other data is read on the strength of it.
    return LoadShared(header.clientPresent, std::memory_order_relaxed) != 0;
}

HRESULT CVirtualASIOEngineServer::ChangeFrameSize(DWORD samples) {
    // The product is taken in 64 bits so that it cannot wrap. With a capacity of 1024 and a rate
    // factor of 4, 256 samples just fit and 257 are refused.
    if (samples == 0 || samples > MaxFrameSize() || std::uint64_t{samples} * rateFactor_ > halfCapacity_) {
        return E_FAIL;
    }
    CVNAL_ScopedLock lock(lock_);
    BridgeFrameGate::Change change(gate_);
    frameSize_ = samples;
    samplesPerFrame_ = samples * rateFactor_;
    framesPerBlock_ = 1;
    frameCounter_ = 0;
    if (livesIn_) ClearSilenceCounts(LiveIn(0), livesInCount_);
    return S_OK;
}

std::uint64_t CVirtualASIOEngineServer::RegionOffset(BridgeRegion region) const {
    // The region's number counts the halves before it: number 2, with 2 channels of 1024 samples,
    // starts 2 * 2048 * 4 = 16384 bytes after the header.
    return sizeof(VirtualASIOHeader) +
           static_cast<std::uint64_t>(region) * HalfSamples() * sizeof(float);
}

void CVirtualASIOEngineServer::SetSamplingRate(DWORD rate, DWORD audioMode) {
    const std::optional<DWORD> factor = RateFactorOf(rate);
    {
        CVNAL_ScopedLock lock(lock_);
        BridgeFrameGate::Change change(gate_);
        // Stored even when the rate has no factor, so the next swap publishes the new rate
        // alongside the old factor's lengths.
        sampleRate_ = rate;
        audioMode_ = audioMode;
        if (factor) rateFactor_ = *factor;
        samplesPerFrame_ = frameSize_ * rateFactor_;
        frameCounter_ = 0;
        if (livesIn_) ClearSilenceCounts(LiveIn(0), livesInCount_);
    }
    // Printed where the master thread does not wait for it.
    if (!factor) VNAL_PrintAssert(__FILE__, __LINE__);
}

bool CVirtualASIOEngineServer::SignalEvent(platform::NamedEvent* event) {
    if (event == nullptr) return false;
    event->Set();
    return true;
}

std::int32_t CVirtualASIOEngineServer::GetLiveOffset(DWORD index) const {
    return index < offsets_.size() ? offsets_[index] : 0;
}

void CVirtualASIOEngineServer::SetLiveOffset(DWORD index, std::int32_t offset) {
    if (index < offsets_.size()) offsets_[index] = offset;
}

DWORD CVirtualASIOEngineServer::GetInputLatency() const {
    // The block counts at the current rate, the added frames at single rate: 4 * 64 + 2 * 64 = 384
    // at factor 1, and 4 * 128 + 2 * 64 = 640 at factor 2.
    return framesPerBlock_ * samplesPerFrame_ + 2 * frameSize_;
}

DWORD CVirtualASIOEngineServer::GetOutputLatency() const {
    return framesPerBlock_ * samplesPerFrame_ + frameSize_;
}

bool CVirtualASIOEngineServer::ReadDropStatus(bool acknowledge) {
    const DWORD drops = dropCount_.load(std::memory_order_acquire);
    // Testing for inequality keeps working when the counter wraps. Storing the loaded value, not a
    // fresh one, leaves a drop that arrives meanwhile for the next read. dropCountRead_ is not
    // atomic, so calls must not overlap.
    const bool dropped = drops != dropCountRead_;
    if (acknowledge) dropCountRead_ = drops;
    return dropped;
}

const dsp::LiveEntry* CVirtualASIOEngineServer::LiveIn(DWORD index) const {
    if (index >= livesInCount_ || !livesIn_) return nullptr;
    return static_cast<const dsp::LiveEntry*>(livesIn_->Data()) + index;
}

const dsp::LiveEntry* CVirtualASIOEngineServer::LiveOut(DWORD index) const {
    if (index >= livesOutCount_ || !livesOut_) return nullptr;
    return static_cast<const dsp::LiveEntry*>(livesOut_->Data()) + index;
}

dsp::LiveEntry* CVirtualASIOEngineServer::LiveIn(DWORD index) {
    // as_const picks the const overload, which holds the range check; without it this method would
    // call itself.
    return const_cast<dsp::LiveEntry*>(std::as_const(*this).LiveIn(index));
}

dsp::LiveEntry* CVirtualASIOEngineServer::LiveOut(DWORD index) {
    return const_cast<dsp::LiveEntry*>(std::as_const(*this).LiveOut(index));
}

void CVirtualASIOEngineServer::ClearSilenceCounts(dsp::LiveEntry* records, DWORD count) {
    for (DWORD n = 0; n < count; ++n) records[n].counter = 0;
}

std::uint64_t CVirtualASIOEngineServer::HalfSamples() const {
    return std::uint64_t{channelCount_} * halfCapacity_;
}

float* CVirtualASIOEngineServer::InputSamples(DWORD channel) const {
    // Points into half 0 with no range check; callers add the half or frameOffset_ and pass a
    // channel below the count.
    return firstInput_ + std::uint64_t{channel} * halfCapacity_;
}

float* CVirtualASIOEngineServer::OutputSamples(DWORD channel) const {
    return firstOutput_ + std::uint64_t{channel} * halfCapacity_;
}

DWORD CVirtualASIOEngineServer::ChannelStride() const {
    // A channel at the current rate runs through rateFactor_ neighbouring buffers: capacity 1024
    // at factor 2 gives a stride of 2048, with half as many channels.
    return halfCapacity_ * rateFactor_;
}

void CVirtualASIOEngineServer::ProcessFrame(std::uint64_t sampleTime) {
    // A frame that entered the gate but found no header is still inside it, so EndFrame must
    // follow every call or a waiting command is held up.
    if (!gate_.Enter() || header_ == nullptr) return;
    VirtualASIOHeader& header = *header_;
    // With 5 records and a factor of 2, records 0 and 2 head the two groups and record 4 is left
    // over.
    const DWORD step = rateFactor_;
    // A channel at the current rate is `step` single-rate buffers; a last group that is not
    // whole has no channel of its own and is left alone.
    const DWORD groups = livesOutCount_ / step;
    // The halves the engine works in: 0 while the index is 1, 1 while it is 0.
    std::uint64_t half = bufferIndex_ != 0 ? 0 : HalfSamples();

    // With 4 frames a block, the counter after a reset runs 1, 2, 3 and returns to 0 at the
    // block's end, where the swap is tried.
    if (++frameCounter_ >= framesPerBlock_) {
        frameCounter_ = 0;
        const DWORD switches = LoadShared(header.switchCount, std::memory_order_relaxed);
        // Equal counts mean the client is done with the last swap; equality also holds across a
        // wrap of the counters.
        if (LoadShared(header.acknowledgeCount) == switches) {
            for (DWORD g = 0; g < groups; ++g) LiveOut(g * step)->counter = 0;
            // The engine takes the half the client has finished with, and the new index is the
            // number of the half handed over. `half` was worked out for the old index and has to
            // follow.
            bufferIndex_ ^= 1;
            half = bufferIndex_ != 0 ? 0 : HalfSamples();
            const auto relaxed = std::memory_order_relaxed;
            StoreShared(header.sampleRate, sampleRate_, relaxed);
            StoreShared(header.inputLatency, GetInputLatency(), relaxed);
            StoreShared(header.outputLatency, GetOutputLatency(), relaxed);
            StoreShared(header.bufferIndex, bufferIndex_, relaxed);
            StoreShared(header.blockLength, BlockLength(), relaxed);
            StoreShared(header.channelStride, ChannelStride(), relaxed);
            StoreShared(header.channelsAtRate, channelCount_ / step, relaxed);
            // The time at which the block now starting will end: sample time 1000 and a block of
            // 256 give 1256.
            StoreShared(header.blockEndTime, sampleTime + BlockLength());
            // Last: the count hands everything above to the client.
            StoreShared(header.switchCount, switches + 1);
            // Signalled after the count is stored, so that a client woken by it finds the new
            // swap.
            SignalEvent(bufferSwitch_.get());
        } else {
            // The client still holds the other halves: this block's outputs are stale. Silence
            // them from the start of the half, twice at most while nothing new arrives.
            for (DWORD g = 0; g < groups; ++g) {
                dsp::LiveEntry& output = *LiveOut(g * step);
                if (output.counter >= 2) continue;
                ++output.counter;
                // The length is at the current rate, so the fill may run on from the head record's
                // buffer into the others of its group.
                vncommon::FillSilence(OutputSamples(g * step) + half, BlockLength(),
                                      vncommon::SilenceModeOf(audioMode_));
            }
            // Without a client nobody misses the block. The header's count is for the client's
            // side, dropCount_ for ReadDropStatus.
            if (ClientPresent(header)) {
                StoreShared(header.dropCount,
                            LoadShared(header.dropCount, std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
                dropCount_.fetch_add(1, std::memory_order_release);
            }
        }
    }

    // Half 1 of 2 channels of 1024 starts at 2048; frame 3 of 128 samples then gives 2048 + 384 =
    // 2432.
    frameOffset_ = half + std::uint64_t{samplesPerFrame_} * frameCounter_;
    // A block under 4 GB has fewer than 2^28 samples in a half, so the offset fits the signed
    // entry.
    offsets_[dsp::kOffsetVirtualAsio] = static_cast<std::int32_t>(frameOffset_);
    for (DWORD g = 0; g < groups; ++g) {
        // Cleared before the engine runs, so that a flag still 0 in EndFrame means nothing was
        // written this frame.
        LiveIn(g * step)->writtenFlag = 0;
        LiveOut(g * step)->readFlag = 0;
    }
}

void CVirtualASIOEngineServer::EndFrame() {
    if (gate_.InFrame() && header_ != nullptr) {
        const DWORD step = rateFactor_;
        const DWORD groups = livesInCount_ / step;
        // What the engine sent nothing to this frame goes to the client as silence, for two
        // blocks' worth of frames; after that the half already holds silence.
        for (DWORD g = 0; g < groups; ++g) {
            dsp::LiveEntry& input = *LiveIn(g * step);
            if (input.writtenFlag == 0) {
                // At 4 frames a block, filling stops after 8 unwritten frames in a row.
                if (input.counter < 2 * framesPerBlock_) {
                    ++input.counter;
                    vncommon::FillSilence(InputSamples(g * step) + frameOffset_,
                                          samplesPerFrame_, vncommon::SilenceModeOf(audioMode_));
                }
            } else if (input.counter > 0) {
                // A written frame ends the run of silence, so the next gap is filled in full
                // again.
                input.counter = 0;
            }
        }
    }
    // Outside the condition, so a frame that entered without a header leaves the gate too.
    gate_.Leave();
}

}  // namespace kivo::virtualasio
