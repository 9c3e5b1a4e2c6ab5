/*
 * Runs live audio over one 16-bit stereo wave input and output. Create loads the wave system,
 * probes both directions and sizes the buffers; Start then opens the output, which it requires,
 * and the input, which it can do without. Driver callbacks just note finished recordings and set
 * events. WaitForPeriod turns recorded buffers into float periods for the engine, and Flush
 * converts the collected output into a free block and queues it. inLock_ and outLock_ guard the
 * streams and their blocks, and doneLock_ guards the ring of recorded block indexes.
 */
#include "kivo/livehost/host_wave.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kivo/livehost/host_dsound.h"
#include "platform/devices/sound/wave_mapper_alsa.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/sync/wait.h"

namespace kivo {

namespace wv = platform::wave;

namespace {

constexpr LONG kNotOpen = 41;
constexpr LONG kOutOfMemory = 8;
constexpr LONG kPrepareFailed = 60;
constexpr LONG kOpenFailed = 61;
constexpr ULONG kHeaderLead = 32;
constexpr ULONG kStereo = 2;

// A null key or a missing value leaves the PCM name empty, and the empty name is still passed on.
// UTF-16 units of 128 and above become '?', so a surrogate pair yields two of them.
std::unique_ptr<wv::WaveSystem> LoadAlsa(const platform::RegistryKey* key) {
    std::string pcm;
    if (key != nullptr) {
        if (const auto value = key->QueryString(kLivePcmValue)) {
            for (char16_t c : value.value) pcm.push_back(c < 128 ? static_cast<char>(c) : '?');
        }
    }
    return wv::OpenAlsaWaveSystem(pcm);
}

// The stores hold 32-bit words; this views the same memory as float samples, so a zeroed word
// reads as 0.0.
float* Floats(std::vector<std::uint32_t>& store) {
    return reinterpret_cast<float*>(store.data());
}

}  // namespace

std::u16string WaveInOpenErrorText(wv::MMRESULT code) {
    switch (code) {
        case wv::MMSYSERR_BADDEVICEID: return u"Specified device identifier is out of range.";
        case wv::MMSYSERR_ALLOCATED: return u"Specified ressource is already allocated.";
        case wv::MMSYSERR_NODRIVER: return u"No device driver is present.";
        case wv::MMSYSERR_NOMEM: return u"Unable to allocate or lock memory.";
        case wv::WAVERR_BADFORMAT:
            return u"Attempted to open with an unsupported waveform-audio format.";
        default: return u"";
    }
}

CWaveInOut::CWaveInOut(CHostBaseControl* owner, Hooks hooks)
    : CHostLiveBase(owner), hooks_(std::move(hooks)) {
    if (!hooks_.load) hooks_.load = &LoadAlsa;
    if (!hooks_.box) {
        hooks_.box = [](const std::u16string& text, const std::u16string& caption, UINT style) {
            platform::ShowMessageBox(nullptr, text, caption, style);
        };
    }
    if (!hooks_.wait) {
        hooks_.wait = [](platform::Event& stop, platform::Event& ready, ULONG ms) {
            // The order of the two events sets the answer: stop_ has index 0 and the ready event
            // index 1. A result other than Signaled is reported as 2, the time-out.
            const platform::WaitResult result =
                platform::WaitAny({&stop, &ready}, std::chrono::milliseconds(ms));
            if (result.status != platform::WaitStatus::Signaled) return 2;
            return static_cast<int>(result.index);
        };
    }
}

CWaveInOut::~CWaveInOut() {
    CloseWaveIn();
    CloseWaveOut();
}

// Tries a real open without a callback and closes it at once, so Create learns whether the format
// is accepted while the stream used for audio is opened later by Start.
bool CWaveInOut::Opens(bool input) {
    wv::WaveCaps caps;
    if (system_->GetCaps(wv::WAVE_MAPPER, input, &caps) != wv::MMSYSERR_NOERROR) return false;
    // The conversions move exactly two channels: a device opens with two, or not at all.
    const wv::WaveFormat format = platform::sound::Pcm16(kStereo, rate_);
    std::unique_ptr<wv::WaveStream> probe;
    if (system_->Open(&probe, wv::WAVE_MAPPER, input, &format, nullptr, 0, wv::CALLBACK_NULL) !=
        wv::MMSYSERR_NOERROR) {
        return false;
    }
    if (probe != nullptr) probe->Close();
    return true;
}

LONG CWaveInOut::Create(ULONG rateHz, LONG audioMode, const platform::RegistryKey* deviceKey) {
    system_ = hooks_.load(deviceKey);
    if (system_ == nullptr) return kOpenFailed;
    rate_ = rateHz;
    outputFormat_ = platform::sound::Pcm16(kStereo, rateHz);
    inputFormat_ = outputFormat_;
    // A direction that can't open gets a count of 0 and doesn't fail Create. The counts are
    // therefore 0 or 2, and OpenWaveOut and OpenWaveIn refuse a count of 0.
    outputCount_ = Opens(false) ? kStereo : 0;
    inputCount_ = Opens(true) ? kStereo : 0;
    const ULONG frame = owner_ != nullptr ? owner_->FrameSize() : 0;
    // Lengths are samples per channel. With a frame size of 64 the output holds 69 * 64 = 4416 and
    // the input 276 * 64 = 17664.
    outputBufferLength_ = kWaveOutFrames * frame;
    inputBufferLength_ = kWaveInFrames * frame;
    const LONG created = CHostLiveBase::Create(rateHz, audioMode, deviceKey);
    if (created != 0) return created;
    try {
        inputStore_.assign(inputCount_, std::vector<std::uint32_t>(inputBufferLength_, 0));
        outputStore_.assign(outputCount_, std::vector<std::uint32_t>(outputBufferLength_, 0));
    } catch (const std::bad_alloc&) {
        // The base Create has already succeeded here, so its router entries are released along
        // with whichever stores were allocated.
        inputStore_.clear();
        outputStore_.clear();
        FreeRouterEntries();
        return kOutOfMemory;
    }
    return 0;
}

LONG CWaveInOut::Close() {
    // Just wakes the engine's wait, which then returns kLiveStopping. The streams stay open until
    // Stop or the destructor closes them.
    stop_.Set();
    return 0;
}

LONG CWaveInOut::Start() {
    const LONG out = OpenWaveOut();
    if (out != 0) {
        Close();
        return out;
    }
    // The result is ignored on purpose of running without recording: recording_ then stays false
    // and WaitForPeriod is paced by played buffers.
    OpenWaveIn();
    return 0;
}

LONG CWaveInOut::Stop() {
    CloseWaveIn();
    CloseWaveOut();
    return 0;
}

void CWaveInOut::OnInput(wv::WaveStream*, UINT message, ULONG_PTR instance, ULONG_PTR header,
                         ULONG_PTR) {
    auto* self = reinterpret_cast<CWaveInOut*>(instance);
    // CloseWaveIn clears recording_ before it resets the stream, so buffers handed back by the
    // reset are not entered in the ring. This callback must not take inLock_, which CloseWaveIn
    // holds during that reset.
    if (message != wv::WIM_DATA || !self->recording_.load()) return;
    auto* recorded = reinterpret_cast<wv::WaveHeader*>(header);
    {
        std::lock_guard<std::mutex> hold(self->doneLock_);
        recorded->user = 1;
        if (self->doneCount_ < self->done_.size()) {
            // Appends at the tail of a ring of 11 slots, one more than there are headers: with
            // head 9 and count 3 the index goes to slot (9 + 3) % 11 = 1.
            self->done_[(self->doneHead_ + self->doneCount_) % self->done_.size()] =
                static_cast<ULONG>(recorded->reserved);
            ++self->doneCount_;
        }
    }
    self->recordReady_.Set();
}

void CWaveInOut::OnOutput(wv::WaveStream*, UINT message, ULONG_PTR instance, ULONG_PTR,
                          ULONG_PTR) {
    if (message == wv::WOM_DONE) reinterpret_cast<CWaveInOut*>(instance)->played_.Set();
}

LONG CWaveInOut::OpenWaveOut() {
    if (outputCount_ == 0) return kOpenFailed;
    std::lock_guard<std::mutex> hold(outLock_);
    if (waveOut_ != nullptr) return 0;
    // Opened with a callback: without recording, finished buffers pace the engine.
    if (system_->Open(&waveOut_, wv::WAVE_MAPPER, false, &outputFormat_, &CWaveInOut::OnOutput,
                      reinterpret_cast<ULONG_PTR>(this),
                      wv::CALLBACK_FUNCTION) != wv::MMSYSERR_NOERROR) {
        waveOut_.reset();
        return kOpenFailed;
    }
    // Two bytes per sample: 2 channels * 4416 samples * 2 = 17664 bytes for a frame size of 64.
    const ULONG bytes = outputCount_ * outputBufferLength_ * 2;
    preparedOut_ = 0;
    // Preparation ends at the first failure and the open still succeeds. preparedOut_ counts the
    // usable blocks at the front of the array, and Flush and QueuedOutputs look no further than
    // that.
    for (Block& block : outBlocks_) {
        try {
            block.memory.assign(bytes + kHeaderLead, 0);
        } catch (const std::bad_alloc&) {
            break;
        }
        block.header = wv::WaveHeader{};
        block.header.data = block.memory.data() + kHeaderLead;
        block.header.bufferLength = bytes;
        if (waveOut_->Prepare(&block.header) != wv::MMSYSERR_NOERROR) break;
        ++preparedOut_;
    }
    return 0;
}

LONG CWaveInOut::OpenWaveIn() {
    if (inputCount_ == 0) return kOpenFailed;
    std::lock_guard<std::mutex> hold(inLock_);
    if (waveIn_ != nullptr) return 0;
    const wv::MMRESULT opened =
        system_->Open(&waveIn_, wv::WAVE_MAPPER, true, &inputFormat_, &CWaveInOut::OnInput,
                      reinterpret_cast<ULONG_PTR>(this), wv::CALLBACK_FUNCTION);
    if (opened != wv::MMSYSERR_NOERROR) {
        waveIn_.reset();
        const std::u16string text = WaveInOpenErrorText(opened);
        if (!text.empty()) hooks_.box(text, u"Error: open WaveIN", platform::MB_OK);
        return 0;
    }
    {
        std::lock_guard<std::mutex> done(doneLock_);
        // Emptied before a block is queued, so no index from an earlier stream can be taken for a
        // new recording.
        doneHead_ = doneCount_ = 0;
    }
    const ULONG bytes = inputCount_ * inputBufferLength_ * 2;
    preparedIn_ = 0;
    for (ULONG i = 0; i < kWaveInHeaders; ++i) {
        Block& block = inBlocks_[i];
        try {
            block.memory.assign(bytes + kHeaderLead, 0);
        } catch (const std::bad_alloc&) {
            break;
        }
        block.header = wv::WaveHeader{};
        block.header.data = block.memory.data() + kHeaderLead;
        block.header.bufferLength = bytes;
        // Carries the block's index through the driver; OnInput reads it back to tell which block
        // was filled.
        block.header.reserved = i;
        if (waveIn_->Prepare(&block.header) != wv::MMSYSERR_NOERROR ||
            waveIn_->Queue(&block.header) != wv::MMSYSERR_NOERROR) {
            break;
        }
        ++preparedIn_;
    }
    // Must be set before the stream starts: OnInput ignores buffers while it is false, and an
    // ignored buffer would not be queued again.
    recording_ = true;
    waveIn_->Start();
    return 0;
}

LONG CWaveInOut::CloseWaveIn() {
    std::lock_guard<std::mutex> hold(inLock_);
    if (waveIn_ == nullptr) return kNotOpen;
    recording_ = false;
    waveIn_->Stop();
    waveIn_->Reset();
    for (Block& block : inBlocks_) {
        // The data pointer is set before Prepare, so this also covers a block whose Prepare or
        // Queue failed. Blocks are unprepared before their memory is released, because the driver
        // may use it until then.
        if (block.header.data != nullptr) waveIn_->Unprepare(&block.header);
        block.header = wv::WaveHeader{};
        block.memory = {};
    }
    waveIn_->Close();
    waveIn_.reset();
    std::lock_guard<std::mutex> done(doneLock_);
    doneHead_ = doneCount_ = 0;
    return 0;
}

LONG CWaveInOut::CloseWaveOut() {
    std::lock_guard<std::mutex> hold(outLock_);
    if (waveOut_ == nullptr) return kNotOpen;
    waveOut_->Reset();
    for (Block& block : outBlocks_) {
        if (block.header.data != nullptr) waveOut_->Unprepare(&block.header);
        block.header = wv::WaveHeader{};
        block.memory = {};
    }
    waveOut_->Close();
    waveOut_.reset();
    return 0;
}

void CWaveInOut::SilenceInputs() {
    for (auto& store : inputStore_) std::fill(store.begin(), store.end(), 0u);
}

// Holds inLock_ to the end so that CloseWaveIn can't free the block during the conversion.
// doneLock_ is taken inside inLock_, the same order as in OpenWaveIn and CloseWaveIn.
bool CWaveInOut::TakeRecorded() {
    std::lock_guard<std::mutex> hold(inLock_);
    ULONG index = 0;
    {
        std::lock_guard<std::mutex> done(doneLock_);
        if (doneCount_ == 0) return false;
        index = done_[doneHead_];
        doneHead_ = (doneHead_ + 1) % done_.size();
        --doneCount_;
    }
    if (waveIn_ == nullptr || index >= kWaveInHeaders) return false;
    wv::WaveHeader& header = inBlocks_[index].header;
    // Four bytes make one stereo frame, so 1000 recorded bytes give 250 frames. The store is
    // silenced first, which leaves zeros behind a short recording instead of old samples.
    const ULONG frames =
        std::min<ULONG>(header.bytesRecorded / (kStereo * 2), inputBufferLength_);
    if (inputStore_.size() >= kStereo) {
        SilenceInputs();
        LiveStereo16ToFloat(reinterpret_cast<const std::int16_t*>(header.data),
                            Floats(inputStore_[0]), Floats(inputStore_[1]), frames);
    }
    header.user = 0;
    // Queued again after the conversion, since the driver may overwrite the block from here on.
    waveIn_->Queue(&header);
    return true;
}

ULONG CWaveInOut::QueuedOutputs() {
    std::lock_guard<std::mutex> hold(outLock_);
    ULONG queued = 0;
    for (ULONG i = 0; i < preparedOut_; ++i) {
        if ((outBlocks_[i].header.flags & wv::WHDR_INQUEUE) != 0) ++queued;
    }
    return queued;
}

ULONG CWaveInOut::DurationMs(ULONG frames) const {
    // Adds 1 to make up for the truncated division: 4416 frames at 48000 Hz give 92 + 1 = 93 ms.
    // The 64-bit product keeps large frame counts from overflowing.
    return rate_ != 0 ? static_cast<ULONG>(std::uint64_t{frames} * 1000 / rate_) + 1 : 1;
}

LONG CWaveInOut::WaitForPeriod() {
    const ULONG period = PeriodLength();
    const ULONG channel = GetChannelBufferSize();
    // A period that doesn't divide the input buffer would make the last copy run past the store,
    // so nothing is copied and the call just reports ready.
    if (period == 0 || period > channel || inputBufferLength_ % period != 0) return kLivePeriodReady;
    // A recorded buffer serves several periods, 17664 / 64 = 276 of them in the example above; the
    // next one is fetched after the last period is used.
    if (inputPeriodIndex_ >= inputBufferLength_ / period) {
        inputPeriodIndex_ = 0;
        if (recording_.load()) {
            // Bounded: a recording that stalls gives silence, never a hang.
            while (!TakeRecorded()) {
                // One signal can stand for several finished buffers, so the ring is tried before
                // waiting and again after waking. At 48000 Hz, 17664 frames allow 2 * 369 = 738
                // ms.
                const int woke =
                    hooks_.wait(stop_, recordReady_, 2 * DurationMs(inputBufferLength_));
                if (woke == 0) return kLiveStopping;
                if (woke == 2) {
                    SilenceInputs();
                    ++late_;
                    break;
                }
            }
        } else {
            SilenceInputs();
        }
    }
    if (!recording_.load() && outputPeriodCount_ == 0) {
        // Without recording the played buffers pace the engine: at most two queued.
        for (int rounds = 0; rounds < 8 && (waveOut_ == nullptr || QueuedOutputs() >= 2);
             ++rounds) {
            const int woke = hooks_.wait(stop_, played_, DurationMs(outputBufferLength_));
            if (woke == 0) return kLiveStopping;
            if (woke == 2) break;
        }
    }
    for (ULONG c = 0; c < inputCount_ && c < inputStore_.size(); ++c) {
        // Channels lie `channel` words apart in the live buffer, while the period fills just the
        // start of each channel's area.
        std::memcpy(inputs_.samples + std::size_t{c} * channel * 4,
                    inputStore_[c].data() + std::size_t{inputPeriodIndex_} * period, period * 4);
    }
    for (ULONG c = 0; c < outputCount_ && outputs_.samples != nullptr; ++c) {
        std::memset(outputs_.samples + std::size_t{c} * channel * 4, 0, period * 4);
    }
    ++inputPeriodIndex_;
    return kLivePeriodReady;
}

LONG CWaveInOut::Flush() {
    std::lock_guard<std::mutex> hold(outLock_);
    if (waveOut_ == nullptr || outputStore_.size() < kStereo) return kNotOpen;
    ++flushes_;
    for (ULONG i = 0; i < preparedOut_; ++i) {
        wv::WaveHeader& header = outBlocks_[i].header;
        // The driver still owns a block with this flag, so writing to it would change sound that
        // is waiting to play.
        if ((header.flags & wv::WHDR_INQUEUE) != 0) continue;
        LiveFloatToStereo16(Floats(outputStore_[0]), Floats(outputStore_[1]),
                            reinterpret_cast<std::int16_t*>(header.data), outputBufferLength_);
        header.bufferLength = outputBufferLength_ * kStereo * 2;
        if (waveOut_->Prepare(&header) != wv::MMSYSERR_NOERROR) return kPrepareFailed;
        waveOut_->Queue(&header);
        return 0;
    }
    // Every buffer is still playing: the engine is ahead of the device.
    ++dropped_;
    return 0;
}

}  // namespace kivo
