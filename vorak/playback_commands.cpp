/*
 * Carries out playback and record commands: a block's sub-code selects a read or write of a
 * track's variables or a call on the engine, and answers go back into the same block's payload.
 * PlaybackMessage and RecordMessage find the engine, through the context or a table of controllers
 * under a mutex, and unknown sub-codes are refused on the calling thread. The rest runs through
 * OnPlaybackThread. Questions about the lives and their counts read the engine directly instead. A
 * context without an engine of its own finds one only after AttachPlayback has entered its
 * controller.
 */
#include "vorak/playback_commands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "kivo/playback/shared_access.h"
#include "vncommon/vnal/vnal_print.h"
#include "vorak/nic_driver_export.h"
#include "vorak/rtx_playback.h"

namespace vorak {

using kivo::detail::Load;
using kivo::detail::Store;
using kivo::detail::WrapAdd;

// ---- the engine of each controller ----------------------------------------------------------

namespace {

// A null owner marks a free slot. An owner with a null playback still holds its slot.
struct Attachment {
    const void* owner = nullptr;
    CRTXPlayback* playback = nullptr;
};

// Few controllers exist at once (one in Vorak); looked up by the controller thread only.
std::mutex gAttachmentsMutex;
std::array<Attachment, 16> gAttachments;

}  // namespace

// The context's own engine wins and needs no lock. A null owner matches a free slot, if there is
// one, and so also yields null. The mutex guards the table, not the engine: the returned pointer
// is used after the lock is gone, so the engine must outlive the command.
CRTXPlayback* FindPlayback(const CommandContext& context) {
    if (CRTXPlayback* made = context.playback) return made;
    std::lock_guard lock(gAttachmentsMutex);
    for (const Attachment& a : gAttachments) {
        if (a.owner == context.owner) return a.playback;
    }
    return nullptr;
}

// Looks through the slots for the controller before it takes a free one. If slot 0 is free and
// slot 1 already belongs to the controller, slot 1 is updated; taking slot 0 at once would enter
// the controller twice, and the stale engine could be found later. With 16 other controllers
// entered, the engine stays unattached and FindPlayback finds nothing in the table.
void AttachPlayback(const CRTXController& controller, CRTXPlayback* playback) {
    std::lock_guard lock(gAttachmentsMutex);
    Attachment* free = nullptr;
    for (Attachment& a : gAttachments) {
        if (a.owner == &controller) {
            a.playback = playback;
            return;
        }
        if (!a.owner && !free) free = &a;
    }
    if (free) {
        *free = {&controller, playback};
    } else {
        VorakPrint("AttachPlayback: too many controllers\n");
    }
}

// A controller that was never attached leaves the table as it is.
void DetachPlayback(const CRTXController& controller) {
    std::lock_guard lock(gAttachmentsMutex);
    for (Attachment& a : gAttachments) {
        if (a.owner == &controller) a = {};
    }
}

namespace {

// ---- payload access -------------------------------------------------------------------------

constexpr HRESULT kOk = kivo::kPlaybackOk;
// Answers an unknown track, and also a loop length or speed ratio that is out of range.
constexpr HRESULT kBadTrack = ERROR_BAD_ARGUMENTS;
constexpr HRESULT kBadParameter = kivo::kPlaybackBadParameter;

// The flag of a track command: the low byte of the word after the track.
std::uint8_t Flag(const RtxCommandBlock& block) {
    // The upper bytes are dropped, so a word of 0x100 reads as 0 and 0x101 as 1.
    return static_cast<std::uint8_t>(ReadPayload<TrackWordPayload>(block).value);
}
// The same word as Flag reads, taken whole and signed: 0xFFFFFFFF is -1.
std::int32_t SignedValue(const RtxCommandBlock& block) {
    return static_cast<std::int32_t>(ReadPayload<TrackWordPayload>(block).value);
}

// ---- the lives --------------------------------------------------------------------------------

HRESULT LiveOf(const CommandContext& context, RtxCommandBlock& block, bool record) {
    CRTXPlayback* playback = FindPlayback(context);
    // Without an engine this is a success that leaves the payload as it came.
    if (!playback) return S_OK;
    const auto index = ReadPayload<DWORD>(block);
    // Question and answer share the payload's first word, so the index is read before it is
    // cleared. From here on a failing return leaves 0 as the address.
    WritePayload<DWORD>(block, 0);
    const DWORD count = record ? playback->RecordChannelCount() : playback->PlaybackChannelCount();
    // A count of 0 refuses every index.
    if (index >= count) return E_INVALIDARG;
    const DWORD lives = record ? playback->RecordLivesAddress() : playback->PlaybackLivesAddress();
    // No lives before the engine's Init, or after a failed one.
    if (lives == 0) return E_FAIL;
    // The address is that of the entry itself: index 2 gives the table's address plus twice the
    // size of a LiveEntry.
    WritePayload<DWORD>(block, lives + index * static_cast<DWORD>(sizeof(dsp::LiveEntry)));
    return S_OK;
}

// ---- 202 ------------------------------------------------------------------------------------

bool IsLoopLength(LONG length) {
    // The first test is needed for 0 and for negative multiples of the unit, which leave no
    // remainder and would pass the second.
    return length >= kLoopLengthUnit && length % kLoopLengthUnit == 0;
}

// PlaybackSubCommand has already turned away a bad length for a known track; the test here keeps
// the rule beside the store. A refused length leaves the former one in place.
HRESULT SetLoopLength(channel::PlaybackTrackVars& v, LONG length) {
    if (!IsLoopLength(length)) return kBadTrack;
    Store(v.loopLength, static_cast<std::int32_t>(length));
    return kOk;
}

// The sub-codes that name no track.
bool PlaybackEngineWide(LONG sub) {
    // Keep this list in step with the cases of PlaybackEngineCommand. A code listed here without a
    // case there is answered as unknown; one with a case there but not listed here goes to
    // PlaybackTrackCommand, which takes the first word of its payload for a track number.
    switch (sub) {
    case RTX_MSG_PLAYBACK_QUEUE_PACKET:
    case RTX_MSG_PLAYBACK_STOP_PROCESSING:
    case RTX_MSG_PLAYBACK_START_PROCESSING:
    case RTX_MSG_PLAYBACK_APPLY_TRACK_FLUSHES:
    case RTX_MSG_PLAYBACK_COMMIT_PENDING_POSITIONS:
    case RTX_MSG_PLAYBACK_RESET_TRACK_POSITIONS:
    case RTX_MSG_PLAYBACK_GET_COMMUNICATION_OVERLOAD:
    case RTX_MSG_PLAYBACK_GET_MAX_SPEED_RATIO:
    case RTX_MSG_PLAYBACK_APPLY_TRACK_OFFSETS:
    case RTX_MSG_PLAYBACK_COMMIT_TRACK_SWITCHES:
    case RTX_MSG_PLAYBACK_LOCK_TRACKS:
    case RTX_MSG_PLAYBACK_UNLOCK_TRACKS:
        return true;
    default:
        return false;
    }
}

// The parameter unchanged is the result the block came in with; a command that returns it leaves
// the caller's result as it was.
HRESULT PlaybackEngineCommand(CRTXPlayback& playback, LONG sub, RtxCommandBlock& block,
                              HRESULT unchanged) {
    switch (sub) {
    case RTX_MSG_PLAYBACK_QUEUE_PACKET:
        return playback.QueuePlaybackPacket(ReadPayload<DWORD>(block));
    case RTX_MSG_PLAYBACK_STOP_PROCESSING:
        playback.SetProcessingRunning(false);
        return kOk;
    case RTX_MSG_PLAYBACK_START_PROCESSING:
        playback.SetProcessingRunning(true);
        return kOk;
    case RTX_MSG_PLAYBACK_APPLY_TRACK_FLUSHES:
        return playback.ApplyTrackFlushes();
    case RTX_MSG_PLAYBACK_COMMIT_PENDING_POSITIONS:
        return playback.CommitRequests();
    case RTX_MSG_PLAYBACK_RESET_TRACK_POSITIONS:
        return playback.LatchRequestRanges();
    case RTX_MSG_PLAYBACK_GET_COMMUNICATION_OVERLOAD:
        WritePayload<BYTE>(block, playback.GetCommunicationOverload() ? 1 : 0);
        return unchanged;
    case RTX_MSG_PLAYBACK_GET_MAX_SPEED_RATIO:
        // The cast drops any fraction. The speed ratio command below limits a track's ratio to
        // this same constant, uncut.
        WritePayload(block, static_cast<DWORD>(CRTXPlayback::kMaxSpeedRatio));
        return kOk;
    case RTX_MSG_PLAYBACK_APPLY_TRACK_OFFSETS: {
        // With an increment of 48, a sum of 0 becomes 48 and, at the next such command, 96. The
        // vars pointer is not tested, as t stays below the track count.
        for (std::uint32_t t = 0; t < playback.PlaybackTrackCount(); ++t) {
            channel::PlaybackTrackVars& v = *playback.PlaybackVars(t);
            // The increment stays: applying again moves the track again.
            Store(v.appliedIncrements, WrapAdd(Load(v.appliedIncrements), Load(v.increment)));
        }
        return kOk;
    }
    case RTX_MSG_PLAYBACK_COMMIT_TRACK_SWITCHES: {
        for (std::uint32_t t = 0; t < playback.PlaybackTrackCount(); ++t) {
            channel::PlaybackTrackVars& v = *playback.PlaybackVars(t);
            // Copied before the pending flag is cleared. A second commit with no request in
            // between therefore commits 0 for each track. One command covers all the tracks, so
            // their flags change in the same visit to the playback thread.
            Store(v.switchCommitted, Load(v.switchPending));
            Store(v.switchPending, std::uint8_t{0});
        }
        return kOk;
    }
    case RTX_MSG_PLAYBACK_LOCK_TRACKS:
        playback.LockTracks();
        return kOk;
    case RTX_MSG_PLAYBACK_UNLOCK_TRACKS:
        playback.UnlockTracks();
        return kOk;
    }
    return RTX_E_UNKNOWN_MESSAGE;
}

HRESULT PlaybackTrackCommand(CRTXPlayback& playback, LONG sub, RtxCommandBlock& block,
                             HRESULT unchanged) {
    // Each command here has its track at the front of the payload, so one lookup refuses an
    // unknown track for all of them. Answers overwrite the payload, so a command reads what it
    // needs first.
    const DWORD track = ReadPayload<TrackPayload>(block).track;
    channel::PlaybackTrackVars* vars = playback.PlaybackVars(track);
    if (!vars) return kBadTrack;
    channel::PlaybackTrackVars& v = *vars;
    switch (sub) {
    case RTX_MSG_PLAYBACK_SET_TRACK_POSITION: {
        const std::int64_t position = ReadPayload<TrackValuePayload>(block).value;
        // Both are set, so a position query that follows at once gets the new position and not the
        // one from before.
        Store(v.startPosition, position);
        Store(v.currentPosition, position);
        return kOk;
    }
    case RTX_MSG_PLAYBACK_REQUEST_TRACK_FLUSH:
        // Only marks the track; APPLY_TRACK_FLUSHES is the command that calls the engine's
        // ApplyTrackFlushes.
        Store(v.flushRequest, std::uint8_t{1});
        return kOk;
    case RTX_MSG_PLAYBACK_GET_TRACK_ACTIVE:
        // The answer is the disabled byte itself: a nonzero answer means disabled, not active.
        WritePayload(block, Load(v.disabled));
        return kOk;
    case RTX_MSG_PLAYBACK_SETUP_TRACK: {
        const auto setup = ReadPayload<PlaybackTrackSetupPayload>(block);
        Store(v.startTime, setup.startTime);
        Store(v.timeOffset, setup.timeOffset);
        Store(v.deClick, setup.deClick);
        // Last: the latch takes the others over when it sees the track asked to play.
        std::atomic_ref<std::uint8_t>(v.disabled).store(setup.disabled,
                                                        std::memory_order_release);
        return kOk;
    }
    case RTX_MSG_PLAYBACK_GET_TRACK_OPTION_A:
        WritePayload(block, Load(v.varispeed));
        return kOk;
    case RTX_MSG_PLAYBACK_SET_TRACK_OPTION_A:
        Store(v.varispeed, Flag(block));
        return kOk;
    case RTX_MSG_PLAYBACK_GET_TRACK_OPTION_B:
        WritePayload(block, Load(v.varispeedFilter));
        return kOk;
    case RTX_MSG_PLAYBACK_SET_TRACK_OPTION_B:
        Store(v.varispeedFilter, Flag(block));
        return kOk;
    case RTX_MSG_PLAYBACK_GET_TRACK_UNDERRUN:
        // Reading leaves the flag set, so the host can ask repeatedly; the clear command below
        // resets it.
        WritePayload(block, Load(v.stall));
        return kOk;
    case RTX_MSG_PLAYBACK_CLEAR_TRACK_UNDERRUN:
        Store(v.stall, std::uint8_t{0});
        return kOk;
    case RTX_MSG_PLAYBACK_GET_TRACK_POSITION:
        WritePayload(block, Load(v.currentPosition));
        return unchanged;
    // A value of 0x100000005 is computed as 5, because the engine is given 32 bits of it.
    case RTX_MSG_PLAYBACK_COMPUTE_TRACK_POSITION: {
        std::int64_t position = 0;
        // The engine takes the value's low word.
        const auto value = static_cast<DWORD>(ReadPayload<TrackValuePayload>(block).value);
        const std::int32_t result = playback.ComputeTrackPositionLow(track, value, &position);
        // When the engine refuses, the host gets 0 with the error, whatever was left in position.
        WritePayload(block, result == kOk ? position : std::int64_t{0});
        return result;
    }
    case RTX_MSG_PLAYBACK_SET_TRACK_PENDING_START:
        return playback.SetRequestedStart(track, ReadPayload<TrackValuePayload>(block).value);
    case RTX_MSG_PLAYBACK_SET_TRACK_PENDING_END:
        return playback.SetRequestedEnd(track, ReadPayload<TrackValuePayload>(block).value);
    case RTX_MSG_PLAYBACK_GET_TRACK_PENDING_POSITIONS: {
        // The -1 pair is the answer if the engine fills in neither; the range is written even when
        // the result is an error.
        std::int64_t start = -1;
        std::int64_t end = -1;
        const std::int32_t result = playback.GetRequestRange(track, &start, &end);
        WritePayload(block, PositionRangeAnswer{start, end});
        return result;
    }
    case RTX_MSG_PLAYBACK_SET_TRACK_WORD_A:
        Store(v.forwardKeep, SignedValue(block));
        return unchanged;
    case RTX_MSG_PLAYBACK_SET_TRACK_WORD_B:
        Store(v.backwardKeep, SignedValue(block));
        return unchanged;
    case RTX_MSG_PLAYBACK_SET_TRACK_REVERSE:
        // The whole word is tested here, not its low byte as in Flag: 0x100 selects reverse.
        Store(v.reverse, static_cast<std::uint8_t>(SignedValue(block) != 0));
        return unchanged;
    case RTX_MSG_PLAYBACK_GET_TRACK_REVERSE:
        // Answers from activeReverse, not from the reverse flag the command above stores, so the
        // answer can differ from the direction last asked for.
        WritePayload<DWORD>(block, Load(v.activeReverse) != 0 ? 1 : 0);
        return unchanged;
    case RTX_MSG_PLAYBACK_GET_TRACK_FORWARD_LEVEL:
        WritePayload(block, static_cast<DWORD>(playback.GetForwardLength(track)));
        return unchanged;
    case RTX_MSG_PLAYBACK_GET_TRACK_REVERSE_LEVEL:
        WritePayload(block, static_cast<DWORD>(playback.GetBackwardLength(track)));
        return unchanged;
    case RTX_MSG_PLAYBACK_SET_TRACK_SPEED_RATIO: {
        const float ratio = ReadPayload<TrackRatioPayload>(block).ratio;
        // Negative and not-a-number ratios are refused; each track keeps its own.
        if (!(ratio >= 0.0f)) return kBadTrack;
        // A ratio above the maximum, infinity included, is cut to it and still answered with kOk,
        // so the host is not told of the cut.
        playback.SetRequestedRatio(track, std::min(ratio, CRTXPlayback::kMaxSpeedRatio));
        return kOk;
    }
    case RTX_MSG_PLAYBACK_GET_TRACK_SPEED_RATIO:
        // The cast fixes the type of the answer, and with it the width the host reads, whatever
        // type the engine returns.
        WritePayload(block, static_cast<float>(playback.RequestedRatio(track)));
        return kOk;
    case RTX_MSG_PLAYBACK_SET_TRACK_SCRUB_QUALITY:
        return kOk;
    // Sets the quality of every playback channel, but is not in PlaybackEngineWide's list, so the
    // payload must still name a known track. The factor is checked before the loop: a 3 is refused
    // with no channel changed.
    case RTX_MSG_PLAYBACK_SET_SCRUB_QUALITY: {
        const DWORD factor = ReadPayload<ScrubQualityPayload>(block).factor;
        if (factor != 1 && factor != 2 && factor != 4 && factor != 8) return kBadParameter;
        for (std::uint32_t channel = 0; channel < playback.PlaybackChannelCount(); ++channel) {
            playback.Resampler(channel).SetQuality(0, factor);
        }
        return kOk;
    }
    case RTX_MSG_PLAYBACK_SET_TRACK_OFFSET:
        // Only remembered here; the track moves when APPLY_TRACK_OFFSETS adds the increment to its
        // sum.
        Store(v.increment, ReadPayload<TrackValuePayload>(block).value);
        return kOk;
    case RTX_MSG_PLAYBACK_SET_TRACK_PENDING_SWITCH:
        // Waits in switchPending until COMMIT_TRACK_SWITCHES; a later request before that replaces
        // this one.
        Store(v.switchPending, Flag(block));
        return kOk;
    case RTX_MSG_PLAYBACK_ENABLE_TRACK_LOOP_PLAY:
        Store(v.loopPlay, Flag(block));
        return kOk;
    case RTX_MSG_PLAYBACK_SET_TRACK_LOOP_START: {
        Store(v.loopPoint, ReadPayload<TrackValuePayload>(block).value);
        // A new loop point begins with the hit flag cleared, so a hit at the former point is not
        // carried over to it.
        Store(v.loopHit, std::uint8_t{0});
        return kOk;
    }
    case RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_LENGTH:
        return SetLoopLength(v, SignedValue(block));
    case RTX_MSG_PLAYBACK_GET_TRACK_LOOP_COUNT:
        // The host asks how many loops were played.
        WritePayload(block, static_cast<DWORD>(Load(v.loopsDone)));
        return kOk;
    case RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_NUMBER_OF_LOOP:
        Store(v.loopLimit, SignedValue(block));
        return kOk;
    }
    return RTX_E_UNKNOWN_MESSAGE;
}

// ---- 203 ------------------------------------------------------------------------------------

HRESULT RecordTrackCommand(CRTXPlayback& playback, LONG sub, RtxCommandBlock& block,
                           HRESULT unchanged) {
    // As for playback, the track is looked up once and an unknown one refused before the sub-code
    // is considered.
    const DWORD track = ReadPayload<TrackPayload>(block).track;
    channel::RecordTrackVars* vars = playback.RecordVars(track);
    if (!vars) return kBadTrack;
    channel::RecordTrackVars& v = *vars;
    switch (sub) {
    case RTX_MSG_RECORD_ADD_SEGMENT: {
        const auto segment = ReadPayload<RecordSegmentPayload>(block);
        return playback.AddRecordSegment(track, segment.value, segment.start, segment.end);
    }
    case RTX_MSG_RECORD_REQUEST_TRACK_FLUSH:
        Store(v.flushRequest, std::uint8_t{1});
        return kOk;
    case RTX_MSG_RECORD_GET_TRACK_ACTIVE:
        // Here too a nonzero answer means the track is disabled.
        WritePayload(block, Load(v.disabled));
        return kOk;
    case RTX_MSG_RECORD_SETUP_TRACK: {
        const auto setup = ReadPayload<RecordTrackSetupPayload>(block);
        // Stored before disabled, whose release store makes this offset visible to a thread that
        // acquires the new flag.
        Store(v.timeOffset, setup.timeOffset);
        std::atomic_ref<std::uint8_t>(v.disabled).store(setup.disabled,
                                                        std::memory_order_release);
        return kOk;
    }
    // Positions A and B are two separate offsets, stampOffset and positionOffset, each with a get
    // and a set. Position C, further down, is the last recorded position and can only be read.
    case RTX_MSG_RECORD_GET_TRACK_POSITION_A:
        WritePayload(block, Load(v.stampOffset));
        return kOk;
    case RTX_MSG_RECORD_SET_TRACK_POSITION_A:
        Store(v.stampOffset, ReadPayload<TrackValuePayload>(block).value);
        return kOk;
    case RTX_MSG_RECORD_GET_TRACK_POSITION_B:
        WritePayload(block, Load(v.positionOffset));
        return kOk;
    case RTX_MSG_RECORD_SET_TRACK_POSITION_B:
        Store(v.positionOffset, ReadPayload<TrackValuePayload>(block).value);
        return kOk;
    case RTX_MSG_RECORD_GET_TRACK_OVERFLOW:
        WritePayload(block, Load(v.overflow));
        return kOk;
    case RTX_MSG_RECORD_CLEAR_TRACK_OVERFLOW:
        Store(v.overflow, std::uint8_t{0});
        return kOk;
    case RTX_MSG_RECORD_GET_TRACK_WORD:
        WritePayload(block, static_cast<DWORD>(kivo::detail::AtomicLoad(v.freeLength)));
        return unchanged;
    case RTX_MSG_RECORD_GET_TRACK_POSITION_C:
        WritePayload(block, Load(v.lastRecordedPosition));
        return unchanged;
    }
    return RTX_E_UNKNOWN_MESSAGE;
}

bool IsRecordSubCode(LONG sub) {
    // One unbroken range: a code added outside it is refused before RecordTrackCommand sees it,
    // and one inside it without a case comes back from there as unknown.
    return sub >= RTX_MSG_RECORD_QUEUE_PACKET && sub <= RTX_MSG_RECORD_GET_TRACK_POSITION_C;
}

bool IsPlaybackSubCode(LONG sub) {
    // 27 and 29 are turned away before the ranges are tested, so a range that spans them cannot
    // let them in. A new command needs its code inside one of the three ranges as well as a case
    // in its switch.
    switch (sub) {
    case 27:
    case 29:
        return false;
    default:
        return (sub >= RTX_MSG_PLAYBACK_QUEUE_PACKET && sub <= RTX_MSG_PLAYBACK_SET_SCRUB_QUALITY) ||
               (sub >= RTX_MSG_PLAYBACK_SET_TRACK_OFFSET &&
                sub <= RTX_MSG_PLAYBACK_COMMIT_TRACK_SWITCHES) ||
               (sub >= RTX_MSG_PLAYBACK_LOCK_TRACKS &&
                sub <= RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_NUMBER_OF_LOOP);
    }
}

}  // namespace

// ---- entry points ---------------------------------------------------------------------------

HRESULT GetPlaybackLivesCount(const CommandContext& context, RtxCommandBlock& block) {
    // Without an engine the payload keeps what the caller put there, and the answer is still S_OK.
    if (CRTXPlayback* playback = FindPlayback(context)) {
        WritePayload<DWORD>(block, playback->PlaybackChannelCount());
    }
    return S_OK;
}

HRESULT GetPlaybackLive(const CommandContext& context, RtxCommandBlock& block) {
    return LiveOf(context, block, false);
}

HRESULT GetRecordLivesCount(const CommandContext& context, RtxCommandBlock& block) {
    if (CRTXPlayback* playback = FindPlayback(context)) {
        WritePayload<DWORD>(block, playback->RecordChannelCount());
    }
    return S_OK;
}

HRESULT GetRecordLive(const CommandContext& context, RtxCommandBlock& block) {
    return LiveOf(context, block, true);
}

HRESULT PlaybackSubCommand(CRTXPlayback& playback, RtxCommandBlock& block) {
    const LONG sub = block.subType;
    // Tested before the command goes to the playback thread, so an unknown code is printed by the
    // calling thread and costs the engine nothing.
    if (!IsPlaybackSubCode(sub)) {
        VorakPrint("Playback Unknown sub message 0x%x\n", static_cast<DWORD>(sub));
        return RTX_E_UNKNOWN_MESSAGE;
    }
    // A refused loop length of a track in use is printed here: the playback thread never
    // waits on the console.
    if (sub == RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_LENGTH && !IsLoopLength(SignedValue(block)) &&
        playback.PlaybackVars(ReadPayload<TrackPayload>(block).track) != nullptr) {
        // An unknown track with a bad length is not printed: it goes on and gets the same
        // kBadTrack from PlaybackTrackCommand.
        VNAL_PrintAssert(__FILE__, __LINE__);
        return kBadTrack;
    }
    // The engine's state is the playback thread's: the command runs there, between periods.
    return playback.OnPlaybackThread([&]() -> HRESULT {
        // The lambda holds sub and block by reference, so it must have finished by the time
        // OnPlaybackThread returns. The block's incoming result is passed by value as the answer
        // for commands that leave it unchanged.
        return PlaybackEngineWide(sub) ? PlaybackEngineCommand(playback, sub, block, block.result)
                                       : PlaybackTrackCommand(playback, sub, block, block.result);
    });
}

HRESULT RecordSubCommand(CRTXPlayback& playback, RtxCommandBlock& block) {
    const LONG sub = block.subType;
    if (!IsRecordSubCode(sub)) {
        VorakPrint("Playback Unknown sub message 0x%x\n", static_cast<DWORD>(sub));
        return RTX_E_UNKNOWN_MESSAGE;
    }
    return playback.OnPlaybackThread([&]() -> HRESULT {
        // Handled before RecordTrackCommand because its payload begins with the packet's word,
        // which would otherwise be taken for a track number.
        if (sub == RTX_MSG_RECORD_QUEUE_PACKET) {
            return playback.QueueRecordPacket(ReadPayload<DWORD>(block));
        }
        return RecordTrackCommand(playback, sub, block, block.result);
    });
}

HRESULT PlaybackMessage(const CommandContext& context, RtxCommandBlock& block) {
    CRTXPlayback* playback = FindPlayback(context);
    // A missing engine is an error for these commands, unlike the lives queries, which answer
    // S_OK.
    if (!playback) {
        VorakPrint("RTX_MSG_CONTROLLER_PLAYBACK_MSG: %d error:  m_pRTXPlayback is NULL\n",
                   static_cast<int>(block.subType));
        return E_FAIL;
    }
    return PlaybackSubCommand(*playback, block);
}

HRESULT RecordMessage(const CommandContext& context, RtxCommandBlock& block) {
    CRTXPlayback* playback = FindPlayback(context);
    if (!playback) {
        VorakPrint("RTX_MSG_CONTROLLER_RECORD_MSG: %d error:  m_pRTXPlayback is NULL\n",
                   static_cast<int>(block.subType));
        return E_FAIL;
    }
    // From here on the result is the sub-command's own, which may be the one the block came in
    // with.
    return RecordSubCommand(*playback, block);
}

}  // namespace vorak
