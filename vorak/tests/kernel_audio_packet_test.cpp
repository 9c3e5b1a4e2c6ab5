// One packet layout for both images: what Tarn writes through its packet type is what Vorak's
// ring reader finds at each offset, and what Vorak writes back Tarn reads through its type.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ipc/tests/ipc_test_support.h"
#include "vncommon/channel/kernel_audio_packet.h"
#include "vorak/tests/playback_test_support.h"

namespace vorak::test {
namespace {

// Copies the bytes out, so the offset needs no alignment. It knows nothing of Tarn's type, which
// lets the tests check raw offsets, and it has no bounds check: the caller must have resolved
// enough bytes.
template <class T>
T ReadAt(const void* base, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const BYTE*>(base) + offset, sizeof value);
    return value;
}

// Both rings live in host_ memory. The tests act as the host by building packets there and pushing
// their addresses, while playback_ stays null except in the test that makes an engine side.
class KernelAudioPacketTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        ASSERT_TRUE(host_.IsValid());
        playbackRing_ = host_.MakeRing(8);
        recordRing_ = host_.MakeRing(8);
    }
    void TearDown() override {
        // The engine side goes before the base fixture is torn down, while the rings it was given
        // still exist.
        playback_.reset();
        IpcTest::TearDown();
    }

    // A packet of `samples` samples written field by field through Tarn's type.
    CoreAddress WriteThroughTarnsType(std::uint32_t track, std::uint32_t samples) {
        const auto bytes = channel::KernelAudioPacketSize(samples);
        const CoreAddress address = host_.Alloc(bytes);
        auto* packet = host_.At<__tagTarnKernelAudioPacket>(address);
        // Clears the sample area and whatever header fields are not set below.
        std::memset(packet, 0, bytes);
        packet->headerSize = 68;
        packet->content = channel::kPacketContentSamples;
        packet->trackIndex = track;
        packet->done = 0;
        packet->completionEvent = 0;
        // Negative and wider than 32 bits, so a reader that took half of the field or lost the
        // sign would get another number.
        packet->start = -0x123456789AB;
        packet->byteLength = samples * 4;
        packet->recordCapacity = 0;
        packet->direction = channel::kPacketBehind;
        packet->sequence = 0xC0FFEE;
        // Four different bytes, so their order in memory can be checked as well as the word.
        packet->backEndWord = 0x01020304;
        packet->allocationSize = static_cast<std::uint32_t>(bytes);
        packet->state = 0;
        return address;
    }

    // Members are destroyed in reverse order, so playback_ must stay below the environment and the
    // memory it uses.
    TestEnvironment environment_;
    PlaybackHostMemory host_{4u << 20};
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    CoreAddress playbackRing_ = 0;
    CoreAddress recordRing_ = 0;
    std::unique_ptr<CRTXPlayback> playback_;
};

// The size is 72 bytes plus 4 per sample: 72 + 100 * 4 = 472. A packet without samples is thus
// still 4 bytes longer than its header.
TEST_F(KernelAudioPacketTest, APacketOfNoSamplesIsSeventyTwoBytesWithA68ByteHeader) {
    EXPECT_EQ(channel::KernelAudioPacketSize(0), 72u);
    EXPECT_EQ(channel::KernelAudioPacketSize(100), 472u);
    EXPECT_EQ(sizeof(__tagTarnKernelAudioPacket), 68u);
}

// The offsets are literal numbers, so moving a field in Tarn's type fails here even if both sides
// still compile.
TEST_F(KernelAudioPacketTest, VorakReadsEachFieldWhereTarnWroteIt) {
    const CoreAddress written = WriteThroughTarnsType(7, 32);
    CPacketRing ring;
    ASSERT_EQ(ring.Bind(environment_.addresses, playbackRing_), CPacketRing::BindResult::Bound);
    ASSERT_TRUE(host_.Push(playbackRing_, written));
    CoreAddress read = 0;
    EXPECT_EQ(ring.Drain([&](CoreAddress packet) { read = packet; }), 1u);
    ASSERT_EQ(read, written);

    // Resolves the whole packet, 72 + 32 * 4 = 200 bytes, which covers every offset read below.
    const void* header = environment_.addresses.ResolveBytes(read, channel::KernelAudioPacketSize(32));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(ReadAt<std::uint32_t>(header, 0), 68u);
    EXPECT_EQ(ReadAt<std::uint32_t>(header, 4), channel::kPacketContentSamples);
    EXPECT_EQ(ReadAt<std::uint32_t>(header, 8), 7u);
    EXPECT_EQ(ReadAt<std::uint32_t>(header, 12), 0u);
    // An eight-byte field: it fills offsets 32 to 39, right up to the byte length at 40.
    EXPECT_EQ(ReadAt<std::int64_t>(header, 32), -0x123456789AB);
    EXPECT_EQ(ReadAt<std::uint32_t>(header, 40), 128u);
    EXPECT_EQ(ReadAt<std::uint32_t>(header, 48), channel::kPacketBehind);
    EXPECT_EQ(ReadAt<std::uint32_t>(header, 52), 0xC0FFEEu);
    EXPECT_EQ(ReadAt<std::uint32_t>(header, 56), 0x01020304u);
    // The low byte comes first in memory, so 0x01020304 lies as 04 03 02 01 and its top byte is at
    // 56 + 3.
    EXPECT_EQ(ReadAt<std::uint8_t>(header, 59), 0x01);
    EXPECT_EQ(ReadAt<std::uint32_t>(header, 60), channel::KernelAudioPacketSize(32));
    EXPECT_EQ(ReadAt<std::uint32_t>(header, 64), 0u);
}

TEST_F(KernelAudioPacketTest, WhatVorakWritesBackTarnReadsThroughItsType) {
    playback_ = std::make_unique<CRTXPlayback>(EngineOffsetTable(offsets_), playbackRing_, recordRing_,
                                               channel::kPlaybackChannels, channel::kRecordChannels,
                                               environment_.Environment());
    ASSERT_TRUE(playback_->IsValid());
    ASSERT_EQ(playback_->Init(64), 0);

    // A record packet the engine takes: its capacity at 44, its byte length emptied.
    const CoreAddress taken = WriteThroughTarnsType(2, 50);
    // Makes room on track 2 for exactly the 50 samples of the packet pushed next.
    playback_->RecordVars(2)->freeLength += 50;
    ASSERT_TRUE(host_.Push(recordRing_, taken));
    EXPECT_EQ(playback_->DrainRecordRing(), 1u);
    const auto* packet = host_.At<__tagTarnKernelAudioPacket>(taken);
    // The packet went in with a capacity of 0 and a byte length of 200; the drain turned that into
    // 200 / 4 = 50 samples. It is not done yet, as nothing has been recorded into it.
    EXPECT_EQ(packet->recordCapacity, 50u);
    EXPECT_EQ(packet->done, 0u);

    // One for a track not in use comes back done and refused.
    const CoreAddress refused = WriteThroughTarnsType(channel::kRecordChannels, 16);
    // The track index equals the number of record channels, one past the last valid index.
    ASSERT_TRUE(host_.Push(recordRing_, refused));
    // A refused packet still counts as drained.
    EXPECT_EQ(playback_->DrainRecordRing(), 1u);
    const auto* back = host_.At<__tagTarnKernelAudioPacket>(refused);
    EXPECT_EQ(back->done, 1u);
    EXPECT_EQ(back->content, channel::kPacketContentRefused);
    EXPECT_EQ(back->trackIndex, channel::kRecordChannels);
    EXPECT_EQ(back->sequence, 0xC0FFEEu);
}

}  // namespace
}  // namespace vorak::test
