#include "platform/devices/dspcard/dsp_driver.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/core/hresult.h"

namespace platform::devices::dspcard {

namespace {

constexpr DWORD ERROR_OPERATION_ABORTED = 995;
// Where the driver reads a packet's header (the host's packet layout).
constexpr DWORD kHeaderSize = 68;
constexpr std::size_t kContentAt = 4;
constexpr std::size_t kByteLengthAt = 40;

std::uint32_t Word(const std::byte* p, std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, p + at, 4);
    return w;
}
void PutWord(std::byte* p, std::size_t at, std::uint32_t w) { std::memcpy(p + at, &w, 4); }

DWORD Answer(void* output, DWORD outputLength, std::uint32_t value, DWORD& returned) {
    if (output == nullptr || outputLength < 4) return ERROR_INVALID_PARAMETER;
    PutWord(static_cast<std::byte*>(output), 0, value);
    returned = 4;
    return 0;
}

DWORD ReadWord(const void* input, DWORD inputLength, std::uint32_t& value) {
    if (input == nullptr || inputLength < 4) return ERROR_INVALID_PARAMETER;
    value = Word(static_cast<const std::byte*>(input), 0);
    return 0;
}

}  // namespace

DWORD DspDriver::IoControl(DWORD code, const void* input, DWORD inputLength, void* output,
                           DWORD outputLength, DWORD& returned) {
    returned = 0;
    namespace c = driver_codes;
    std::unique_lock guard(lock_);
    log_.push_back(code);
    switch (code) {
        case c::kPlaybackPacket:
        case c::kRecordPacket: {
            if (halted_) return ERROR_OPERATION_ABORTED;
            if (output == nullptr || outputLength < kHeaderSize) return ERROR_INVALID_PARAMETER;
            Held held{code == c::kRecordPacket, static_cast<std::byte*>(output), outputLength};
            held_.push_back(&held);
            completed_.notify_all();
            completed_.wait(guard, [&] { return held.done; });
            returned = held.returned;
            return held.error;
        }
        case c::kPlaybackTrackCount: return Answer(output, outputLength, playbackTracks_, returned);
        case c::kRecordTrackCount: return Answer(output, outputLength, recordTracks_, returned);
        case c::kSamplingRate: {
            const DWORD error = ReadWord(input, inputLength, rate_);
            return error != 0 ? error : Answer(output, outputLength, 0, returned);
        }
        case c::kBoardNumber: {
            const DWORD error = ReadWord(input, inputLength, board_);
            return error != 0 ? error : Answer(output, outputLength, 0, returned);
        }
        case c::kSpeedRatio: {
            std::uint32_t bits = 0;
            if (const DWORD error = ReadWord(input, inputLength, bits)) return error;
            std::memcpy(&ratio_, &bits, 4);
            return Answer(output, outputLength, 0, returned);
        }
        case c::kReverseFlags: {
            if (input == nullptr || inputLength != reverse_.size()) return ERROR_INVALID_PARAMETER;
            std::memcpy(reverse_.data(), input, reverse_.size());
            return Answer(output, outputLength, 0, returned);
        }
        // The board I/O block link, frame size and DSD flag: accepted (the log shows them).
        case 0x80422140:
        case 0x804221C4:
        case 0x804224C0: return Answer(output, outputLength, 0, returned);
        default: return ERROR_INVALID_FUNCTION;
    }
}

std::size_t DspDriver::RunPeriod(std::uint32_t frameSize) {
    std::lock_guard guard(lock_);
    const std::size_t count = held_.size();
    for (Held* held : held_) {
        if (held->record) {
            // Fill what fits of one period and say how much.
            const DWORD room = held->length - kHeaderSize;
            const DWORD filled = std::min<DWORD>({Word(held->packet, kByteLengthAt), room,
                                                  frameSize * 4});
            std::memset(held->packet + kHeaderSize, 0, filled);
            PutWord(held->packet, kByteLengthAt, filled);
            PutWord(held->packet, kContentAt, 1);
        }
        held->returned = held->length;
        held->done = true;
    }
    held_.clear();
    completed_.notify_all();
    return count;
}

void DspDriver::Halt() {
    std::lock_guard guard(lock_);
    halted_ = true;
    for (Held* held : held_) {
        held->error = ERROR_OPERATION_ABORTED;
        held->done = true;
    }
    held_.clear();
    completed_.notify_all();
}

std::size_t DspDriver::HeldPackets() const {
    std::lock_guard guard(lock_);
    return held_.size();
}

bool DspDriver::WaitHeld(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return completed_.wait_for(guard, timeout, [&] { return held_.size() >= count; });
}

void DspDriver::SetTrackCounts(std::uint32_t playback, std::uint32_t record) {
    std::lock_guard guard(lock_);
    playbackTracks_ = playback;
    recordTracks_ = record;
}

std::vector<DWORD> DspDriver::TakeLog() {
    std::lock_guard guard(lock_);
    return std::exchange(log_, {});
}

std::uint32_t DspDriver::SamplingRate() const {
    std::lock_guard guard(lock_);
    return rate_;
}
std::uint32_t DspDriver::BoardNumber() const {
    std::lock_guard guard(lock_);
    return board_;
}
float DspDriver::SpeedRatio() const {
    std::lock_guard guard(lock_);
    return ratio_;
}
std::vector<std::uint8_t> DspDriver::ReverseFlags() const {
    std::lock_guard guard(lock_);
    return reverse_;
}

}  // namespace platform::devices::dspcard
