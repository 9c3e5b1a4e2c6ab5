#pragma once
// The playback engine's shared layouts: the three blocks that the engine creates and the host
// opens by name (per-track state it reads and writes directly). Plain structs with every
// documented offset fixed; the packets the host queues are in kernel_audio_packet.h.
//
// Ownership of the fields: "requested" fields are written by the host and only read by the
// engine's per-period latch; "active" fields and the rest are the engine's. The host adds to
// the queued-sample counts (ForwardLength, backwardLength, freeLength) with atomic adds, and so
// does the engine.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "vncommon/channel/kernel_audio_packet.h"

namespace channel {

inline constexpr std::uint32_t kPlaybackChannels = 408;
inline constexpr std::uint32_t kRecordChannels = 384;

inline constexpr char16_t kPlaybackVarsName[] = u"SM_PlaybackVars";
inline constexpr char16_t kRecordVarsName[] = u"SM_RecordVars";
inline constexpr char16_t kPlaybackInterruptInfoName[] = u"SM_PlaybackInterruptInfo";

inline constexpr std::int64_t kNoPosition = std::numeric_limits<std::int64_t>::min();

// What a period leaves for the position queries: built while the period renders, published
// at the next period's latch.
struct PlaybackSnapshot {
    std::uint8_t started;
    std::uint8_t reverse;     // the varispeed path's direction
    std::uint8_t varispeed;   // rendered through the resampler
    std::uint8_t pad3;
    float ratio;              // speed ratio of the period
    std::int64_t time;        // engine time that pairs with `position`
    std::int64_t position;    // current position at the end of the period
};
static_assert(sizeof(PlaybackSnapshot) == 24);
static_assert(offsetof(PlaybackSnapshot, started) == 0);
static_assert(offsetof(PlaybackSnapshot, reverse) == 1);
static_assert(offsetof(PlaybackSnapshot, varispeed) == 2);
static_assert(offsetof(PlaybackSnapshot, ratio) == 4);
static_assert(offsetof(PlaybackSnapshot, time) == 8);
static_assert(offsetof(PlaybackSnapshot, position) == 16);

// One playback track; record i of "SM_PlaybackVars" is track i.
struct PlaybackTrackVars {
    std::int32_t trackIndex;
    std::uint32_t silenceCount;       // periods rendered entirely as silence in a row
    std::uint8_t started;             // start aligned to the engine time
    std::uint8_t pad9[3];
    float lastSample;                 // last sample of the previous period
    float fadeGain;
    std::uint8_t fadeInPending;
    std::uint8_t pad21[3];
    std::int64_t startTime;           // requested, track time
    std::int64_t activeStartTime;
    std::int64_t startPosition;       // media position where playing begins
    std::int64_t leadCount;           // samples at the start of the data that are muted
    std::uint8_t deClick;             // requested
    std::uint8_t activeDeClick;
    std::uint8_t pad58[6];
    PlaybackSnapshot snapshot;        // being built
    PlaybackSnapshot publishedSnapshot;
    std::int64_t timeOffset;          // requested: engine time - time offset = track time
    std::int64_t activeTimeOffset;
    std::int64_t currentPosition;     // kNoPosition after a reset
    std::uint8_t disabled;            // requested: 1 idle, 0 plays
    std::uint8_t activeDisabled;
    std::uint8_t varispeed;           // requested
    std::uint8_t activeVarispeed;
    std::uint8_t varispeedFilter;     // requested
    std::uint8_t activeVarispeedFilter;
    std::uint8_t pad142[2];
    std::int64_t pendingOffset;       // > 0 inserts silence, < 0 drops data
    std::int64_t appliedIncrements;
    std::int64_t increment;
    std::uint8_t switchActive;        // the period renders as silence
    std::uint8_t switchCommitted;
    std::uint8_t switchPending;
    std::uint8_t flushRequest;
    std::uint8_t stall;               // ran out of data
    std::uint8_t reverse;             // requested
    std::uint8_t activeReverse;
    std::uint8_t loopPlay;            // requested
    std::uint8_t activeLoopPlay;
    std::uint8_t pad177[7];
    std::int64_t loopPoint;           // requested
    std::int64_t activeLoopPoint;
    std::int32_t loopLength;          // requested, samples
    std::int32_t activeLoopLength;
    std::int32_t loopCountdown;       // periods left in the pass
    std::int32_t loopPeriods;
    std::int32_t loopsDone;
    std::uint8_t loopHit;
    std::uint8_t pad221[3];
    std::int32_t loopLimit;           // requested passes, 0 no limit
    std::int32_t activeLoopLimit;
    std::int32_t readIndex;           // published copy of the engine's own
    std::int32_t packetLength;        // published copy of the engine's own
    std::int32_t ForwardLength;       // samples queued ahead of the play position
    std::int32_t backwardLength;      // samples held behind it
    std::int32_t forwardKeep;
    std::int32_t backwardKeep;
    std::int64_t bufferedStart;
    std::int64_t latchedStart;
    std::int32_t uncommittedStartRequests;
    std::uint8_t pad276[4];
    std::int64_t bufferedEnd;
    std::int64_t latchedEnd;
    std::int32_t uncommittedEndRequests;
    std::uint8_t pad300[4];
    std::int64_t requestedStart;
    std::int64_t uncommittedRequestedStart;
    std::int64_t requestedEnd;
    std::int64_t uncommittedRequestedEnd;
    std::int32_t startRequestsOutstanding;
    std::int32_t endRequestsOutstanding;
    std::uint8_t hasData;             // a packet arrived since the last reset
    std::uint8_t pad345[7];
};
static_assert(sizeof(PlaybackTrackVars) == 352);
static_assert(offsetof(PlaybackTrackVars, trackIndex) == 0);
static_assert(offsetof(PlaybackTrackVars, silenceCount) == 4);
static_assert(offsetof(PlaybackTrackVars, started) == 8);
static_assert(offsetof(PlaybackTrackVars, lastSample) == 12);
static_assert(offsetof(PlaybackTrackVars, fadeGain) == 16);
static_assert(offsetof(PlaybackTrackVars, fadeInPending) == 20);
static_assert(offsetof(PlaybackTrackVars, startTime) == 24);
static_assert(offsetof(PlaybackTrackVars, activeStartTime) == 32);
static_assert(offsetof(PlaybackTrackVars, startPosition) == 40);
static_assert(offsetof(PlaybackTrackVars, leadCount) == 48);
static_assert(offsetof(PlaybackTrackVars, deClick) == 56);
static_assert(offsetof(PlaybackTrackVars, activeDeClick) == 57);
static_assert(offsetof(PlaybackTrackVars, snapshot) == 64);
static_assert(offsetof(PlaybackTrackVars, snapshot.reverse) == 65);
static_assert(offsetof(PlaybackTrackVars, snapshot.varispeed) == 66);
static_assert(offsetof(PlaybackTrackVars, snapshot.ratio) == 68);
static_assert(offsetof(PlaybackTrackVars, snapshot.time) == 72);
static_assert(offsetof(PlaybackTrackVars, snapshot.position) == 80);
static_assert(offsetof(PlaybackTrackVars, publishedSnapshot) == 88);
static_assert(offsetof(PlaybackTrackVars, publishedSnapshot.reverse) == 89);
static_assert(offsetof(PlaybackTrackVars, publishedSnapshot.varispeed) == 90);
static_assert(offsetof(PlaybackTrackVars, publishedSnapshot.ratio) == 92);
static_assert(offsetof(PlaybackTrackVars, publishedSnapshot.time) == 96);
static_assert(offsetof(PlaybackTrackVars, publishedSnapshot.position) == 104);
static_assert(offsetof(PlaybackTrackVars, timeOffset) == 112);
static_assert(offsetof(PlaybackTrackVars, activeTimeOffset) == 120);
static_assert(offsetof(PlaybackTrackVars, currentPosition) == 128);
static_assert(offsetof(PlaybackTrackVars, disabled) == 136);
static_assert(offsetof(PlaybackTrackVars, activeDisabled) == 137);
static_assert(offsetof(PlaybackTrackVars, varispeed) == 138);
static_assert(offsetof(PlaybackTrackVars, activeVarispeed) == 139);
static_assert(offsetof(PlaybackTrackVars, varispeedFilter) == 140);
static_assert(offsetof(PlaybackTrackVars, activeVarispeedFilter) == 141);
static_assert(offsetof(PlaybackTrackVars, pendingOffset) == 144);
static_assert(offsetof(PlaybackTrackVars, appliedIncrements) == 152);
static_assert(offsetof(PlaybackTrackVars, increment) == 160);
static_assert(offsetof(PlaybackTrackVars, switchActive) == 168);
static_assert(offsetof(PlaybackTrackVars, switchCommitted) == 169);
static_assert(offsetof(PlaybackTrackVars, switchPending) == 170);
static_assert(offsetof(PlaybackTrackVars, flushRequest) == 171);
static_assert(offsetof(PlaybackTrackVars, stall) == 172);
static_assert(offsetof(PlaybackTrackVars, reverse) == 173);
static_assert(offsetof(PlaybackTrackVars, activeReverse) == 174);
static_assert(offsetof(PlaybackTrackVars, loopPlay) == 175);
static_assert(offsetof(PlaybackTrackVars, activeLoopPlay) == 176);
static_assert(offsetof(PlaybackTrackVars, loopPoint) == 184);
static_assert(offsetof(PlaybackTrackVars, activeLoopPoint) == 192);
static_assert(offsetof(PlaybackTrackVars, loopLength) == 200);
static_assert(offsetof(PlaybackTrackVars, activeLoopLength) == 204);
static_assert(offsetof(PlaybackTrackVars, loopCountdown) == 208);
static_assert(offsetof(PlaybackTrackVars, loopPeriods) == 212);
static_assert(offsetof(PlaybackTrackVars, loopsDone) == 216);
static_assert(offsetof(PlaybackTrackVars, loopHit) == 220);
static_assert(offsetof(PlaybackTrackVars, loopLimit) == 224);
static_assert(offsetof(PlaybackTrackVars, activeLoopLimit) == 228);
static_assert(offsetof(PlaybackTrackVars, readIndex) == 232);
static_assert(offsetof(PlaybackTrackVars, packetLength) == 236);
static_assert(offsetof(PlaybackTrackVars, ForwardLength) == 240);
static_assert(offsetof(PlaybackTrackVars, backwardLength) == 244);
static_assert(offsetof(PlaybackTrackVars, forwardKeep) == 248);
static_assert(offsetof(PlaybackTrackVars, backwardKeep) == 252);
static_assert(offsetof(PlaybackTrackVars, bufferedStart) == 256);
static_assert(offsetof(PlaybackTrackVars, latchedStart) == 264);
static_assert(offsetof(PlaybackTrackVars, uncommittedStartRequests) == 272);
static_assert(offsetof(PlaybackTrackVars, bufferedEnd) == 280);
static_assert(offsetof(PlaybackTrackVars, latchedEnd) == 288);
static_assert(offsetof(PlaybackTrackVars, uncommittedEndRequests) == 296);
static_assert(offsetof(PlaybackTrackVars, requestedStart) == 304);
static_assert(offsetof(PlaybackTrackVars, uncommittedRequestedStart) == 312);
static_assert(offsetof(PlaybackTrackVars, requestedEnd) == 320);
static_assert(offsetof(PlaybackTrackVars, uncommittedRequestedEnd) == 328);
static_assert(offsetof(PlaybackTrackVars, startRequestsOutstanding) == 336);
static_assert(offsetof(PlaybackTrackVars, endRequestsOutstanding) == 340);
static_assert(offsetof(PlaybackTrackVars, hasData) == 344);

inline constexpr std::size_t kPlaybackVarsSize = kPlaybackChannels * sizeof(PlaybackTrackVars);
static_assert(kPlaybackVarsSize == 143616);

// One record track; record i of "SM_RecordVars" is track i.
struct RecordTrackVars {
    std::int32_t trackIndex;
    std::uint8_t pad4[4];
    std::int64_t timeOffset;            // requested
    std::int64_t activeTimeOffset;
    std::int64_t stampOffset;           // requested: added to track time when a start is stamped
    std::int64_t activeStampOffset;
    std::int64_t positionOffset;        // requested: track time + offset = media position
    std::int64_t activePositionOffset;
    std::uint8_t disabled;              // requested: 1 idle
    std::uint8_t activeDisabled;
    std::uint8_t flushRequest;
    std::uint8_t overflow;              // no empty packet was available
    std::int32_t freeLength;            // empty samples queued
    std::int32_t packetCapacity;
    std::int32_t fillIndex;
    std::uint8_t closeRequest;
    std::uint8_t pad73[7];
    std::int64_t lastRecordedPosition;  // kNoPosition when none
    std::uint8_t segmentStamped;
    std::uint8_t pad89[3];
    std::int32_t reserved92;
};
static_assert(sizeof(RecordTrackVars) == 96);
static_assert(offsetof(RecordTrackVars, trackIndex) == 0);
static_assert(offsetof(RecordTrackVars, timeOffset) == 8);
static_assert(offsetof(RecordTrackVars, activeTimeOffset) == 16);
static_assert(offsetof(RecordTrackVars, stampOffset) == 24);
static_assert(offsetof(RecordTrackVars, activeStampOffset) == 32);
static_assert(offsetof(RecordTrackVars, positionOffset) == 40);
static_assert(offsetof(RecordTrackVars, activePositionOffset) == 48);
static_assert(offsetof(RecordTrackVars, disabled) == 56);
static_assert(offsetof(RecordTrackVars, activeDisabled) == 57);
static_assert(offsetof(RecordTrackVars, flushRequest) == 58);
static_assert(offsetof(RecordTrackVars, overflow) == 59);
static_assert(offsetof(RecordTrackVars, freeLength) == 60);
static_assert(offsetof(RecordTrackVars, packetCapacity) == 64);
static_assert(offsetof(RecordTrackVars, fillIndex) == 68);
static_assert(offsetof(RecordTrackVars, closeRequest) == 72);
static_assert(offsetof(RecordTrackVars, lastRecordedPosition) == 80);
static_assert(offsetof(RecordTrackVars, segmentStamped) == 88);
static_assert(offsetof(RecordTrackVars, reserved92) == 92);

inline constexpr std::size_t kRecordVarsSize = kRecordChannels * sizeof(RecordTrackVars);
static_assert(kRecordVarsSize == 36864);

// "SM_PlaybackInterruptInfo": how the host follows the playback periods.
struct PlaybackInterruptInfo {
    char16_t eventName[256];           // the period event's name, NUL-terminated
    std::uint32_t hostEventHandle;     // the host's slot for its handle of that event
    std::uint32_t samplesPerPeriod;    // at rate factor 1
    std::uint32_t periodCount;         // periods completed
    std::uint32_t dropCount;           // halves the playback thread had not filled when due
    std::int64_t periodPosition;       // engine position of the period just completed
};
static_assert(sizeof(PlaybackInterruptInfo) == 536);
static_assert(offsetof(PlaybackInterruptInfo, eventName) == 0);
static_assert(offsetof(PlaybackInterruptInfo, hostEventHandle) == 512);
static_assert(offsetof(PlaybackInterruptInfo, samplesPerPeriod) == 516);
static_assert(offsetof(PlaybackInterruptInfo, periodCount) == 520);
static_assert(offsetof(PlaybackInterruptInfo, dropCount) == 524);
static_assert(offsetof(PlaybackInterruptInfo, periodPosition) == 528);

}  // namespace channel
