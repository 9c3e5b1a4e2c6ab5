#pragma once
// The playback (202) and record (203) commands: their sub-codes and payloads, as the host
// writes them and the engine reads them. Most name a track first; the 64-bit values sit at
// payload byte 8 behind a word that is not read.

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"
#include "vncommon/channel/rtx_command_block.h"

namespace channel {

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

// A track alone (the track's getters, flush requests, clears).
struct TrackPayload {
    std::uint32_t track;
};
static_assert(sizeof(TrackPayload) == 4);

// A track and a 32-bit value (a flag in its low byte, a length, a count, a quality).
struct TrackWordPayload {
    std::uint32_t track;
    std::uint32_t value;
};
static_assert(sizeof(TrackWordPayload) == 8);
static_assert(offsetof(TrackWordPayload, track) == 0);
static_assert(offsetof(TrackWordPayload, value) == 4);

// RTX_MSG_PLAYBACK_SET_TRACK_SPEED_RATIO.
struct TrackRatioPayload {
    std::uint32_t track;
    float ratio;
};
static_assert(sizeof(TrackRatioPayload) == 8);
static_assert(offsetof(TrackRatioPayload, ratio) == 4);

// A track and a 64-bit position, time or offset.
struct TrackValuePayload {
    std::uint32_t track;
    std::uint32_t unused;
    std::int64_t value;
};
static_assert(sizeof(TrackValuePayload) == 16);
static_assert(offsetof(TrackValuePayload, track) == 0);
static_assert(offsetof(TrackValuePayload, unused) == 4);
static_assert(offsetof(TrackValuePayload, value) == 8);

// RTX_MSG_PLAYBACK_SET_SCRUB_QUALITY: the engine checks the first word as a track index and
// gives every track's resampler the factor (1, 2, 4 or 8); the host sends its quality and a
// second word there.
struct ScrubQualityPayload {
    std::uint32_t track;
    std::uint32_t factor;
};
static_assert(sizeof(ScrubQualityPayload) == 8);
static_assert(offsetof(ScrubQualityPayload, track) == 0);
static_assert(offsetof(ScrubQualityPayload, factor) == 4);

// RTX_MSG_PLAYBACK_SETUP_TRACK.
struct PlaybackTrackSetupPayload {
    std::uint32_t track;
    std::uint8_t disabled;
    std::uint8_t pad5[3];
    std::int64_t startTime;
    std::int64_t timeOffset;
    std::uint8_t deClick;
    std::uint8_t pad25[7];
};
static_assert(sizeof(PlaybackTrackSetupPayload) == 32);
static_assert(offsetof(PlaybackTrackSetupPayload, disabled) == 4);
static_assert(offsetof(PlaybackTrackSetupPayload, startTime) == 8);
static_assert(offsetof(PlaybackTrackSetupPayload, timeOffset) == 16);
static_assert(offsetof(PlaybackTrackSetupPayload, deClick) == 24);

// RTX_MSG_RECORD_SETUP_TRACK.
struct RecordTrackSetupPayload {
    std::uint32_t track;
    std::uint8_t disabled;
    std::uint8_t pad5[3];
    std::int64_t timeOffset;
};
static_assert(sizeof(RecordTrackSetupPayload) == 16);
static_assert(offsetof(RecordTrackSetupPayload, disabled) == 4);
static_assert(offsetof(RecordTrackSetupPayload, timeOffset) == 8);

// RTX_MSG_RECORD_ADD_SEGMENT.
struct RecordSegmentPayload {
    std::uint32_t track;
    std::int32_t value;
    std::int64_t start;
    std::int64_t end;
};
static_assert(sizeof(RecordSegmentPayload) == 24);
static_assert(offsetof(RecordSegmentPayload, track) == 0);
static_assert(offsetof(RecordSegmentPayload, value) == 4);
static_assert(offsetof(RecordSegmentPayload, start) == 8);
static_assert(offsetof(RecordSegmentPayload, end) == 16);

// The answer of RTX_MSG_PLAYBACK_GET_TRACK_PENDING_POSITIONS. Single answers are a BYTE (flags,
// loop count), a DWORD, a float (ratio) or an int64 (positions) from byte 0.
struct PositionRangeAnswer {
    std::int64_t start;
    std::int64_t end;
};
static_assert(sizeof(PositionRangeAnswer) == 16);
static_assert(offsetof(PositionRangeAnswer, end) == 8);

}  // namespace channel
