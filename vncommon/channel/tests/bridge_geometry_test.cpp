// The two bridges' block geometry as one table: sizes, regions, buffer sizes and hand-overs,
// with the input no block can have.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vncommon/channel/host_insert_layout.h"
#include "vncommon/channel/virtualasio_layout.h"

namespace channel {
namespace {

// Literal numbers pin both geometries, because block sizes and region offsets are computed from
// them. At frame size 64 a half takes 64 x 128 = 8192 samples per channel at host insert and 64 x
// 64 = 4096 at VirtualASIO.
TEST(BridgeGeometryTest, EachBridgeKeepsItsHeaderAndHalf) {
    EXPECT_EQ(kHostInsertGeometry.headerSize, 48u);
    EXPECT_EQ(kHostInsertGeometry.halfFrames, 128u);
    EXPECT_EQ(kVirtualASIOGeometry.headerSize, 688u);
    EXPECT_EQ(kVirtualASIOGeometry.halfFrames, 64u);
}

// BlockSize is the header plus four halves of 4-byte samples, and ChannelsThatFit is its inverse,
// rounded down. Two channels of frame size 32 at VirtualASIO take 688 + 4 x 2 x 32 x 64 x 4 =
// 66224 bytes, so 66224 gives 2 channels back and 66223 gives 1.
TEST(BridgeGeometryTest, BlockSizeAndChannelsThatFit) {
    struct Case {
        const BridgeGeometry& geometry;
        std::uint64_t channels, frameSize, blockSize;
    };
    for (const Case& c : {Case{kHostInsertGeometry, 8, 64, 48 + 4 * 8 * 64 * 128 * 4},
                          Case{kHostInsertGeometry, 384, 16, 48 + 4 * 384 * 16 * 128 * 4},
                          Case{kVirtualASIOGeometry, 2, 32, 688 + 4 * 2 * 32 * 64 * 4},
                          Case{kVirtualASIOGeometry, 0, 64, 688}}) {
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(c.geometry.BlockSize(c.channels, c.frameSize), c.blockSize);
        EXPECT_EQ(c.geometry.ChannelsThatFit(c.blockSize, c.frameSize), c.channels);
        // With 0 channels the expected c.channels - 1 would wrap to the largest 64-bit value.
        if (c.channels != 0) {
            EXPECT_EQ(c.geometry.ChannelsThatFit(c.blockSize - 1, c.frameSize), c.channels - 1);
        }
    }
    // Nothing fits in a header, nor does a frame size of 0 make room for any channel.
    EXPECT_EQ(kHostInsertGeometry.ChannelsThatFit(48, 64), 0u);
    EXPECT_EQ(kHostInsertGeometry.ChannelsThatFit(0, 64), 0u);
    // At frame size 0 a channel takes 0 bytes, so the answer must come without dividing by that
    // length.
    EXPECT_EQ(kVirtualASIOGeometry.ChannelsThatFit(1u << 20, 0), 0u);
}

// The result is the number of whole frames, or 0 once it passes halfFrames: 300 samples of 64 give
// 4 with 44 left over, and 128 x 64 is exactly the limit at host insert. No accepted block has 0
// frames, so 0 can stand for the refusal.
TEST(BridgeGeometryTest, FramesPerBlockRefusesWhatNoBlockCanHaveWithZero) {
    struct Case {
        const BridgeGeometry& geometry;
        std::uint64_t samples, frameSize;
        std::uint32_t frames;
    };
    for (const Case& c : {
             Case{kHostInsertGeometry, 256, 64, 4},
             Case{kHostInsertGeometry, 300, 64, 4},  // the part of a frame is dropped
             Case{kHostInsertGeometry, 128 * 64, 64, 128},
             Case{kHostInsertGeometry, 129 * 64, 64, 0},  // more than a half holds
             Case{kHostInsertGeometry, 63, 64, 0},        // no whole frame
             Case{kHostInsertGeometry, 0, 64, 0},
             Case{kHostInsertGeometry, 256, 0, 0},  // no frame size
             Case{kVirtualASIOGeometry, 64 * 32, 32, 64},
             Case{kVirtualASIOGeometry, 65 * 32, 32, 0},
             Case{kVirtualASIOGeometry, 0xFFFFFFFFu, 1, 0},
             Case{kVirtualASIOGeometry, 31, 32, 0},
         }) {
        SCOPED_TRACE(testing::Message() << c.samples << " of " << c.frameSize);
        EXPECT_EQ(c.geometry.FramesPerBlock(c.samples, c.frameSize), c.frames);
    }
}

TEST(BridgeGeometryTest, RegionsFollowTheHeaderInOrderAndAnUnknownOneIsNull) {
    for (const BridgeGeometry* geometry : {&kHostInsertGeometry, &kVirtualASIOGeometry}) {
        constexpr std::uint64_t kChannels = 3, kFrameSize = 2;
        // The division rounds down, so the extra float keeps the buffer at least as long as the
        // block. A vector of floats also gives the regions the alignment they need.
        std::vector<float> block(geometry->BlockSize(kChannels, kFrameSize) / sizeof(float) + 1);
        auto* base = reinterpret_cast<std::byte*>(block.data());
        const std::uint64_t half = geometry->HalfSamples(kChannels, kFrameSize);
        for (std::uint32_t r = 0; r < 4; ++r) {
            float* start = geometry->RegionStart(block.data(), kChannels, kFrameSize,
                                                 static_cast<BridgeRegion>(r));
            // The header is counted in bytes and a half in samples, so the addresses are compared
            // as bytes. At host insert a half is 3 x 2 x 128 = 768 samples or 3072 bytes, which
            // puts the regions at 48, 3120, 6192 and 9264.
            EXPECT_EQ(reinterpret_cast<std::byte*>(start),
                      base + geometry->headerSize + r * half * sizeof(float));
        }
        EXPECT_EQ(geometry->RegionStart(block.data(), kChannels, kFrameSize,
                                        static_cast<BridgeRegion>(4)),
                  nullptr);
        EXPECT_FALSE(
            geometry->RegionOffset(kChannels, kFrameSize, static_cast<BridgeRegion>(4)));
        // The largest 32-bit value must be refused just like 4, the first number past the last
        // region.
        EXPECT_EQ(geometry->RegionStart(block.data(), kChannels, kFrameSize,
                                        static_cast<BridgeRegion>(0xFFFFFFFFu)),
                  nullptr);
    }
}

TEST(BridgeGeometryTest, AHandOverFitsOnlyInsideAHalf) {
    struct Case {
        std::uint64_t channelsAtRate, blockLength, stride;
        bool fits;
    };
    // 8 channels of frame size 16 at host insert: a half holds 8 x 2048 samples.
    const std::uint64_t stride1 = kHostInsertGeometry.ChannelStride(16, 1);
    const std::uint64_t stride2 = kHostInsertGeometry.ChannelStride(16, 2);
    // The stride is the frame size times 128 times the rate factor, so 16 x 128 = 2048 at single
    // rate and twice that at factor 2.
    EXPECT_EQ(stride1, 2048u);
    EXPECT_EQ(stride2, 4096u);
    // The half holds 16384 samples. 4 channels at stride 4096 fill it exactly, while 8 at that
    // stride do not fit even with short blocks, as the last would start at 7 x 4096 = 28672. A
    // block of 2049 overruns its stride of 2048 by one sample. In the last row channels times
    // stride would wrap to 1 in 32-bit arithmetic and seem to fit.
    for (const Case& c : {Case{8, 2048, stride1, true}, Case{4, 4096, stride2, true},
                          Case{0, 999999, 0, true},  // nothing handed over
                          Case{9, 2048, stride1, false}, Case{8, 2049, stride1, false},
                          Case{8, 512, stride2, false}, Case{0xFFFFFFFF, 1, 0xFFFFFFFF, false}}) {
        SCOPED_TRACE(testing::Message() << c.channelsAtRate << " x " << c.stride);
        EXPECT_EQ(kHostInsertGeometry.HandOverFits(8, 16, c.channelsAtRate, c.blockLength, c.stride),
                  c.fits);
    }
}

}  // namespace
}  // namespace channel
