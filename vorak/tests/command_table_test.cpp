/*
 * Feeds command blocks straight to DispatchCommand, with no channel or second thread between, and
 * checks what comes back. The fixture holds one controller whose I/O devices manager is a fake
 * that writes its calls and arguments to a log, and it collects console output in a string. Tests
 * fill the one shared block, send it, and then read the returned result, the payload, the log or
 * the text. Since the block is reused, what one command leaves in it is still there for the next.
 */
#include "vorak/command_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "platform/rtx/console.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "vorak/rtx_controller.h"
#include "vorak/tests/fake_io_devices_manager.h"

namespace vorak {
namespace {

using test::FakeIODevicesFactory;
using test::FakeIODevicesLog;
using test::FakeIODevicesManager;

// Every type of the table is served now.
const std::set<LONG> kNotYetBuilt = {};
// A new table entry must be listed here as well, because the first test compares the number of
// entries with the size of these sets.
const std::set<LONG> kServed = {0, 10, 11, 13, 14, 15, 16, 17, 18, 19, 30, 31, 32, 33, 34, 35, 36,
                                37, 38, 39, 40, 41, 55, 56, 57, 58, 70, 71, 72, 73, 74, 75, 76, 77,
                                78, 83, 84, 85, 86, 87, 88, 89, 100, 101, 102, 103, 125, 126, 127,
                                128, 140, 160, 161, 162, 163, 180, 181, 200, 201, 202, 203, 220,
                                240};

// The controller is built with the fixture, before SetUp, so text printed by its constructor is
// not in console_.
class CommandTableTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        previousSink_ = platform::rtx::SetConsoleSink(
            [this](std::string_view text) { console_ += std::string(text); });
    }
    // The sink captures this fixture, so the previous one goes back first. The controller is then
    // destroyed before the base class takes its own set-up down.
    void TearDown() override {
        platform::rtx::SetConsoleSink(previousSink_);
        controller_.reset();
        IpcTest::TearDown();
    }

    // Sets only the type, payload word 0 and the result; the sub-type, the argument words and the
    // rest of the payload stay as the test left them. It returns what DispatchCommand returns, not
    // the result field of the block.
    HRESULT Send(LONG type, DWORD w0 = 0) {
        block_.type = type;
        SetPayloadWord(block_, 0, w0);
        block_.result = S_OK;
        return DispatchCommand(controller_->Context(), block_);
    }
    DWORD W0() const { return PayloadWord(block_, 0); }
    // The start record holds its frame size at payload byte 56. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void StartEngine() {
        block_.type = RTX_MSG_CONTROLLER_INIT;
        const DWORD frameSize = 32;
        std::memcpy(block_.payload + 56, &frameSize, 4);
        ASSERT_EQ(DispatchCommand(controller_->Context(), block_), S_OK);
        ASSERT_NE(controller_->IODevicesManager(), nullptr);
    }

    // Declared before controller_, whose factory refers to it. Members are destroyed in reverse
    // order, so the log outlives the manager that writes to it.
    FakeIODevicesLog log_;
    std::unique_ptr<CRTXController> controller_ =
        std::make_unique<CRTXController>(0, FakeIODevicesFactory(log_));
    RtxCommandBlock block_{};
    std::string console_;
    platform::rtx::ConsoleSink previousSink_;
};

TEST_F(CommandTableTest, EveryTypeIsServedNotYetBuiltOrRefusedAsUnknown) {
    // Besides the ends of the range, these catch a type cut short on its way to the lookup: 256
    // cut to one byte and 0x10000 cut to two both become 0, which is the exit command.
    std::vector<LONG> types = {INT_MIN, -1, 241, 242, 255, 256, 0x10000, INT_MAX};
    // The gaps between served types, such as 12, are tried as well.
    for (LONG type = 0; type <= kHighestRtxMessage; ++type) types.push_back(type);
    for (LONG type : types) {
        SCOPED_TRACE(type);
        if (type == RTX_MSG_CONTROLLER_INIT) continue;  // its own test: it builds objects
        const CommandEntry* entry = FindCommand(type);
        // Exit is sent here too, as type 0, and the controller must go on answering the types
        // after it.
        const HRESULT result = Send(type);
        if (kNotYetBuilt.count(type)) {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->handler, &CommandNotImplemented);
            EXPECT_EQ(result, E_NOTIMPL);
        } else if (kServed.count(type)) {
            ASSERT_NE(entry, nullptr);
            EXPECT_NE(entry->handler, &CommandNotImplemented);
            // A served command may still fail here, since no engine is running. Only the two codes
            // that mean nobody handled it are ruled out.
            EXPECT_NE(result, E_NOTIMPL);
            EXPECT_NE(result, RTX_E_UNKNOWN_MESSAGE);
        } else {
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(result, RTX_E_UNKNOWN_MESSAGE);
        }
    }
    // Finds an entry whose type lies outside the numbers tried above, or one that is in the table
    // twice.
    EXPECT_EQ(CommandEntries().size(), kNotYetBuilt.size() + kServed.size());
}

// Names are compared letter by letter. The one for 220 begins RTXMSG, without the underscore the
// others have, and must stay so to pass.
TEST_F(CommandTableTest, EntriesCarryTheMessageNames) {
    EXPECT_STREQ(FindCommand(0)->name, "RTX_MSG_CONTROLLER_EXIT");
    EXPECT_STREQ(FindCommand(83)->name, "RTX_MSG_CONTROLLER_GET_MONITOR_ROUTER");
    EXPECT_STREQ(FindCommand(220)->name, "RTXMSG_CONTROLLER_SETVUMODE");
    EXPECT_STREQ(FindCommand(240)->name, "RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT");
}

TEST_F(CommandTableTest, UnknownTypesArePrintedAndAnsweredWithAnError) {
    EXPECT_EQ(Send(12), RTX_E_UNKNOWN_MESSAGE);
    EXPECT_EQ(Send(241), RTX_E_UNKNOWN_MESSAGE);
    EXPECT_EQ(Send(-1), RTX_E_UNKNOWN_MESSAGE);
    // The type is printed as an unsigned hexadecimal number: 12 as 0xc, 241 as 0xf1 and -1 as
    // 0xffffffff. The text collects over the three sends, so their order counts too.
    EXPECT_EQ(console_, "Unknown message 0xc\nUnknown message 0xf1\nUnknown message 0xffffffff\n");
    EXPECT_TRUE(FAILED(RTX_E_UNKNOWN_MESSAGE));
    EXPECT_NE(RTX_E_UNKNOWN_MESSAGE, E_NOTIMPL);
}

TEST_F(CommandTableTest, AnswersBeforeAndAfterTheEngineStart) {
    // Here w0 is payload word 0 as sent and answer is the same word afterwards; started tells
    // whether the engine must be running.
    struct Case {
        LONG type;
        DWORD w0;
        bool started;
        HRESULT result;
        DWORD answer;
    };
    // A marker in word 0. If it comes back, the command left the word alone; a 0 in its place was
    // written by the command.
    constexpr DWORD kSent = 0x1234;
    // A refused index ends differently by command: the router commands clear word 0, so 4 becomes
    // 0, while the info commands leave the index there, so 3 stays 3.
    const Case cases[] = {
        {RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, kSent, false, S_OK, 0},  // no "SMM_Allocator"
        {RTX_MSG_CONTROLLER_GET_RESERVED_MEMORY_ADDRESS, kSent, false, S_OK, 0},
        {RTX_MSG_CONTROLLER_ENABLE_DBG_PRINTF_TO_SERVER, kSent, false, S_OK, kSent},
        {RTX_MSG_CONTROLLER_SYNC_SAMPLING_RATE, kSent, false, S_OK, kSent},
        {RTX_MSG_CONTROLLER_COMMIT_SAMPLING_RATE, kSent, false, S_OK, kSent},
        {RTX_MSG_CONTROLLER_SET_DIRECT_IO_BLOCK_SIZE, kSent, false, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_UNINIT, kSent, false, S_OK, kSent},
        // Without the I/O devices manager the lives' answers stay as sent.
        {RTX_MSG_CONTROLLER_GET_LIVES_IN_COUNT, kSent, false, S_OK, kSent},
        {RTX_MSG_CONTROLLER_GET_LIVES_IN_ROUTER, 0, false, S_OK, 0},
        {RTX_MSG_CONTROLLER_GET_MONITORS_COUNT, kSent, false, S_OK, kSent},
        {RTX_MSG_CONTROLLER_GET_LIVE_IN_INFO, 0, false, S_OK, 0},
        {RTX_MSG_CONTROLLER_SEND_IO_DEVICE_IO_CONTROL, kSent, false, S_OK, kSent},
        {RTX_MSG_CONTROLLER_GET_IO_DEVICES_INFO, kSent, false, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_GET_LIVES_IN_COUNT, kSent, true, S_OK, FakeIODevicesManager::kLivesIn},
        {RTX_MSG_CONTROLLER_GET_LIVES_OUT_COUNT, kSent, true, S_OK,
         FakeIODevicesManager::kLivesOut},
        {RTX_MSG_CONTROLLER_GET_MONITORS_COUNT, kSent, true, S_OK, FakeIODevicesManager::kMonitors},
        // Indexes at and past the counts are refused, and nothing is handed out.
        {RTX_MSG_CONTROLLER_GET_LIVES_IN_ROUTER, 4, true, E_INVALIDARG, 0},
        {RTX_MSG_CONTROLLER_GET_LIVES_OUT_ROUTER, 3, true, E_INVALIDARG, 0},
        {RTX_MSG_CONTROLLER_GET_MONITOR_ROUTER, 0xFFFFFFFF, true, E_INVALIDARG, 0},
        {RTX_MSG_CONTROLLER_GET_LIVE_OUT_INFO, 3, true, E_INVALIDARG, 3},
        {RTX_MSG_CONTROLLER_GET_MONITOR_INFO, 0x80000000, true, E_INVALIDARG, 0x80000000},
        // Addresses that are no live of Vorak's are never read.
        {RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, 0, false, E_INVALIDARG, 0},
        {RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, 0x1000, false, E_INVALIDARG, 0x1000},
        {RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, 0xFFFFFFF0, true, E_INVALIDARG,
         0xFFFFFFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " w0 " << c.w0);
        // The engine is started once and kept for the rows that need it. A row without it stops it
        // first, so rows can be added in any order.
        if (c.started && controller_->IODevicesManager() == nullptr) StartEngine();
        if (!c.started) controller_->Uninit();
        EXPECT_EQ(Send(c.type, c.w0), c.result);
        EXPECT_EQ(W0(), c.answer);
    }
}

// An address handed out has to lead back to the very record it was made from, and the format
// command has to accept it.
TEST_F(CommandTableTest, LivesAreHandedOutAsCoreAddressesThatReadBack) {
    StartEngine();
    struct Case {
        LONG item;
        DWORD index;
        DWORD place;  // in the fake's block
    };
    // The fake keeps its records in one block: four lives in, three lives out, then the monitors.
    // Live out 2 is therefore at place 4 + 2 = 6, and monitor 1 at 4 + 3 + 1 = 8.
    const Case cases[] = {
        {RTX_MSG_CONTROLLER_GET_LIVES_IN_ROUTER, 0, 0},
        {RTX_MSG_CONTROLLER_GET_LIVES_IN_ROUTER, 3, 3},
        {RTX_MSG_CONTROLLER_GET_LIVES_OUT_ROUTER, 2, 6},
        {RTX_MSG_CONTROLLER_GET_MONITOR_ROUTER, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        ASSERT_EQ(Send(c.item, c.index), S_OK);
        const CoreAddress address = W0();
        EXPECT_NE(address, 0u);
        // Translating the address back must give the fake's own pointer, which a copy of the
        // record would not.
        EXPECT_EQ(CoreAddressSpace().ToPointer(address, kLiveEntrySize),
                  static_cast<FakeIODevicesManager*>(controller_->IODevicesManager())
                      ->Live(c.place));
        ASSERT_EQ(Send(RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, address), S_OK);
        // Each record's format differs by its place, so reading a neighbouring record would show.
        EXPECT_EQ(W0(), FakeIODevicesManager::kFormatBase + c.place);
    }
    // A live's address moved into the middle of a record, or past the block, is still only
    // read inside the block; past its end it is refused.
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_GET_MONITOR_ROUTER, 1), S_OK);
    const CoreAddress last = W0();
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, last + 2), E_INVALIDARG);
    // The stop removes the manager and its lives. An address that was good a moment ago must then
    // be refused without being read.
    controller_->Uninit();
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, last), E_INVALIDARG);
}

TEST_F(CommandTableTest, EngineStartHandsTheRecordToTheManagerAndIsRefusedTwice) {
    // Only the low 16 bits are the frame size: 0xABCD0040 reaches the manager as 0x40. The upper
    // half is filled to show that it is dropped.
    DWORD frame = 0xABCD0040;
    std::memcpy(block_.payload + 56, &frame, 4);
    // The 56 set-up bytes fill 584 to 639 and count from 1 to 56, so a copy that is shifted or too
    // short shows at either end.
    for (int i = 0; i < 56; ++i) block_.payload[584 + i] = static_cast<BYTE>(i + 1);
    const DWORD boards = 2;
    // The network configuration begins at byte 640 with its board count. When that is not zero,
    // the manager gets everything from there to the end of the payload.
    std::memcpy(block_.payload + 640, &boards, 4);
    block_.type = RTX_MSG_CONTROLLER_INIT;
    EXPECT_EQ(DispatchCommand(controller_->Context(), block_), S_OK);
    EXPECT_EQ(log_.frameSize, 0x40);
    EXPECT_EQ(log_.setup[0], 1);
    EXPECT_EQ(log_.setup[55], 56);
    ASSERT_EQ(log_.configuration.size(), kRtxPayloadSize - 640);
    EXPECT_EQ(log_.configuration[0], 2);

    // A second start without a stop would lose the first engine.
    EXPECT_EQ(DispatchCommand(controller_->Context(), block_), RTX_E_ALREADY_INITIALIZED);
    // ElementsAre matches the whole list, so the refused start made no further call to the
    // manager.
    EXPECT_THAT(log_.calls, testing::ElementsAre("Init", "Start"));
    EXPECT_NE(controller_->Engine(), nullptr);

    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_UNINIT), S_OK);
    // The manager is stopped, then uninitialized, then destroyed, in that order.
    EXPECT_THAT(log_.calls, testing::ElementsAre("Init", "Start", "Stop", "Uninit", "destroyed"));
    EXPECT_EQ(controller_->Engine(), nullptr);
    EXPECT_EQ(controller_->IODevicesManager(), nullptr);

    // Without a network configuration the manager is given none; the exit command removes
    // what the start made, as the stop command does.
    std::memset(block_.payload + 640, 0, 4);
    // Send has changed the type to the stop command, so it is set again before the block is
    // dispatched directly.
    block_.type = RTX_MSG_CONTROLLER_INIT;
    EXPECT_EQ(DispatchCommand(controller_->Context(), block_), S_OK);
    EXPECT_TRUE(log_.configuration.empty());
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_EXIT), S_OK);
    EXPECT_EQ(controller_->IODevicesManager(), nullptr);
    EXPECT_EQ(log_.calls.back(), "destroyed");
}

TEST_F(CommandTableTest, EngineStartFailuresAnswerTheirCode) {
    // Each controller below fails one step of the start: the manager's Init, having no factory, a
    // factory that returns null, and the engine. Each log is declared before its controller
    // because the factory refers to it.
    FakeIODevicesLog failing;
    CRTXController refusing(0, FakeIODevicesFactory(failing, E_INVALIDARG));
    block_.type = RTX_MSG_CONTROLLER_INIT;
    // The frame size in the block is still 0, yet the manager's own code comes back, because its
    // Init runs before the engine looks at the size.
    EXPECT_EQ(DispatchCommand(refusing.Context(), block_), E_INVALIDARG);
    EXPECT_NE(console_.find("IODevicesManager init failed\n"), std::string::npos);

    CRTXController noManager(0);
    EXPECT_EQ(DispatchCommand(noManager.Context(), block_), E_NOTIMPL);
    EXPECT_EQ(noManager.IODevicesManager(), nullptr);

    CRTXController nothingMade(0, [] { return std::unique_ptr<IRtxIODevicesManager>(); });
    EXPECT_EQ(DispatchCommand(nothingMade.Context(), block_), E_OUTOFMEMORY);

    // A frame size the engine cannot size its buses by stops the start at the engine.
    FakeIODevicesLog noFrames;
    CRTXController noEngine(0, FakeIODevicesFactory(noFrames));
    std::memset(block_.payload + 56, 0, 4);
    EXPECT_EQ(DispatchCommand(noEngine.Context(), block_), E_FAIL);
    EXPECT_NE(console_.find("NativeAudioEngine init failed\n"), std::string::npos);
    // The manager's Start comes only after the engine is ready, so it is missing here. Nor has the
    // failed start stopped or destroyed the manager by this point.
    EXPECT_THAT(noFrames.calls, testing::ElementsAre("Init"));
}

TEST_F(CommandTableTest, LiveDescriptionsAndDeviceInfoFillThePayload) {
    StartEngine();
    struct Case {
        LONG type;
        DWORD index;
        char kind;
    };
    for (const Case& c : {Case{125, 3, 'I'}, Case{126, 0, 'O'}, Case{127, 1, 'M'}}) {
        // The filler shows how far the command writes. Send then puts the index over word 0, which
        // the record must replace with its kind and its digit, such as 'I' and '3' for live in 3.
        std::memset(block_.payload, 0xAA, sizeof block_.payload);
        ASSERT_EQ(Send(c.type, c.index), S_OK);
        EXPECT_EQ(block_.payload[0], c.kind);
        EXPECT_EQ(block_.payload[1], '0' + c.index);
        // The fake marks the last byte of its record, so this and the next check fix the copied
        // length from both sides.
        EXPECT_EQ(block_.payload[kLiveInfoSize - 1], 1);
        EXPECT_EQ(block_.payload[kLiveInfoSize], 0xAA) << "nothing past the record";
    }
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_GET_IO_DEVICES_INFO), S_OK);
    EXPECT_EQ(block_.payload[0], 1);
    EXPECT_EQ(block_.payload[kIODevicesInfoSize - 1], 0xDE);
}

TEST_F(CommandTableTest, IODeviceCommandsCarryTheirHeaderAndBothBuffers) {
    StartEngine();
    block_.type = RTX_MSG_CONTROLLER_SEND_IO_DEVICE_IO_CONTROL;
    block_.subType = (66 << 8) | 7;
    // The first word packs node 3, address 0x12 and address 0x34 into 0x00031234. The last one has
    // the input length 4 in its upper half and the output length 6 in its lower half.
    SetArgumentWords(block_, (3 << 16) | (0x12 << 8) | 0x34, 500, (4 << 16) | 6);
    const BYTE input[] = {1, 2, 3, 4};
    std::memcpy(block_.payload, input, sizeof input);
    ASSERT_EQ(DispatchCommand(controller_->Context(), block_), S_OK);
    EXPECT_EQ(log_.node, 3);
    EXPECT_EQ(log_.address1, 0x12);
    EXPECT_EQ(log_.address2, 0x34);
    EXPECT_EQ(log_.code, 66u);
    EXPECT_EQ(log_.subCode, 7);
    EXPECT_EQ(log_.argument, 500);
    EXPECT_THAT(log_.input, testing::ElementsAre(1, 2, 3, 4));
    // The fake returns the input reversed and fills the remaining two of the six bytes with 0xEE.
    // Input and output share the payload, so bytes left unchanged would read 1, 2, 3, 4.
    EXPECT_THAT(std::vector<BYTE>(block_.payload, block_.payload + 6),
                testing::ElementsAre(4, 3, 2, 1, 0xEE, 0xEE));

    // The manager's own result comes back.
    SetArgumentWords(block_, 254 << 16, 500, 0);
    EXPECT_EQ(DispatchCommand(controller_->Context(), block_), E_NOTIMPL);

    // Lengths are the host's: the payload's size at most, either way.
    struct Lengths {
        DWORD input, output;
        HRESULT result;
    };
    // 2048 passes in both directions at once. One byte more is refused for either length alone, as
    // is 0xFFFF, the largest value a 16-bit half can hold.
    for (const Lengths& l : {Lengths{2048, 2048, S_OK}, Lengths{2049, 0, E_INVALIDARG},
                             Lengths{0, 2049, E_INVALIDARG}, Lengths{0xFFFF, 0xFFFF, E_INVALIDARG}}) {
        SCOPED_TRACE(testing::Message() << l.input << " " << l.output);
        SetArgumentWords(block_, 0, 500, static_cast<LONG>((l.input << 16) | l.output));
        EXPECT_EQ(DispatchCommand(controller_->Context(), block_), l.result);
    }
}

TEST_F(CommandTableTest, EventsAreHandedOutAsHandlesAndOnlyThoseAreClosed) {
    // Clearing the payload first gives the name its terminating zero and removes the rest of a
    // longer earlier name.
    auto put = [this](std::u16string_view name) {
        std::memset(block_.payload, 0, sizeof block_.payload);
        std::memcpy(block_.payload, name.data(), name.size() * sizeof(char16_t));
    };
    // The host's event is opened, not made anew.
    auto hosts = platform::NamedEvent::Create(u"EVT_Host", platform::ResetMode::Auto, false);
    ASSERT_NE(hosts, nullptr);
    put(u"EVT_Host");
    block_.type = RTX_MSG_CONTROLLER_CREATE_EVENT;
    ASSERT_EQ(DispatchCommand(controller_->Context(), block_), S_OK);
    const DWORD handle = W0();
    ASSERT_NE(handle, 0u);
    platform::NamedEvent* opened = controller_->Events().Find(handle);
    ASSERT_NE(opened, nullptr);
    // Setting the opened event must signal the host's own object. The wait of 0 ms only polls, so
    // the signal has to be there already.
    opened->Set();
    EXPECT_EQ(platform::WaitOne(*hosts, std::chrono::milliseconds(0)).status,
              platform::WaitStatus::Signaled);

    // A name without its end, or an empty one, is refused.
    std::memset(block_.payload, 'A', sizeof block_.payload);
    EXPECT_EQ(DispatchCommand(controller_->Context(), block_), E_INVALIDARG);
    put(u"");
    EXPECT_EQ(DispatchCommand(controller_->Context(), block_), E_INVALIDARG);

    // Wrong handles are tried while the real one is open, and the successful close after them
    // shows that they did it no harm.
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_CLOSE_EVENT, handle + 1), E_FAIL);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_CLOSE_EVENT, 0), E_FAIL);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_CLOSE_EVENT, 0xFFFFFFFF), E_FAIL);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_CLOSE_EVENT, handle), S_OK);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_CLOSE_EVENT, handle), E_FAIL);

    // The slot's next event gets another handle: the closed one stays dead.
    put(u"EVT_Host");
    block_.type = RTX_MSG_CONTROLLER_CREATE_EVENT;
    ASSERT_EQ(DispatchCommand(controller_->Context(), block_), S_OK);
    EXPECT_NE(W0(), handle);
    EXPECT_EQ(controller_->Events().Find(handle), nullptr);

    // The table is bounded; handles it gave stay valid.
    std::vector<DWORD> handles{W0()};
    for (;;) {
        // The letter repeats after 26 names, so in a larger table several handles share one event
        // name. Each create must still give a handle of its own.
        put(u"EVT_More" + std::u16string(1, static_cast<char16_t>(u'A' + handles.size() % 26)));
        block_.type = RTX_MSG_CONTROLLER_CREATE_EVENT;
        if (DispatchCommand(controller_->Context(), block_) != S_OK) break;
        handles.push_back(W0());
        // Ends the loop if the table never refuses.
        ASSERT_LE(handles.size(), CRtxEventTable::kCapacity);
    }
    EXPECT_EQ(handles.size(), CRtxEventTable::kCapacity);
    // The payload held the start of the name before this call, so the refused command itself has
    // cleared word 0.
    EXPECT_EQ(W0(), 0u);
    // Each handle closes once with success, so the refused create damaged none of them and no two
    // were the same.
    for (DWORD h : handles) EXPECT_EQ(Send(RTX_MSG_CONTROLLER_CLOSE_EVENT, h), S_OK);
}

TEST_F(CommandTableTest, PerformanceCounterSwitchOnlyPrints) {
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_ENABLE_PERF_COUNTER, 1), S_OK);
    // 0x100 is not zero as a word but its lowest byte is, so it must switch the counter off.
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_ENABLE_PERF_COUNTER, 0x100), S_OK);  // byte 0 only
    EXPECT_EQ(console_,
              "Core2 Duo Performance Monitor Counter enabled\n"
              "Core2 Duo Performance Monitor Counter disabled\n");
}

}  // namespace
}  // namespace vorak
