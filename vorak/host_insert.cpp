#include "vorak/host_insert.h"

#include <cstring>

#include "kivo/virtualasio/bridge_common.h"
#include "platform/rtx/objects.h"
#include "platform/rtx/trace.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/vnal/vnal_print.h"
#include "vorak/bridge_block.h"
#include "vorak/nic_driver_export.h"

namespace vorak {
namespace {

using kivo::LoadShared;
using kivo::StoreShared;

// Host memory is given to whole groups of 8 channels, so every rate factor steps through
// whole channels.
constexpr DWORD kChannelGroup = 8;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CHostInsertBase

CHostInsertBase::~CHostInsertBase() {
    // A derived class destroys first; this only makes sure nothing outlives the object.
    CloseBridgeBlock(memory_, bufferSwitch_);
}

HRESULT CHostInsertBase::Create(void* memory, std::size_t size, DWORD channels, DWORD frameSize) {
    if (block_ != nullptr) {
        VorakPrint("HostInsert is already initialised\n");
        return E_FAIL;
    }
    if (frameSize == 0 || frameSize > kHostInsertMaxFrameSize || channels > kHostInsertChannels) {
        VorakPrint("HostInsert: %u channels of frame size %u refused\n", channels, frameSize);
        return E_INVALIDARG;
    }
    channels_ = channels;
    frameSize_ = frameSize;
    VorakPrint("HostInsert %d channels of frame size %d\n", static_cast<int>(channels),
               static_cast<int>(frameSize));
    blockSize_ = kHostInsertGeometry.BlockSize(channels_, frameSize_);

    if (memory != nullptr) {
        if (size < blockSize_) {
            const std::uint64_t fit = kHostInsertGeometry.ChannelsThatFit(size, frameSize_);
            channels_ = static_cast<DWORD>(fit - fit % kChannelGroup);
            blockSize_ = kHostInsertGeometry.BlockSize(channels_, frameSize_);
            if (channels_ == 0) VNAL_PrintAssert(__FILE__, __LINE__);
        }
        if (channels_ != 0) {
            block_ = static_cast<BYTE*>(memory);
        } else {
            blockSize_ = 0;
        }
        VorakPrint("HostInsert; use Pre Allocated Memory %d channels\n",
                   static_cast<int>(channels_));
    } else {
        // Below 4 GiB, so that the live records can give the host the channels' core addresses.
        memory_ = CreateBridgeBlock(kHostInsertMemoryName, static_cast<std::size_t>(blockSize_));
        if (!memory_) {
            VorakPrintW(u"RtCreateSharedMemory %d %s failed\n", static_cast<int>(blockSize_),
                        kHostInsertMemoryName);
            VorakPrint("failed to allocate SharedMemory for HostInsert\n");
            return E_FAIL;
        }
        block_ = static_cast<BYTE*>(memory_->Data());
    }
    if (block_ != nullptr) {
        // Both counts start equal, so the first block end switches whoever mapped it before.
        std::memset(block_, 0, static_cast<std::size_t>(blockSize_));
        header_ = reinterpret_cast<HostInsertHeader*>(block_);
    }

    bufferSwitch_ = CreateBridgeEvent(kHostInsertBufferSwitchEventName, "HostInsert");
    return bufferSwitch_ ? S_OK : E_FAIL;
}

void CHostInsertBase::Destroy() {
    VorakPrint("HostInsert destroy\n");
    CloseBridgeBlock(memory_, bufferSwitch_);
    block_ = nullptr;
    header_ = nullptr;
    blockSize_ = 0;
}

// ---------------------------------------------------------------------------------------------
// CRTXHostInsert

CRTXHostInsert::CRTXHostInsert(EngineOffsetTable offsets, DebugPortBits debugPort)
    : offsets_(offsets), debugPort_(debugPort) {}

CRTXHostInsert::~CRTXHostInsert() {
    Destroy();
}

HRESULT CRTXHostInsert::Init(CoreAddress memory, DWORD size, DWORD channels, DWORD frameSize) {
    void* provided = nullptr;
    if (memory != 0) {
        // The host's address and length: used only when the whole range is Vorak's.
        provided = CoreAddressSpace().ToPointer(memory, size, alignof(HostInsertHeader));
        if (provided == nullptr) {
            VorakPrint("HostInsert: memory 0x%x of %u bytes is not in the shared blocks\n", memory,
                       size);
            return E_INVALIDARG;
        }
    }
    // The whole of it out of the frames: the block and the lives change together.
    CVNAL_ScopedLock lock(lock_);
    kivo::BridgeFrameGate::Change change(gate_);
    const HRESULT created = Create(provided, size, channels, frameSize);
    if (created != S_OK) return created;
    samplesPerFrame_ = frameSize_ * rateFactor_;
    frameCounter_ = 0;
    bufferIndex_ = 0;
    usedBlocks_ = 0;
    return MemAllocHostInsertLives();
}

HRESULT CRTXHostInsert::MemAllocHostInsertLives() {
    livesInCount_ = channels_;
    livesOutCount_ = channels_;
    if (channels_ != 0) {
        const std::size_t bytes = std::size_t{channels_} * sizeof(dsp::LiveEntry);
        livesIn_ = CCoreBlock::Allocate(bytes);
        livesOut_ = CCoreBlock::Allocate(bytes);
        if (!livesIn_ || !livesOut_) {
            VorakPrint("MemAllocHostInsertLives: Memory full apfBufferRouter\n");
            ReleaseLives();
            return E_OUTOFMEMORY;
        }
    }
    VorakPrint("HostInsert Lives: %d In, %d Out\n", static_cast<int>(livesInCount_),
               static_cast<int>(livesOutCount_));
    SetupLives();
    return S_OK;
}

void CRTXHostInsert::SetupLives() {
    if (block_ == nullptr || livesInCount_ == 0) return;
    firstInput_ =
        kHostInsertGeometry.RegionStart(block_, channels_, frameSize_, BridgeRegion::Input0);
    firstOutput_ =
        kHostInsertGeometry.RegionStart(block_, channels_, frameSize_, BridgeRegion::Output0);
    // The block lies in a registered block below 4 GiB: its channels have core addresses.
    const CoreAddress base = CoreAddressSpace().ToCore(block_).value_or(0);
    const std::uint64_t channelBytes = kHostInsertGeometry.ChannelBytes(frameSize_);
    const std::uint64_t inputStart =
        *kHostInsertGeometry.RegionOffset(channels_, frameSize_, BridgeRegion::Input0);
    const std::uint64_t outputStart =
        *kHostInsertGeometry.RegionOffset(channels_, frameSize_, BridgeRegion::Output0);
    auto* inputs = static_cast<dsp::LiveEntry*>(livesIn_->Data());
    auto* outputs = static_cast<dsp::LiveEntry*>(livesOut_->Data());
    for (DWORD n = 0; n < channels_; ++n) {
        dsp::LiveEntry input{};
        input.buffer = static_cast<std::uint32_t>(base + inputStart + n * channelBytes);
        input.offsetIndex = dsp::kOffsetHostInsert;
        input.runningIndex = n;
        inputs[n] = input;
        dsp::LiveEntry output = input;
        output.buffer = static_cast<std::uint32_t>(base + outputStart + n * channelBytes);
        outputs[n] = output;
    }
}

void CRTXHostInsert::ReleaseLives() {
    livesIn_.reset();
    livesOut_.reset();
    livesInCount_ = 0;
    livesOutCount_ = 0;
    firstInput_ = nullptr;
    firstOutput_ = nullptr;
}

void CRTXHostInsert::Destroy() {
    // The master thread may be inside a frame: the block goes once no frame uses it.
    CVNAL_ScopedLock lock(lock_);
    kivo::BridgeFrameGate::Change change(gate_);
    if (header_ != nullptr && (DropCount() != 0 || IdleLateBlocks() != 0))
        VorakPrint("HostInsert: %u blocks dropped while in use, %u late block ends with nothing "
                   "in use\n",
                   DropCount(), IdleLateBlocks());
    ReleaseLives();
    CHostInsertBase::Destroy();
}

const dsp::LiveEntry* CRTXHostInsert::LiveIn(DWORD index) const {
    if (index >= livesInCount_ || !livesIn_) return nullptr;
    return static_cast<const dsp::LiveEntry*>(livesIn_->Data()) + index;
}

const dsp::LiveEntry* CRTXHostInsert::LiveOut(DWORD index) const {
    if (index >= livesOutCount_ || !livesOut_) return nullptr;
    return static_cast<const dsp::LiveEntry*>(livesOut_->Data()) + index;
}

void CRTXHostInsert::ClearSilenceCounts() {
    if (livesIn_) {
        auto* inputs = static_cast<dsp::LiveEntry*>(livesIn_->Data());
        for (DWORD n = 0; n < livesInCount_; ++n) inputs[n].counter = 0;
    }
    if (livesOut_) {
        auto* outputs = static_cast<dsp::LiveEntry*>(livesOut_->Data());
        for (DWORD n = 0; n < livesOutCount_; ++n) outputs[n].counter = 0;
    }
}

HRESULT CRTXHostInsert::SetBufferSize(DWORD samples) {
    VorakPrint("HostInsertBufferSize is %d at 1FS\n", static_cast<int>(samples));
    // The frame size changes only at Init, on the controller thread, as this does. A refusal
    // is printed without the lock, which the master thread waits for every frame.
    const DWORD frames = kHostInsertGeometry.FramesPerBlock(samples, frameSize_);
    if (frames == 0) {
        VorakPrint("HostInsertBufferSize %d refused: a block holds 1 to %d frames of %d\n",
                   static_cast<int>(samples), static_cast<int>(kMaxFramesPerBlock),
                   static_cast<int>(frameSize_));
        return E_INVALIDARG;
    }
    CVNAL_ScopedLock lock(lock_);
    kivo::BridgeFrameGate::Change change(gate_);
    frameCounter_ = 0;
    framesPerBlock_ = frames;
    ClearSilenceCounts();
    return S_OK;
}

DWORD CRTXHostInsert::GetBufferSize() const {
    return framesPerBlock_ * frameSize_;
}

void CRTXHostInsert::SetSamplingRate(DWORD rate, DWORD audioMode) {
    const std::optional<DWORD> factor = vncommon::RateFactorOfHz(rate);
    {
        CVNAL_ScopedLock lock(lock_);
        kivo::BridgeFrameGate::Change change(gate_);
        sampleRate_ = rate;
        audioMode_ = audioMode;
        if (factor) rateFactor_ = *factor;
        samplesPerFrame_ = frameSize_ * rateFactor_;
        frameCounter_ = 0;
        ClearSilenceCounts();
    }
    // Printed where the master thread does not wait for it.
    if (!factor) VNAL_PrintAssert(__FILE__, __LINE__);
}

bool CRTXHostInsert::ReadDropStatus(bool acknowledge) {
    const DWORD drops = dropCount_.load(std::memory_order_acquire);
    const bool dropped = drops != dropCountRead_;
    if (acknowledge) dropCountRead_ = drops;
    return dropped;
}

float* CRTXHostInsert::OutputSamples(DWORD channel) const {
    return firstOutput_ + std::uint64_t{channel} * kHostInsertGeometry.HalfCapacity(frameSize_);
}

void CRTXHostInsert::ProcessFrame(std::uint64_t sampleTime) {
    if (!gate_.Enter() || header_ == nullptr) return;
    HostInsertHeader& header = *header_;
    const DWORD step = rateFactor_;

    if (++frameCounter_ >= framesPerBlock_) {
        frameCounter_ = 0;
        const DWORD switches = LoadShared(header.switchCount, std::memory_order_relaxed);
        if (LoadShared(header.acknowledgeCount) == switches) {
            dropping_ = false;
            bufferIndex_ ^= 1;
            const DWORD blockLength = framesPerBlock_ * samplesPerFrame_;
            const auto relaxed = std::memory_order_relaxed;
            StoreShared(header.bufferIndex, bufferIndex_, relaxed);
            StoreShared(header.blockLength, blockLength, relaxed);
            StoreShared(header.channelStride,
                        static_cast<DWORD>(kHostInsertGeometry.ChannelStride(frameSize_, step)),
                        relaxed);
            StoreShared(header.channelsAtRate, channels_ / step, relaxed);
            StoreShared(header.blockStartTime, sampleTime);
            StoreShared(header.hostBlockStartTime, sampleTime);
            // Last: the count hands everything above to the host.
            StoreShared(header.switchCount, switches + 1);
            platform::rtx::RtSetEvent(bufferSwitch_.get());
        } else if (usedBlocks_ != 0) {
            // The host is late: it loses this block, and Vorak fills the same halves again.
            StoreShared(header.dropCount,
                        LoadShared(header.dropCount, std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
            dropCount_.fetch_add(1, std::memory_order_release);
            if (debugPort_ != nullptr) {
                debugPort_(kDropDebugBit, 0);
                debugPort_(0, kDropDebugBit);
            }
            platform::rtx::RtTraceEvent(kDropTraceId, kDropTraceValue);
            dropping_ = true;
        } else {
            // Late, but no kernel sent to or took from it in this block or the one the host
            // holds: nothing is lost. The halves stay as they are, as for a drop.
            idleLateBlocks_.fetch_add(1, std::memory_order_relaxed);
            dropping_ = true;
        }
        usedBlocks_ = (usedBlocks_ << 1) & 0x3;
    }

    const std::uint64_t half = bufferIndex_ != 0 ? 0 : HalfSamples();
    const std::uint64_t offset = half + std::uint64_t{samplesPerFrame_} * frameCounter_;
    offsets_[dsp::kOffsetHostInsert] = static_cast<std::int32_t>(offset);
    if (dropping_) {
        // What the outputs hold is a block the host returned before: it has played already.
        // A channel at the current rate is `step` single-rate buffers; a last group that is not
        // whole has no channel of its own.
        for (DWORD n = 0; n + step <= livesOutCount_; n += step) {
            vncommon::FillSilence(OutputSamples(n) + offset, samplesPerFrame_,
                                  vncommon::SilenceModeOf(audioMode_));
        }
    }
}

void CRTXHostInsert::EndFrame() {
    if (gate_.InFrame() && header_ != nullptr) {
        // The kernels of this frame have run: whatever read a return or wrote a send marked its
        // record. Taken back for the next frame, so that a block tells whether it was in use.
        bool used = false;
        if (livesIn_) {
            auto* inputs = static_cast<dsp::LiveEntry*>(livesIn_->Data());
            for (DWORD n = 0; n < livesInCount_; ++n) {
                std::atomic_ref<std::uint32_t> written(inputs[n].writtenFlag);
                if (written.load(std::memory_order_relaxed) != 0) {
                    used = true;
                    written.store(0, std::memory_order_relaxed);
                }
            }
        }
        if (livesOut_) {
            auto* outputs = static_cast<dsp::LiveEntry*>(livesOut_->Data());
            for (DWORD n = 0; n < livesOutCount_; ++n) {
                std::atomic_ref<std::uint32_t> read(outputs[n].readFlag);
                if (read.load(std::memory_order_relaxed) != 0) {
                    used = true;
                    read.store(0, std::memory_order_relaxed);
                }
            }
        }
        if (used) usedBlocks_ |= 1;
    }
    gate_.Leave();
}

}  // namespace vorak
