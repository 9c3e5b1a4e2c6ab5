/*
 * Runs playback and recording for the native host on top of CHostRecordEngine. After Init, each
 * period is a PlaybackPeriod followed by a RecordPeriod: the first plays the tracks and, outside
 * render mode, signals a named event every few periods; the second records and moves the sample
 * position on. The track operations mostly store requests and settings in the shared track
 * variables, which the engine reads in its periods. Stalls are only marked inside a period, and
 * DrainReports, called by the report thread when there is one, turns the marks into log lines and
 * events. Wake takes the event away and ends a render period that waits.
 */
#include "kivo/playback/host_playback.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "kivo/playback/shared_access.h"
#include "platform/core/hresult.h"
#include "platform/sync/wait.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"

namespace kivo {

using detail::AtomicAdd;
using detail::AtomicLoad;
using detail::Load;
using detail::Store;

namespace {

// The search for a free event name covers the indexes 0 to 4095.
constexpr std::int32_t kNoEventIndexLeft = 4096;
constexpr ULONG kLiveDirection = 2;

// The native engine's own reading of the shared engine's settings: private blocks, its reset
// loop of 5120 samples (80 periods), and the record stamp offset as the maximum alignment delay.
PlaybackEnvironment NativeEnvironment(PlaybackEnvironment environment) {
    // The argument is a copy, so the caller's settings stay as they were. The two loop values
    // belong together: 5120 samples over 80 periods is 64 samples a period.
    environment.privateBlocks = true;
    environment.resetLoopLength = 5120;
    environment.resetLoopPeriods = 80;
    environment.stampOffsetIsLateness = true;
    return environment;
}

// Folds the engine's results into the host's codes. A written packet counts as success, and a
// result without a case of its own becomes ERROR_BAD_ARGUMENTS, so a caller that must tell
// kPlaybackNotStarted apart has to test for it first.
LONG NativeResult(std::int32_t result) {
    switch (result) {
        case kPlaybackOk:
        case kPlaybackWritten:
            return kHostOk;
        case kPlaybackNoMemory:
            return kHostOutOfMemory;
        default:
            return ERROR_BAD_ARGUMENTS;
    }
}

}  // namespace

// ---- lives memory ---------------------------------------------------------------------------

CoreMemory::Block CHostCoreMemory::Allocate(std::size_t bytes) {
    // The allocator takes 32-bit sizes; without the upper bound a request of 4 GiB plus 16 bytes
    // would be cut down to 16 bytes.
    if (bytes == 0 || bytes > UINT32_MAX) return {};
    const std::uint32_t handle = allocator_.Alloc(static_cast<std::uint32_t>(bytes));
    if (handle == 0) return {};
    void* data = allocator_.Map(handle, bytes);
    const std::optional<dsp::CoreAddress> address =
        data ? dsp::ProcessCoreAddressSpace().ToCore(data) : std::nullopt;
    // Memory that cannot be mapped, or has no core address, is of no use to the engine, so the
    // handle goes back before the empty block is returned.
    if (!address) {
        allocator_.Free(handle);
        return {};
    }
    std::memset(data, 0, bytes);
    return {data, *address};
}

void CHostCoreMemory::Free(void* data) {
    // The handle of the host's allocator is the block's core address.
    if (const std::optional<dsp::CoreAddress> address =
            dsp::ProcessCoreAddressSpace().ToCore(data)) {
        // Undoes the allocator's offset: with an offset of 0x1000, a block at core address 0x1500
        // has the handle 0x500. A pointer outside the core address space is ignored.
        allocator_.Free(*address - allocator_.GetOffset());
    }
}

// ---- construction ---------------------------------------------------------------------------

CHostPlayback::CHostPlayback(std::uint32_t playbackChannels, std::uint32_t recordChannels,
                             const PlaybackEnvironment& environment,
                             const HostPlaybackSettings& settings)
    : CHostRecordEngine(playbackChannels, recordChannels, NativeEnvironment(environment)),
      settings_(settings),
      playbackChannelCount_(std::min(playbackChannels, kPlaybackChannels)),
      recordChannelCount_(std::min(recordChannels, kRecordChannels)),
      saved_(new (std::nothrow) SavedLengths[kPlaybackChannels]),
      playbackStalls_(new (std::nothrow) StallMark[kPlaybackChannels]),
      recordStalls_(new (std::nothrow) StallMark[kRecordChannels]) {
    // The arrays above are allocated without exceptions and may be null, which Ready() tests. The
    // thread starts last, when the arrays it reads exist.
    if (Ready() && settings_.reportThread) reporter_ = std::thread([this] { ReportThread(); });
}

CHostPlayback::~CHostPlayback() {
    // Wake comes first so that no period still uses the event. The stop flag is set before the
    // report event, so the thread that wakes for it finds the flag.
    Wake();
    if (reporter_.joinable()) {
        reportStop_ = true;
        reportWake_.Set();
        reporter_.join();
    }
}

void CHostPlayback::ReportThread() {
    for (;;) {
        platform::WaitOne(reportWake_);
        // One wake may stand for several stalls, so all tracks are gone through. The stop flag is
        // tested only after the drain, so stalls marked just before the end are still reported.
        DrainReports();
        if (reportStop_.load()) return;
    }
}

// False when the base engine is not valid or one of the three arrays could not be allocated. The
// methods that index those arrays test this first.
bool CHostPlayback::Ready() const {
    return IsValid() && saved_ && playbackStalls_ && recordStalls_;
}

// ---- the control's face ---------------------------------------------------------------------

LONG CHostPlayback::Init(ULONG frameSize) {
    if (!Ready()) return kHostOutOfMemory;
    // Cleared so that an engine ended by Wake can run again after a new Init.
    stopRequested_ = false;
    finished_ = false;
    const std::int32_t result = CHostRecordEngine::Init(frameSize);
    if (result != kPlaybackOk) return result;
    // Rounded up, so an interrupt covers at least kInterruptSamples and the divider is at least 1.
    // Were that constant 512, frames of 64 would give 8 and frames of 1024 would give 1.
    divider_ = (kInterruptSamples + frameSize - 1) / frameSize;
    periodCounter_ = 0;
    // A rendering engine waits on its own events for work and has no interrupt event to give to
    // readers.
    if (settings_.renderMode) return kHostOk;
    // An event left from an earlier Init is kept, and its published name with it.
    if (!interruptEvent_ && !CreateInterruptEvent()) return kHostThreadFailed;
    PlaybackInterruptInfo* info = InterruptInfo();
    Store(info->samplesPerPeriod, frameSize * divider_);
    return kHostOk;
}

bool CHostPlayback::CreateInterruptEvent() {
    // Create new or fail, then the next index: two engines never share one event.
    for (std::int32_t index = 0; index < kNoEventIndexLeft; ++index) {
        std::u16string name(kNativePlaybackEventName);
        for (const char c : std::to_string(index)) name.push_back(static_cast<char16_t>(c));
        bool existed = false;
        std::unique_ptr<platform::NamedEvent> event =
            platform::NamedEvent::Create(name, platform::ResetMode::Auto, false, &existed);
        // A name that already existed belongs to someone else. The handle just opened is dropped
        // at the end of this pass and the next index is tried.
        if (!event || existed) continue;
        PlaybackInterruptInfo* info = InterruptInfo();
        // The whole field is cleared first, so nothing of a longer earlier name is left behind the
        // new one.
        std::memset(info->eventName, 0, sizeof info->eventName);
        std::memcpy(info->eventName, name.data(), name.size() * sizeof(char16_t));
        // Handles do not cross into the readers: they open the event by its name.
        Store(info->hostEventHandle, std::uint32_t{0});
        eventIndex_ = index;
        interruptEvent_ = std::move(event);
        // Set last, once the event has its owner and its name is published. The period reads only
        // this pointer, not the owning one.
        interruptTarget_ = interruptEvent_.get();
        return true;
    }
    Print("CHostPlayback: no playback event could be created\n");
    return false;
}

void CHostPlayback::Wake() {
    // The period stops setting the event before it goes.
    interruptTarget_ = nullptr;
    while (inPeriod_.load()) std::this_thread::yield();
    interruptEvent_.reset();
    // Only render mode blocks inside a period, so otherwise there is nothing left to end. The same
    // holds when a period has already seen the stop.
    if (!settings_.renderMode || finished_.load()) return;
    // The request is stored before the event is set, so the period that wakes finds it.
    stopRequested_ = true;
    wake_.Set();
    // Only a period that waits is ended here; one not yet in its wait sees the request.
    while (waiting_.load()) std::this_thread::yield();
}

LONG CHostPlayback::SetSamplingRate(ULONG rateHz, LONG engineMode) {
    return CHostRecordEngine::SetSamplingRate(rateHz, static_cast<std::uint32_t>(engineMode));
}

bool CHostPlayback::AnyTrackActive() {
    for (std::uint32_t t = 0; t < PlaybackTrackCount(); ++t) {
        // A track counts as idle only when both the request and the latched flag say so. Right
        // after a stop request disabled is 1 and activeDisabled still 0, so one more period runs.
        const PlaybackTrackVars* v = PlaybackVars(t);
        // A track asked to stop still needs the period that latches it and ramps it out.
        if (!Load(v->disabled) || !v->activeDisabled) return true;
    }
    for (std::uint32_t t = 0; t < RecordTrackCount(); ++t) {
        const RecordTrackVars* v = RecordVars(t);
        if (!Load(v->disabled) || !v->activeDisabled) return true;
    }
    return false;
}

LONG CHostPlayback::PlaybackPeriod() {
    if (stopRequested_.load()) {
        finished_ = true;
        return kHostStop;
    }
    if (settings_.renderMode) {
        // A loop, because StartPlaybackProcessing sets the event whether or not a track is active;
        // a wake without work goes back to waiting.
        while (!AnyTrackActive()) {
            // Raised before the stop flag is tested. Either this thread sees the request, or Wake
            // sees waiting_ and stays until the wait is over.
            waiting_ = true;
            if (stopRequested_.load()) {
                waiting_ = false;
                finished_ = true;
                return kHostStop;
            }
            const platform::WaitResult woken = platform::WaitAny({&wake_, &playbackEvent_});
            waiting_ = false;
            // Index 0 is wake_. A wait that fails ends the engine like a stop, since going round
            // again could spin without ever blocking.
            if (woken.status != platform::WaitStatus::Signaled || woken.index == 0 ||
                stopRequested_.load()) {
                finished_ = true;
                return kHostStop;
            }
        }
    }
    // From here until it is cleared, Wake holds off destroying the event that Interrupt may set.
    inPeriod_ = true;
    // ProcessPlayback and its varispeed counterpart set this when a track delivers;
    // ProcessAllRecord reads it later in the same period.
    played_ = false;
    OnBeforeFrameNotice();
    const std::int32_t result = ProcessAllPlayback();
    if (Ready()) {
        for (std::uint32_t t = 0; t < PlaybackTrackCount(); ++t) {
            // A track that is no longer active has left its stall, so one that runs dry after a
            // restart is reported anew.
            if (PlaybackVars(t)->activeDisabled) playbackStalls_[t].inStall = false;
        }
        if (!settings_.renderMode) Interrupt();
    }
    inPeriod_ = false;
    return result == kPlaybackNoLives ? kHostNotInitialized : kHostOk;
}

void CHostPlayback::Interrupt() {
    // With a divider of 8, seven periods return here and the eighth publishes and signals.
    if (++periodCounter_ < divider_) return;
    periodCounter_ = 0;
    for (std::uint32_t t = 0; t < PlaybackTrackCount(); ++t) {
        // The base class is named explicitly: this class's own GetForwardLength would return the
        // saved value, and the snapshot would never change.
        saved_[t].forward.store(CHostRecordEngine::GetForwardLength(t), std::memory_order_relaxed);
        saved_[t].backward.store(CHostRecordEngine::GetBackwardLength(t),
                                 std::memory_order_relaxed);
    }
    PlaybackInterruptInfo* info = InterruptInfo();
    std::atomic_ref<std::uint32_t>(info->periodCount).fetch_add(1, std::memory_order_relaxed);
    // Stored after the count and with release order, so a reader that acquires the new position
    // also sees the count that goes with it. The event is set last, when both are in place.
    std::atomic_ref<std::int64_t>(info->periodPosition)
        .store(Position(), std::memory_order_release);
    if (platform::NamedEvent* event = interruptTarget_.load()) event->Set();
}

LONG CHostPlayback::RecordPeriod() {
    // The position moves on inside the period lock, so a reset never lands in between.
    CVNAL_ScopedLock period(FlushLock());
    const std::int32_t result = ProcessAllRecord();
    // The position moves on whatever the result was, so time does not stop for an engine without
    // lives. With periods of 64, position 640 becomes 704.
    SetPosition(Position() + PeriodLength());
    return result == kPlaybackNoLives ? kHostNotInitialized : kHostOk;
}

std::int32_t CHostPlayback::ProcessAllRecord() {
    if (!settings_.renderMode || played_) return CHostRecordEngine::ProcessAllRecord();
    // A rendered period that played nothing records nothing either; it only ends the period.
    skipRecord_ = true;
    // Steps past CHostRecordEngine to the base's own pass, while skipRecord_ makes ProcessRecord
    // return at once. Thus a rendered period in which every track stalled adds nothing to the
    // recordings.
    const std::int32_t result = CHostPlaybackBase::ProcessAllRecord();
    skipRecord_ = false;
    return result;
}

LONG CHostPlayback::EnumParameters(HostAttachCallback callback, void* context) {
    if (callback == nullptr) return ERROR_BAD_ARGUMENTS;
    struct Side {
        std::uint32_t channels;
        std::uint32_t table;
        ULONG kind;
    };
    const Side sides[] = {
        {playbackChannelCount_, PlaybackLives() ? PlaybackLivesAddress() : 0,
         kResourcePlaybackLive},
        {recordChannelCount_, RecordLives() ? RecordLivesAddress() : 0, kResourceRecordLive},
    };
    // A side without its table has address 0 and is passed over. The others report one entry
    // address per channel, in channel order, until the callback returns something other than 0.
    for (const Side& side : sides) {
        if (side.table == 0) continue;
        for (std::uint32_t i = 0; i < side.channels; ++i) {
            const ULONG entry = side.table + i * static_cast<ULONG>(sizeof(dsp::LiveEntry));
            if (callback(context, side.kind, kLiveDirection, i, entry, 0,
                         static_cast<LONG>(GetChannelMaxRate(i))) != 0) {
                return kHostEnumerationStopped;
            }
        }
    }
    return kHostOk;
}

LONG CHostPlayback::IdentifyBuffer(ULONG address, ULONG* kind, ULONG* index) {
    if (kind == nullptr || index == nullptr) return ERROR_BAD_ARGUMENTS;
    *kind = kBufferUnknown;
    *index = 0;
    struct Side {
        std::uint32_t channels;
        std::uint32_t table;
        ULONG kind;
    };
    const Side sides[] = {
        {playbackChannelCount_, PlaybackLives() ? PlaybackLivesAddress() : 0, kBufferPlaybackLive},
        {recordChannelCount_, RecordLives() ? RecordLivesAddress() : 0, kBufferRecordLive},
    };
    constexpr auto kEntry = static_cast<std::uint64_t>(sizeof(dsp::LiveEntry));
    for (const Side& side : sides) {
        // The comparison keeps the unsigned subtraction below from wrapping round for an address
        // in front of the table.
        if (side.table == 0 || address < side.table) continue;
        const std::uint64_t offset = address - side.table;
        // Only the start of an entry counts. Were an entry 16 bytes, offset 32 would be index 2,
        // and offset 40 would match nothing.
        if (offset % kEntry == 0 && offset / kEntry < side.channels) {
            *kind = side.kind;
            *index = static_cast<ULONG>(offset / kEntry);
            return kHostOk;
        }
    }
    return kHostOk;
}

std::uint32_t CHostPlayback::GetChannelMaxRate(std::uint32_t index) {
    // Where neither condition holds, the answer is the fixed 384000, whatever the channel.
    if (settings_.renderMode || settings_.controlScalesFrame) return HighestRateOfChannel(index);
    return 384000;
}

// ---- engine slots ---------------------------------------------------------------------------

std::int32_t CHostPlayback::GetForwardLength(std::uint32_t track) {
    // Outside render mode the length is the one saved at the last interrupt, so it stays the same
    // between two interrupts. Render mode has no interrupts and therefore reads the current value;
    // an index without a saved slot goes the same way.
    if (settings_.renderMode || !Ready() || track >= PlaybackTrackCount()) {
        return CHostRecordEngine::GetForwardLength(track);
    }
    return saved_[track].forward.load(std::memory_order_relaxed);
}

std::int32_t CHostPlayback::GetBackwardLength(std::uint32_t track) {
    if (settings_.renderMode || !Ready() || track >= PlaybackTrackCount()) {
        return CHostRecordEngine::GetBackwardLength(track);
    }
    return saved_[track].backward.load(std::memory_order_relaxed);
}

std::int32_t CHostPlayback::ProcessPlayback(std::uint32_t track) {
    const std::int32_t result = CHostRecordEngine::ProcessPlayback(track);
    // Any result but a stall ends the track's stall, so the next one counts as new, and marks the
    // period as having played.
    if (result != kPlaybackStall && Ready() && track < kPlaybackChannels) {
        playbackStalls_[track].inStall = false;
        played_ = true;
    }
    return result;
}

std::int32_t CHostPlayback::ProcessPlaybackVarispeed(std::uint32_t track) {
    const std::int32_t result = CHostRecordEngine::ProcessPlaybackVarispeed(track);
    // Stricter than ProcessPlayback: only kPlaybackOk ends the stall and counts as played.
    if (result == kPlaybackOk && Ready() && track < kPlaybackChannels) {
        playbackStalls_[track].inStall = false;
        played_ = true;
    }
    return result;
}

std::int32_t CHostPlayback::ProcessRecord(std::uint32_t track) {
    if (skipRecord_) return kPlaybackOk;
    const std::int32_t result = CHostRecordEngine::ProcessRecord(track);
    // kPlaybackNoEmptyPacket is the record side's stall; any other result ends it.
    if (result != kPlaybackNoEmptyPacket && Ready() && track < kRecordChannels) {
        recordStalls_[track].inStall = false;
    }
    return result;
}

void CHostPlayback::MarkDone(const QueuedPacket& packet) {
    // The base class handles the packet first, so the host's callback finds that work finished.
    CHostRecordEngine::MarkDone(packet);
    if (settings_.signalPacket != nullptr)
        settings_.signalPacket(settings_.signalUser, packet.header);
}

void CHostPlayback::OnPlaybackStall(std::uint32_t track, std::int32_t missing) {
    if (!Ready() || track >= kPlaybackChannels) return;
    StallMark& mark = playbackStalls_[track];
    // One report for each uninterrupted stall: a track that stays dry for 100 periods is marked in
    // the first and returns here in the other 99.
    if (mark.inStall) return;
    mark.inStall = true;
    PlaybackTrackVars* v = PlaybackVars(track);
    mark.missing.store(missing, std::memory_order_relaxed);
    mark.forward.store(static_cast<std::uint32_t>(AtomicLoad(v->ForwardLength)),
                       std::memory_order_relaxed);
    mark.loops.store(v->activeLoopPlay != 0, std::memory_order_relaxed);
    // The release order publishes the three details stored above to DrainReports, which acquires
    // the counter. Formatting and logging are left to that side, so the period does not wait for
    // them.
    mark.episodes.fetch_add(1, std::memory_order_release);
    reportWake_.Set();
}

void CHostPlayback::OnRecordStall(std::uint32_t track) {
    if (!Ready() || track >= kRecordChannels) return;
    StallMark& mark = recordStalls_[track];
    if (mark.inStall) return;
    mark.inStall = true;
    // A record stall has no details to publish, so the counter alone carries it.
    mark.episodes.fetch_add(1, std::memory_order_release);
    reportWake_.Set();
}

// ---- reports --------------------------------------------------------------------------------

std::uint32_t CHostPlayback::DrainReports() {
    if (!Ready()) return 0;
    // The reported counts are plain fields. The lock keeps two drains at the same time from
    // reporting one stall twice.
    CVNAL_ScopedLock hold(reportLock_);
    std::uint32_t reports = 0;
    for (std::uint32_t t = 0; t < kPlaybackChannels; ++t) {
        StallMark& mark = playbackStalls_[t];
        const std::uint32_t episodes = mark.episodes.load(std::memory_order_acquire);
        // Only a difference matters: a counter that went from 3 to 5 since the last drain gives
        // one line, with the details stored last.
        if (episodes == mark.reported) continue;
        mark.reported = episodes;
        char line[256];
        std::snprintf(line, sizeof line, "[%d] Playback Stall; uiCount = %d, ForwardLength = %u",
                      static_cast<int>(t), static_cast<int>(mark.missing.load()),
                      static_cast<unsigned>(mark.forward.load()));
        Log(line);
        // A track that was playing a loop gets the log line but no event.
        if (!mark.loops.load()) Event(tarn::messages::kHostPlaybackFifoStall);
        ++reports;
    }
    for (std::uint32_t t = 0; t < kRecordChannels; ++t) {
        StallMark& mark = recordStalls_[t];
        const std::uint32_t episodes = mark.episodes.load(std::memory_order_acquire);
        if (episodes == mark.reported) continue;
        mark.reported = episodes;
        Log("Record Stall");
        ++reports;
    }
    return reports;
}

void CHostPlayback::Log(std::string_view line) {
    if (settings_.reporter != nullptr) {
        settings_.reporter->LogError(line);
    } else {
        // The view need not end in a zero, so its length is passed along.
        Print("%.*s\n", static_cast<int>(line.size()), line.data());
    }
}

void CHostPlayback::Event(DWORD code) {
    if (settings_.reporter != nullptr) {
        settings_.reporter->ReportEvent(code);
    } else {
        CMessage::Instance().Report(this, platform::EVENTLOG_ERROR_TYPE, code, FALSE);
    }
}

// ---- playback track operations --------------------------------------------------------------

LONG CHostPlayback::GetInterruptInfo(PlaybackInterruptInfo* info) {
    if (info == nullptr) return -1;
    // Without an event there is nothing a reader could wait for. Render mode ends here, because
    // Init creates no event for it.
    if (!interruptEvent_ || !InterruptInfo()) return E_FAIL;
    std::memcpy(info, InterruptInfo(), sizeof *info);
    return kHostOk;
}

LONG CHostPlayback::AddPlaybackPacket(KernelAudioPacketHeader* packet) {
    if (packet == nullptr) return ERROR_BAD_ARGUMENTS;
    const std::optional<dsp::CoreAddress> address = dsp::ProcessCoreAddressSpace().ToCore(packet);
    if (!address) {
        Print("AddPlaybackPacket: packet %p lies outside the engine's memory\n",
              static_cast<void*>(packet));
        return ERROR_BAD_ARGUMENTS;
    }
    PlaybackTrackVars* v = PlaybackVars(Load(packet->trackIndex));
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    // The queue takes the samples off again when it has to give the packet back at once.
    const std::int64_t samples = Load(packet->byteLength) / sizeof(float);
    std::int32_t& length =
        Load(packet->direction) != kPacketAhead ? v->backwardLength : v->ForwardLength;
    // Remembered so that the failure path can tell whether the queue gave the packet back itself.
    const std::uint32_t doneBefore = std::atomic_ref<std::uint32_t>(packet->done).load();
    // Counted before the packet is queued, as a period may start to consume it at once.
    AtomicAdd(length, samples);
    const std::int32_t result = QueuePlaybackPacket(*address);
    if (result != kPlaybackOk) {
        // If done has changed, the queue has already taken the samples off, and a second
        // subtraction would leave the length 64 too low for a packet of 64 samples.
        if (std::atomic_ref<std::uint32_t>(packet->done).load() == doneBefore) {
            AtomicAdd(length, -samples);
        }
        return NativeResult(result);
    }
    return kHostOk;
}

LONG CHostPlayback::SetPlaybackTrackPosition(ULONG track, LONGLONG position) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    // Both positions change under the packet lock, so its other holders do not see one without the
    // other.
    CVNAL_ScopedLock packets(PlaybackLock());
    Store(v->startPosition, position);
    Store(v->currentPosition, position);
    return kHostOk;
}

LONG CHostPlayback::FlushPlaybackTrack(ULONG track) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    // Only the request is left here; the queues are not touched on the caller's thread.
    Store(v->flushRequest, std::uint8_t{1});
    return kHostOk;
}

LONG CHostPlayback::StopPlaybackProcessing() {
    // Nothing to do: a render period waits by itself as soon as no track is active, and otherwise
    // the periods go on.
    return kHostOk;
}

LONG CHostPlayback::StartPlaybackProcessing() {
    // Ends the wait in PlaybackPeriod, which then looks for active tracks again. A track should be
    // enabled before this call, or the period goes back to waiting.
    if (settings_.renderMode) playbackEvent_.Set();
    return kHostOk;
}

LONG CHostPlayback::SetPlaybackTrackState(ULONG track, BOOL idle, LONGLONG startPoint,
                                          LONGLONG startTime, BOOL fadeMode) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    Store(v->startTime, startPoint);
    Store(v->timeOffset, startTime);
    Store(v->deClick, static_cast<std::uint8_t>(fadeMode != 0));
    // Last: the latch takes the values above with it.
    Store(v->disabled, static_cast<std::uint8_t>(idle != 0));
    return kHostOk;
}

namespace {

// Reads one byte field chosen by a member pointer. The variables are null for an unknown track, so
// callers pass the lookup straight in and the test is made here.
template <class Vars, class Field>
LONG ReadByte(Vars* v, Field field, BYTE* out) {
    if (v == nullptr || out == nullptr) return ERROR_BAD_ARGUMENTS;
    *out = Load(v->*field);
    return kHostOk;
}

// The counterpart for writing; it stores 0 or 1 and makes the same test for an unknown track.
template <class Vars, class Field>
LONG WriteByte(Vars* v, Field field, bool value) {
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    Store(v->*field, static_cast<std::uint8_t>(value));
    return kHostOk;
}

}  // namespace

LONG CHostPlayback::IsPlaybackTrackEnabled(ULONG track, BYTE* idle) {
    // The byte handed out is the disabled flag: 1 means the track is idle, the reverse of what the
    // method's name suggests. It is the request, not the latched state.
    return ReadByte(PlaybackVars(track), &PlaybackTrackVars::disabled, idle);
}

LONG CHostPlayback::EnablePlaybackTrackVarispeed(ULONG track, BOOL enable) {
    return WriteByte(PlaybackVars(track), &PlaybackTrackVars::varispeed, enable != 0);
}

LONG CHostPlayback::IsPlaybackTrackVarispeedEnabled(ULONG track, BYTE* enabled) {
    return ReadByte(PlaybackVars(track), &PlaybackTrackVars::varispeed, enabled);
}

LONG CHostPlayback::EnablePlaybackTrackVarispeedFilter(ULONG track, BOOL enable) {
    return WriteByte(PlaybackVars(track), &PlaybackTrackVars::varispeedFilter, enable != 0);
}

LONG CHostPlayback::IsPlaybackTrackVarispeedFilterEnabled(ULONG track, BYTE* enabled) {
    return ReadByte(PlaybackVars(track), &PlaybackTrackVars::varispeedFilter, enabled);
}

LONG CHostPlayback::SetPlaybackTrackSpeedRatio(ULONG track, float ratio) {
    // NaN needs the isfinite test, since it would pass the comparison with 0. A ratio of 0 is
    // allowed, and one above kMaxSpeedRatio is lowered to it, not refused.
    if (PlaybackVars(track) == nullptr || !std::isfinite(ratio) || ratio < 0.0f) {
        return ERROR_BAD_ARGUMENTS;
    }
    SetRequestedRatio(std::min(ratio, kMaxSpeedRatio));
    return kHostOk;
}

LONG CHostPlayback::GetPlaybackTrackSpeedRatio(ULONG track, float* ratio) {
    if (PlaybackVars(track) == nullptr || ratio == nullptr) return ERROR_BAD_ARGUMENTS;
    *ratio = RequestedRatio(track);
    return kHostOk;
}

LONG CHostPlayback::GetVarispeedLimit(ULONG* limit) {
    if (limit == nullptr) return ERROR_BAD_ARGUMENTS;
    *limit = static_cast<ULONG>(kMaxSpeedRatio);
    return kHostOk;
}

LONG CHostPlayback::SetPlaybackTrackScrubQuality(ULONG track, ULONG) {
    // The quality is accepted but not used; SetScrubQuality is the call that reaches the
    // resamplers.
    if (PlaybackVars(track) == nullptr) return ERROR_BAD_ARGUMENTS;
    return kHostOk;
}

LONG CHostPlayback::SetScrubQuality(ULONG track, ULONG quality) {
    if (PlaybackVars(track) == nullptr) return ERROR_BAD_ARGUMENTS;
    if (quality != 1 && quality != 2 && quality != 4 && quality != 8) return ERROR_BAD_ARGUMENTS;
    // The track is only checked for existence. The quality goes to every playback channel's
    // resampler, so a call for track 0 changes the others too.
    for (std::uint32_t channel = 0; channel < playbackChannelCount_; ++channel) {
        Resampler(channel).SetQuality(0, quality);
    }
    return kHostOk;
}

LONG CHostPlayback::SetPlaybackTrackOffset(ULONG track, LONGLONG increment) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    // Takes effect only with ApplyPlaybackTrackOffsets, so offsets for several tracks can be
    // prepared one by one.
    Store(v->increment, increment);
    return kHostOk;
}

LONG CHostPlayback::ApplyPlaybackTrackOffsets() {
    // Held across all tracks so that their offsets change together. The increment is not cleared:
    // 100 applied twice adds 200 unless it is set anew.
    CVNAL_ScopedLock frame(FrameLock());
    for (std::uint32_t t = 0; t < PlaybackTrackCount(); ++t) {
        PlaybackTrackVars* v = PlaybackVars(t);
        Store(v->appliedIncrements,
              detail::WrapAdd(Load(v->appliedIncrements), Load(v->increment)));
    }
    return kHostOk;
}

LONG CHostPlayback::SetPlaybackTrackPendingSwitch(ULONG track, BYTE pending) {
    return WriteByte(PlaybackVars(track), &PlaybackTrackVars::switchPending, pending != 0);
}

LONG CHostPlayback::CommitPlaybackTrackSwitches() {
    CVNAL_ScopedLock frame(FrameLock());
    for (std::uint32_t t = 0; t < PlaybackTrackCount(); ++t) {
        PlaybackTrackVars* v = PlaybackVars(t);
        // Pending zeros are copied too, so a track not marked again since the last commit loses
        // its committed flag. The frame lock makes the switch one step for all tracks.
        Store(v->switchCommitted, Load(v->switchPending));
        Store(v->switchPending, std::uint8_t{0});
    }
    return kHostOk;
}

LONG CHostPlayback::GetPlaybackTrackStall(ULONG track, BYTE* stall) {
    return ReadByte(PlaybackVars(track), &PlaybackTrackVars::stall, stall);
}

LONG CHostPlayback::ClearPlaybackTrackStall(ULONG track) {
    return WriteByte(PlaybackVars(track), &PlaybackTrackVars::stall, false);
}

LONG CHostPlayback::SetPlaybackTrackCacheThreshold(ULONG track, LONG samples) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    Store(v->forwardKeep, samples);
    return kHostOk;
}

LONG CHostPlayback::SetPlaybackTrackStallThreshold(ULONG track, LONG samples) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    Store(v->backwardKeep, samples);
    return kHostOk;
}

LONG CHostPlayback::SetPlaybackTrackReverse(ULONG track, BOOL reverse) {
    return WriteByte(PlaybackVars(track), &PlaybackTrackVars::reverse, reverse != 0);
}

LONG CHostPlayback::IsPlaybackTrackReversed(ULONG track, BYTE* reversed) {
    // Reads the latched direction, not the request that SetPlaybackTrackReverse stores, so the
    // answer can lag behind that call.
    return ReadByte(PlaybackVars(track), &PlaybackTrackVars::activeReverse, reversed);
}

LONG CHostPlayback::GetPlaybackTrackForwardLength(ULONG track, LONG* length) {
    if (PlaybackVars(track) == nullptr || length == nullptr) return ERROR_BAD_ARGUMENTS;
    *length = GetForwardLength(track);
    return kHostOk;
}

LONG CHostPlayback::GetPlaybackTrackBackwardLength(ULONG track, LONG* length) {
    if (PlaybackVars(track) == nullptr || length == nullptr) return ERROR_BAD_ARGUMENTS;
    *length = GetBackwardLength(track);
    return kHostOk;
}

LONG CHostPlayback::GetPlaybackTrackPosition(ULONG track, LONGLONG* position) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (v == nullptr || position == nullptr) return ERROR_BAD_ARGUMENTS;
    *position = Load(v->currentPosition);
    return kHostOk;
}

LONG CHostPlayback::ComputePlaybackTrackPosition(ULONG track, LONGLONG sampleTime,
                                                 LONGLONG* position) {
    const std::int32_t result = ComputeTrackPosition(track, sampleTime, position);
    // A track that has not started gets -1, which NativeResult would otherwise turn into a
    // bad-argument error.
    return result == kPlaybackNotStarted ? -1 : NativeResult(result);
}

LONG CHostPlayback::PostPlaybackTrackPosition(ULONG track, LONGLONG position) {
    return NativeResult(SetRequestedStart(track, position));
}

LONG CHostPlayback::PostPlaybackTrackEndPosition(ULONG track, LONGLONG position) {
    return NativeResult(SetRequestedEnd(track, position));
}

LONG CHostPlayback::GetPlaybackTrackPositions(ULONG track, LONGLONG* start, LONGLONG* end) {
    const std::int32_t result = GetRequestRange(track, start, end);
    return result == kPlaybackNotStarted ? -1 : NativeResult(result);
}

LONG CHostPlayback::LockPlaybackTracks() {
    // Returns with the loop lock held, so each call needs its UnlockPlaybackTracks. Loop settings
    // made in between are not latched until then.
    LoopLock().Lock();
    SetLoopLatchEnabled(false);
    return kHostOk;
}

LONG CHostPlayback::UnlockPlaybackTracks() {
    // Latching is allowed again before the lock is released, so the next holder finds it enabled.
    SetLoopLatchEnabled(true);
    LoopLock().Unlock();
    return kHostOk;
}

LONG CHostPlayback::EnablePlaybackTrackLoopPlay(ULONG track, BYTE enable) {
    return WriteByte(PlaybackVars(track), &PlaybackTrackVars::loopPlay, enable != 0);
}

LONG CHostPlayback::SetPlaybackTrackLoopStart(ULONG track, LONGLONG point) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    // The new point and the cleared loopHit belong together; the frame lock keeps them one change.
    CVNAL_ScopedLock frame(FrameLock());
    Store(v->loopPoint, point);
    Store(v->loopHit, std::uint8_t{0});
    return kHostOk;
}

LONG CHostPlayback::SetPlaybackTrackLoopPlayLength(ULONG track, ULONG samples) {
    PlaybackTrackVars* v = PlaybackVars(track);
    // The lower bound also keeps out 0, which would pass the remainder test. Were the unit 32, 96
    // would be accepted and 100 refused. The upper bound fits the signed 32-bit field.
    if (v == nullptr || samples < kLoopLengthUnit || samples % kLoopLengthUnit != 0 ||
        samples > static_cast<ULONG>(INT32_MAX)) {
        return ERROR_BAD_ARGUMENTS;
    }
    Store(v->loopLength, static_cast<std::int32_t>(samples));
    return kHostOk;
}

LONG CHostPlayback::GetPlaybackTrackLoopCount(ULONG track, BYTE* count) {
    return ReadByte(PlaybackVars(track), &PlaybackTrackVars::loopHit, count);
}

LONG CHostPlayback::SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, ULONG loops) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (v == nullptr || loops > static_cast<ULONG>(INT32_MAX)) return ERROR_BAD_ARGUMENTS;
    Store(v->loopLimit, static_cast<std::int32_t>(loops));
    return kHostOk;
}

LONG CHostPlayback::ResetHostSamplePosition() {
    // The lock that RecordPeriod holds while it moves the position on, so a reset falls between
    // two periods and is not overwritten by an older sum.
    CVNAL_ScopedLock period(FlushLock());
    SetPosition(0);
    return kHostOk;
}

// ---- record track operations ----------------------------------------------------------------

LONG CHostPlayback::AddRecordPacket(KernelAudioPacketHeader* packet) {
    if (packet == nullptr) return ERROR_BAD_ARGUMENTS;
    const std::optional<dsp::CoreAddress> address = dsp::ProcessCoreAddressSpace().ToCore(packet);
    if (!address) {
        Print("AddRecordPacket: packet %p lies outside the engine's memory\n",
              static_cast<void*>(packet));
        return ERROR_BAD_ARGUMENTS;
    }
    RecordTrackVars* v = RecordVars(Load(packet->trackIndex));
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    const std::int64_t samples = Load(packet->byteLength) / sizeof(float);
    // Counted in before the period can take any of it out.
    AtomicAdd(v->freeLength, samples);
    const std::int32_t result = QueueRecordPacket(*address);
    if (result != kPlaybackOk) {
        // Unlike AddPlaybackPacket, a refused packet is taken off here without looking at done.
        AtomicAdd(v->freeLength, -samples);
        return NativeResult(result);
    }
    return kHostOk;
}

LONG CHostPlayback::AddRecordSegment(ULONG track, BOOL hasStart, LONGLONG start, LONGLONG end) {
    return NativeResult(CHostRecordEngine::AddRecordSegment(track, hasStart ? 1 : 0, start, end));
}

LONG CHostPlayback::FlushRecordTrack(ULONG track) {
    return WriteByte(RecordVars(track), &RecordTrackVars::flushRequest, true);
}

LONG CHostPlayback::SetRecordTrackState(ULONG track, BOOL idle, LONGLONG start) {
    RecordTrackVars* v = RecordVars(track);
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    // Stored before disabled, so a period that sees the track enabled also finds its offset.
    Store(v->timeOffset, start);
    Store(v->disabled, static_cast<std::uint8_t>(idle != 0));
    return kHostOk;
}

LONG CHostPlayback::IsRecordTrackEnabled(ULONG track, BYTE* idle) {
    return ReadByte(RecordVars(track), &RecordTrackVars::disabled, idle);
}

// Held in the record's stamp offset, which the engine latches when the track starts and reads
// as the lateness a segment's start may have.
LONG CHostPlayback::SetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG delay) {
    RecordTrackVars* v = RecordVars(track);
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    Store(v->stampOffset, delay);
    return kHostOk;
}

LONG CHostPlayback::GetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG* delay) {
    RecordTrackVars* v = RecordVars(track);
    if (v == nullptr || delay == nullptr) return ERROR_BAD_ARGUMENTS;
    *delay = Load(v->stampOffset);
    return kHostOk;
}

LONG CHostPlayback::SetRecordTrackAlignmentDelay(ULONG track, LONGLONG delay) {
    RecordTrackVars* v = RecordVars(track);
    if (v == nullptr) return ERROR_BAD_ARGUMENTS;
    // Kept in a field of its own, apart from the maximum that goes to stampOffset.
    Store(v->positionOffset, delay);
    return kHostOk;
}

LONG CHostPlayback::GetRecordTrackAlignmentDelay(ULONG track, LONGLONG* delay) {
    RecordTrackVars* v = RecordVars(track);
    if (v == nullptr || delay == nullptr) return ERROR_BAD_ARGUMENTS;
    *delay = Load(v->positionOffset);
    return kHostOk;
}

LONG CHostPlayback::GetRecordTrackStall(ULONG track, BYTE* stall) {
    // On the record side the stall byte is the overflow flag, which stays readable until
    // ClearRecordTrackStall writes 0.
    return ReadByte(RecordVars(track), &RecordTrackVars::overflow, stall);
}

LONG CHostPlayback::ClearRecordTrackStall(ULONG track) {
    return WriteByte(RecordVars(track), &RecordTrackVars::overflow, false);
}

LONG CHostPlayback::GetRecordTrackAvailableLength(ULONG track, LONG* length) {
    RecordTrackVars* v = RecordVars(track);
    if (v == nullptr || length == nullptr) return ERROR_BAD_ARGUMENTS;
    *length = AtomicLoad(v->freeLength);
    return kHostOk;
}

LONG CHostPlayback::GetRecordTrackPosition(ULONG track, LONGLONG* position) {
    RecordTrackVars* v = RecordVars(track);
    if (v == nullptr || position == nullptr) return ERROR_BAD_ARGUMENTS;
    *position = Load(v->lastRecordedPosition);
    return kHostOk;
}

}  // namespace kivo
