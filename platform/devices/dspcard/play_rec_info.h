#pragma once
// The DSP card's host interface as its driver sees it: the 144-byte play/record information
// block and the two direct-I/O buffers the block points to. The card owns the block; the host
// writes only the acknowledged frame counter and the two active-channel counts.
//
// Direct-I/O buffers hold 32-bit samples in two halves: the card plays and records one half
// while the host works on the other, and says which half is the host's in
// dwDirectIOBufferIndex. Inputs: 128 channels of at most 64 samples at 1FS per half, the second
// half 8192 samples in. Outputs: the same channels after room for two monitor channels at up to
// 8FS, the second half 9216 samples in.
//
// Each field is one aligned word; the card writes the sample counter, the buffer half and the
// buffer size before it advances the frame counter, so a reader that sees a new frame counter
// (acquire) sees the period it belongs to.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::devices::dspcard {

struct PlayRecInfo {
    std::uint32_t reserved0[17];
    std::uint32_t inputBufferPhysical;     // input direct-I/O buffer (kInputBufferSize bytes)
    std::uint32_t reserved72;
    std::uint32_t outputBufferPhysical;    // output direct-I/O buffer (kOutputBufferSize bytes)
    std::uint32_t reserved80;
    std::uint32_t dwDirectIOBufferIndex;   // the host's half: 0 the first, else the second
    std::uint32_t dwDirectIOChannelBufferSize;  // samples per channel and period
    std::uint32_t reserved92[3];
    std::uint32_t frameCounter;            // advanced by the card once per period
    std::uint32_t acknowledgedFrameCounter;  // written by the host at the end of each period
    std::uint64_t GlobalSAC;               // the card's sample counter
    std::uint32_t reserved120[4];
    std::uint32_t activeOutputs;           // output channels up to the last active one
    std::uint32_t activeMonitors;          // monitor channels up to the last active one
};
static_assert(sizeof(PlayRecInfo) == 144);
static_assert(offsetof(PlayRecInfo, inputBufferPhysical) == 68);
static_assert(offsetof(PlayRecInfo, outputBufferPhysical) == 76);
static_assert(offsetof(PlayRecInfo, dwDirectIOBufferIndex) == 84);
static_assert(offsetof(PlayRecInfo, dwDirectIOChannelBufferSize) == 88);
static_assert(offsetof(PlayRecInfo, frameCounter) == 104);
static_assert(offsetof(PlayRecInfo, acknowledgedFrameCounter) == 108);
static_assert(offsetof(PlayRecInfo, GlobalSAC) == 112);
static_assert(offsetof(PlayRecInfo, activeOutputs) == 136);
static_assert(offsetof(PlayRecInfo, activeMonitors) == 140);

inline constexpr std::size_t kPlayRecInfoSize = sizeof(PlayRecInfo);
inline constexpr std::uint32_t kChannels = 128;
inline constexpr std::uint32_t kMonitorChannels = 2;
inline constexpr std::uint32_t kMaxFrameSizeAt1FS = 64;
inline constexpr std::size_t kInputBufferSize = 0x10000;
inline constexpr std::size_t kOutputBufferSize = 0x12000;
// Offsets of the second half, in samples.
inline constexpr std::uint32_t kInputHalfSamples = 8192;
inline constexpr std::uint32_t kOutputHalfSamples = 9216;
static_assert(2 * kInputHalfSamples * 4 == kInputBufferSize);
static_assert(2 * kOutputHalfSamples * 4 == kOutputBufferSize);
static_assert(kChannels * kMaxFrameSizeAt1FS <= kInputHalfSamples);

// Reads and writes of the words both sides touch while the card runs.
inline std::uint32_t Load(const std::uint32_t& word) {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(word))
        .load(std::memory_order_acquire);
}
inline std::uint64_t Load(const std::uint64_t& word) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(word))
        .load(std::memory_order_acquire);
}
inline void Store(std::uint32_t& word, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_release);
}
inline void Store(std::uint64_t& word, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(word).store(value, std::memory_order_release);
}

}  // namespace platform::devices::dspcard
