#pragma once
// The kernel audio packet: a 68-byte little-endian header followed by the samples (32-bit
// floats, or DSD words in 32-bit containers), in memory the back-end allocates and the engine
// may read. A packet for n sample bytes takes n + 72 bytes. The back-end owns the completion
// event and the words after the direction; the engine reads and writes the rest.

#include <cstddef>
#include <cstdint>

namespace channel {

// Packed to 4 so that the 64-bit start does not pad the 68-byte header.
#pragma pack(push, 4)
struct KernelAudioPacketHeader {
    std::uint32_t headerSize;       // always 68, rewritten on every reset
    std::uint32_t content;          // 1 samples present, 0 silence of the length; 3 record closed early
    std::uint32_t trackIndex;
    std::uint32_t done;             // the engine sets 1 when it gives the packet back
    std::uint8_t reserved16[12];
    std::uint32_t completionEvent;  // host and DSP cards: the packet's completion event, 0 for none
    std::int64_t start;             // position of the first sample
    std::uint32_t byteLength;       // record packets: bytes filled
    std::uint32_t recordCapacity;   // samples, set when a record packet is queued
    std::uint32_t direction;        // 0 ahead of the play position, 1 behind it
    std::uint32_t sequence;
    std::uint32_t backEndWord;
    std::uint32_t allocationSize;
    std::uint32_t state;            // 0 after reset
};
#pragma pack(pop)

inline constexpr std::uint32_t kKernelAudioPacketHeaderSize = 68;
// Bytes a packet takes beyond its samples.
inline constexpr std::uint32_t kKernelAudioPacketOverhead = 72;
inline constexpr std::uint32_t kPacketSamplesOffset = kKernelAudioPacketHeaderSize;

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
static_assert(offsetof(KernelAudioPacketHeader, allocationSize) == 60);
static_assert(offsetof(KernelAudioPacketHeader, state) == 64);

inline constexpr std::uint32_t kPacketContentSilence = 0;
inline constexpr std::uint32_t kPacketContentSamples = 1;
inline constexpr std::uint32_t kPacketContentClosedEarly = 3;
inline constexpr std::uint32_t kPacketAhead = 0;
inline constexpr std::uint32_t kPacketBehind = 1;

}  // namespace channel

// The name the component interfaces give the packet.
using __tagTarnKernelAudioPacket = channel::KernelAudioPacketHeader;
