/*
 * Runs the audio period and the live channels of DSP cards through memory blocks mapped from their
 * physical addresses. A periodic timer polls the boards' frame counters; once every board has
 * moved on, it records the buffer half and sample time and sets the frame signal that wakes the
 * engine. The engine then gets its buffer offsets from PrepareFrame, and EndOfFrames acknowledges
 * the period to the boards. The timer and the engine share the signal counters, by which a new
 * period is judged due or lost. InitBoards has to map the blocks before MemAllocLives reads the
 * buffer addresses from them and before Start reads their counters.
 */
#include "iodevices/iodn_ondrel.h"

#include <cstring>

#include "platform/rtx/clock.h"
#include "platform/rtx/console.h"
#include "platform/rtx/hardware.h"
#include "platform/rtx/priority.h"
#include "platform/sync/thread_ref.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/vnal/vnal_print.h"

namespace iodevices {
namespace {

using platform::devices::dspcard::kChannels;
using platform::devices::dspcard::kInputBufferSize;
using platform::devices::dspcard::kInputHalfSamples;
using platform::devices::dspcard::kMonitorChannels;
using platform::devices::dspcard::kOutputBufferSize;
using platform::devices::dspcard::kOutputHalfSamples;
using platform::devices::dspcard::kPlayRecInfoSize;
using platform::devices::dspcard::Load;
using platform::devices::dspcard::PlayRecInfo;
using platform::devices::dspcard::Store;

// Periods in a row that an unwritten channel is filled with silence before it counts as inactive.
// With two, both halves of the double buffer are silenced when the halves alternate.
constexpr DWORD kSilencePeriods = 2;

// The mapping is uncached because the card and the CPU exchange counters and samples through this
// memory. Callers check for null.
void* MapPhysical(ULONGLONG physical, std::size_t length) {
    LARGE_INTEGER address{};
    address.QuadPart = static_cast<LONGLONG>(physical);
    return platform::rtx::RtMapMemory(address, static_cast<ULONG>(length),
                                      platform::rtx::MmNonCached);
}

}  // namespace

CIODN_Ondrel::CIODN_Ondrel(IIODevicesNodeOwner& manager, DWORD index)
    : CIODevicesNode(manager, index) {}

// MemFreeLives can follow Destroy because it works from the pointers kept in the groups and does
// not touch the board blocks, which are unmapped by then.
CIODN_Ondrel::~CIODN_Ondrel() {
    Destroy();
    MemFreeLives();
}

HRESULT CIODN_Ondrel::Init(const void*) {
    VNAL_DebugPrintf("Init(TIODevicesNodeInfo* pIODevicesNodeInfo) not supported by Ondrel Node\n");
    return E_FAIL;
}

// Maps one block per table entry, all or none. An empty table succeeds and leaves boardsMapped_
// false, so a later call may still bring boards; once boards are mapped, a further call is refused
// until UnmapBoards has run.
HRESULT CIODN_Ondrel::InitBoards(std::span<const BYTE> table) {
    if (table.size() < sizeof(channel::IODevicesBoardTableHeader)) return E_FAIL;
    if (boardsMapped_) {
        VNAL_DebugPrintf("Error m_pArrayOfPlayRecInfo should be NULL but 0x%x\n",
                         static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(boards_[0])));
        return E_FAIL;
    }
    DWORD count;
    std::memcpy(&count, table.data(), sizeof count);
    if (count > kMaxBoards || table.size() < channel::BoardTableSize(count)) {
        VNAL_DebugPrintf("InitBoards: %u boards, at most %u\n", count, kMaxBoards);
        return E_INVALIDARG;
    }
    if (count == 0) return S_OK;
    for (DWORD board = 0; board < count; ++board) {
        ULONGLONG physical;
        // The size of a table with `board` entries is also the offset of entry `board`: entry 0
        // follows the header directly. The address is copied out because the byte table promises
        // no alignment.
        std::memcpy(&physical, table.data() + channel::BoardTableSize(board), sizeof physical);
        auto* info = static_cast<PlayRecInfo*>(MapPhysical(physical, kPlayRecInfoSize));
        VNAL_DebugPrintf("physical address of liPlayRecInfoAddress[%i] 0x%x\n", board,
                         static_cast<DWORD>(physical));
        VNAL_DebugPrintf("physical address of pPlayRecInfo[%i] 0x%x\n", board,
                         static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(info)));
        if (info == nullptr) {
            // A board the node cannot reach would be polled through a null block.
            VNAL_DebugPrintf("InitBoards: board %i cannot be mapped\n", board);
            UnmapBoards();
            return E_FAIL;
        }
        boards_[board] = info;
        // Raised with each mapping rather than once at the end, so that UnmapBoards releases
        // exactly the blocks mapped so far when a later board fails.
        boardCount_ = board + 1;
    }
    boardsMapped_ = true;
    return S_OK;
}

void CIODN_Ondrel::UnmapBoards() {
    for (DWORD board = 0; board < boardCount_; ++board) {
        if (boards_[board] != nullptr) platform::rtx::RtUnmapMemory(boards_[board]);
        boards_[board] = nullptr;
    }
    boardCount_ = 0;
    boardsMapped_ = false;
}

HRESULT CIODN_Ondrel::Destroy() {
    const HRESULT result = Stop();
    // The buffers are let go with the live tables; the blocks here.
    UnmapBoards();
    return result;
}

// Does nothing while a timer exists. Otherwise it resets the counters first and arms the timer
// last, since TimerHandler may run as soon as the timer is set.
HRESULT CIODN_Ondrel::Start() {
    if (timer_) return S_OK;
    previousCounters_.fill(0);
    currentCounters_.fill(0);
    // Zero means that no period has been signalled since Start, which keeps TimerHandler from
    // taking the end of an earlier run's wake for one of this run.
    signals_.store(0, std::memory_order_relaxed);
    endedSignal_.store(0, std::memory_order_relaxed);
    // The counters start where the cards are, so the first period is no loss.
    for (DWORD board = 0; board < boardCount_; ++board) {
        previousCounters_[board] = Load(boards_[board]->frameCounter);
    }
    timer_ = platform::rtx::RtCreateTimer(0, &CIODN_Ondrel::TimerRoutine, this, kTimerPriority,
                                          platform::rtx::CLOCK_FASTEST);
    if (!timer_) {
        VNAL_DebugPrintf("Fatal Error: Could not get timer handle.  GetLastError = %d\n",
                         GetLastError());
        return E_FAIL;
    }
    LARGE_INTEGER period{};
    platform::rtx::RtGetClockTimerPeriod(platform::rtx::CLOCK_FASTEST, &period);
    // Both values are in units of 100 ns, hence the division by 10 for microseconds. A mismatch is
    // only logged; Start carries on with the requested interval.
    if (period.QuadPart != kTimerPeriod) {
        VNAL_DebugPrintf("\n\n\nSystem clock not properly configured.\nshould be set to 100us "
                         "instead of %I64dus\n\n\n",
                         period.QuadPart / 10);
    }
    LARGE_INTEGER interval{};
    interval.QuadPart = kTimerPeriod;
    if (!platform::rtx::RtSetTimerRelative(timer_.get(), &interval, &interval)) {
        VNAL_DebugPrintf("Fatal Error: Could not initialize timer.  GetLastError = %d\n",
                         GetLastError());
        platform::rtx::RtDeleteTimer(timer_);
        return E_FAIL;
    }
    return S_OK;
}

// Succeeds when there is no timer, so it may be called repeatedly. If the cancel fails the handle
// is kept, and a later call can try again.
HRESULT CIODN_Ondrel::Stop() {
    if (timer_) {
        if (!platform::rtx::RtCancelTimer(timer_.get(), nullptr)) {
            VNAL_DebugPrintf("Error: Could not cancel timer.  GetlastError = %d\n", GetLastError());
            return E_FAIL;
        }
        // Once deleted its routine has returned and never runs again.
        platform::rtx::RtDeleteTimer(timer_);
    }
    return S_OK;
}

void CIODN_Ondrel::TimerRoutine(void* context) { static_cast<CIODN_Ondrel*>(context)->TimerHandler(); }

// Called on every timer tick, but gets past the counter loop only once per audio period. From
// there it either reports the period as lost or publishes its data and wakes the engine.
void CIODN_Ondrel::TimerHandler() {
    if (firstCall_) {
        firstCall_ = false;
        const DWORD id = platform::CurrentThreadId();
        VNAL_DebugPrintf("OndTimer          ID = %d(0x%x), priority %d\n", id, id,
                         platform::rtx::RtGetThreadPriority(platform::CurrentThreadRef()));
    }
    ++ticks_;
    if (boardCount_ == 0) return;
    for (DWORD board = 0; board < boardCount_; ++board) {
        // An early return leaves previousCounters_ alone, so the next tick compares against the
        // same base and boards that finish a few ticks apart are still gathered into one period.
        // Testing for inequality keeps this working when a counter wraps.
        currentCounters_[board] = Load(boards_[board]->frameCounter);
        // Not every board has finished the period.
        if (currentCounters_[board] == previousCounters_[board]) return;
    }
    // Unsigned subtraction survives the wrap: from 0xFFFFFFFF to 0 is an advance of 1. An advance
    // of 3 means that two periods went by between polls. Board 0 stands for all boards here.
    const std::uint32_t advanced = currentCounters_[0] - previousCounters_[0];
    if (advanced > 1) {
        VNAL_DebugPrintf("CIODN_Ondrel::TimerHandler: we lost %d frames\n", advanced);
        manager_.ReportFrameLoss(true);
    }
    // Taken over before the loss decision below, so a lost period is consumed too and the next
    // counter change is seen as a new one.
    previousCounters_ = currentCounters_;
    // Two periods less than two ticks apart are logged: with the last one at tick 500, tick 501 is
    // reported and tick 502 is not. The period is processed either way.
    if (ticks_ < lastFrameTick_ + 2) {
        VNAL_DebugPrintf("TimerHandler %I64i last %I64i\n", ticks_, lastFrameTick_);
    }
    lastFrameTick_ = ticks_;

    // The engine still works on the previous period, unless every board already has its
    // acknowledgement and the engine is only ending its wake: then this period is its next.
    const DWORD wakes = manager_.CompletedWakes();
    // If the last signal was set at 7 completed wakes and the count is still 7, the engine has not
    // finished that wake; at 8 it has.
    bool lost = wakes == lastSignalledWakes_.load(std::memory_order_acquire);
    bool ending = false;
    const std::uint32_t signals = signals_.load(std::memory_order_relaxed);
    if (lost && signals != 0 && endedSignal_.load(std::memory_order_acquire) == signals) {
        ending = true;
        // EndOfFrames acknowledges with the counter it finds at that moment. If a card had already
        // moved on by then, the value differs from the one saved at the signal, and the period
        // stays lost.
        for (DWORD board = 0; board < boardCount_; ++board)
            ending = ending &&
                     Load(boards_[board]->acknowledgedFrameCounter) == signalledCounters_[board];
        lost = !ending;
    }
    manager_.ReportFrameLoss(lost);
    if (lost) return;

    const PlayRecInfo& first = *boards_[0];
    const DWORD index = Load(first.dwDirectIOBufferIndex);
    const ULONGLONG sac = Load(first.GlobalSAC);
    for (DWORD board = 1; board < boardCount_; ++board) {
        const DWORD other = Load(boards_[board]->dwDirectIOBufferIndex);
        // Only zero or non-zero matters, as in PrepareFrame, so indexes 1 and 2 agree. A
        // disagreement here or in the sample time is only logged, and board 0's values are used.
        if ((other != 0) != (index != 0)) {
            VNAL_DebugPrintf("dwDirectIOBufferIndex Error on board %d; %d should be %d\n", board,
                             index, other);
        }
        const ULONGLONG otherSac = Load(boards_[board]->GlobalSAC);
        if (otherSac != sac) {
            VNAL_DebugPrintf("GlobalSAC Error on board %d delta %d\n", board,
                             static_cast<DWORD>(otherSac) - static_cast<DWORD>(sac));
        }
    }
    const DWORD frameSize = manager_.FrameSizeAtRate();
    const DWORD bufferSize = Load(first.dwDirectIOChannelBufferSize);
    // Exactly one frame must fit the card's buffer. With a frame size of 64, a buffer of 64 gives
    // 1 and goes on, 128 gives 2 and 32 gives 0; the last two return without waking the engine.
    // The test for zero prevents a division by zero.
    const DWORD frames = frameSize != 0 ? bufferSize / frameSize : 0;
    if (frames == 0) {
        VNAL_DebugPrintf("############ dwDirectIOChannelBufferSize = %d, m_dwFrameSize = %d, "
                         "m_dwFrameCounter = %d\n",
                         bufferSize, frameSize, manager_.CompletedWakes());
        return;
    }
    if (frames > 1) {
        VNAL_DebugPrintf("############ dwNumberOfFrameToProcess > 1 = %d no more supported by "
                         "Tessel\n",
                         frames);
        return;
    }
    // The half and the sample time are written before frameSignal_ is set, so the woken engine
    // finds the values of its own period.
    bufferIndex_ = index;
    sampleTime_ = sac;
    signalledCounters_ = currentCounters_;
    // Skips 0 on overflow, because 0 is reserved for no period signalled yet: 0xFFFFFFFF is
    // followed by 1.
    signals_.store(signals + 1 != 0 ? signals + 1 : 1, std::memory_order_release);
    // An ending wake counts as ended, so that the period signalled now counts as under way.
    const DWORD now = manager_.CompletedWakes();
    // Say the engine is ending a wake and the count was 7 above. If it is still 7, 8 is stored; if
    // the engine has meanwhile raised it to 8, 8 is stored as well. Either way the newly signalled
    // period counts as unfinished until the count reaches 9. Storing 7 would make it look finished
    // as soon as the old wake ended.
    lastSignalledWakes_.store(ending && now == wakes ? wakes + 1 : now, std::memory_order_release);
    frameSignal_.Set();
}

// ---- the period -----------------------------------------------------------------------------

void CIODN_Ondrel::PrepareFrame(std::int32_t* offsets, DWORD frame) {
    // Offsets count 32-bit samples, not bytes, and are added to each entry's buffer address. With
    // a frame size of 64, frame 1 in the second half puts inputs at 64 + kInputHalfSamples.
    // Monitors and outputs get the same offset because they lie in the same buffer.
    const std::int32_t f = static_cast<std::int32_t>(manager_.FrameSizeAtRate());
    const std::int32_t base = static_cast<std::int32_t>(frame) * f;
    const bool second = bufferIndex_ != 0;
    offsets[kKindDspCardInput] = base + (second ? kInputHalfSamples : 0);
    offsets[kKindMonitor] = base + (second ? kOutputHalfSamples : 0);
    offsets[kKindDspCardOutput] = base + (second ? kOutputHalfSamples : 0);
}

void CIODN_Ondrel::EndOfFrames() {
    // No period is signalled while the engine works on one, so this is the one it ended. Told
    // before the boards hear it: a card paced by the acknowledgement moves on at once, and its
    // next period must find the end already told.
    endedSignal_.store(signals_.load(std::memory_order_acquire), std::memory_order_release);
    for (DWORD board = 0; board < boardCount_; ++board) {
        // TimerHandler compares this acknowledgement with signalledCounters_ to recognise a wake
        // that is only just ending.
        Store(boards_[board]->acknowledgedFrameCounter, Load(boards_[board]->frameCounter));
    }
}

// ---- lives ----------------------------------------------------------------------------------

void CIODN_Ondrel::UnmapBuffers() {
    // Walks all kMaxBoards slots instead of boardCount_, so it also works after UnmapBoards has
    // zeroed that count and after an allocation that stopped halfway. The environment forgets a
    // buffer before its mapping goes away.
    for (Group* group : {&inputs_, &outputs_}) {
        for (DWORD board = 0; board < kMaxBoards; ++board) {
            if (std::uint32_t* buffer = group->buffers[board]) {
                manager_.Environment().RemoveDeviceMemory(buffer);
                platform::rtx::RtUnmapMemory(buffer);
            }
            group->buffers[board] = nullptr;
        }
    }
    // Monitor pointers are copies of the output pointers, whose memory was released above;
    // unmapping them too would release it twice.
    monitors_.buffers.fill(nullptr);
}

// Maps the buffers and allocates tables for the largest number of channels the boards can carry;
// SetupLives then fills in what the layouts really use. Earlier tables and mappings are released
// first, so it can be called again.
HRESULT CIODN_Ondrel::MemAllocLives() {
    MemFreeLives();
    for (Group* group : {&inputs_, &outputs_, &monitors_}) {
        group->capacity = 0;
        group->count = 0;
        group->boards = boardCount_;
    }
    IIODevicesEnvironment& environment = manager_.Environment();
    for (DWORD board = 0; board < boardCount_; ++board) {
        const PlayRecInfo& info = *boards_[board];
        auto* inputs = static_cast<std::uint32_t*>(
            MapPhysical(Load(info.inputBufferPhysical), kInputBufferSize));
        if (inputs == nullptr || !environment.AddDeviceMemory(inputs, kInputBufferSize)) {
            platform::rtx::RtPrintf("Ondrel Inputs, RtMapMemory failed\n");
            // This buffer is not yet recorded in inputs_.buffers, so UnmapBuffers would miss it.
            // It is unmapped here, and the call below undoes the earlier boards.
            if (inputs != nullptr) platform::rtx::RtUnmapMemory(inputs);
            UnmapBuffers();
            return E_FAIL;
        }
        inputs_.buffers[board] = inputs;
        std::memset(inputs, 0, kInputBufferSize);
        inputs_.channels[board] = kChannels;
        inputs_.capacity += kChannels;
        auto* outputs = static_cast<std::uint32_t*>(
            MapPhysical(Load(info.outputBufferPhysical), kOutputBufferSize));
        if (outputs == nullptr || !environment.AddDeviceMemory(outputs, kOutputBufferSize)) {
            platform::rtx::RtPrintf("Ondrel Outputs, RtMapMemory failed\n");
            if (outputs != nullptr) platform::rtx::RtUnmapMemory(outputs);
            UnmapBuffers();
            return E_FAIL;
        }
        outputs_.buffers[board] = outputs;
        std::memset(outputs, 0, kOutputBufferSize);
        outputs_.channels[board] = kChannels;
        outputs_.capacity += kChannels;
        // The monitor channels sit at the start of the board's output buffer, so they need no
        // mapping of their own.
        monitors_.buffers[board] = outputs;
        monitors_.channels[board] = kMonitorChannels;
        monitors_.capacity += kMonitorChannels;
    }
    for (Group* group : {&inputs_, &outputs_, &monitors_}) {
        // Without boards no table is allocated, and the zero counts keep the loops over the tables
        // from touching the null pointer.
        if (group->capacity == 0) continue;
        group->table = static_cast<LiveEntry*>(
            environment.AllocateLives(std::size_t{group->capacity} * sizeof(LiveEntry)));
        if (group->table == nullptr) {
            VNAL_DebugPrintf("MemAllocOndrelLives: Memory full apfBuffer\n");
            MemFreeLives();
            return E_OUTOFMEMORY;
        }
    }
    VNAL_DebugPrintf("Ondrel Lives: %d In, %d Out; Monitor Jack %d\n", inputs_.capacity,
                     outputs_.capacity, monitors_.capacity);
    return SetupLives();
}

HRESULT CIODN_Ondrel::MemFreeLives() {
    for (Group* group : {&inputs_, &outputs_, &monitors_}) {
        if (group->table != nullptr) manager_.Environment().FreeLives(group->table);
        group->table = nullptr;
        group->capacity = 0;
        group->count = 0;
    }
    UnmapBuffers();
    return S_OK;
}

// Rebuilds the entries in the existing tables from the layouts and the current frame sizes, so it
// has to run again when either changes. All usage marks and underrun counts start again at 0.
HRESULT CIODN_Ondrel::SetupLives() {
    IIODevicesEnvironment& environment = manager_.Environment();
    const DWORD frameSize = manager_.FrameSizeAt1FS();
    const DWORD frameAtRate = manager_.FrameSizeAtRate();
    const DWORD boards = inputs_.boards;
    // Boards past a capacity error carry no channel.
    for (Group* group : {&inputs_, &outputs_, &monitors_}) group->channels.fill(0);

    inputs_.count = 0;
    for (DWORD board = 0; board < boards; ++board) {
        const DWORD channels = layouts_[board].dcInputs;
        // A board that does not fit is left out whole, along with the boards after it: with room
        // for 4 more entries, a board of 8 adds none. The entries built so far stay valid and the
        // result is still S_OK.
        if (inputs_.count + channels > inputs_.capacity) {
            VNAL_DebugPrintf("number of OndrelDCLivesIn error\n");
            break;
        }
        inputs_.channels[board] = channels;
        for (DWORD k = 0; k < channels; ++k) {
            inputs_.table[inputs_.count] = LiveEntry{
                environment.CoreAddressOf(inputs_.buffers[board] + k * frameSize),
                layouts_[board].inputFormat, 0, 0, 0, kKindDspCardInput, inputs_.count};
            ++inputs_.count;
        }
    }

    outputs_.count = 0;
    for (DWORD board = 0; board < boards; ++board) {
        const DWORD channels = layouts_[board].dcOutputs;
        if (outputs_.count + channels > outputs_.capacity) {
            VNAL_DebugPrintf("number of OndrelDCLivesOut error\n");
            break;
        }
        outputs_.channels[board] = channels;
        // The monitor pair comes first in the buffer when the board's monitor is on.
        const DWORD first = layouts_[board].monitorEnabled ? 2 * frameAtRate : 0;
        // Channels are spaced by the 1FS frame size, the monitor pair by the frame size at the
        // rate. With 64 and 128 and the monitor on, channel 0 starts at sample 256 and channel 2
        // at 384. A 128-sample frame of channel 0 thus covers channel 1's slot, which is why the
        // usage loops step by the rate factor.
        for (DWORD k = 0; k < channels; ++k) {
            outputs_.table[outputs_.count] = LiveEntry{
                environment.CoreAddressOf(outputs_.buffers[board] + first + k * frameSize),
                layouts_[board].outputFormat, 0, 0, 0, kKindDspCardOutput, outputs_.count};
            ++outputs_.count;
        }
    }

    monitors_.count = 0;
    for (DWORD board = 0; board < boards; ++board) {
        // Boards without a monitor add no entries, so an entry's index does not tell its board
        // directly. CheckLivesOutUsage skips the same boards to stay in step with this table.
        if (!layouts_[board].monitorEnabled) continue;
        monitors_.channels[board] = kMonitorChannels;
        for (DWORD m = 0; m < kMonitorChannels && monitors_.count < monitors_.capacity; ++m) {
            monitors_.table[monitors_.count] = LiveEntry{
                environment.CoreAddressOf(monitors_.buffers[board] + m * frameAtRate),
                layouts_[board].outputFormat, 0, 0, 0, kKindMonitor, monitors_.count};
            ++monitors_.count;
        }
    }
    return S_OK;
}

// Only stores the layout; a board number out of range is ignored. SetupLives has to follow before
// the next CheckLivesOutUsage, which reads the monitor flag from here but the channels from the
// tables.
void CIODN_Ondrel::SetBoardLayout(DWORD board, const DSPCardBoardLayout& layout) {
    if (board < kMaxBoards) layouts_[board] = layout;
}

// Clears the input marks and also the write marks of outputs and monitors. It has to come before
// the engine's work on a period, or CheckLivesOutUsage would take old marks for new writes. At
// rate factor 4 only entries 0, 4, 8 and so on are in use; monitors use every entry.
void CIODN_Ondrel::ClearLivesInUsage(std::int32_t*) {
    const DWORD step = manager_.RateFactor();
    for (DWORD i = 0; i < inputs_.count; i += step) inputs_.table[i].inputUsage = 0;
    for (DWORD i = 0; i < outputs_.count; i += step) outputs_.table[i].outputUsage = 0;
    for (DWORD i = 0; i < monitors_.count; ++i) monitors_.table[i].outputUsage = 0;
}

// With its count back at 0, a channel that had gone inactive is active again and gets
// kSilencePeriods more periods of silence if nobody writes it.
void CIODN_Ondrel::ClearLivesOutUsage() {
    const DWORD step = manager_.RateFactor();
    for (DWORD i = 0; i < outputs_.count; i += step) outputs_.table[i].underruns = 0;
    for (DWORD i = 0; i < monitors_.count; ++i) monitors_.table[i].underruns = 0;
}

// Silences the channels the engine did not write and tells each board how many it has to play. It
// needs the offsets PrepareFrame set for this period and the marks the engine left in the entries.
void CIODN_Ondrel::CheckLivesOutUsage(std::int32_t* offsets) {
    const DWORD step = manager_.RateFactor();
    const DWORD length = manager_.FrameSizeAtRate();
    const std::uint32_t silence =
        vncommon::SilenceWord(vncommon::SilenceModeOf(manager_.AudioMode()));
    const DWORD frameSize = manager_.FrameSizeAt1FS();
    DWORD index = 0;
    for (DWORD board = 0; board < outputs_.boards; ++board) {
        const DWORD first = index;
        const DWORD end = index + outputs_.channels[board];
        std::int64_t lastActive = -1;
        const DWORD area = layouts_[board].monitorEnabled ? 2 * length : 0;
        for (DWORD i = first; i < end && i < outputs_.count; i += step) {
            LiveEntry& entry = outputs_.table[i];
            bool active = true;
            if (entry.outputUsage != 0) {
                entry.underruns = 0;
            } else if (entry.underruns < kSilencePeriods) {
                ++entry.underruns;
                const std::int64_t at =
                    std::int64_t{area} + std::int64_t{i - first} * frameSize + offsets[kKindDspCardOutput];
                // The position is in samples and the buffer size in bytes, hence the factor 4. A
                // frame that would leave the buffer is not written, though the underrun still
                // counts.
                if (at >= 0 && static_cast<std::size_t>(at + length) * 4 <= kOutputBufferSize) {
                    std::uint32_t* samples = outputs_.buffers[board] + at;
                    for (DWORD s = 0; s < length; ++s) samples[s] = silence;
                }
            } else {
                active = false;
            }
            // A channel being silenced still counts as active, so the board's count covers it
            // until the silence has been written.
            if (active) lastActive = i;
        }
        // Counts up to the last active channel, idle ones before it included. With step 2, first
        // 16 and last active 20, (2 + 20 - 16) / 2 gives 3, for entries 16, 18 and 20.
        Store(boards_[board]->activeOutputs,
              lastActive < 0 ? 0 : static_cast<DWORD>((step + lastActive - first) / step));
        // Moves to the next board's first entry by its channel count, wherever the stepped loop
        // stopped.
        index = end;
    }
    index = 0;
    for (DWORD board = 0; board < monitors_.boards; ++board) {
        if (!layouts_[board].monitorEnabled) continue;
        const DWORD first = index;
        std::int64_t lastActive = -1;
        for (DWORD m = 0; m < kMonitorChannels && index < monitors_.count; ++m, ++index) {
            LiveEntry& entry = monitors_.table[index];
            bool active = true;
            if (entry.outputUsage != 0) {
                entry.underruns = 0;
            } else if (entry.underruns < kSilencePeriods) {
                ++entry.underruns;
                const std::int64_t at = std::int64_t{m} * length + offsets[kKindMonitor];
                if (at >= 0 && static_cast<std::size_t>(at + length) * 4 <= kOutputBufferSize) {
                    std::uint32_t* samples = monitors_.buffers[board] + at;
                    for (DWORD s = 0; s < length; ++s) samples[s] = silence;
                }
            } else {
                active = false;
            }
            if (active) lastActive = index;
        }
        // Monitor entries are not stepped, so the count is a plain difference: first 2 and last
        // active 3 give 2.
        Store(boards_[board]->activeMonitors,
              lastActive < 0 ? 0 : static_cast<DWORD>(lastActive - first + 1));
    }
}

}  // namespace iodevices
