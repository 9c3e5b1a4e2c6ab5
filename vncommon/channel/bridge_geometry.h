#pragma once
// The block geometry the two bridges share, host insert and VirtualASIO: a header, then four
// regions of C channels x F x H 32-bit samples for C channels, frame size F and H frames a
// half holds: input half 0, input half 1, output half 0, output half 1. In each half channel n
// starts at sample n x F x H. Only the header size and H differ between the bridges.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace channel {

enum class BridgeRegion : std::uint32_t { Input0 = 0, Input1 = 1, Output0 = 2, Output1 = 3 };

struct BridgeGeometry {
    std::uint64_t headerSize;
    std::uint64_t halfFrames;  // H

    // Samples per channel in one half, and in one half of all channels.
    constexpr std::uint64_t HalfCapacity(std::uint64_t frameSize) const {
        return frameSize * halfFrames;
    }
    constexpr std::uint64_t HalfSamples(std::uint64_t channels, std::uint64_t frameSize) const {
        return channels * HalfCapacity(frameSize);
    }
    constexpr std::uint64_t BlockSize(std::uint64_t channels, std::uint64_t frameSize) const {
        return headerSize + 4 * HalfSamples(channels, frameSize) * sizeof(float);
    }
    // The channels whose block fits in `bytes`; 0 when not one does.
    constexpr std::uint64_t ChannelsThatFit(std::uint64_t bytes, std::uint64_t frameSize) const {
        const std::uint64_t perChannel = 4 * HalfCapacity(frameSize) * sizeof(float);
        if (perChannel == 0 || bytes <= headerSize) return 0;
        return (bytes - headerSize) / perChannel;
    }
    // The frames of a block of `samples` at single rate. 0 for a size no block can have: no
    // whole frame (which would never switch), more frames than a half holds (which would run
    // past it), or a frame size of 0.
    [[nodiscard]] constexpr std::uint32_t FramesPerBlock(std::uint64_t samples,
                                                         std::uint64_t frameSize) const {
        if (frameSize == 0) return 0;
        const std::uint64_t frames = samples / frameSize;
        return frames <= halfFrames ? static_cast<std::uint32_t>(frames) : 0;
    }
    // Samples from one channel to the next at a rate factor.
    constexpr std::uint64_t ChannelStride(std::uint64_t frameSize, std::uint64_t rateFactor) const {
        return HalfCapacity(frameSize) * rateFactor;
    }
    // Whether a header's hand-over stays inside a half: the other process checks this before
    // it touches the samples the header describes.
    constexpr bool HandOverFits(std::uint64_t channels, std::uint64_t frameSize,
                                std::uint64_t channelsAtRate, std::uint64_t blockLength,
                                std::uint64_t channelStride) const {
        if (channelsAtRate == 0) return true;
        return blockLength <= channelStride &&
               channelsAtRate * channelStride <= HalfSamples(channels, frameSize);
    }
    // Bytes from one channel of a region to the next.
    constexpr std::uint64_t ChannelBytes(std::uint64_t frameSize) const {
        return HalfCapacity(frameSize) * sizeof(float);
    }
    // Where a region starts, in bytes from the block's start; nothing for a region outside the
    // four.
    constexpr std::optional<std::uint64_t> RegionOffset(std::uint64_t channels,
                                                        std::uint64_t frameSize,
                                                        BridgeRegion region) const {
        const auto index = static_cast<std::uint64_t>(region);
        if (index > 3) return std::nullopt;
        return headerSize + index * HalfSamples(channels, frameSize) * sizeof(float);
    }
    // The first sample of a region; null for a region outside the four.
    [[nodiscard]] float* RegionStart(void* block, std::uint64_t channels, std::uint64_t frameSize,
                                     BridgeRegion region) const {
        const std::optional<std::uint64_t> offset = RegionOffset(channels, frameSize, region);
        if (!offset) return nullptr;
        return reinterpret_cast<float*>(static_cast<std::byte*>(block) + *offset);
    }
};

}  // namespace channel
