// The audio path of the live module: every driver buffer is converted into the engine's format,
// cut into engine periods (re-blocked through FIFOs when the block is no multiple of the
// period), run through the process callback and converted back, with its time data and load.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo/livehost/asio_samples.h"
#include "kivo/livehost/host_asio.h"
#include "platform/sync/priority.h"
#include "vncommon/threads/thread_priority.h"
#include "vncommon/time/rate_helpers.h"
#include "vncommon/time/time_value.h"

namespace kivo {

namespace asio = platform::asio;

namespace {

constexpr int kCallbackPriorityLevel = 24;
constexpr std::uint32_t kTimeCodeValid = 1;
// Widest device sample of any type.
constexpr ULONG kMaxDeviceBytes = 8;

}  // namespace

// The stores are one block of 32-bit words, channel after channel, inputs first and outputs behind
// them, storeLength_ words apiece. With two inputs and a length of 128, input 1 starts at word 128
// and output 0 at word 256. AllocateStores and RunPeriods work out the entries' addresses by the
// same layout, so a change here must be made there too.
const std::uint32_t* CHostASIO::InputStore(ULONG channel) const {
    if (!stores_ || channel >= inputCount_) return nullptr;
    return static_cast<const std::uint32_t*>(stores_->Data()) + std::size_t{channel} * storeLength_;
}

const std::uint32_t* CHostASIO::OutputStore(ULONG channel) const {
    if (!stores_ || channel >= outputCount_) return nullptr;
    return static_cast<const std::uint32_t*>(stores_->Data()) +
           std::size_t{inputCount_ + channel} * storeLength_;
}

// The larger of two round-ups sets the words per channel. With a block of 100 and a period of 64
// the second gives (100 + 63) / 64 * 64 = 128. That is also the most ConvertInputs can assemble,
// since at most 63 samples are left over from the buffer before. The block size, audio mode and
// channel counts must be set before the call.
bool CHostASIO::AllocateStores() {
    const ULONG period = std::max<ULONG>(PeriodLength(), 1);
    const ULONG channel = std::max<ULONG>(GetChannelBufferSize(), 1);
    // Room for a whole block and for the most periods one buffer can assemble.
    const ULONG length = std::max((blockSize_ + channel - 1) / channel * channel,
                                  (blockSize_ + period - 1) / period * period);
    const std::size_t words = std::size_t{inputCount_ + outputCount_} * length;
    // A block that still fits is kept, so its address does not move when the length stays the
    // same. The floor of four bytes makes a device without channels ask for a real block, so that
    // the null test means a failed allocation.
    if (!stores_ || storeLength_ != length ||
        stores_->Size() < std::max<std::size_t>(words * 4, 4)) {
        stores_ = dsp::CCoreBlock::Allocate(std::max<std::size_t>(words * 4, 4));
        if (!stores_) {
            storeLength_ = 0;
            return false;
        }
        storeLength_ = length;
    }
    // A kept block is filled as well, so it carries no samples over from before the change.
    std::memset(stores_->Data(), AsioSilenceByte(audioMode_), words * 4);
    // Entries never keep the address of stores given up.
    const std::uint32_t base = stores_->Address();
    for (ULONG c = 0; c < inputCount_ && inputs_.entries != nullptr; ++c) {
        inputs_.entries[c].buffer = static_cast<std::uint32_t>(base + std::size_t{c} * length * 4);
    }
    for (ULONG c = 0; c < outputCount_ && outputs_.entries != nullptr; ++c) {
        outputs_.entries[c].buffer =
            static_cast<std::uint32_t>(base + std::size_t{inputCount_ + c} * length * 4);
    }
    // What waits on the input side stays below one period, so a period's room is enough. The
    // output FIFO holds samples already in the device's format, hence its size in bytes at the
    // widest sample.
    inputFifo_.assign(inputCount_, std::vector<std::uint32_t>(std::max(period, channel)));
    outputFifoCapacity_ = blockSize_ + period;
    outputFifo_.assign(outputCount_,
                       std::vector<std::uint8_t>(std::size_t{outputFifoCapacity_} * kMaxDeviceBytes));
    return true;
}

// Create and ChangeRate call this whenever the block, rate or mode may have changed. It empties
// the FIFOs by setting their counts to zero and then sizes the stores, so the driver must not be
// delivering buffers meanwhile.
bool CHostASIO::SetupReblocking() {
    const ULONG period = PeriodLength();
    periodSlice_ = 0;
    const ULONG rate = rate_ != 0 ? rate_ : 48000;
    // The time one buffer may take, in ticks of the load clock: 480 samples at 48000 Hz are 10 ms,
    // or 10,000,000 ticks at a billion ticks a second. ProcessBuffer divides by it.
    expectedTicks_ = std::llround(static_cast<double>(blockSize_) / rate *
                                  static_cast<double>(ticksPerSecond_));
    reblock_ = blockSize_ % 16 != 0;
    assembled_ = reblock_ ? 0 : blockSize_;
    inputFifoCount_ = outputFifoCount_ = countFifo_ = 0;
    extraInputLatency_ = extraOutputLatency_ = 0;
    if (reblock_) {
        // The FIFO arithmetic divides by the period.
        if (period == 0) return false;
        // A block of 100 with a period of 64 gives 36 extra samples on the input and 64 - 36 - 1 =
        // 27 on the output, 63 together. Input leftover and output FIFO then keep adding up to 63
        // from buffer to buffer, and as the leftover cannot pass 63, the output does not run dry.
        // A block that divides evenly leaves nothing over and needs no extra latency.
        extraInputLatency_ = blockSize_ % period;
        if (extraInputLatency_ != 0) extraOutputLatency_ = period - extraInputLatency_ - 1;
    }
    return AllocateStores();
}

void CHostASIO::StoreTime(const asio::AsioTime& time) {
    // The lock makes the values of one buffer change together for GetTimeInfo and
    // GetTimeCodePosition, which read them from other calls.
    std::lock_guard<std::mutex> hold(timeLock_);
    lastTime_ = time;
    lastSamplePosition_ = time.timeInfo.samplePosition;
    lastSystemTime_ = time.timeInfo.systemTime;
    LONGLONG position = 0;
    if (hooks_.playbackPosition && !hooks_.playbackPosition(&position)) position = 0;
    bufferPosition_ = position;
    // Without a valid timecode the last frame start and the change count stay as they were.
    if ((time.timeCode.flags & kTimeCodeValid) == 0) return;
    const LONG rate = static_cast<LONG>(rate_ != 0 ? rate_ : 48000);
    const LONGLONG tickPerSample = CTimeValue::UnitOf[HzToTimeCodeType(rate)].GetTicks();
    if (tickPerSample <= 0) return;
    const LONGLONG samples = time.timeCode.timeCodeSamples;
    const CTimeValue exact(samples * tickPerSample);
    const tagTarnFrameRate frameRate = owner_ != nullptr ? owner_->FrameRate() : TarnFR_PAL;
    const CTimeValue frame = exact.Truncated(FrameRateToTimeCodeType(frameRate));
    // Several buffers can fall into one video frame, and the first of them has already fixed its
    // start. haveFrameTime_ lets the very first frame count even if its time equals the initial
    // value of frameTime_.
    if (haveFrameTime_ && frame.GetTicks() == frameTime_) return;
    haveFrameTime_ = true;
    frameTime_ = frame.GetTicks();
    ++timeCodeChanges_;
    // The frame began this many samples before the timecode's position. At playback position
    // 10000, with the timecode 120 samples into its frame and a block of 512, the stored start is
    // 10000 - 120 + 512 = 10392.
    const LONGLONG intoFrame = (exact - frame).GetTicks() / tickPerSample;
    frameStartPosition_ = position - intoFrame + static_cast<LONGLONG>(blockSize_);
}

LONG CHostASIO::GetTimeCodePosition(LONGLONG* position, ULONG* changes, LONGLONG* time) {
    std::lock_guard<std::mutex> hold(timeLock_);
    if (time != nullptr) *time = frameTime_;
    if (position != nullptr) *position = frameStartPosition_;
    if (changes != nullptr) *changes = timeCodeChanges_;
    return 0;
}

// Runs on the driver's thread for each half that is due: store the time, convert the inputs, run
// the periods, convert the outputs, then tell the driver. The order matters, since ConvertInputs
// sets assembled_, and both RunPeriods and ConvertOutputs go by it.
void CHostASIO::ProcessBuffer(const asio::AsioTime& time, std::int32_t index) {
    // 1: the stop handshake touches nothing else.
    if (stopping_) {
        stopAcknowledged_ = true;
        return;
    }
    if (firstBuffer_) {
        firstBuffer_ = false;
        if (realtimePriority_) {
            SetThreadAbsolutePriority(THREAD_PRIORITY_TIME_CRITICAL,
                                      kCallbackPriorityLevel);
        }
    }
    const LONGLONG start = hooks_.ticks();
    // After a reset request the driver may go on calling until it is stopped. It still gets its
    // ready signal, but the stores and FIFOs are left alone.
    if (!processing_) {
        if (outputReady_ && driver_ != nullptr) driver_->OutputReady();
        return;
    }
    const std::int32_t half = index != 0 ? 1 : 0;
    // This comes ahead of StoreTime, which asks the playbackPosition hook for the position to file
    // with this buffer.
    if (timeCodeSource_ != nullptr && hooks_.setPlaybackPosition) {
        hooks_.setPlaybackPosition(time.timeInfo.samplePosition);
    }
    StoreTime(time);
    ConvertInputs(half);
    if (!noProcessing_) RunPeriods();
    ConvertOutputs(half);
    if (outputReady_ && driver_ != nullptr) driver_->OutputReady();
    ++buffersSwitched_;
    // Load: 1.0 is a whole buffer period.
    const LONGLONG elapsed = hooks_.ticks() - start;
    // GetPeakLoad asks for a fresh peak by raising a counter, and this thread compares it with the
    // last value it served. Several requests between two buffers make one reset, and no store from
    // another thread can overwrite a peak just measured.
    const std::uint32_t requests = peakResetRequests_.load();
    float peak = peakLoad_.load();
    if (requests != peakResetServed_) {
        peak = 0.0F;
        peakResetServed_ = requests;
    }
    const float load =
        expectedTicks_ > 0 ? static_cast<float>(static_cast<double>(elapsed) / expectedTicks_) : 0;
    peakLoad_.store(std::max(peak, load));
}

// Without re-blocking the device half goes straight into the stores. Otherwise whole periods are
// assembled from the samples waiting in the FIFO followed by the new block, and the tail goes back
// into the FIFO for the next buffer.
void CHostASIO::ConvertInputs(std::int32_t half) {
    const ULONG block = blockSize_;
    const ULONG period = PeriodLength();
    if (!reblock_) {
        for (ULONG c = 0; c < inputCount_ && c < inputTypes_.size(); ++c) {
            AsioDeviceToEngine(inputTypes_[c], audioMode_, inputHalves_[half][c],
                               const_cast<std::uint32_t*>(InputStore(c)), block);
        }
        assembled_ = block;
        return;
    }
    if (period == 0) {
        assembled_ = 0;
        return;
    }
    // With no inputs there is no FIFO to fill, but a bare count still keeps the pace, so an
    // output-only device gets its periods at the right rate.
    const ULONG count = inputCount_ != 0 ? inputFifoCount_ : countFifo_;
    ULONG assembled = 0;
    ULONG next = 0;
    if (block + count < period) {
        next = count + block;
    } else {
        // With 36 samples waiting and a block of 100 and period of 64, 136 makes two periods, 128
        // samples. 92 of them come from the new block, and 100 - 92 = 8 wait for the next one.
        assembled = (block + count) / period * period;
        next = block - (assembled - count);
    }
    for (ULONG c = 0; c < inputCount_ && c < inputTypes_.size(); ++c) {
        const std::int32_t type = inputTypes_[c];
        const auto* device = static_cast<const std::uint8_t*>(inputHalves_[half][c]);
        const ULONG bytes = AsioDeviceSampleBytes(type, audioMode_);
        std::uint32_t* fifo = inputFifo_[c].data();
        auto* store = const_cast<std::uint32_t*>(InputStore(c));
        if (assembled == 0) {
            AsioDeviceToEngine(type, audioMode_, device, fifo + count, block);
            continue;
        }
        // The waiting samples are older and go first. They must leave the FIFO before the last
        // conversion writes the new tail over its start.
        const ULONG n = assembled - count;
        std::memcpy(store, fifo, std::size_t{count} * 4);
        AsioDeviceToEngine(type, audioMode_, device, store + count, n);
        AsioDeviceToEngine(type, audioMode_, device + std::size_t{n} * bytes, fifo, block - n);
    }
    if (inputCount_ != 0) {
        inputFifoCount_ = next;
    } else {
        countFifo_ = next;
    }
    assembled_ = assembled;
}

// Each period gets its own slice of the stores: the entries' addresses are moved to it before the
// callback runs, so the callback finds the right samples through the entries alone. 128 assembled
// samples at a period of 64 make two calls, at word offsets 0 and 64.
void CHostASIO::RunPeriods() {
    const ULONG period = PeriodLength();
    if (period == 0) return;
    const std::uint8_t silence = AsioSilenceByte(audioMode_);
    const std::uint32_t base = stores_ ? stores_->Address() : 0;
    for (periodSlice_ = 0; periodSlice_ < assembled_ / period; ++periodSlice_) {
        const std::size_t offset = std::size_t{periodSlice_} * period;
        for (ULONG c = 0; c < inputCount_ && inputs_.entries != nullptr; ++c) {
            inputs_.entries[c].buffer = static_cast<std::uint32_t>(
                base + (std::size_t{c} * storeLength_ + offset) * 4);
        }
        for (ULONG c = 0; c < outputCount_ && outputs_.entries != nullptr; ++c) {
            outputs_.entries[c].buffer = static_cast<std::uint32_t>(
                base + (std::size_t{inputCount_ + c} * storeLength_ + offset) * 4);
            // Cleared before the callback, so a channel it does not write is silent and does not
            // repeat an earlier buffer.
            std::memset(const_cast<std::uint32_t*>(OutputStore(c)) + offset, silence,
                        std::size_t{period} * 4);
        }
        if (callback_ != nullptr) callback_(context_, 0, 0);
    }
}

// The device half is filled in order of age: silence that builds up the latency, samples waiting
// in the FIFO, then fresh ones from the stores. What does not fit is converted and kept in the
// FIFO. Channels start from the same count and move the same amounts, so one shared count is
// enough.
void CHostASIO::ConvertOutputs(std::int32_t half) {
    const ULONG block = blockSize_;
    const std::uint8_t silence = AsioSilenceByte(audioMode_);
    if (!reblock_) {
        for (ULONG c = 0; c < outputCount_ && c < outputTypes_.size(); ++c) {
            AsioEngineToDevice(outputTypes_[c], audioMode_, OutputStore(c),
                               outputHalves_[half][c], block);
        }
        return;
    }
    const ULONG assembled = assembled_;
    const ULONG count = outputFifoCount_;
    ULONG next = count;
    for (ULONG c = 0; c < outputCount_ && c < outputTypes_.size(); ++c) {
        const std::int32_t type = outputTypes_[c];
        const ULONG bytes = AsioDeviceSampleBytes(type, audioMode_);
        auto* device = static_cast<std::uint8_t*>(outputHalves_[half][c]);
        std::uint8_t* fifo = outputFifo_[c].data();
        const std::uint32_t* store = OutputStore(c);
        ULONG rest = block;
        ULONG fifoCount = count;
        // True at the start of the stream. With a block of 100 and 64 samples assembled, the lead
        // is 100 + 27 - 64 = 63 samples of silence, then 37 fresh ones follow and 27 stay in the
        // FIFO. With a block of 20 and a period of 64 the lead is again 63: 20 fill the half and
        // 43 are carried.
        if (assembled + fifoCount < block) {
            const ULONG lead = block + extraOutputLatency_ - fifoCount - assembled;
            const ULONG here = std::min(lead, block);
            std::memset(device, silence, std::size_t{here} * bytes);
            device += std::size_t{here} * bytes;
            rest -= here;
            // Silence that does not fit the half waits in the FIFO: cut off, the latency would
            // come up short and this would strike again mid-stream as a gap.
            const ULONG carried = std::min(lead - here, outputFifoCapacity_ - fifoCount);
            std::memset(fifo + std::size_t{fifoCount} * bytes, silence,
                        std::size_t{carried} * bytes);
            fifoCount += carried;
        }
        const ULONG k = std::min(fifoCount, rest);
        std::memcpy(device, fifo, std::size_t{k} * bytes);
        device += std::size_t{k} * bytes;
        // The rest moves to the front, so the FIFO starts at offset 0 for the next buffer. Source
        // and target can overlap, which memcpy does not allow.
        std::memmove(fifo, fifo + std::size_t{k} * bytes, std::size_t{fifoCount - k} * bytes);
        fifoCount -= k;
        rest -= k;
        const ULONG direct = std::min(rest, assembled);
        AsioEngineToDevice(type, audioMode_, store, device, direct);
        if (rest > direct) {
            // Fewer samples than the half has room for: the rest of it stays silent.
            std::memset(device + std::size_t{direct} * bytes, silence,
                        std::size_t{rest - direct} * bytes);
        }
        if (assembled > direct) {
            // Kept after what the FIFO still holds, so nothing is overwritten.
            const ULONG keep = std::min(assembled - direct, outputFifoCapacity_ - fifoCount);
            AsioEngineToDevice(type, audioMode_, store + direct,
                               fifo + std::size_t{fifoCount} * bytes, keep);
            fifoCount += keep;
        }
        next = fifoCount;
    }
    outputFifoCount_ = next;
}

}  // namespace kivo
