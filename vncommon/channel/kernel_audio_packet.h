#pragma once
// The kernel audio packet: a 68-byte little-endian header followed by the samples (32-bit
// floats, or DSD words in 32-bit containers), in memory the back-end allocates and the engine
// may read. A packet for n sample bytes takes n + 72 bytes. The back-end owns the completion
// event and the words after the direction; the engine reads and writes the rest.

#include <cstddef>
#include <cstdint>

#include "platform/core/hresult.h"

// The back-end word as the Tessel engine uses it.
struct __tagTarnKernelAudioPacketTesselWord {
    std::uint8_t reserved[3];
    std::uint8_t recordOverflow;  // the engine had no room for record samples
};

// Packed to 4 so that the 64-bit start does not pad the 68-byte header.
#pragma pack(push, 4)
struct __tagTarnKernelAudioPacket {
    std::uint32_t headerSize;       // always 68, rewritten on every reset
    // 1 samples follow the header, 0 none (silence of the length); what the engine writes
    // back: 3 a record packet closed early, 160 a packet it refused.
    std::uint32_t content;
    std::uint32_t trackIndex;       // the stream
    // Tessel: 0 after allocation and every reset, 1 once the engine is done with the packet.
    std::uint32_t done;
    std::uint8_t reserved16[12];    // zeroed by the Tessel back-end's reset
    std::uint32_t completionEvent;  // host and DSP cards: the packet's completion event, 0 for none
    std::int64_t start;             // position of the first sample
    std::uint32_t byteLength;       // playback: samples x 4; record: bytes filled
    std::uint32_t recordCapacity;   // samples, set when a record packet is queued
    std::uint32_t direction;        // 0 forward play (ahead of the position), 1 reverse (behind)
    std::uint32_t sequence;         // within the track and direction
    union {
        std::uint32_t backEndWord;  // DSP cards: the board's own track number
        __tagTarnKernelAudioPacketTesselWord tessel;
    };
    std::uint32_t allocationSize;   // sample bytes + 72
    std::uint32_t state;            // 0 after reset; the engine marks a processed packet
};
#pragma pack(pop)

namespace channel {

using KernelAudioPacketHeader = ::__tagTarnKernelAudioPacket;

inline constexpr std::uint32_t kKernelAudioPacketHeaderSize = 68;
// Bytes a packet takes beyond its samples.
inline constexpr std::uint32_t kKernelAudioPacketOverhead = 72;
inline constexpr std::uint32_t kPacketSamplesOffset = kKernelAudioPacketHeaderSize;

// The bytes a packet of `samples` 32-bit samples takes.
constexpr std::uint64_t KernelAudioPacketSize(std::uint64_t samples) {
    return samples * 4 + kKernelAudioPacketOverhead;
}

static_assert(sizeof(KernelAudioPacketHeader) == kKernelAudioPacketHeaderSize);
static_assert(alignof(KernelAudioPacketHeader) == 4);
static_assert(offsetof(KernelAudioPacketHeader, headerSize) == 0);
static_assert(offsetof(KernelAudioPacketHeader, content) == 4);
static_assert(offsetof(KernelAudioPacketHeader, trackIndex) == 8);
static_assert(offsetof(KernelAudioPacketHeader, done) == 12);
static_assert(offsetof(KernelAudioPacketHeader, reserved16) == 16);
static_assert(offsetof(KernelAudioPacketHeader, completionEvent) == 28);
static_assert(offsetof(KernelAudioPacketHeader, start) == 32);
static_assert(offsetof(KernelAudioPacketHeader, byteLength) == 40);
static_assert(offsetof(KernelAudioPacketHeader, recordCapacity) == 44);
static_assert(offsetof(KernelAudioPacketHeader, direction) == 48);
static_assert(offsetof(KernelAudioPacketHeader, sequence) == 52);
static_assert(offsetof(KernelAudioPacketHeader, backEndWord) == 56);
static_assert(offsetof(KernelAudioPacketHeader, tessel.recordOverflow) == 59);
static_assert(offsetof(KernelAudioPacketHeader, allocationSize) == 60);
static_assert(offsetof(KernelAudioPacketHeader, state) == 64);

inline constexpr std::uint32_t kPacketContentSilence = 0;
inline constexpr std::uint32_t kPacketContentSamples = 1;
inline constexpr std::uint32_t kPacketContentClosedEarly = 3;
// The engine gives the packet back without having taken it (a track not in use, samples
// outside the shared memory, no room): the host reclaims it and counts its samples as lost.
inline constexpr std::uint32_t kPacketContentRefused = ERROR_BAD_ARGUMENTS;
inline constexpr std::uint32_t kPacketAhead = 0;
inline constexpr std::uint32_t kPacketBehind = 1;

}  // namespace channel
