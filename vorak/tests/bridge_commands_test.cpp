// The host-insert and VirtualASIO commands, and the engine start's steps that make the two
// objects from the start record.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/console.h"
#include "vncommon/channel/virtualasio_layout.h"
#include "vorak/command_table.h"
#include "vorak/rtx_controller.h"
#include "vorak/tests/fake_io_devices_manager.h"

namespace vorak {
namespace {

using channel::kVirtualASIOBufferSwitchEventName;
using channel::kVirtualASIOMemoryName;

// Drives the two bridge objects through the controller's command dispatch, after building each one
// from a hand-filled start record. A test writes words and a name into the raw record, passes it
// with the offset table to an init step, then sends commands through one shared block and compares
// the answers with the live objects. Word 0 of that block carries both argument and answer, so an
// answer must be read before the next command goes out. Record and console text persist within a
// test, so later steps build on earlier ones.
class BridgeCommandsTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        // The sink captures this fixture, so TearDown has to put the previous one back before the
        // fixture is gone.
        previousSink_ = platform::rtx::SetConsoleSink(
            [this](std::string_view text) { console_ += std::string(text); });
    }
    void TearDown() override {
        // The controller goes first, while the sink, the offset table and the IPC fixture are all
        // still in place for its shutdown.
        controller_.reset();
        platform::rtx::SetConsoleSink(previousSink_);
        IpcTest::TearDown();
    }

    // Word 0 is loaded with w0 before dispatch, so a command that writes nothing leaves the
    // argument to be read back. Where an expected answer is 0, send a nonzero w0 to tell a written
    // zero from an untouched word.
    HRESULT Send(LONG type, DWORD w0 = 0) {
        block_.type = type;
        SetPayloadWord(block_, 0, w0);
        block_.result = S_OK;
        return DispatchCommand(controller_->Context(), block_);
    }
    DWORD W0() const { return PayloadWord(block_, 0); }
    // The offset counts bytes, not words: 56 writes bytes 56 to 59.
    void SetRecordWord(std::size_t offset, DWORD value) {
        std::memcpy(record_ + offset, &value, sizeof value);
    }
    // No terminator is copied. A shorter name ends only because the record starts zeroed, so
    // writing a short name over a longer one would leave the old tail. The caller keeps the name
    // within the record.
    void SetRecordName(std::u16string_view name) {
        std::memcpy(record_ + 64, name.data(), name.size() * sizeof(char16_t));
    }
    // The Vorak address handed out resolves to the object's own record.
    const void* Resolved(CoreAddress address) const {
        return CoreAddressSpace().ToPointer(address, kLiveEntrySize, alignof(DWORD));
    }

    // Declared before controller_, whose initialiser uses it; reverse destruction also keeps it
    // alive longer than the controller.
    test::FakeIODevicesLog log_;
    std::unique_ptr<CRTXController> controller_ =
        std::make_unique<CRTXController>(0, test::FakeIODevicesFactory(log_));
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    BYTE record_[kRtxPayloadSize] = {};
    RtxCommandBlock block_{};
    std::string console_;
    platform::rtx::ConsoleSink previousSink_;
};

TEST_F(BridgeCommandsTest, WithoutTheObjectsSizesFailCountsAreZeroAndItemsStayAsSent) {
    struct Case {
        LONG type;
        HRESULT result;
        DWORD answer;
    };
    // Nonzero, so an answer of 0 cannot be mistaken for the word as sent.
    constexpr DWORD kSent = 0x1234;
    // The item commands return S_OK without an object, yet leave the index in the word. Success
    // alone therefore does not mean that an address came back; the count, 0 here, tells the caller
    // that there are no items.
    const Case cases[] = {
        {RTX_MSG_CONTROLLER_SET_HOSTINSERT_BUFFER_SIZE, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_BUFFER_SIZE, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_SET_VIRTUALASIO_BUFFER_SIZE, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_GET_VIRTUALASIO_BUFFER_SIZE, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_IN_COUNT, S_OK, 0},
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_OUT_COUNT, S_OK, 0},
        {RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_IN_COUNT, S_OK, 0},
        {RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_OUT_COUNT, S_OK, 0},
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_IN, S_OK, kSent},
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_OUT, S_OK, kSent},
        {RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_IN, S_OK, kSent},
        {RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_OUT, S_OK, kSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Send(c.type, kSent), c.result);
        EXPECT_EQ(W0(), c.answer);
    }
}

TEST_F(BridgeCommandsTest, HostInsertFromTheStartRecordIsServedByItsCommands) {
    // The frame size the I/O devices manager runs with: the word's low 16 bits.
    SetRecordWord(56, 0xABCD0040);
    ASSERT_EQ(controller_->InitHostInsert(record_, offsets_), S_OK);
    CRTXHostInsert* insert = controller_->HostInsert();
    ASSERT_NE(insert, nullptr);
    // 0xABCD0040 keeps only 0x0040, which is 64; the upper half must not leak into the frame size.
    EXPECT_EQ(insert->FrameSize(), 64u);
    // Words 8 and 12 are still 0, so no host memory is offered and the named object is made
    // instead.
    EXPECT_TRUE(ipc_test::Exists(kHostInsertMemoryName));

    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_IN_COUNT), S_OK);
    EXPECT_EQ(W0(), 384u);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_OUT_COUNT), S_OK);
    EXPECT_EQ(W0(), 384u);
    struct Item {
        LONG type;
        DWORD index;
        const dsp::LiveEntry* live;  // null: refused
    };
    // 383 is the last valid index and 384 the first refused. The two large values would be
    // negative as signed numbers, so they catch a check that tests only the upper bound on a
    // signed index.
    const Item items[] = {
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_IN, 0, insert->LiveIn(0)},
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_IN, 383, insert->LiveIn(383)},
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_OUT, 7, insert->LiveOut(7)},
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_IN, 384, nullptr},
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_OUT, 0x80000000, nullptr},
        {RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_OUT, 0xFFFFFFFF, nullptr},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(testing::Message() << item.type << " " << item.index);
        if (item.live == nullptr) {
            EXPECT_EQ(Send(item.type, item.index), E_INVALIDARG);
            // With the object present a refused index clears the word, unlike the case without an
            // object, where it stays as sent.
            EXPECT_EQ(W0(), 0u);
            continue;
        }
        ASSERT_EQ(Send(item.type, item.index), S_OK);
        // Checked before the format request, because that command's answer replaces the address in
        // word 0.
        EXPECT_EQ(Resolved(W0()), item.live);
        // The host may ask for the channel's format through the address it was given.
        EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, W0()), S_OK);
        EXPECT_EQ(W0(), 0u);
    }

    struct Size {
        DWORD samples;
        HRESULT result;
        DWORD size;
    };
    // The rows run in order and share the stored size. 8256 is 129 frames of 64, a whole multiple,
    // so only the upper limit refuses it; 63 is less than one frame. Both leave 8192 in force.
    // 1000 is rounded down to 15 frames, 960.
    for (const Size& s :
         {Size{256, S_OK, 256}, Size{8192, S_OK, 8192}, Size{8256, E_INVALIDARG, 8192},
          Size{63, E_INVALIDARG, 8192}, Size{1000, S_OK, 960}}) {
        SCOPED_TRACE(s.samples);
        EXPECT_EQ(Send(RTX_MSG_CONTROLLER_SET_HOSTINSERT_BUFFER_SIZE, s.samples), s.result);
        // Sent with word 0 at 0, so the size read back comes from the object and is not an echo of
        // the request.
        EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_HOSTINSERT_BUFFER_SIZE), S_OK);
        EXPECT_EQ(W0(), s.size);
    }

    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_IN, 0), S_OK);
    // Saved now because the next command reuses word 0. After the uninit the same address must be
    // refused, since a host may still hold it.
    const CoreAddress live = W0();
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_UNINIT), S_OK);
    EXPECT_EQ(controller_->HostInsert(), nullptr);
    EXPECT_FALSE(ipc_test::Exists(kHostInsertMemoryName));
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, live), E_INVALIDARG);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_IN_COUNT, 9), S_OK);
    EXPECT_EQ(W0(), 0u);
}

TEST_F(BridgeCommandsTest, HostInsertTakesHostMemoryOnlyInsideVoraksBlocks) {
    // 48 + 100 * 64 * 2048 is 13,107,248 bytes. The local owner keeps the block alive across every
    // start below.
    auto memory = CCoreBlock::Allocate(48 + 100 * 64 * 2048);
    ASSERT_NE(memory, nullptr);
    SetRecordWord(8, memory->Address());
    SetRecordWord(12, static_cast<DWORD>(memory->Size()));
    SetRecordWord(56, 64);
    ASSERT_EQ(controller_->InitHostInsert(record_, offsets_), S_OK);
    EXPECT_EQ(controller_->HostInsert()->Block(), memory->Data());
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_OUT_COUNT), S_OK);
    // Without host memory the count was 384, so a caller has to ask for it rather than assume it.
    EXPECT_EQ(W0(), 96u);
    controller_->Uninit();

    // One byte past the block: refused, and the start fails with nothing left.
    SetRecordWord(12, static_cast<DWORD>(memory->Size() + 1));
    // Words 8 and 56 still hold the values of the start that succeeded, so the size alone causes
    // this failure.
    EXPECT_EQ(controller_->InitHostInsert(record_, offsets_), E_FAIL);
    EXPECT_EQ(controller_->HostInsert(), nullptr);
    EXPECT_NE(console_.find("RTXHostInsert init failed\n"), std::string::npos);
    SetRecordWord(8, 0x10);
    SetRecordWord(12, 48);
    // Here the size is small and the address is what gets refused.
    EXPECT_EQ(controller_->InitHostInsert(record_, offsets_), E_FAIL);
}

TEST_F(BridgeCommandsTest, VirtualASIOFromTheStartRecordIsServedByItsCommands) {
    SetRecordWord(56, 64);
    SetRecordWord(60, 8);
    SetRecordName(u"Studio bridge");
    ASSERT_EQ(controller_->InitVirtualASIO(record_, offsets_), S_OK);
    CRTXVNASIOBridgeEngineServer* server = controller_->VirtualASIO();
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(ipc_test::Exists(kVirtualASIOMemoryName));
    EXPECT_TRUE(ipc_test::Exists(kVirtualASIOBufferSwitchEventName));
    EXPECT_EQ(std::u16string(server->Header()->name), u"Studio bridge");
    EXPECT_NE(console_.find("VirtualASIO 8 channels of frame size 64\n"), std::string::npos);

    for (LONG count : {RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_IN_COUNT,
                       RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_OUT_COUNT}) {
        EXPECT_EQ(Send(count), S_OK);
        EXPECT_EQ(W0(), 8u);
    }
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_IN, 3), S_OK);
    ASSERT_EQ(Resolved(W0()), server->LiveIn(3));
    // The word from this command is used twice below, for the comparison and for the output
    // record, so no other command may come between.
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_OUT, 7), S_OK);
    ASSERT_EQ(Resolved(W0()), server->LiveOut(7));
    // The record's buffer is a core address of a whole half of the channel in the block.
    const auto* output = static_cast<const dsp::LiveEntry*>(Resolved(W0()));
    // Asks for 16384 bytes, so the whole half of the channel has to resolve, not just its first
    // sample.
    const void* samples = CoreAddressSpace().ToPointer(output->buffer, 4096 * 4, 4);
    // The offset counts floats: channel 7 starts 7 * 4096 = 28672 samples into the region.
    EXPECT_EQ(samples, channel::kVirtualASIOGeometry.RegionStart(
                           server->Block(), 8, 64, channel::BridgeRegion::Output0) +
                           7 * 4096);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_IN, 8), E_INVALIDARG);
    EXPECT_EQ(W0(), 0u);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_OUT, 0xFFFFFFFF), E_INVALIDARG);

    // 4096 is a whole half and the largest size taken; 4160 is one frame of 64 more. The refused
    // sizes leave 4096 set.
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_SET_VIRTUALASIO_BUFFER_SIZE, 4096), S_OK);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_SET_VIRTUALASIO_BUFFER_SIZE, 4160), E_INVALIDARG);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_SET_VIRTUALASIO_BUFFER_SIZE, 0), E_INVALIDARG);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_BUFFER_SIZE), S_OK);
    EXPECT_EQ(W0(), 4096u);

    controller_->Uninit();
    EXPECT_EQ(controller_->VirtualASIO(), nullptr);
    EXPECT_FALSE(ipc_test::Exists(kVirtualASIOMemoryName));
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_IN_COUNT, 5), S_OK);
    EXPECT_EQ(W0(), 0u);
}

TEST_F(BridgeCommandsTest, VirtualASIOStartRecordCases) {
    // No channels: no server, and its commands answer as without one.
    SetRecordWord(56, 64);
    EXPECT_EQ(controller_->InitVirtualASIO(record_, offsets_), S_OK);
    // S_OK does not promise a server, so callers must test this pointer.
    EXPECT_EQ(controller_->VirtualASIO(), nullptr);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_BUFFER_SIZE), E_FAIL);

    // A name that fills its field without an end is cut and terminated.
    SetRecordWord(60, 2);
    SetRecordName(std::u16string(260, u'A'));
    ASSERT_EQ(controller_->InitVirtualASIO(record_, offsets_), S_OK);
    // The field holds 260 characters; the last gives way to the terminator, leaving 259.
    EXPECT_EQ(std::u16string(controller_->VirtualASIO()->Header()->name),
              std::u16string(259, u'A'));
    // Ends the running server, so the checks below speak of the failed start alone.
    controller_->Uninit();

    // A frame size the server cannot serve fails the step and leaves nothing.
    SetRecordWord(56, 0x10000);
    // Word 60 still asks for 2 channels, so this is not the case without channels. 0x10000 is
    // 65536, or 0 if cut to 16 bits, and neither may start a server.
    EXPECT_EQ(controller_->InitVirtualASIO(record_, offsets_), E_FAIL);
    EXPECT_EQ(controller_->VirtualASIO(), nullptr);
    EXPECT_NE(console_.find("VirtualASIO init failed\n"), std::string::npos);
    EXPECT_FALSE(ipc_test::Exists(kVirtualASIOMemoryName));
}

}  // namespace
}  // namespace vorak
