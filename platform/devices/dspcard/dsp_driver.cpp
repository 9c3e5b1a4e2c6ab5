/*
 * Answers a board's I/O controls from state kept in memory. IoControl logs the code and applies
 * any injected fault. It then either parks a packet until a period, a cancel or a halt completes
 * it, or checks the buffers against a size table, keeps a copy of the input and lets Answer fill
 * the output. The getters and several reads draw on those kept inputs, so what the host last wrote
 * doubles as the board's state. lock_ guards that state; the frame clock has its own clockLock_,
 * taken before lock_ and not the other way round.
 */
#include "platform/devices/dspcard/dsp_driver.h"
#include "platform/devices/dspcard/block_words.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/core/hresult.h"
#include "platform/rtx/hardware.h"

namespace platform::devices::dspcard {

namespace {

// Both a packet completed by a cancel or halt and a packet refused after Halt end with this code.
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
// Where the driver reads a packet's header (the host's packet layout).
constexpr DWORD kHeaderSize = 68;
// Set to 1 on a record packet once a period has filled it; playback packets are left as they came.
constexpr std::size_t kContentAt = 4;
// On a record packet this is read as the bytes asked for, then overwritten with the bytes filled.
constexpr std::size_t kByteLengthAt = 40;
// The board I/O block: the host sample position and the direct-I/O words.
constexpr std::uint32_t kIoBlockSize = 136;
// Eight bytes wide: the whole 64-bit count is copied here.
constexpr std::size_t kHostSamplesAt = 8;


// What each I/O control takes and gives, in bytes; 0 out: nothing answered.
struct Shape {
    DWORD code;
    // The input length must match this exactly; with 0 the input is neither checked nor kept.
    DWORD in;
    // A larger output buffer is accepted, a smaller one refused; this is also the count reported
    // as returned.
    DWORD out;
};
namespace c = driver_codes;
// The two packet codes are absent because IoControl handles them before the lookup. The sizes also
// bound the fixed copies in Answer (152 for kStallFlags, for instance), so a change here must be
// matched there.
constexpr Shape kShapes[] = {
    {c::kTrackPosition, 16, 4},     {c::kAcknowledgeStalls, 152, 4}, {c::kStallFlags, 0, 152},
    {c::kFlushPlayback, 152, 4},    {c::kReadEnabled, 0, 152},       {c::kWriteEnabled, 152, 4},
    {c::kPlayPosition, 4, 8},       {c::kFirstPositions, 1216, 4},   {c::kSecondPositions, 1216, 4},
    {c::kSpeedRatio, 4, 4},         {c::kReadVarispeed, 0, 152},     {c::kWriteVarispeed, 152, 4},
    {c::kReadFilter, 0, 152},       {c::kWriteFilter, 152, 4},       {c::kTrackScrubQuality, 4, 4},
    {c::kScrubQuality, 4, 4},       {c::kAcknowledgeRecordStalls, 128, 4},
    {c::kRecordStallFlags, 0, 128}, {c::kFlushRecord, 128, 4},       {c::kReadRecordEnabled, 0, 128},
    {c::kWriteRecordEnabled, 128, 4}, {c::kRecordSegment, 40, 4},    {c::kRecordPosition, 4, 8},
    {c::kRecordFirstValues, 1024, 4}, {c::kRecordMaxAlignment, 1024, 4},
    {c::kRecordAlignment, 1024, 4}, {c::kComputePosition, 24, 24},   {c::kBoardIoBlock, 4, 4},
    {c::kSamplingRate, 4, 4},       {c::kFrameSize, 8, 4},           {c::kBoardNumber, 4, 4},
    {c::kEndPosition, 24, 0},       {c::kPostPosition, 24, 0},       {c::kTwoPositions, 4, 24},
    {c::kCacheThreshold, 8, 4},     {c::kStallThreshold, 8, 4},      {c::kForwardLength, 4, 4},
    {c::kBackwardLength, 4, 4},     {c::kReverseFlags, 152, 4},      {c::kReversed, 4, 1},
    {c::kRecordAvailable, 4, 4},    {c::kPciOverloads, 0, 4},        {c::kPciLoad, 0, 4},
    {c::kPciSecondCounter, 0, 4},   {c::kAddOffsets, 1216, 4},       {c::kCommitSwitches, 152, 4},
    {c::kPlaybackTrackCount, 0, 4}, {c::kRecordTrackCount, 0, 4},    {c::kDsdFlag, 4, 4},
    {c::kLoopFlags, 152, 4},        {c::kLoopStarts, 1216, 4},       {c::kLoopLengths, 608, 4},
    {c::kLoopCount, 4, 1},          {c::kLoopNumbers, 608, 4},       {c::kBoardCallTwo, 8, 4},
    {c::kBoardCall, 0, 4},          {c::kMapDirectIO, 0, 16},        {c::kUnmapDirectIO, 16, 4},
    {c::kDirectIOInput, 4, 4},      {c::kDirectIOOutput, 4, 4},
};

// Null tells IoControl the code is unknown. Answer may use the result unchecked, since it runs
// only for codes already found.
const Shape* FindShape(DWORD code) {
    for (const Shape& s : kShapes)
        if (s.code == code) return &s;
    return nullptr;
}

// The image a read answers: the last one written, or the driver's own at start.
struct ImageRead {
    DWORD read;
    DWORD written;
    // The byte given to each configured track before the first write; bytes past the track count
    // read 0.
    std::uint8_t initial;
};
// Both codes of a pair have the same image size in kShapes, so a kept write fits the reader's
// buffer whole.
constexpr ImageRead kImageReads[] = {
    {c::kReadEnabled, c::kWriteEnabled, 1},
    {c::kReadVarispeed, c::kWriteVarispeed, 0},
    {c::kReadFilter, c::kWriteFilter, 1},
    {c::kReadRecordEnabled, c::kWriteRecordEnabled, 1},
};

}  // namespace

// The clock thread is joined before the mapping goes, because a period writes through ioBlock_,
// which may point into it. Memory from AttachCardMemory stays with its owner: mapped_ holds only
// what RtMapMemory gave.
DspDriver::~DspDriver() {
    StopFrameClock();
    if (mapped_ != nullptr) platform::rtx::RtUnmapMemory(mapped_);
}

// Only notes the placement; the mapping itself waits for kBoardIoBlock. Once host memory is known,
// its base and size are left alone, so the bounds check there keeps describing the memory in use.
void DspDriver::SetCardMemory(std::uint32_t physical, std::uint32_t cardBase, std::uint32_t size) {
    std::lock_guard guard(lock_);
    cardPhysical_ = physical;
    if (cardHost_ == nullptr) {
        cardBase_ = cardBase;
        cardSize_ = size;
    }
}

DWORD DspDriver::IoControl(DWORD code, const void* input, DWORD inputLength, void* output,
                           DWORD outputLength, DWORD& returned) {
    returned = 0;
    std::unique_lock guard(lock_);
    log_.push_back(code);
    // Tested before the buffer checks, so a failing call keeps no input. A negative count is not
    // run down; with 2, the next two matching calls fail and the third goes through.
    if (failError_ != 0 && failTimes_ != 0 && failCode_ == code) {
        if (failTimes_ > 0) --failTimes_;
        return failError_;
    }
    if (code == c::kPlaybackPacket || code == c::kRecordPacket) {
        if (halted_) return ERROR_OPERATION_ABORTED;
        // RunPeriodLocked subtracts kHeaderSize from the length unsigned, so a shorter packet
        // would wrap to a huge room.
        if (output == nullptr || outputLength < kHeaderSize) return ERROR_INVALID_PARAMETER;
        // This entry lives on the caller's stack and held_ keeps just its address. Whoever sets
        // done must also take it out of held_ before letting lock_ go, or the list would point
        // into a frame that has returned.
        Held held{code == c::kRecordPacket, static_cast<std::byte*>(output), outputLength};
        held_.push_back(&held);
        // Wakes WaitHeld, which shares this condition variable with the packet waiters; that is
        // why each waiter has its own predicate and notifications go to all.
        completed_.notify_all();
        // Waiting gives lock_ up, which lets a period, CancelRequest or Halt in to complete the
        // packet. There is no timeout, so without one of them the caller stays here.
        completed_.wait(guard, [&] { return held.done; });
        returned = held.returned;
        return held.error;
    }
    const Shape* shape = FindShape(code);
    if (shape == nullptr) return ERROR_INVALID_FUNCTION;
    if (shape->in != 0 && (input == nullptr || inputLength != shape->in))
        return ERROR_INVALID_PARAMETER;
    if (shape->out != 0 && (output == nullptr || outputLength < shape->out))
        return ERROR_INVALID_PARAMETER;
    if (shape->in != 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(input);
        // Kept before Answer judges the values, so LastInput can return an input that was then
        // refused.
        inputs_[code].assign(bytes, bytes + inputLength);
    }
    // The answer may share the input's buffer: read the input from the copy kept.
    if (shape->in != 0) input = inputs_[code].data();
    // Cases in Answer that write nothing, or less than the full size, rely on these zeros.
    if (shape->out != 0) std::memset(output, 0, shape->out);
    const DWORD error = Answer(code, input, inputLength, output, outputLength, returned);
    if (error == 0) returned = shape->out;
    return error;
}

// Runs with lock_ held and the lengths already checked. A control whose only effect is to be
// remembered ends in the default case: its input is in inputs_ and its output stays zero.
DWORD DspDriver::Answer(DWORD code, const void* input, DWORD, void* output, DWORD,
                        DWORD&) {
    auto* out = static_cast<std::byte*>(output);
    const auto* in = static_cast<const std::byte*>(input);
    for (const ImageRead& r : kImageReads) {
        if (r.read != code) continue;
        const std::size_t count = code == c::kReadRecordEnabled ? recordTracks_ : playbackTracks_;
        const auto it = inputs_.find(r.written);
        if (it != inputs_.end()) {
            std::memcpy(out, it->second.data(), it->second.size());
        } else {
            // With 16 playback tracks and nothing written yet, kReadEnabled gives sixteen 1 bytes
            // and then zeros. The minimum keeps a track count above the image size from
            // overrunning the buffer.
            std::memset(out, r.initial, std::min<std::size_t>(count, code == c::kReadRecordEnabled ? 128 : 152));
        }
        return 0;
    }
    switch (code) {
        case c::kStallFlags: std::memcpy(out, stalls_.data(), 152); return 0;
        case c::kRecordStallFlags: std::memcpy(out, recordStalls_.data(), 128); return 0;
        case c::kPlaybackTrackCount: PutWord(out, 0, playbackTracks_); return 0;
        case c::kRecordTrackCount: PutWord(out, 0, recordTracks_); return 0;
        case c::kPciOverloads: PutWord(out, 0, pci_[0]); return 0;
        case c::kPciLoad: PutWord(out, 0, pci_[1]); return 0;
        case c::kPciSecondCounter: PutWord(out, 0, pci_[2]); return 0;
        case c::kMapDirectIO:
            std::memcpy(out, directIO_, 16);
            directIOMapped_ = true;
            return 0;
        case c::kUnmapDirectIO: directIOMapped_ = false; return 0;
        case c::kDirectIOInput:
        case c::kDirectIOOutput:
            // Only 0 and 1 are accepted; a refused value leaves the counters as they were.
            if (Word(in, 0) > 1) return ERROR_INVALID_PARAMETER;
            ++(code == c::kDirectIOInput ? directIOInputs_ : directIOOutputs_);
            return 0;
        case c::kBoardIoBlock: {
            const std::uint32_t address = Word(in, 0);
            // Maps at the first link; later links find cardHost_ set and reuse it. If the mapping
            // gives null, the control still succeeds, no block is kept, and the next link tries
            // again.
            if (cardHost_ == nullptr && cardPhysical_ != 0 && cardSize_ != 0) {
                LARGE_INTEGER physical{};
                physical.QuadPart = cardPhysical_;
                mapped_ = platform::rtx::RtMapMemory(physical, cardSize_, platform::rtx::MmNonCached);
                cardHost_ = static_cast<std::byte*>(mapped_);
            }
            if (cardHost_ != nullptr) {
                // The first test keeps the difference from wrapping, and the 64-bit sum keeps the
                // end from wrapping. With size 0x200 the highest offset accepted is 0x178, since
                // 376 + 136 = 512.
                if (address < cardBase_ || std::uint64_t{address} - cardBase_ + kIoBlockSize > cardSize_)
                    return ERROR_INVALID_PARAMETER;
                ioBlock_ = cardHost_ + (address - cardBase_);
            }
            return 0;
        }
        case c::kPlayPosition:
        case c::kRecordPosition:
        case c::kTwoPositions:
        case c::kForwardLength:
        case c::kBackwardLength:
        case c::kRecordAvailable:
        case c::kLoopCount:
        case c::kComputePosition: {
            const std::uint32_t track = Word(in, 0);
            // Tracks are numbered separately for record and playback, so the bound depends on the
            // control.
            const std::size_t limit = code == c::kRecordPosition || code == c::kRecordAvailable
                                          ? recordTracks_
                                          : playbackTracks_;
            if (track >= limit) return ERROR_INVALID_PARAMETER;
            const auto it = trackAnswers_.find({code, track});
            if (code == c::kComputePosition) {
                // The same buffer comes back; what the card computed lies from byte 8 on.
                std::memcpy(out, in, 24);
                // Without a set answer the 24 input bytes come back unchanged; a short answer
                // replaces only as many bytes as it has.
                if (it != trackAnswers_.end())
                    std::memcpy(out + 8, it->second.data(), std::min<std::size_t>(16, it->second.size()));
                return 0;
            }
            // A longer answer is cut to the control's output, 4 bytes for kForwardLength; a
            // shorter one leaves the remaining zeros.
            if (it != trackAnswers_.end())
                std::memcpy(out, it->second.data(), std::min<std::size_t>(FindShape(code)->out, it->second.size()));
            return 0;
        }
        case c::kReversed: {
            const std::uint32_t track = Word(in, 0);
            if (track >= playbackTracks_) return ERROR_INVALID_PARAMETER;
            const auto it = inputs_.find(c::kReverseFlags);
            // Reads the image last sent with kReverseFlags; until one has come, the answer is 0.
            out[0] = std::byte{it != inputs_.end() ? it->second[track] : std::uint8_t{0}};
            return 0;
        }
        // A nonzero byte clears that track's flag and a zero byte leaves it, so a stall not yet
        // acknowledged is reported again. IoControl has just stored exactly 152 bytes under this
        // code.
        case c::kAcknowledgeStalls: {
            const auto& acks = inputs_[code];
            for (std::size_t i = 0; i < 152; ++i)
                if (acks[i] != 0) stalls_[i] = 0;
            return 0;
        }
        case c::kAcknowledgeRecordStalls: {
            const auto& acks = inputs_[code];
            for (std::size_t i = 0; i < 128; ++i)
                if (acks[i] != 0) recordStalls_[i] = 0;
            return 0;
        }
        default: return 0;
    }
}

// Must name the same codes that IoControl parks in held_.
bool DspDriver::MayPend(DWORD code) const {
    return code == c::kPlaybackPacket || code == c::kRecordPacket;
}

// Finds the packet by its buffer address. Erasing invalidates the iterator, hence the return
// straight after. A buffer no longer held, such as one a period has just completed, is left as it
// is.
void DspDriver::CancelRequest(void* output) {
    std::lock_guard guard(lock_);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if ((*it)->packet != output) continue;
        (*it)->error = ERROR_OPERATION_ABORTED;
        (*it)->done = true;
        held_.erase(it);
        completed_.notify_all();
        return;
    }
}

std::size_t DspDriver::RunPeriod(std::uint32_t frameSize) {
    std::lock_guard guard(lock_);
    return RunPeriodLocked(frameSize);
}

// The caller must hold lock_. The clock thread already does when it gets here, and the mutex is
// not recursive, so it cannot go through RunPeriod.
std::size_t DspDriver::RunPeriodLocked(std::uint32_t frameSize) {
    const std::size_t count = held_.size();
    for (Held* held : held_) {
        if (held->record) {
            // Fill what fits of one period and say how much.
            const DWORD room = held->length - kHeaderSize;
            // Takes the least of the bytes asked for, the room after the header and one period at
            // 4 bytes a sample. A 1092-byte packet asking for 512 has room for 1024, but at 64
            // samples gets 256.
            const DWORD filled = std::min<DWORD>({Word(held->packet, kByteLengthAt), room,
                                                  frameSize * 4});
            std::memset(held->packet + kHeaderSize, 0, filled);
            PutWord(held->packet, kByteLengthAt, filled);
            PutWord(held->packet, kContentAt, 1);
        }
        // Reports the whole packet length; how much was filled stands in the packet's header.
        held->returned = held->length;
        held->done = true;
    }
    held_.clear();
    // Advances with no packet held and no block linked, so a block linked later shows the full
    // count from the next period on.
    hostSamples_ += frameSize;
    if (ioBlock_ != nullptr) std::memcpy(ioBlock_ + kHostSamplesAt, &hostSamples_, 8);
    completed_.notify_all();
    return count;
}

// While a clock is running a second call does nothing, and the first period stays in force.
void DspDriver::StartFrameClock(std::chrono::microseconds period) {
    std::lock_guard guard(clockLock_);
    if (clock_.joinable()) return;
    clockRunning_ = true;
    clock_ = std::thread([this, period] {
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock clock(clockLock_);
        while (clockRunning_) {
            // True only when the clock was stopped; a timeout falls through and runs a period.
            if (clockWake_.wait_until(clock, next, [this] { return !clockRunning_; })) break;
            // Counted from the last deadline, not from the time of waking, so one late period does
            // not shift the ones after it.
            next += period;
            // Taken while clockLock_ is held. Code holding lock_ must therefore not wait for
            // clockLock_, or the two threads can block each other.
            std::lock_guard board(lock_);
            std::uint32_t frame = 64;
            if (const auto it = inputs_.find(c::kFrameSize); it != inputs_.end()) {
                std::memcpy(&frame, it->second.data(), 4);
                // A host value of 0 runs as 1 sample and 10000 as 8192.
                frame = std::clamp<std::uint32_t>(frame, 1, 8192);
            }
            RunPeriodLocked(frame);
        }
    });
}

// The thread is moved out under clockLock_ but joined after its release, because the clock needs
// that lock to leave its wait. The move also leaves clock_ empty, so a second stop joins nothing
// and a new start is possible.
void DspDriver::StopFrameClock() {
    std::thread clock;
    {
        std::lock_guard guard(clockLock_);
        clockRunning_ = false;
        clock = std::move(clock_);
    }
    clockWake_.notify_all();
    if (clock.joinable()) clock.join();
}

// The clock is stopped before lock_ is taken: a period in progress needs lock_, and the join would
// otherwise hang. Afterwards only packets are refused; other controls are still answered.
void DspDriver::Halt() {
    StopFrameClock();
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

// Counts packets held at the same moment, so packets that a running clock completes in between do
// not add up.
bool DspDriver::WaitHeld(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return completed_.wait_for(guard, timeout, [&] { return held_.size() >= count; });
}

// The host memory must outlive its use here. ioBlock_ pointed into the former memory, so it is
// dropped; until the host links the block again, periods skip the position write and
// WriteDirectIOBlock returns false.
void DspDriver::AttachCardMemory(std::byte* host, std::uint32_t cardBase, std::uint32_t size) {
    std::lock_guard guard(lock_);
    cardHost_ = host;
    cardBase_ = cardBase;
    cardSize_ = size;
    ioBlock_ = nullptr;
}

std::byte* DspDriver::IoBlock() const {
    std::lock_guard guard(lock_);
    return ioBlock_;
}

bool DspDriver::WriteDirectIOBlock(std::uint32_t index, std::uint32_t word88,
                                   std::uint32_t blockSize, std::uint32_t channels,
                                   const std::uint32_t (&words)[4]) {
    std::lock_guard guard(lock_);
    if (ioBlock_ == nullptr) return false;
    PutWord(ioBlock_, 84, index);
    PutWord(ioBlock_, 88, word88);
    PutWord(ioBlock_, 92, blockSize);
    PutWord(ioBlock_, 96, channels);
    // Goes up by one from whatever the block holds, so a value the host wrote there is counted on
    // from.
    PutWord(ioBlock_, 104, Word(ioBlock_, 104) + 1);
    for (std::size_t i = 0; i < 4; ++i) PutWord(ioBlock_, 120 + 4 * i, words[i]);
    return true;
}

// One fault is kept at a time: a new call replaces the former one, whichever code that named.
void DspDriver::FailIoControl(DWORD code, DWORD error, int times) {
    std::lock_guard guard(lock_);
    failCode_ = code;
    failError_ = error;
    failTimes_ = times;
}

void DspDriver::SetTrackCounts(std::uint32_t playback, std::uint32_t record) {
    std::lock_guard guard(lock_);
    playbackTracks_ = playback;
    recordTracks_ = record;
}

void DspDriver::SetTrackAnswer(DWORD code, std::uint32_t track, std::vector<std::uint8_t> bytes) {
    std::lock_guard guard(lock_);
    trackAnswers_[{code, track}] = std::move(bytes);
}

void DspDriver::SetStallFlags(std::vector<std::uint8_t> playback, std::vector<std::uint8_t> record) {
    std::lock_guard guard(lock_);
    // Answer copies and walks exactly 152 and 128 flags, so the sizes are fixed here; flags not
    // given count as clear.
    playback.resize(152, 0);
    record.resize(128, 0);
    stalls_ = std::move(playback);
    recordStalls_ = std::move(record);
}

void DspDriver::SetPciCounters(std::uint32_t overloads, std::uint32_t load, std::uint32_t second) {
    std::lock_guard guard(lock_);
    pci_[0] = overloads;
    pci_[1] = load;
    pci_[2] = second;
}

void DspDriver::SetDirectIOBuffers(std::uint64_t first, std::uint64_t second) {
    std::lock_guard guard(lock_);
    directIO_[0] = first;
    directIO_[1] = second;
}

// Handing over and emptying happen under one hold of the lock, so no code logged meanwhile is
// lost.
std::vector<DWORD> DspDriver::TakeLog() {
    std::lock_guard guard(lock_);
    return std::exchange(log_, {});
}

std::vector<std::uint8_t> DspDriver::LastInput(DWORD code) const {
    std::lock_guard guard(lock_);
    const auto it = inputs_.find(code);
    return it != inputs_.end() ? it->second : std::vector<std::uint8_t>{};
}

namespace {
// Fewer than 4 bytes give 0, which is what the getters below return before the host has sent
// anything.
std::uint32_t FirstWord(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t w = 0;
    if (bytes.size() >= 4) std::memcpy(&w, bytes.data(), 4);
    return w;
}
}  // namespace

// These getters take no lock themselves, because LastInput does and returns a copy.
std::uint32_t DspDriver::SamplingRate() const { return FirstWord(LastInput(c::kSamplingRate)); }
std::uint32_t DspDriver::BoardNumber() const { return FirstWord(LastInput(c::kBoardNumber)); }
// The host sends the ratio as float bits: 0x3F800000 gives 1.0.
float DspDriver::SpeedRatio() const {
    const std::uint32_t bits = FirstWord(LastInput(c::kSpeedRatio));
    float ratio;
    std::memcpy(&ratio, &bits, 4);
    return ratio;
}
std::vector<std::uint8_t> DspDriver::ReverseFlags() const {
    auto flags = LastInput(c::kReverseFlags);
    // Gives callers 152 flags to index even when none were sent.
    flags.resize(152, 0);
    return flags;
}
// Runs on across mappings, since kUnmapDirectIO clears only the mapped flag.
std::uint32_t DspDriver::DirectIOInputs() const {
    std::lock_guard guard(lock_);
    return directIOInputs_;
}
std::uint32_t DspDriver::DirectIOOutputs() const {
    std::lock_guard guard(lock_);
    return directIOOutputs_;
}
bool DspDriver::DirectIOMapped() const {
    std::lock_guard guard(lock_);
    return directIOMapped_;
}

}  // namespace platform::devices::dspcard
