#pragma once
// The host's commands to the playback and record engine: the lives commands (70 to 73) and the
// sub-commands of 202 (playback) and 203 (record), chosen by the command's sub-type.
//
// Every track index the host sends is checked against the tracks in use before anything is
// read or written; so is every packet address (through the checked conversion). The answers:
// 0 done, 160 a track index outside the tracks in use, 87 an argument the engine cannot take,
// 8 no room left, -1 as the sub-code's table gives it; E_FAIL when there is no playback engine
// (before the engine start, after its stop) and RTX_E_UNKNOWN_MESSAGE for an unknown sub-code,
// so that nothing that did not happen reads as done. Sub-codes that answer only in the payload
// leave the result word as it was when the command came in.

#include <memory>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vorak/command_context.h"

namespace vorak {

// The shared layouts are spoken here unqualified.
using namespace ::channel;

class CRTXController;
class CRTXPlayback;

// Sub-codes of RTX_MSG_CONTROLLER_PLAYBACK_MSG (202).
enum RtxPlaybackMessage : LONG {
    RTX_MSG_PLAYBACK_QUEUE_PACKET = 0,
    RTX_MSG_PLAYBACK_SET_TRACK_POSITION = 1,
    RTX_MSG_PLAYBACK_REQUEST_TRACK_FLUSH = 2,
    RTX_MSG_PLAYBACK_STOP_PROCESSING = 3,
    RTX_MSG_PLAYBACK_START_PROCESSING = 4,
    RTX_MSG_PLAYBACK_APPLY_TRACK_FLUSHES = 5,
    RTX_MSG_PLAYBACK_GET_TRACK_ACTIVE = 6,
    RTX_MSG_PLAYBACK_SETUP_TRACK = 7,
    RTX_MSG_PLAYBACK_GET_TRACK_OPTION_A = 8,
    RTX_MSG_PLAYBACK_SET_TRACK_OPTION_A = 9,
    RTX_MSG_PLAYBACK_GET_TRACK_OPTION_B = 10,
    RTX_MSG_PLAYBACK_SET_TRACK_OPTION_B = 11,
    RTX_MSG_PLAYBACK_GET_TRACK_UNDERRUN = 12,
    RTX_MSG_PLAYBACK_CLEAR_TRACK_UNDERRUN = 13,
    RTX_MSG_PLAYBACK_GET_TRACK_POSITION = 14,
    RTX_MSG_PLAYBACK_COMPUTE_TRACK_POSITION = 15,
    RTX_MSG_PLAYBACK_SET_TRACK_PENDING_START = 16,
    RTX_MSG_PLAYBACK_SET_TRACK_PENDING_END = 17,
    RTX_MSG_PLAYBACK_COMMIT_PENDING_POSITIONS = 18,
    RTX_MSG_PLAYBACK_GET_TRACK_PENDING_POSITIONS = 19,
    RTX_MSG_PLAYBACK_RESET_TRACK_POSITIONS = 20,
    RTX_MSG_PLAYBACK_SET_TRACK_WORD_A = 21,
    RTX_MSG_PLAYBACK_SET_TRACK_WORD_B = 22,
    RTX_MSG_PLAYBACK_SET_TRACK_REVERSE = 23,
    RTX_MSG_PLAYBACK_GET_TRACK_REVERSE = 24,
    RTX_MSG_PLAYBACK_GET_TRACK_FORWARD_LEVEL = 25,
    RTX_MSG_PLAYBACK_GET_TRACK_REVERSE_LEVEL = 26,
    RTX_MSG_PLAYBACK_GET_COMMUNICATION_OVERLOAD = 28,
    RTX_MSG_PLAYBACK_SET_TRACK_SPEED_RATIO = 30,
    RTX_MSG_PLAYBACK_GET_TRACK_SPEED_RATIO = 31,
    RTX_MSG_PLAYBACK_GET_MAX_SPEED_RATIO = 32,
    RTX_MSG_PLAYBACK_SET_TRACK_SCRUB_QUALITY = 33,
    RTX_MSG_PLAYBACK_SET_SCRUB_QUALITY = 34,
    RTX_MSG_PLAYBACK_SET_TRACK_OFFSET = 40,
    RTX_MSG_PLAYBACK_APPLY_TRACK_OFFSETS = 41,
    RTX_MSG_PLAYBACK_SET_TRACK_PENDING_SWITCH = 42,
    RTX_MSG_PLAYBACK_COMMIT_TRACK_SWITCHES = 43,
    RTX_MSG_PLAYBACK_LOCK_TRACKS = 50,
    RTX_MSG_PLAYBACK_UNLOCK_TRACKS = 51,
    RTX_MSG_PLAYBACK_ENABLE_TRACK_LOOP_PLAY = 52,
    RTX_MSG_PLAYBACK_SET_TRACK_LOOP_START = 53,
    RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_LENGTH = 54,
    RTX_MSG_PLAYBACK_GET_TRACK_LOOP_COUNT = 55,
    RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_NUMBER_OF_LOOP = 56,
};

// Sub-codes of RTX_MSG_CONTROLLER_RECORD_MSG (203).
enum RtxRecordMessage : LONG {
    RTX_MSG_RECORD_QUEUE_PACKET = 0,
    RTX_MSG_RECORD_ADD_SEGMENT = 1,
    RTX_MSG_RECORD_REQUEST_TRACK_FLUSH = 2,
    RTX_MSG_RECORD_GET_TRACK_ACTIVE = 3,
    RTX_MSG_RECORD_SETUP_TRACK = 4,
    RTX_MSG_RECORD_GET_TRACK_POSITION_A = 5,
    RTX_MSG_RECORD_SET_TRACK_POSITION_A = 6,
    RTX_MSG_RECORD_GET_TRACK_POSITION_B = 7,
    RTX_MSG_RECORD_SET_TRACK_POSITION_B = 8,
    RTX_MSG_RECORD_GET_TRACK_OVERFLOW = 9,
    RTX_MSG_RECORD_CLEAR_TRACK_OVERFLOW = 10,
    RTX_MSG_RECORD_GET_TRACK_WORD = 11,
    RTX_MSG_RECORD_GET_TRACK_POSITION_C = 12,
};

// Loop lengths are whole multiples of this, and at least one.
inline constexpr LONG kLoopLengthUnit = 1280;

// The playback engine that serves a controller's commands, null when none: the one the engine
// start made, else one attached here (by an in-process host that makes its own); whoever
// attaches keeps ownership.
CRTXPlayback* FindPlayback(const CommandContext& context);
void AttachPlayback(const CRTXController& controller, CRTXPlayback* playback);
void DetachPlayback(const CRTXController& controller);

// Attached for the lifetime of the object.
class CPlaybackAttachment {
public:
    CPlaybackAttachment(const CRTXController& controller, CRTXPlayback* playback)
        : controller_(controller) {
        AttachPlayback(controller, playback);
    }
    ~CPlaybackAttachment() { DetachPlayback(controller_); }
    CPlaybackAttachment(const CPlaybackAttachment&) = delete;
    CPlaybackAttachment& operator=(const CPlaybackAttachment&) = delete;

private:
    const CRTXController& controller_;
};

// The handlers of the command table's entries.
HRESULT GetPlaybackLivesCount(const CommandContext& context, RtxCommandBlock& block);
HRESULT GetPlaybackLive(const CommandContext& context, RtxCommandBlock& block);
HRESULT GetRecordLivesCount(const CommandContext& context, RtxCommandBlock& block);
HRESULT GetRecordLive(const CommandContext& context, RtxCommandBlock& block);
HRESULT PlaybackMessage(const CommandContext& context, RtxCommandBlock& block);
HRESULT RecordMessage(const CommandContext& context, RtxCommandBlock& block);

// The sub-commands on an engine.
HRESULT PlaybackSubCommand(CRTXPlayback& playback, RtxCommandBlock& block);
HRESULT RecordSubCommand(CRTXPlayback& playback, RtxCommandBlock& block);

}  // namespace vorak
