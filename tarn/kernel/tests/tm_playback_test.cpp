#include "tarn/kernel/tm_playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/devices/dspcard/dsp_driver.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/tm_fixture.h"
#include "vncommon/messages/message_codes.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using platform::devices::dspcard::DspDriver;
using testing::BoardModel;
using testing::BoardSetup;
using testing::FakeFactory;
using testing::TriMediaFixture;
using namespace std::chrono_literals;

constexpr DWORD kSpeedRatioCode = 0x80422040;
constexpr DWORD kReverseCode = 0x80422250;

class TMPlaybackTest : public TriMediaFixture {
protected:
    void SetUp() override {
        TriMediaFixture::SetUp();
        windows_ = fs::temp_directory_path() /
                   ("tm-playback-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(windows_ / "system32" / "drivers");
        ASSERT_EQ(::setenv("TARN_WINDOWS_DIR", windows_.c_str(), 1), 0);
        InstallDriverFile("v6_4_8_0.sys", "TMOnd.sys");
        for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
            InstallDriverFile("v6_0_5_3.sys", model);
    }
    void TearDown() override {
        playback_.reset();
        if (dsp_ != 0) TMWrapper::tmmanDSPClose(dsp_);
        TriMediaFixture::TearDown();
        ::unsetenv("TARN_WINDOWS_DIR");
        fs::remove_all(windows_);
    }
    void InstallDriverFile(const char* built, const char* name) {
        fs::copy_file(fs::path(DRIVER_FILES_DIR) / built, windows_ / "system32" / "drivers" / name,
                      fs::copy_options::overwrite_existing);
    }
    void Boot(std::string driverName = {}) {
        BoardSetup board;
        board.driverName = std::move(driverName);
        Install({board});
        SetDllPath(TRIMEDIA_DIR);
        ASSERT_EQ(TMWrapper::Load(), 1);
        ASSERT_EQ(TMWrapper::tmmanDSPOpen(0, &dsp_), 0u);
    }
    CTMPlayback& Open(ULONG mode = 1) {
        playback_ = std::make_unique<CTMPlayback>(mode);
        EXPECT_EQ(playback_->Open(dsp_, 0), 0);
        EXPECT_EQ(playback_->ReadTrackCounts(), 0);
        Driver().TakeLog();
        return *playback_;
    }
    DspDriver& Driver() { return *machine_->Driver(0); }
    std::vector<DWORD> ReportedCodes() {
        std::vector<DWORD> codes;
        for (const auto& e : Events()) codes.push_back(e.code);
        return codes;
    }

    fs::path windows_;
    tmmanHandle dsp_ = 0;
    std::unique_ptr<CTMPlayback> playback_;
};

TEST_F(TMPlaybackTest, OpenTellsTheDriverItsRateAndBoard) {
    Boot();
    CTMPlayback playback(1);
    ASSERT_EQ(playback.Open(dsp_, 0), 0);
    EXPECT_TRUE(playback.IsOpen());
    EXPECT_EQ(Driver().SamplingRate(), 48000u);
    EXPECT_EQ(Driver().BoardNumber(), 0u);
    EXPECT_TRUE(ReportedCodes().empty());
}

TEST_F(TMPlaybackTest, DriverVersionsBelowTheirMinimumFailOpen) {
    struct Case {
        const char* device;   // the driver's device name the manager answers
        const char* tmond;
        const char* oldFile;  // a model's driver file given a version too old
        DWORD message;        // 0: opens
    };
    const Case cases[] = {
        {"TMOnd0", "v6_4_7_9.sys", nullptr, tarn::messages::kWrongOndrelDriverVersion},
        {"TMOnd0", "v6_4_8_0.sys", nullptr, 0},
        {"TMOnd0", "v6_4_8_0.sys", "PNX1300.sys", tarn::messages::kWrongPnx1300DriverVersion},
        {"TMOndX1500", "v6_4_8_0.sys", "PNX1500.sys", tarn::messages::kWrongPnx1500DriverVersion},
        {"TMOndX1500", "v6_4_8_0.sys", "PNX1300.sys", 0},
        {"TMOndX1700", "v6_4_8_0.sys", "PNX1700.sys", tarn::messages::kWrongPnx1700DriverVersion},
        {"TMOndX1700", "v6_4_8_0.sys", "PNX1500.sys", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.tmond + " " + (c.oldFile ? c.oldFile : "-"));
        Boot(c.device);
        InstallDriverFile(c.tmond, "TMOnd.sys");
        for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
            InstallDriverFile("v6_0_5_3.sys", model);
        if (c.oldFile != nullptr) InstallDriverFile("v6_0_5_2.sys", c.oldFile);
        const std::size_t before = Events().size();
        {
            CTMPlayback playback(1);
            EXPECT_EQ(playback.Open(dsp_, 0), c.message == 0 ? 0 : -2);
            EXPECT_EQ(playback.IsOpen(), c.message == 0);
        }
        const auto events = Events();
        if (c.message == 0) {
            EXPECT_EQ(events.size(), before);
        } else {
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_EQ(events.back().code, c.message);
        }
        TMWrapper::tmmanDSPClose(dsp_);
        dsp_ = 0;
        while (TMWrapper::Users() > 0) TMWrapper::Unload();
        machine_.reset();
    }
}

TEST_F(TMPlaybackTest, MissingDriverFileFailsOpen) {
    Boot();
    fs::remove(windows_ / "system32" / "drivers" / "TMOnd.sys");
    CTMPlayback playback(1);
    EXPECT_EQ(playback.Open(dsp_, 0), -2);
    EXPECT_EQ(ReportedCodes(), std::vector<DWORD>{tarn::messages::kWrongOndrelDriverVersion});
}

TEST_F(TMPlaybackTest, TrackCountsAreBoundedByTheImages) {
    Boot();
    Driver().SetTrackCounts(200, 300);
    CTMPlayback& p = Open();
    EXPECT_EQ(p.PlaybackTrackCount(), 152u);
    EXPECT_EQ(p.RecordTrackCount(), 128u);
    Driver().SetTrackCounts(16, 8);
    ASSERT_EQ(p.ReadTrackCounts(), 0);
    EXPECT_EQ(p.MapPlaybackTrack(15), 15);
    EXPECT_EQ(p.MapPlaybackTrack(16), kTmRefused);  // a track equal to the count is refused
}

TEST_F(TMPlaybackTest, TrackMappingFollowsTheProcessingMode) {
    Boot();
    struct Case {
        ULONG mode, track;
        LONG local;
    };
    const Case cases[] = {
        {2, 152, 0}, {2, 3, kTmRefused}, {5, 200, 48}, {2, 304, kTmRefused},
        {3, 0, kTmRefused}, {3, 152, kTmRefused},
        {1, 0, 0}, {1, 151, 151}, {1, 152, kTmRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + ":" + std::to_string(c.track));
        CTMPlayback p(c.mode);
        EXPECT_EQ(p.MapPlaybackTrack(c.track), c.local);
    }
}

class TMPlaybackPacketTest : public TMPlaybackTest {
protected:
    __tagTarnKernelAudioPacket* Packet(ULONG track, ULONG sampleBytes, ULONG content = 1) {
        __tagTarnKernelAudioPacket* packet = nullptr;
        EXPECT_EQ(factory_.CAbstractFactory::AllocKernelAudioPacket(&packet, sampleBytes), S_OK);
        packet->trackIndex = track;
        packet->content = content;
        packet->byteLength = sampleBytes;
        packets_.push_back(packet);
        return packet;
    }
    platform::Event& EventOf(__tagTarnKernelAudioPacket* packet) {
        events_.push_back(KernelAudioPacketEvent(packet));
        return *events_.back();
    }
    void TearDown() override {
        // The board goes first: it gives back what it holds.
        if (machine_) Driver().Halt();
        playback_.reset();
        for (auto* packet : packets_) factory_.CAbstractFactory::FreeKernelAudioPacket(packet);
        TMPlaybackTest::TearDown();
    }

    FakeFactory factory_{kPlatformNativeHost};
    std::vector<__tagTarnKernelAudioPacket*> packets_;
    std::vector<std::shared_ptr<platform::Event>> events_;
};

TEST_F(TMPlaybackPacketTest, RefusedTrackIsSignalledAtOnceWithNothingSent) {
    Boot();
    CTMPlayback& p = Open(2);
    auto* packet = Packet(3, 256);
    platform::Event& done = EventOf(packet);
    EXPECT_EQ(p.QueuePlaybackPacket(packet), kTmRefused);
    EXPECT_TRUE(done.IsSet());
    EXPECT_TRUE(Driver().TakeLog().empty());
}

TEST_F(TMPlaybackPacketTest, PlaybackPacketCompletesAfterOnePeriod) {
    Boot();
    CTMPlayback& p = Open(2);
    auto* packet = Packet(152 + 7, 256);
    platform::Event& done = EventOf(packet);
    ASSERT_EQ(p.QueuePlaybackPacket(packet), 0);
    EXPECT_EQ(packet->backEndWord, 7u);
    ASSERT_TRUE(Driver().WaitHeld(1, 10s));
    EXPECT_FALSE(done.IsSet());
    EXPECT_EQ(Driver().RunPeriod(), 1u);
    EXPECT_EQ(platform::WaitOne(done, 10s).status, platform::WaitStatus::Signaled);
}

TEST_F(TMPlaybackPacketTest, RecordPacketIsFilledWithOnePeriod) {
    Boot();
    CTMPlayback& p = Open();
    auto* packet = Packet(5, 4096);
    platform::Event& done = EventOf(packet);
    ASSERT_EQ(p.QueueRecordPacket(packet), 0);
    EXPECT_EQ(packet->backEndWord, 5u);
    ASSERT_TRUE(Driver().WaitHeld(1, 10s));
    EXPECT_EQ(Driver().RunPeriod(64), 1u);
    ASSERT_EQ(platform::WaitOne(done, 10s).status, platform::WaitStatus::Signaled);
    EXPECT_EQ(packet->byteLength, 64u * 4);
}

TEST_F(TMPlaybackPacketTest, RecordPacketsOutsideTheCountOrEmptyAreRefused) {
    Boot();
    Driver().SetTrackCounts(152, 8);
    CTMPlayback& p = Open();
    EXPECT_EQ(p.QueueRecordPacket(Packet(8, 256)), kTmRefused);
    EXPECT_EQ(p.QueueRecordPacket(Packet(0, 0)), kTmRefused);
    EXPECT_TRUE(Driver().TakeLog().empty());
}

TEST_F(TMPlaybackTest, SpeedRatioIsCappedAndNegativeRefused) {
    Boot();
    CTMPlayback& p = Open();
    EXPECT_EQ(p.SetPlaybackTrackSpeedRatio(4, 12.5f), 0);
    EXPECT_EQ(p.GetPlaybackTrackSpeedRatio(4), 8.0f);
    EXPECT_EQ(Driver().SpeedRatio(), 8.0f);
    EXPECT_EQ(Driver().TakeLog(), std::vector<DWORD>{kSpeedRatioCode});
    EXPECT_EQ(p.SetPlaybackTrackSpeedRatio(4, -0.5f), kTmRefused);
    EXPECT_EQ(p.GetPlaybackTrackSpeedRatio(4), 8.0f);
    EXPECT_TRUE(Driver().TakeLog().empty());
}

TEST_F(TMPlaybackTest, UnchangedReverseFlagSendsNothing) {
    Boot();
    CTMPlayback& p = Open();
    EXPECT_EQ(p.SetPlaybackTrackReverse(9, 0), 0);
    EXPECT_TRUE(Driver().TakeLog().empty());
    EXPECT_EQ(p.SetPlaybackTrackReverse(9, 1), 0);
    EXPECT_EQ(Driver().TakeLog(), std::vector<DWORD>{kReverseCode});
    EXPECT_EQ(Driver().ReverseFlags()[9], 1);
    EXPECT_EQ(p.SetPlaybackTrackReverse(9, 1), 0);
    EXPECT_TRUE(Driver().TakeLog().empty());
}

TEST_F(TMPlaybackTest, LoopLengthsAreWholeGranules) {
    Boot();
    CTMPlayback& p = Open();
    for (LONG length : {1280, 6400}) EXPECT_EQ(p.SetPlaybackTrackLoopPlayLength(0, length), 0) << length;
    for (LONG length : {0, 640, 1300, -1280})
        EXPECT_EQ(p.SetPlaybackTrackLoopPlayLength(0, length), kTmRefused) << length;
}

}  // namespace
}  // namespace tarn::kernel
