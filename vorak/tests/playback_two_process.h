#pragma once
// What the engine test and its host process agree on: the control block through which they
// step together, the layout the host gives its allocator memory, and the signals on the tracks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vncommon/testpattern/counting_test_pattern.h"

namespace vorak::test {

inline constexpr char16_t kControlName[] = u"PlaybackTest_Control";
inline constexpr char16_t kHostStepName[] = u"PlaybackTest_HostStep";
inline constexpr char16_t kEngineStepName[] = u"PlaybackTest_EngineStep";

inline constexpr std::size_t kAllocatorBytes = 32u << 20;

inline constexpr std::uint32_t kTracks = 8;
inline constexpr std::uint32_t kPacketSamples = 1000;       // not a multiple of the period
inline constexpr std::uint32_t kPacketsPerTrack = 210;      // more than 200 periods need
inline constexpr std::uint32_t kPoolPerTrack = 24;          // packets the host reuses
inline constexpr std::uint32_t kPlaybackRingCapacity = 64;  // wraps many times
inline constexpr std::int32_t kBackwardKeep = 2000;         // played packets come back soon

inline constexpr std::uint32_t kRecordTracks = 2;
inline constexpr std::uint32_t kRecordCapacity = 1500;
inline constexpr std::uint32_t kRecordPoolPerTrack = 8;
inline constexpr std::uint32_t kRecordRingCapacity = 16;
// Track 0 records a segment from and to positions inside periods; track 1 an open-ended one,
// stamped when first reached (record time 0 in the first period), that records until the
// flush.
inline constexpr std::int64_t kRecordStart0 = 5017;
inline constexpr std::int64_t kRecordEnd0 = 150033;

// Engine time at which media position 0 of a playback track plays: the tracks start at
// different samples of a period.
inline constexpr std::int64_t TimeOffset(std::uint32_t track) { return 2048 + 37 * track; }
// The counting pattern (24 bits) from which each track's samples come.
inline constexpr std::uint32_t PlaybackSeed(std::uint32_t track) { return 100000 * track; }
inline constexpr std::uint32_t RecordSeed(std::uint32_t track) { return 500000 + 1000 * track; }

inline void Pattern(std::int64_t first, float* samples, std::size_t count) {
    CCountingTestPattern pattern;
    pattern.SetBits(24);
    pattern.StartFloat(static_cast<DWORD>(first), nullptr, samples, count, nullptr);
}
inline std::vector<float> Pattern(std::int64_t first, std::size_t count) {
    std::vector<float> samples(count);
    Pattern(first, samples.data(), count);
    return samples;
}

// Steps of the host, each announced on the host event.
enum HostStep : std::uint32_t {
    kHostAllocatorMade = 1,   // "SMM_Allocator" exists
    kHostRingsMade = 2,       // the rings are complete (needs engineHeap)
    kHostTracksReady = 3,     // tracks set up, empty record packets queued
};

struct PlaybackTestControl {
    std::uint32_t hostStep;
    std::uint32_t engineHeap;          // engine: core address of the allocator heap
    std::uint32_t playbackRingOffset;  // host: in the heap
    std::uint32_t recordRingOffset;
    std::uint32_t allQueued;           // host: every playback packet is in the ring
    std::uint32_t stop;                // engine: the periods are over and the tracks flushed
    std::uint32_t playbackQueued;      // host's tally
    std::uint32_t playbackGivenBack;
    std::uint32_t recordPackets[kRecordTracks];
    std::int64_t recordFirst[kRecordTracks];
    std::int64_t recordLast[kRecordTracks];
    std::int32_t failures;
    char message[512];
};

}  // namespace vorak::test
