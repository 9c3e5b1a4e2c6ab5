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
#include "vncommon/channel/playback_messages.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vorak/command_context.h"

namespace vorak {

// The shared layouts are spoken here unqualified.
using namespace ::channel;

class CRTXController;
class CRTXPlayback;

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
