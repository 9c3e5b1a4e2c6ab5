#include "iodevices/io_devices_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "iodevices/tests/iodevices_fixture.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/time/tests/named_rates.h"

namespace iodevices::test {
namespace {

TEST(IODevicesFormatsTest, ConvertersMapTheTablesAndFallBack) {
    EXPECT_EQ(ConvertEAudioDataFormat2KivoAudioMode(4), 0u);
    EXPECT_EQ(ConvertEAudioDataFormat2KivoAudioMode(18), 4u);
    EXPECT_EQ(ConvertEAudioDataFormat2KivoAudioMode(3), 0u);
    EXPECT_EQ(ConvertAudioMode2EAudioDataFormat(3), 17u);
    EXPECT_EQ(ConvertAudioMode2EAudioDataFormat(9), 4u);
    EXPECT_EQ(ConvertEAudioDataFormat2KivoAudioDataFormat(17), 0u);
    EXPECT_EQ(RateMaskToHz(512), 48000u);
    EXPECT_EQ(RateMaskToHz(3), 0u);
    EXPECT_EQ(HzToRateMask(384000), 1u);
    EXPECT_EQ(HzToRateMask(22050), 0x80000000u);
    EXPECT_EQ(RateMaskToFactor(16), 4u);
    EXPECT_EQ(FactorIndexToFactor(3), 8u);
    EXPECT_EQ(FactorToFactorIndex(4), 2u);
}

class CommandTest : public IODevicesTest {
protected:
    void SetUp() override {
        IODevicesTest::SetUp();
        MakeCards(1);
        ASSERT_EQ(Init(1), S_OK);
    }
    HRESULT Send(BYTE node, DWORD code, BYTE sub, std::vector<BYTE> in, WORD outSize) {
        input_ = std::move(in);
        output_.assign(outSize, 0xEE);
        return manager_->SendIODeviceIOControl(node, 0, 254, code, sub, input_.data(),
                                               static_cast<WORD>(input_.size()), output_.data(),
                                               outSize, 500);
    }
    static std::vector<BYTE> Words(std::initializer_list<DWORD> words) {
        std::vector<BYTE> bytes;
        for (DWORD w : words) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(w >> (8 * i)));
        }
        return bytes;
    }
    DWORD OutWord(std::size_t i) const {
        DWORD w;
        std::memcpy(&w, output_.data() + 4 * i, 4);
        return w;
    }
    std::vector<BYTE> input_, output_;
};

TEST_F(CommandTest, TheIODeviceCommandAsATable) {
    struct Case {
        const char* what;
        BYTE node;
        DWORD code;
        BYTE sub;
        std::vector<BYTE> input;
        WORD outSize;
        HRESULT result;
        DWORD rate, mode, frameLength;  // after the command
    };
    const Case cases[] = {
        {"every node, whatever they answer", 255, 77, 0, {}, 0, S_OK, 44100, 0, 64},
        {"the DSP node answers nothing", 0, 16, 5, {}, 8, E_NOTIMPL, 44100, 0, 64},
        {"a slot beyond the nodes", 1, 16, 5, {}, 8, E_FAIL, 44100, 0, 64},
        {"an unknown code", 254, 99, 0, {}, 0, E_NOTIMPL, 44100, 0, 64},
        {"an unknown sub-code", 254, 16, 7, {}, 0, E_NOTIMPL, 44100, 0, 64},
        {"48 kHz PCM", 254, 16, 4, Words({512, 4}), 0, S_OK, 48000, 0, 64},
        {"DSD256", 254, 16, 4, Words({512, 18}), 0, S_OK, 48000, 4, 64},
        {"88.2 kHz doubles the frame", 254, 16, 4, Words({128, 4}), 0, S_OK, 88200, 0, 128},
        {"22050 has no bit", 254, 16, 4, Words({0x2000, 4}), 0, E_INVALIDARG, 88200, 0, 128},
        {"set with a short input", 254, 16, 4, Words({512}), 0, E_INVALIDARG, 88200, 0, 128},
        {"get into a short output", 254, 16, 5, {}, 4, E_INVALIDARG, 88200, 0, 128},
        {"frame size into a short output", 254, 16, 9, {}, 3, E_INVALIDARG, 88200, 0, 128},
        {"is supported, short input", 254, 16, 6, {1, 2}, 4, E_INVALIDARG, 88200, 0, 128},
        {"is supported: the DSP node cannot say", 254, 16, 6, Words({512}), 4, E_NOTIMPL, 88200,
         0, 128},
        {"leave without room for its answer", 254, 6, 0, {}, 0, E_INVALIDARG, 88200, 0, 128},
        {"start timecode goes to node 0", 254, 66, 0, {}, 0, E_NOTIMPL, 88200, 0, 128},
        {"stop timecode", 254, 67, 0, {}, 0, E_NOTIMPL, 88200, 0, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send(c.node, c.code, c.sub, c.input, c.outSize), c.result);
        EXPECT_EQ(manager_->SamplingRate(), c.rate);
        EXPECT_EQ(manager_->AudioMode(), c.mode);
        EXPECT_EQ(manager_->FrameSizeAtRate(), c.frameLength);
    }
    EXPECT_NE(TakePrinted().find("Assert in IODevicesManager line 775\n"), std::string::npos);

    ASSERT_EQ(Send(254, 16, 5, {}, 8), S_OK);
    EXPECT_EQ(OutWord(0), 128u);
    EXPECT_EQ(OutWord(1), 4u);
    ASSERT_EQ(Send(254, 16, 9, {}, 4), S_OK);
    EXPECT_EQ(OutWord(0), 128u);

    // Without a node every selector fails.
    manager_->Uninit();
    for (BYTE node : {BYTE{255}, BYTE{254}, BYTE{0}}) {
        EXPECT_EQ(Send(node, 16, 5, {}, 8), E_FAIL);
    }
    EXPECT_NE(TakePrinted().find("CIODevicesManager::SendIODeviceIOControl: No Node available\n"),
              std::string::npos);
}

// The devices take every rate the engine takes, with the engine's family; a rate of none is
// refused and leaves the rate, the factor and the frame length as they were.
TEST_F(CommandTest, TheRateFamilyIsTheEnginesAtEveryNamedRate) {
    ASSERT_EQ(manager_->SetSamplingRate(88200, 0), S_OK);
    for (const vncommon::test::NamedRate& r : vncommon::test::kNamedRates) {
        SCOPED_TRACE(r.hz);
        const DWORD rate = manager_->SamplingRate();
        const DWORD factor = manager_->RateFactor();
        if (r.factor) {
            EXPECT_EQ(manager_->SetSamplingRate(r.hz, 0), S_OK);
            EXPECT_EQ(manager_->SamplingRate(), r.hz);
            EXPECT_EQ(manager_->RateFactor(), *r.factor);
            EXPECT_EQ(manager_->FrameSizeAtRate(), 64 * *r.factor);
        } else {
            EXPECT_EQ(manager_->SetSamplingRate(r.hz, 0), E_INVALIDARG);
            EXPECT_EQ(manager_->SamplingRate(), rate);
            EXPECT_EQ(manager_->RateFactor(), factor);
            EXPECT_EQ(manager_->FrameSizeAtRate(), 64 * factor);
        }
    }
    // Each rate bit of the device commands names a rate of the same family.
    for (DWORD bit = 0; bit < 32; ++bit) {
        const DWORD mask = DWORD{1} << bit;
        EXPECT_EQ(RateMaskToFactor(mask), vncommon::RateFactorOfHz(RateMaskToHz(mask)).value_or(0))
            << mask;
    }
    EXPECT_EQ(RateMaskToFactor(0), 0u);
    EXPECT_EQ(RateMaskToFactor(3), 0u);
}

TEST_F(CommandTest, ConfigurationModeNestsAndPostponesTheStreamStart) {
    ASSERT_EQ(Send(254, 64, 0, {}, 0), S_OK);
    EXPECT_TRUE(manager_->IsStreaming());
    ASSERT_EQ(Send(254, 5, 0, {}, 0), S_OK);
    ASSERT_EQ(Send(254, 5, 0, {}, 0), S_OK);
    EXPECT_EQ(manager_->ConfigurationNesting(), 2u);
    EXPECT_NE(TakePrinted().find("EnterConfigurationMode already done"), std::string::npos);
    // A running stream stays flagged; its restart is no longer pending after the stop.
    EXPECT_TRUE(manager_->IsStreaming());
    EXPECT_FALSE(manager_->IsStartPostponed());
    ASSERT_EQ(Send(254, 64, 0, {}, 0), S_OK);
    EXPECT_TRUE(manager_->IsStartPostponed());

    // A leave that leaves a client inside does not write the flag.
    ASSERT_EQ(Send(254, 6, 0, {}, 1), S_OK);
    EXPECT_EQ(output_[0], 0);
    EXPECT_NE(TakePrinted().find("there remaining 1 clients"), std::string::npos);
    ASSERT_EQ(Send(254, 65, 0, {}, 0), S_OK);
    EXPECT_FALSE(manager_->IsStartPostponed());
    ASSERT_EQ(Send(254, 64, 0, {}, 0), S_OK);
    ASSERT_EQ(Send(254, 6, 0, {}, 1), S_OK);
    EXPECT_EQ(output_[0], 0);
    EXPECT_EQ(manager_->ConfigurationNesting(), 0u);
    EXPECT_TRUE(manager_->IsStreaming());
    // A leave too many counts nothing down.
    ASSERT_EQ(Send(254, 6, 0, {}, 1), S_OK);
    EXPECT_EQ(manager_->ConfigurationNesting(), 0u);
    ASSERT_EQ(Send(254, 5, 0, {}, 0), S_OK);
    EXPECT_EQ(manager_->ConfigurationNesting(), 1u);
    ASSERT_EQ(Send(254, 65, 0, {}, 0), S_OK);
    ASSERT_EQ(Send(254, 6, 0, {}, 1), S_OK);
    EXPECT_FALSE(manager_->IsStreaming() && manager_->IsStartPostponed());
}

TEST_F(CommandTest, LostFramesAreHeldUntilTheirReaderHasSeenThem) {
    // The status flag starts set: the first query reports a loss.
    EXPECT_TRUE(manager_->StatusLostFrame());
    EXPECT_FALSE(manager_->LoadLostFrame());
    manager_->CountStatusRead();
    // Cleared at the first period after the read.
    EXPECT_FALSE(manager_->ReportFrameLoss(false));
    EXPECT_FALSE(manager_->StatusLostFrame());
    manager_->ReportFrameLoss(true);
    manager_->ReportFrameLoss(false);
    EXPECT_TRUE(manager_->StatusLostFrame());
    EXPECT_TRUE(manager_->LoadLostFrame());
    manager_->CountLoadRead();
    manager_->ReportFrameLoss(false);
    EXPECT_FALSE(manager_->LoadLostFrame());
    EXPECT_TRUE(manager_->StatusLostFrame());
}

TEST_F(CommandTest, DevicesInfoCountsTheNodes) {
    BYTE info[channel::kIODevicesInfoRecordSize];
    std::memset(info, 0xEE, sizeof info);
    ASSERT_EQ(manager_->GetDevicesInfo(info), S_OK);
    EXPECT_EQ(info[0], 1);
    BYTE live[channel::kLiveInfoRecordSize];
    EXPECT_EQ(manager_->GetLiveInInfo(0, live), E_FAIL);
    EXPECT_EQ(environment_.bridgeFixes, 1);
    manager_->ReadInputs();
    EXPECT_EQ(environment_.events, (std::vector<LONG>{301, 300}));
}

// The master's wait: each of frame and cancel is a level taken once, the frame before the
// cancel when both came while the master was busy; without a node only a cancel ends it.
TEST_F(IODevicesTest, TheFrameWaitTakesFramesAndCancelsAsTheyCame) {
    MakeCards(1);
    ASSERT_EQ(Init(1), S_OK);
    CFrameSignal& frame = Node().FrameEvent();
    DWORD frames = 0;
    struct Case {
        const char* raised;  // F: the node's frame, C: the cancel, in this order
        std::vector<HRESULT> answers;
    };
    const Case cases[] = {
        {"FF", {S_OK}},
        {"CC", {1}},
        {"FC", {S_OK, 1}},
        {"CF", {S_OK, 1}},
        {"CFFC", {S_OK, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raised);
        for (const char* r = c.raised; *r != 0; ++r) {
            if (*r == 'F') {
                frame.Set();
            } else {
                manager_->CancelWaitOnNextFrame();
            }
        }
        for (const HRESULT answer : c.answers) {
            frames = 0;
            EXPECT_EQ(manager_->WaitOnNextFrame(frames), answer);
            if (answer == S_OK) {
                EXPECT_EQ(frames, 1u);
            }
        }
        // Nothing is left over: the next wait sleeps until it is cancelled.
        EXPECT_FALSE(frame.IsSet());
        manager_->CancelWaitOnNextFrame();
        EXPECT_EQ(manager_->WaitOnNextFrame(frames), 1);
    }

    // A master asleep is woken by the node's frame and by the cancel, from other threads.
    std::atomic<int> answers{0};
    HRESULT first = E_FAIL;
    HRESULT second = E_FAIL;
    std::thread master([&] {
        DWORD taken = 0;
        first = manager_->WaitOnNextFrame(taken);
        answers.fetch_add(1);
        second = manager_->WaitOnNextFrame(taken);
        answers.fetch_add(1);
    });
    std::thread([&] { frame.Set(); }).join();
    while (answers.load() == 0) std::this_thread::yield();
    std::thread([&] { manager_->CancelWaitOnNextFrame(); }).join();
    master.join();
    EXPECT_EQ(first, S_OK);
    EXPECT_EQ(second, 1);

    // Without a node nothing paces the periods: a frame left over does not end the wait, the
    // cancel that the teardown raised does.
    frame.Set();
    ASSERT_EQ(manager_->Uninit(), S_OK);
    EXPECT_EQ(manager_->WaitOnNextFrame(frames), 1);
    manager_->CancelWaitOnNextFrame();
    EXPECT_EQ(manager_->WaitOnNextFrame(frames), 1);

    // A cancel nobody took yet ends the first wait on the next node's frames too.
    manager_->CancelWaitOnNextFrame();
    const auto table = BoardTable(1);
    ASSERT_EQ(manager_->Init(table, channel::IODevicesNetworkConfig{}, 64), S_OK);
    Node().FrameEvent().Set();
    EXPECT_EQ(manager_->WaitOnNextFrame(frames), S_OK);
    EXPECT_EQ(manager_->WaitOnNextFrame(frames), 1);
}

}  // namespace
}  // namespace iodevices::test
