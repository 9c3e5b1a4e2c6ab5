/*
 * Tests CTMPlayback against a simulated board, comparing its answers with the control codes and
 * input bytes the driver received. The fixtures build up in layers: a temporary Windows directory
 * with driver files, then a booted machine and DSP handle, then an opened playback, and on top of
 * these either audio packets or mapped card memory for direct I/O. A test usually clears the
 * driver's log, makes a call and reads the log again, so the place of TakeLog decides which codes
 * are compared. Teardown runs the layers backwards, with the playback closed before its handle,
 * the library and the machine.
 */
#include "tarn/kernel/dspcard/tm_playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/devices/dspcard/dsp_driver.h"
#include "platform/rtx/physical_memory.h"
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
namespace code = platform::devices::dspcard::driver_codes;

constexpr DWORD kSpeedRatioCode = 0x80422040;
// The same size is given to the board in Boot and to the registered memory region in the direct
// I/O fixture, so the two must change together.
constexpr std::uint32_t kCardMemorySize = 0x10000;
// The error the simulated driver is told to fail with. The playback does not pass it on: the tests
// expect kTmIoControlFailed in its place.
constexpr DWORD kFailed = 31;  // ERROR_GEN_FAILURE

// Reads element number index of a byte buffer seen as an array of T. The index counts elements,
// not bytes: index 3 of LONGLONG reads bytes 24 to 31. An element that would run past the end
// gives zero, and memcpy avoids any need for alignment.
template <class T>
T ValueAt(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    T value{};
    if ((index + 1) * sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

// The reverse of ValueAt: the value's bytes in the machine's own order, used to build the answers
// the simulated driver gives.
template <class T>
std::vector<std::uint8_t> Bytes(T value) {
    std::vector<std::uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}
constexpr DWORD kReverseCode = 0x80422250;

// Gives a test its own directory of driver files and the steps to a working playback. Boot must
// come before Open, because Open needs the DSP handle, and before Driver, which reads the
// installed machine.
class TMPlaybackTest : public TriMediaFixture {
protected:
    void SetUp() override {
        TriMediaFixture::SetUp();
        // The process id and the test name together keep test processes that run side by side out
        // of each other's directories.
        windows_ = fs::temp_directory_path() /
                   ("tm-playback-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(windows_ / "system32" / "drivers");
        ASSERT_EQ(::setenv("TARN_WINDOWS_DIR", windows_.c_str(), 1), 0);
        InstallDriverFile("v6_4_8_0.sys", "TMOnd.sys");
        for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
            InstallDriverFile("v6_0_5_3.sys", model);
    }
    // The playback uses the DSP handle and the handle belongs to the loaded library, so they are
    // closed in that order before the base fixture unloads the wrapper. A handle of 0 means none
    // is open.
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
    // Brings up one board and opens its DSP handle. The registry path has to be written before
    // Load, and the library loaded before tmmanDSPOpen. A memoryPhysical of 0 leaves the board's
    // memory settings at their defaults. A failed ASSERT returns from this helper alone, not from
    // the test that called it.
    void Boot(std::string driverName = {}, std::uint32_t memoryPhysical = 0) {
        BoardSetup board;
        board.driverName = std::move(driverName);
        if (memoryPhysical != 0) {
            board.memoryPhysical = memoryPhysical;
            board.cardMemorySize = kCardMemorySize;
        }
        Install({board});
        SetDllPath(TRIMEDIA_DIR);
        ASSERT_EQ(TMWrapper::Load(), 1);
        ASSERT_EQ(TMWrapper::tmmanDSPOpen(0, &dsp_), 0u);
    }
    // Opens the fixture's playback on the booted board and reads the track counts, so a test that
    // sets other counts in the driver first will see them used. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value. The reference is good until
    // playback_ is reset.
    CTMPlayback& Open(ULONG mode = 1) {
        CTMPlayback::Settings settings;
        // No settling time, so tests that flush tracks do not have to wait for it.
        settings.flushSettle = 0ms;
        playback_ = std::make_unique<CTMPlayback>(mode, settings);
        EXPECT_EQ(playback_->Open(dsp_, 0), 0);
        EXPECT_EQ(playback_->ReadTrackCounts(), 0);
        // Drops the codes sent while opening, so that the test's first TakeLog shows its own
        // calls.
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
    // A local playback is destroyed at the end of the test body, before TearDown closes the DSP
    // handle it uses.
    CTMPlayback playback(1);
    ASSERT_EQ(playback.Open(dsp_, 0), 0);
    EXPECT_TRUE(playback.IsOpen());
    EXPECT_EQ(Driver().SamplingRate(), 48000u);
    EXPECT_EQ(Driver().BoardNumber(), 0u);
    EXPECT_TRUE(ReportedCodes().empty());
}

// Runs Open against driver files on both sides of the minimum versions. A refusal must answer -2,
// leave the playback closed and report exactly one event with the code for the file at fault.
TEST_F(TMPlaybackTest, DriverVersionsBelowTheirMinimumFailOpen) {
    struct Case {
        const char* device;   // the driver's device name the manager answers
        const char* tmond;
        const char* oldFile;  // a model's driver file given a version too old
        DWORD message;        // 0: opens
    };
    // The device name picks the model file that counts. TMOndX1500 with an old PNX1500.sys is
    // refused, but with an old PNX1300.sys it opens, because that file belongs to another model.
    // TMOnd0 is held to PNX1300.sys.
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
        // The files are put in place after Boot and still decide the result, since the versions
        // are checked when the playback opens.
        InstallDriverFile(c.tmond, "TMOnd.sys");
        // Puts good model files back first, or the old file of an earlier row would still be there
        // for the next one.
        for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
            InstallDriverFile("v6_0_5_3.sys", model);
        if (c.oldFile != nullptr) InstallDriverFile("v6_0_5_2.sys", c.oldFile);
        // Events pile up over the whole test, so each row compares the growth of the list and not
        // its size.
        const std::size_t before = Events().size();
        {
            // The inner scope closes the playback before the row closes the DSP handle below.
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
        // Cleared so that neither TearDown nor a later failure closes the same handle twice. The
        // wrapper is then unloaded and the machine dropped, because the next row boots a new one
        // with another device name.
        dsp_ = 0;
        while (TMWrapper::Users() > 0) TMWrapper::Unload();
        machine_.reset();
    }
}

// A driver file that is not there is answered like one that is too old: -2 and the same message
// code.
TEST_F(TMPlaybackTest, MissingDriverFileFailsOpen) {
    Boot();
    fs::remove(windows_ / "system32" / "drivers" / "TMOnd.sys");
    CTMPlayback playback(1);
    EXPECT_EQ(playback.Open(dsp_, 0), -2);
    EXPECT_EQ(ReportedCodes(), std::vector<DWORD>{tarn::messages::kWrongOndrelDriverVersion});
}

// The per-track images hold 152 playback and 128 record tracks, so a driver that claims 200 and
// 300 is cut down to those limits. A smaller count of 16 is taken as it is, and tracks 0 to 15 are
// then the valid ones.
TEST_F(TMPlaybackTest, TrackCountsAreBoundedByTheImages) {
    Boot();
    Driver().SetTrackCounts(200, 300);
    CTMPlayback& p = Open();
    EXPECT_EQ(p.PlaybackTrackCount(), 152u);
    EXPECT_EQ(p.RecordTrackCount(), 128u);
    Driver().SetTrackCounts(16, 8);
    ASSERT_EQ(p.ReadTrackCounts(), 0);
    EXPECT_EQ(p.MapPlaybackTrack(15), 15);
    // A track equal to the count is refused.
    EXPECT_EQ(p.MapPlaybackTrack(16), ERROR_BAD_ARGUMENTS);
}

// Turns a track number of the whole system into one local to the board. Mode 1 takes 0 to 151
// unchanged; modes 2 and 5 subtract 152, so 200 becomes 48; mode 3 refuses both tracks tried here.
// In mode 2, track 304 would be local 152, one past the last.
TEST_F(TMPlaybackTest, TrackMappingFollowsTheProcessingMode) {
    Boot();
    struct Case {
        ULONG mode, track;
        LONG local;
    };
    const Case cases[] = {
        {2, 152, 0}, {2, 3, ERROR_BAD_ARGUMENTS}, {5, 200, 48}, {2, 304, ERROR_BAD_ARGUMENTS},
        {3, 0, ERROR_BAD_ARGUMENTS}, {3, 152, ERROR_BAD_ARGUMENTS},
        {1, 0, 0}, {1, 151, 151}, {1, 152, ERROR_BAD_ARGUMENTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + ":" + std::to_string(c.track));
        // Mapping works without Open: until counts are read from a driver, the full 152 tracks are
        // accepted, as track 151 in mode 1 shows.
        CTMPlayback p(c.mode);
        EXPECT_EQ(p.MapPlaybackTrack(c.track), c.local);
    }
}

// Adds packets to the playback tests. The fixture owns the packets and keeps their events alive,
// so a test can queue a packet and leave the freeing to TearDown.
class TMPlaybackPacketTest : public TMPlaybackTest {
protected:
    // Allocates a packet and keeps it for TearDown to free. The call names CAbstractFactory, so
    // that class's own allocation runs even if FakeFactory overrides it. With sampleBytes 0 the
    // result is an empty packet, which the refusal test needs.
    __tagTarnKernelAudioPacket* Packet(ULONG track, ULONG sampleBytes, ULONG content = 1) {
        __tagTarnKernelAudioPacket* packet = nullptr;
        EXPECT_EQ(factory_.CAbstractFactory::AllocKernelAudioPacket(&packet, sampleBytes), S_OK);
        packet->trackIndex = track;
        packet->content = content;
        packet->byteLength = sampleBytes;
        packets_.push_back(packet);
        return packet;
    }
    // Keeps a shared reference to the packet's event, so the returned reference stays valid for
    // the rest of the test.
    platform::Event& EventOf(__tagTarnKernelAudioPacket* packet) {
        events_.push_back(KernelAudioPacketEvent(packet));
        return *events_.back();
    }
    void TearDown() override {
        // The board goes first: it gives back what it holds.
        if (machine_) Driver().Halt();
        // Closing the playback comes before the packets are freed, since it may still have queued
        // ones in hand.
        playback_.reset();
        for (auto* packet : packets_) factory_.CAbstractFactory::FreeKernelAudioPacket(packet);
        TMPlaybackTest::TearDown();
    }

    FakeFactory factory_{kPlatformNativeHost};
    std::vector<__tagTarnKernelAudioPacket*> packets_;
    // Hides the private events_ of the base fixture, which holds event-log records. Events() still
    // returns those.
    std::vector<std::shared_ptr<platform::Event>> events_;
};

// In mode 2 the tracks start at 152, so track 3 is refused. The event must be set even then, or a
// thread waiting for the packet would wait for a completion that cannot come.
TEST_F(TMPlaybackPacketTest, RefusedTrackIsSignalledAtOnceWithNothingSent) {
    Boot();
    CTMPlayback& p = Open(2);
    auto* packet = Packet(3, 256);
    platform::Event& done = EventOf(packet);
    EXPECT_EQ(p.QueuePlaybackPacket(packet), ERROR_BAD_ARGUMENTS);
    EXPECT_TRUE(done.IsSet());
    EXPECT_TRUE(Driver().TakeLog().empty());
}

// Global track 159 in mode 2 is local track 7, and the local number is what goes into backEndWord.
// The packet stays with the driver, its event unset, until a period runs.
TEST_F(TMPlaybackPacketTest, PlaybackPacketCompletesAfterOnePeriod) {
    Boot();
    CTMPlayback& p = Open(2);
    auto* packet = Packet(152 + 7, 256);
    platform::Event& done = EventOf(packet);
    ASSERT_EQ(p.QueuePlaybackPacket(packet), 0);
    EXPECT_EQ(packet->backEndWord, 7u);
    // The test waits until the driver holds the packet, because a period run before that would
    // find nothing to complete.
    ASSERT_TRUE(Driver().WaitHeld(1, 10s));
    EXPECT_FALSE(done.IsSet());
    EXPECT_EQ(Driver().RunPeriod(), 1u);
    EXPECT_EQ(platform::WaitOne(done, 10s).status, platform::WaitStatus::Signaled);
}

// Completion cuts byteLength down to what was recorded: one period of 64 samples at 4 bytes gives
// 256 of the 4096 bytes offered.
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
    // Set before Open, which reads the counts. With 8 record tracks, track 8 is the first one
    // refused; the second packet has a valid track but no bytes.
    Driver().SetTrackCounts(152, 8);
    CTMPlayback& p = Open();
    EXPECT_EQ(p.QueueRecordPacket(Packet(8, 256)), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(p.QueueRecordPacket(Packet(0, 0)), ERROR_BAD_ARGUMENTS);
    EXPECT_TRUE(Driver().TakeLog().empty());
}

// A ratio above 8.0 is lowered to 8.0 and still answers 0, so 12.5 reaches the driver as 8.0. A
// negative ratio is refused, keeps the stored 8.0 and sends nothing.
TEST_F(TMPlaybackTest, SpeedRatioIsCappedAndNegativeRefused) {
    Boot();
    CTMPlayback& p = Open();
    EXPECT_EQ(p.SetPlaybackTrackSpeedRatio(4, 12.5f), 0);
    EXPECT_EQ(p.GetPlaybackTrackSpeedRatio(4), 8.0f);
    EXPECT_EQ(Driver().SpeedRatio(), 8.0f);
    EXPECT_EQ(Driver().TakeLog(), std::vector<DWORD>{kSpeedRatioCode});
    EXPECT_EQ(p.SetPlaybackTrackSpeedRatio(4, -0.5f), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(p.GetPlaybackTrackSpeedRatio(4), 8.0f);
    EXPECT_TRUE(Driver().TakeLog().empty());
}

// The flag is compared with the value already held, which starts at 0. Setting 0 first, or 1 a
// second time, therefore succeeds without a control code.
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

// The granule is 1280: 6400 is five of them, while 640 is half of one and 1300 is 20 too many.
// Zero and -1280 divide evenly but are refused because a length must be positive.
TEST_F(TMPlaybackTest, LoopLengthsAreWholeGranules) {
    Boot();
    CTMPlayback& p = Open();
    for (LONG length : {1280, 6400}) EXPECT_EQ(p.SetPlaybackTrackLoopPlayLength(0, length), 0) << length;
    for (LONG length : {0, 640, 1300, -1280})
        EXPECT_EQ(p.SetPlaybackTrackLoopPlayLength(0, length), ERROR_BAD_ARGUMENTS) << length;
}

// Stop reads four state images from the driver, the setters change the host's copies, and Start
// writes the images back in a fixed order. The pair encloses one batch of changes, and the state
// lock is held between them.
TEST_F(TMPlaybackTest, StateBatchesMoveTheImagesInOrder) {
    Boot();
    CTMPlayback& p = Open();
    ASSERT_EQ(p.StopPlaybackProcessing(), 0);
    EXPECT_EQ(Driver().TakeLog(), (std::vector<DWORD>{code::kReadEnabled, code::kReadVarispeed,
                                                      code::kReadFilter, code::kReadRecordEnabled}));
    ASSERT_EQ(p.SetPlaybackTrackState(3, 0, 1000, 2000), 0);
    ASSERT_EQ(p.EnablePlaybackTrackVarispeed(3, 1), 0);
    ASSERT_EQ(p.SetRecordTrackState(2, 0, 77), 0);
    ASSERT_EQ(p.SetRecordTrackAlignmentDelay(2, 5), 0);
    // A getter between the batches answers the driver's flag and leaves the host's change.
    BYTE before = 9;
    // The host's image already says 0 for track 3, but the driver has not been told yet, so the
    // answer is still 1.
    EXPECT_EQ(p.IsPlaybackTrackEnabled(3, &before), 0);
    EXPECT_EQ(before, 1);
    Driver().TakeLog();
    ASSERT_EQ(p.StartPlaybackProcessing(), 0);
    // The order is part of the contract: the second positions go before the first ones, the enable
    // flags after both, and the record side last, ending with its own enable flags.
    EXPECT_EQ(Driver().TakeLog(),
              (std::vector<DWORD>{code::kSecondPositions, code::kFirstPositions, code::kWriteEnabled,
                                  code::kWriteVarispeed, code::kWriteFilter, code::kRecordFirstValues,
                                  code::kRecordMaxAlignment, code::kRecordAlignment,
                                  code::kWriteRecordEnabled}));
    EXPECT_EQ(ValueAt<LONGLONG>(Driver().LastInput(code::kFirstPositions), 3), 1000);
    EXPECT_EQ(ValueAt<LONGLONG>(Driver().LastInput(code::kSecondPositions), 3), 2000);
    EXPECT_EQ(Driver().LastInput(code::kWriteEnabled)[3], 0);
    // Track 4 was not touched, so the 1 read by Stop must come back unchanged. Without that read,
    // a whole-image write would overwrite the flags of other tracks.
    EXPECT_EQ(Driver().LastInput(code::kWriteEnabled)[4], 1);
    EXPECT_EQ(Driver().LastInput(code::kWriteVarispeed)[3], 1);
    EXPECT_EQ(ValueAt<LONGLONG>(Driver().LastInput(code::kRecordFirstValues), 2), 77);
    EXPECT_EQ(ValueAt<LONGLONG>(Driver().LastInput(code::kRecordAlignment), 2), 5);
    // The getters read the driver's images back.
    BYTE flag = 9;
    EXPECT_EQ(p.IsPlaybackTrackEnabled(3, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(p.IsPlaybackTrackVarispeedEnabled(3, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(p.IsRecordTrackEnabled(2, &flag), 0);
    EXPECT_EQ(flag, 0);
    // Record tracks run from 0 to 127, so 128 is the first one refused.
    EXPECT_EQ(p.IsRecordTrackEnabled(128, &flag), ERROR_BAD_ARGUMENTS);
}

// Makes each of the nine writes of Start fail in turn. With the third one failing, the log must
// hold exactly the first three codes and the answer must be kTmIoControlFailed. The state lock has
// to be free afterwards all the same.
TEST_F(TMPlaybackTest, StartStopsAtTheFirstFailureAndReleasesTheStateLock) {
    Boot();
    CTMPlayback& p = Open();
    const std::vector<DWORD> order{code::kSecondPositions, code::kFirstPositions,
                                   code::kWriteEnabled,    code::kWriteVarispeed,
                                   code::kWriteFilter,     code::kRecordFirstValues,
                                   code::kRecordMaxAlignment, code::kRecordAlignment,
                                   code::kWriteRecordEnabled};
    for (std::size_t failing = 0; failing < order.size(); ++failing) {
        SCOPED_TRACE(failing);
        ASSERT_EQ(p.StopPlaybackProcessing(), 0);
        Driver().TakeLog();
        // The last argument limits this to one failure, so the calls after the failed Start go
        // through again.
        Driver().FailIoControl(order[failing], kFailed, 1);
        EXPECT_EQ(p.StartPlaybackProcessing(), kTmIoControlFailed);
        EXPECT_EQ(Driver().TakeLog(), std::vector<DWORD>(order.begin(), order.begin() + failing + 1));
        // Another thread can take the state lock now.
        auto other = std::async(std::launch::async, [&] {
            const LONG r = p.StopPlaybackProcessing();
            // Gives back the lock that this thread's own Stop took, so the next round can stop
            // again.
            p.StartPlaybackProcessing();
            return r;
        });
        ASSERT_EQ(other.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(other.get(), 0);
    }
}

// Gives tracks 1 and 2 the same kind of state but flags just track 1, and does the same with
// record tracks 5 and 4. What remains on the unflagged tracks shows that the flush did not spread.
TEST_F(TMPlaybackTest, FlushClearsOnlyTheFlaggedTracks) {
    Boot();
    CTMPlayback& p = Open();
    for (ULONG track : {1u, 2u}) {
        ASSERT_EQ(p.SetPlaybackTrackState(track, 0, 100 + track, 200 + track), 0);
        ASSERT_EQ(p.SetPlaybackTrackOffset(track, 50), 0);
        ASSERT_EQ(p.SetPlaybackTrackSpeedRatio(track, 2.0f), 0);
    }
    ASSERT_EQ(p.SetRecordTrackState(4, 0, 40), 0);
    ASSERT_EQ(p.SetRecordTrackState(5, 0, 50), 0);
    ASSERT_EQ(p.FlushPlaybackTrack(1), 0);
    ASSERT_EQ(p.FlushRecordTrack(5), 0);
    Driver().TakeLog();
    ASSERT_EQ(p.ApplyTrackFlushes(), 0);
    // The flushes go first, then both sets of stall flags are read again.
    EXPECT_EQ(Driver().TakeLog(), (std::vector<DWORD>{code::kFlushPlayback, code::kFlushRecord,
                                                      code::kStallFlags, code::kRecordStallFlags}));
    const auto flushed = Driver().LastInput(code::kFlushPlayback);
    // The flush image has one byte per playback track, with 1 for those to be flushed.
    ASSERT_EQ(flushed.size(), 152u);
    EXPECT_EQ(flushed[1], 1);
    EXPECT_EQ(flushed[2], 0);
    EXPECT_EQ(p.GetPlaybackTrackSpeedRatio(1), 0.0f);
    EXPECT_EQ(p.GetPlaybackTrackSpeedRatio(2), 2.0f);
    // A stop and start pair makes the host send its position images, which is how the test sees
    // them: track 1 is back at 0, while track 2 keeps 100 + 2 = 102.
    ASSERT_EQ(p.StopPlaybackProcessing(), 0);
    // The state read back from the driver is what it held; the positions are the host's.
    ASSERT_EQ(p.StartPlaybackProcessing(), 0);
    const auto first = Driver().LastInput(code::kFirstPositions);
    EXPECT_EQ(ValueAt<LONGLONG>(first, 1), 0);
    EXPECT_EQ(ValueAt<LONGLONG>(first, 2), 102);
    const auto record = Driver().LastInput(code::kRecordFirstValues);
    EXPECT_EQ(ValueAt<LONGLONG>(record, 4), 40);
    EXPECT_EQ(ValueAt<LONGLONG>(record, 5), 0);
    // The offsets were cleared along with the rest: track 1 now adds 0 and track 2 still adds its
    // 50.
    ASSERT_EQ(p.ApplyPlaybackTrackOffsets(), 0);
    const auto offsets = Driver().LastInput(code::kAddOffsets);
    EXPECT_EQ(ValueAt<LONGLONG>(offsets, 1), 0);
    EXPECT_EQ(ValueAt<LONGLONG>(offsets, 2), 50);
    // Nothing flagged: nothing flushed.
    Driver().TakeLog();
    // The successful flush used up its requests, so no flush code is sent this time. The stall
    // flags are read even so.
    ASSERT_EQ(p.ApplyTrackFlushes(), 0);
    EXPECT_EQ(Driver().TakeLog(), (std::vector<DWORD>{code::kStallFlags, code::kRecordStallFlags}));
}

// The host's state is cleared after the driver has accepted the flush, not before. When the driver
// refuses, the ratio of 3.0 is still there; the retry brings it to 0.0.
TEST_F(TMPlaybackTest, FailedFlushAnswersBeforeClearing) {
    Boot();
    CTMPlayback& p = Open();
    ASSERT_EQ(p.SetPlaybackTrackSpeedRatio(1, 3.0f), 0);
    ASSERT_EQ(p.FlushPlaybackTrack(1), 0);
    Driver().FailIoControl(code::kFlushPlayback, kFailed, 1);
    EXPECT_EQ(p.ApplyTrackFlushes(), kTmIoControlFailed);
    EXPECT_EQ(p.GetPlaybackTrackSpeedRatio(1), 3.0f);
    // The request stays and goes with the next flush.
    Driver().TakeLog();
    ASSERT_EQ(p.ApplyTrackFlushes(), 0);
    EXPECT_EQ(Driver().LastInput(code::kFlushPlayback)[1], 1);
    EXPECT_EQ(p.GetPlaybackTrackSpeedRatio(1), 0.0f);
}

// Unlock sends four loop images and must release the track lock whatever happens to them. The loop
// settings are made once, before the rows, and are sent again by each unlock.
TEST_F(TMPlaybackTest, UnlockSendsTheLoopImagesAndAlwaysReleases) {
    Boot();
    struct Case {
        DWORD failing;  // 0: none
        std::vector<DWORD> sent;
        LONG answer;
    };
    const std::vector<DWORD> all{code::kLoopFlags, code::kLoopStarts, code::kLoopLengths,
                                 code::kLoopNumbers};
    // A failure does not have the same effect everywhere: one in the flags or the starts ends the
    // sending, while one in the lengths still lets the loop numbers go out. The failure is
    // answered in either case.
    const Case cases[] = {
        {0, all, 0},
        {code::kLoopFlags, {code::kLoopFlags}, kTmIoControlFailed},
        {code::kLoopStarts, {code::kLoopFlags, code::kLoopStarts}, kTmIoControlFailed},
        {code::kLoopLengths, all, kTmIoControlFailed},
        {code::kLoopNumbers, all, kTmIoControlFailed},
    };
    CTMPlayback& p = Open();
    ASSERT_EQ(p.EnablePlaybackTrackLoopPlay(6, 1), 0);
    ASSERT_EQ(p.SetPlaybackTrackLoopStart(6, 11, 12), 0);
    ASSERT_EQ(p.SetPlaybackTrackLoopPlayLength(6, 2560), 0);
    ASSERT_EQ(p.SetPlaybackTrackLoopPlayNumberOfLoop(6, 3), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        ASSERT_EQ(p.LockPlaybackTracks(), 0);
        if (c.failing != 0) Driver().FailIoControl(c.failing, kFailed, 1);
        EXPECT_EQ(p.UnlockPlaybackTracks(), c.answer);
        EXPECT_EQ(Driver().TakeLog(), c.sent);
    }
    // Every unlock above released the lock, or this would not return.
    ASSERT_EQ(p.LockPlaybackTracks(), 0);
    ASSERT_EQ(p.UnlockPlaybackTracks(), 0);
    EXPECT_EQ(Driver().LastInput(code::kLoopFlags)[6], 1);
    // Two 32-bit starts per track make 152 * 2 * 4 = 1216 bytes. The second start of track 6 is
    // therefore element 6 * 2 + 1 = 13, which holds the 12 set above.
    EXPECT_EQ(Driver().LastInput(code::kLoopStarts).size(), 1216u);
    EXPECT_EQ(ValueAt<std::int32_t>(Driver().LastInput(code::kLoopStarts), 13), 12);
    EXPECT_EQ(ValueAt<std::int32_t>(Driver().LastInput(code::kLoopLengths), 6), 2560);
    // Track 0 was not set, so it shows the starting length of 5120, four granules of 1280.
    EXPECT_EQ(ValueAt<std::int32_t>(Driver().LastInput(code::kLoopLengths), 0), 5120);
    EXPECT_EQ(ValueAt<std::int32_t>(Driver().LastInput(code::kLoopNumbers), 6), 3);
    CTMPlayback closed(1);
    // A playback that was not opened answers kTmNoDevice.
    EXPECT_EQ(closed.LockPlaybackTracks(), kTmNoDevice);
}

// Checks six getters for the same three outcomes: a value on success, kTmIoControlFailed when the
// driver fails, and ERROR_BAD_ARGUMENTS for a refused track. In the last two cases the caller's
// value must stay as it was, so a failure cannot be taken for position 0.
TEST_F(TMPlaybackTest, PositionsAndLengthsAnswerFailureNotZero) {
    Boot();
    // Mode 2 maps playback track 156 to local track 4, which is why the answers are stored under
    // 4. Record tracks are not shifted, so their rows ask for 4 directly.
    CTMPlayback& p = Open(2);
    Driver().SetTrackAnswer(code::kPlayPosition, 4, Bytes<LONGLONG>(123456789012));
    Driver().SetTrackAnswer(code::kRecordPosition, 4, Bytes<LONGLONG>(42));
    Driver().SetTrackAnswer(code::kForwardLength, 4, Bytes<LONG>(700));
    Driver().SetTrackAnswer(code::kBackwardLength, 4, Bytes<LONG>(300));
    Driver().SetTrackAnswer(code::kRecordAvailable, 4, Bytes<LONG>(900));
    Driver().SetTrackAnswer(code::kLoopCount, 4, Bytes<BYTE>(5));
    struct Case {
        const char* name;
        DWORD code;
        // Brings getters with LONGLONG, LONG and BYTE results to one signature. The lambdas for
        // the narrower types copy the result out just when the call answers 0.
        std::function<LONG(ULONG, LONGLONG*)> get;
        ULONG track;
        LONGLONG value;
    };
    const Case cases[] = {
        {"play position", code::kPlayPosition, [&](ULONG t, LONGLONG* v) { return p.GetPlaybackTrackPosition(t, v); }, 156, 123456789012},
        {"record position", code::kRecordPosition, [&](ULONG t, LONGLONG* v) { return p.GetRecordTrackPosition(t, v); }, 4, 42},
        {"forward", code::kForwardLength, [&](ULONG t, LONGLONG* v) { LONG l = -1; LONG r = p.GetPlaybackTrackForwardLength(t, &l); if (r == 0) *v = l; return r; }, 156, 700},
        {"backward", code::kBackwardLength, [&](ULONG t, LONGLONG* v) { LONG l = -1; LONG r = p.GetPlaybackTrackBackwardLength(t, &l); if (r == 0) *v = l; return r; }, 156, 300},
        {"available", code::kRecordAvailable, [&](ULONG t, LONGLONG* v) { LONG l = -1; LONG r = p.GetRecordTrackAvailableLength(t, &l); if (r == 0) *v = l; return r; }, 4, 900},
        {"loops", code::kLoopCount, [&](ULONG t, LONGLONG* v) { BYTE l = 0; LONG r = p.GetPlaybackTrackLoopCount(t, &l); if (r == 0) *v = l; return r; }, 156, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LONGLONG value = -1;
        EXPECT_EQ(c.get(c.track, &value), 0);
        EXPECT_EQ(value, c.value);
        // Back to -1, so that a value left from the successful call cannot hide a write by the
        // failing one.
        value = -1;
        Driver().FailIoControl(c.code, kFailed, 1);
        EXPECT_EQ(c.get(c.track, &value), kTmIoControlFailed);
        EXPECT_EQ(value, -1);
        // A refused track: nothing sent, the refusal answered.
        Driver().TakeLog();
        // The refused track depends on the side: 128 is past the last record track, while 4 is
        // below the 152 where playback tracks start in mode 2.
        const ULONG track =
            c.code == code::kRecordPosition || c.code == code::kRecordAvailable ? 128 : 4;
        EXPECT_EQ(c.get(track, &value), ERROR_BAD_ARGUMENTS);
        EXPECT_EQ(value, -1);
        EXPECT_TRUE(Driver().TakeLog().empty());
    }
}

// Covers the byte layout of the position calls, in both directions. Values are read back by
// element, so index 1 of a LONGLONG is byte 8 and leaves the first 8 bytes to the track number.
TEST_F(TMPlaybackTest, ComputedAndPostedPositions) {
    Boot();
    CTMPlayback& p = Open();
    // The driver's answer is a position, a float and a 32-bit count in 16 bytes. The expected
    // result is the position less the product of the other two: 1000 - 2.5 * 4 = 990.
    std::vector<std::uint8_t> answer = Bytes<LONGLONG>(1000);
    for (auto b : Bytes<float>(2.5f)) answer.push_back(b);
    for (auto b : Bytes<std::int32_t>(4)) answer.push_back(b);
    Driver().SetTrackAnswer(code::kComputePosition, 7, answer);
    LONGLONG position = -1;
    ASSERT_EQ(p.ComputePlaybackTrackPosition(7, 55, &position), 0);
    EXPECT_EQ(position, 990);
    EXPECT_EQ(ValueAt<LONGLONG>(Driver().LastInput(code::kComputePosition), 1), 55);
    ASSERT_EQ(p.PostPlaybackTrackPosition(7, 4444), 0);
    ASSERT_EQ(p.PostPlaybackTrackEndPosition(7, 5555), 0);
    EXPECT_EQ(ValueAt<std::uint32_t>(Driver().LastInput(code::kPostPosition), 0), 7u);
    EXPECT_EQ(ValueAt<LONGLONG>(Driver().LastInput(code::kPostPosition), 1), 4444);
    // The end position has another layout than the posted one: a zero stands at byte 8 and the
    // value follows at byte 16.
    EXPECT_EQ(ValueAt<LONGLONG>(Driver().LastInput(code::kEndPosition), 1), 0);
    EXPECT_EQ(ValueAt<LONGLONG>(Driver().LastInput(code::kEndPosition), 2), 5555);
    // This answer starts with 8 bytes that the getter passes over; the two positions follow at
    // bytes 8 and 16.
    std::vector<std::uint8_t> two(8, 0);
    for (auto b : Bytes<LONGLONG>(11)) two.push_back(b);
    for (auto b : Bytes<LONGLONG>(22)) two.push_back(b);
    Driver().SetTrackAnswer(code::kTwoPositions, 7, two);
    LONGLONG a = 0, b = 0;
    ASSERT_EQ(p.GetPlaybackTrackPositions(7, &a, &b), 0);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 22);
    // 2 to the power of 40 does not fit in 32 bits, so a position cut short on the way would show
    // here.
    ASSERT_EQ(p.SetPlaybackTrackPosition(7, 1LL << 40), 0);
    EXPECT_EQ(ValueAt<LONGLONG>(Driver().LastInput(code::kTrackPosition), 1), 1LL << 40);
    const ULONG segment[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(p.AddRecordSegment(3, segment), 0);
    const auto sent = Driver().LastInput(code::kRecordSegment);
    // The track is word 0 and the segment's values follow it, so the last of the five lands in
    // word 5. The input is 40 bytes long, more than those six words fill.
    ASSERT_EQ(sent.size(), 40u);
    EXPECT_EQ(ValueAt<std::uint32_t>(sent, 0), 3u);
    EXPECT_EQ(ValueAt<std::uint32_t>(sent, 5), 5u);
    EXPECT_EQ(p.AddRecordSegment(128, segment), ERROR_BAD_ARGUMENTS);
}

// Refresh copies the driver's stall flags to the host, and the getters answer from that copy.
// Acknowledge sends the flags back, which clears them on the host at once and in the driver for
// the next refresh.
TEST_F(TMPlaybackTest, StallsAreRefreshedAndAcknowledged) {
    Boot();
    CTMPlayback& p = Open();
    std::vector<std::uint8_t> stalls(152, 0), recordStalls(128, 0);
    stalls[8] = 1;
    recordStalls[3] = 1;
    Driver().SetStallFlags(stalls, recordStalls);
    ASSERT_EQ(p.RefreshStreamStatus(), 0);
    BYTE flag = 0;
    EXPECT_EQ(p.GetPlaybackTrackStall(8, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(p.GetRecordTrackStall(3, &flag), 0);
    EXPECT_EQ(flag, 1);
    Driver().TakeLog();
    ASSERT_EQ(p.AcknowledgeStreamStatus(), 0);
    EXPECT_EQ(Driver().TakeLog(), (std::vector<DWORD>{code::kAcknowledgeStalls, code::kAcknowledgeRecordStalls}));
    // The input names the tracks that were seen stalled, so the driver is told which ones to
    // clear.
    EXPECT_EQ(Driver().LastInput(code::kAcknowledgeStalls)[8], 1);
    EXPECT_EQ(p.GetPlaybackTrackStall(8, &flag), 0);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(p.RefreshStreamStatus(), 0);
    EXPECT_EQ(p.GetRecordTrackStall(3, &flag), 0);
    EXPECT_EQ(flag, 0);  // the driver cleared what was acknowledged
}

// Goes through the board-wide and per-track controls and checks the words that reach the driver,
// then the PCI counters and the answers of a playback that was not opened.
TEST_F(TMPlaybackTest, BoardControlsSendTheirValues) {
    Boot();
    CTMPlayback& p = Open();
    // The second argument travels as a control of its own: one call sets the rate and also sends
    // the DSD flag, here as 1.
    ASSERT_EQ(p.SetSamplingRate(96000, true), 0);
    EXPECT_EQ(Driver().SamplingRate(), 96000u);
    EXPECT_EQ(ValueAt<std::uint32_t>(Driver().LastInput(code::kDsdFlag), 0), 1u);
    ASSERT_EQ(p.SetDsdFlag(false), 0);
    EXPECT_EQ(ValueAt<std::uint32_t>(Driver().LastInput(code::kDsdFlag), 0), 0u);
    ASSERT_EQ(p.SetFrameSize(128), 0);
    EXPECT_EQ(ValueAt<std::uint32_t>(Driver().LastInput(code::kFrameSize), 0), 128u);
    // The frame size is sent with its reciprocal, 1 / 128 = 0.0078125, as a float in the second
    // word. A size of 0 has no reciprocal and is refused.
    EXPECT_EQ(ValueAt<float>(Driver().LastInput(code::kFrameSize), 1), 1.0f / 128);
    EXPECT_EQ(p.SetFrameSize(0), ERROR_BAD_ARGUMENTS);
    ASSERT_EQ(p.SetPlaybackTrackCacheThreshold(5, 99), 0);
    EXPECT_EQ(ValueAt<std::uint32_t>(Driver().LastInput(code::kCacheThreshold), 1), 99u);
    ASSERT_EQ(p.SetPlaybackTrackStallThreshold(5, 33), 0);
    EXPECT_EQ(ValueAt<std::uint32_t>(Driver().LastInput(code::kStallThreshold), 0), 5u);
    ASSERT_EQ(p.SetPlaybackTrackScrubQuality(5, 2), 0);
    ASSERT_EQ(p.SetScrubQuality(3), 0);
    EXPECT_EQ(ValueAt<std::uint32_t>(Driver().LastInput(code::kScrubQuality), 0), 3u);
    ASSERT_EQ(p.SetPlaybackTrackReverse(5, 1), 0);
    BYTE reversed = 0;
    ASSERT_EQ(p.IsPlaybackTrackReversed(5, &reversed), 0);
    EXPECT_EQ(reversed, 1);
    // The pending switch is kept per track until the commit sends the whole image, where byte 5 is
    // now 1.
    ASSERT_EQ(p.SetPlaybackTrackPendingSwitch(5, 1), 0);
    ASSERT_EQ(p.CommitPlaybackTrackSwitches(), 0);
    EXPECT_EQ(Driver().LastInput(code::kCommitSwitches)[5], 1);
    // The counters set as 3, 50 and 7 come back as an overload count of 3, a load of 2.5 and a
    // second counter of 7.
    Driver().SetPciCounters(3, 50, 7);
    ULONG count = 0;
    ASSERT_EQ(p.GetPCIOverloadCount(&count), 0);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(p.GetPCISecondCounter(&count), 0);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(p.GetPCILoad(), 2.5f);
    // A load the driver refuses is told apart from a full channel; the value is left alone.
    float load = -1.0f;
    Driver().FailIoControl(code::kPciLoad, kFailed, 1);
    EXPECT_EQ(p.GetPCILoad(&load), kTmIoControlFailed);
    EXPECT_EQ(load, -1.0f);
    ASSERT_EQ(p.GetPCILoad(&load), 0);
    EXPECT_EQ(load, 2.5f);
    CTMPlayback closed(1);
    // The form without a pointer has no room for an error and answers 1.0, a full channel, when
    // there is no device. The form with a pointer answers kTmNoDevice, so callers that must know
    // the difference need that one.
    EXPECT_EQ(closed.GetPCILoad(), 1.0f);
    EXPECT_EQ(closed.GetPCILoad(&load), kTmNoDevice);
    EXPECT_EQ(closed.GetPCIOverloadCount(&count), kTmNoDevice);
}

TEST_F(TMPlaybackPacketTest, CloseCancelsWhatTheDriverHolds) {
    Boot();
    CTMPlayback& p = Open();
    auto* packet = Packet(1, 256);
    platform::Event& done = EventOf(packet);
    ASSERT_EQ(p.QueuePlaybackPacket(packet), 0);
    // Waits until the driver really holds the packet; otherwise the close might find nothing to
    // cancel and the test would prove nothing. After the reset below, p refers to a destroyed
    // object.
    ASSERT_TRUE(Driver().WaitHeld(1, 10s));
    playback_.reset();  // would wait for ever without the cancel
    EXPECT_TRUE(done.IsSet());
    EXPECT_EQ(Driver().HeldPackets(), 0u);
}

// Periods come from the driver's own clock here instead of RunPeriod. A frame size of 32 at 4
// bytes per sample fills 128 of the packet's 4096 bytes.
TEST_F(TMPlaybackPacketTest, FrameClockCompletesPacketsWithoutAHand) {
    Boot();
    CTMPlayback& p = Open();
    ASSERT_EQ(p.SetFrameSize(32), 0);
    Driver().StartFrameClock(1ms);
    auto* packet = Packet(2, 4096);
    platform::Event& done = EventOf(packet);
    ASSERT_EQ(p.QueueRecordPacket(packet), 0);
    ASSERT_EQ(platform::WaitOne(done, 30s).status, platform::WaitStatus::Signaled);
    EXPECT_EQ(packet->byteLength, 32u * 4);
    // Stopped before teardown, so that no further periods run while the driver is halted and the
    // packets are freed.
    Driver().StopFrameClock();
}

// Adds card memory and a linked I/O block to the opened playback. Both the board and the
// registered region use kPhysical, which lets the two sides see the same bytes.
class TMPlaybackDirectIOTest : public TMPlaybackTest {
protected:
    static constexpr std::uint32_t kPhysical = 0x72000000;
    // The block lies 0x1000 bytes into the card memory, inside the 0x10000 bytes that are
    // registered.
    static constexpr std::uint32_t kBlockAddress = platform::devices::dspcard::kCardMemoryBase + 0x1000;
    void SetUp() override {
        TMPlaybackTest::SetUp();
        // The card memory is named device memory: one scope per test process.
        if (const char* old = std::getenv("TARN_IPC_PREFIX")) previousPrefix_ = old;
        // Has to be set before the region is registered, since the prefix goes into the name of
        // the shared memory. The process id keeps test processes apart.
        const std::string prefix = "tarn-tmplayback-" + std::to_string(::getpid());
        ::setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
        // Registered before Boot, which gives the board this same physical address for its memory.
        memory_ = platform::rtx::PhysicalMemoryRegion::Register(kPhysical, kCardMemorySize);
        ASSERT_NE(memory_, nullptr);
        Boot({}, kPhysical);
        Open();
        ASSERT_EQ(playback_->LinkBoardIoBlock(kBlockAddress), 0);
        ASSERT_NE(Driver().IoBlock(), nullptr);
        // Each value packs two 32-bit addresses, the low half for block index 0 and the high half
        // for index 1. The inputs are therefore at 0x10000000 and 0x20000000, the outputs at
        // 0x30000000 and 0x40000000.
        Driver().SetDirectIOBuffers(0x2000'0000'1000'0000ULL, 0x4000'0000'3000'0000ULL);
    }
    // The base teardown closes the playback and the machine first, because both may use the region
    // until then. The prefix goes back to its earlier value, or is removed if there was none.
    void TearDown() override {
        TMPlaybackTest::TearDown();
        memory_.reset();
        if (previousPrefix_)
            ::setenv("TARN_IPC_PREFIX", previousPrefix_->c_str(), 1);
        else
            ::unsetenv("TARN_IPC_PREFIX");
    }
    std::optional<std::string> previousPrefix_;
    // What the callback was given, passed from the playback's thread to the test. The lock guards
    // the copied values; the auto-reset event lets one wait through per callback, so a loop can
    // wait once for each block.
    struct Seen {
        std::mutex lock;
        std::vector<ULONG_PTR> inputs, outputs;
        ULONG channels = 0, word88 = 0, words[4] = {};
        platform::Event called{platform::ResetMode::Auto};
    };
    // Static, so that it fits a plain function pointer; the user pointer carries the Seen object.
    // The lists are copied, not kept by pointer. The event is set after the lock is released, so
    // the woken test does not run straight into a held lock.
    static void Callback(void* user, const ULONG_PTR* inputs, const ULONG_PTR* outputs,
                         ULONG channels, ULONG word88, const ULONG* words) {
        auto* seen = static_cast<Seen*>(user);
        {
            std::lock_guard guard(seen->lock);
            seen->inputs.assign(inputs, inputs + channels);
            seen->outputs.assign(outputs, outputs + channels);
            seen->channels = channels;
            seen->word88 = word88;
            std::copy(words, words + 4, seen->words);
        }
        seen->called.Set();
    }
    std::unique_ptr<platform::rtx::PhysicalMemoryRegion> memory_;
};

// Posts one block for each of the two buffers and checks the addresses handed to the callback. The
// Seen object must outlive the direct I/O thread, which the reset at the end stops.
TEST_F(TMPlaybackDirectIOTest, CallbackGetsListsFromTheMappedAddresses) {
    Seen seen;
    ASSERT_EQ(playback_->SetDirectIOCallback(&TMPlaybackDirectIOTest::Callback, &seen), S_OK);
    const std::uint32_t words[4] = {5, 6, 7, 8};
    struct Case {
        std::uint32_t index;
        ULONG_PTR input, output;
    };
    for (const Case& c : {Case{0, 0x1000'0000, 0x3000'0000}, Case{1, 0x2000'0000, 0x4000'0000}}) {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(machine_->PostDirectIOBlock(0, c.index, 99, 64, 3, words));
        ASSERT_EQ(platform::WaitOne(seen.called, 30s).status, platform::WaitStatus::Signaled);
        std::lock_guard guard(seen.lock);
        // The channels lie one after another. With 64 samples of 4 bytes the step is 256 bytes, so
        // three channels start at offsets 0, 256 and 512.
        EXPECT_EQ(seen.inputs, (std::vector<ULONG_PTR>{c.input, c.input + 256, c.input + 512}));
        EXPECT_EQ(seen.outputs, (std::vector<ULONG_PTR>{c.output, c.output + 256, c.output + 512}));
        EXPECT_EQ(seen.word88, 99u);
        EXPECT_EQ(seen.words[3], 8u);
    }
    EXPECT_TRUE(Driver().DirectIOMapped());
    // One input is counted per handled block, and two blocks were posted.
    EXPECT_EQ(Driver().DirectIOInputs(), 2u);
    playback_.reset();
    EXPECT_FALSE(Driver().DirectIOMapped());  // the thread unmapped on its way out
}

// Posts blocks whose header is out of bounds. They must be counted as skipped without reaching the
// callback or counting as input.
TEST_F(TMPlaybackDirectIOTest, BlocksOutOfBoundsAreSkipped) {
    Seen seen;
    ASSERT_EQ(playback_->SetDirectIOCallback(&TMPlaybackDirectIOTest::Callback, &seen), S_OK);
    const std::uint32_t words[4] = {};
    struct Case {
        std::uint32_t index, blockSize, channels;
    };
    // The first row has an index past the two buffers, the second one channel too many. The third
    // is refused for its total size: 0x10000 samples * 4 bytes * 64 channels is 16 MiB, though its
    // index is valid.
    const Case bad[] = {{2, 64, 2}, {0, 64, kTmDirectIOMaxChannels + 1}, {1, 0x10000, 64}};
    ULONG skipped = 0;
    for (const Case& c : bad) {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(machine_->PostDirectIOBlock(0, c.index, 0, c.blockSize, c.channels, words));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // A skipped block sets no event the test could wait for, so the counter is polled, for at
        // most 30 seconds. Each row must raise it by exactly one before the next is posted.
        while (playback_->SkippedDirectIOBlocks() == skipped && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(playback_->SkippedDirectIOBlocks(), ++skipped);
    }
    EXPECT_EQ(seen.channels, 0u);
    EXPECT_EQ(Driver().DirectIOInputs(), 0u);
    // Reported once however many were skipped.
    EXPECT_EQ(ReportedCodes(), std::vector<DWORD>{tarn::messages::kDirectIoBuffersError});
}

// Runs the direct I/O calls by hand, with a descriptor in place of the callback: open, signal
// input and output, query, close, and then the refusals.
TEST_F(TMPlaybackDirectIOTest, DescriptorOperations) {
    const std::uint32_t words[4] = {1, 2, 3, 4};
    // Fills block index 1 in card memory, so that opening has values to read: the index comes back
    // in block[0] and the third extra word in extra[2].
    ASSERT_TRUE(Driver().WriteDirectIOBlock(1, 10, 64, 2, words));
    TMDirectIODescriptor d{};
    ASSERT_EQ(playback_->OpenDirectIO(&d), S_OK);
    // EXPECT_EQ takes its arguments by reference, so the 64-bit field is copied to a local first.
    const std::uint64_t first = d.buffers[0];
    EXPECT_EQ(first, 0x2000'0000'1000'0000ULL);
    EXPECT_EQ(d.block[0], 1u);
    EXPECT_EQ(d.extra[2], 3u);
    EXPECT_NE(d.event, 0u);
    ASSERT_EQ(playback_->SignalDirectIOInput(&d), S_OK);
    ASSERT_EQ(playback_->SignalDirectIOOutput(&d), S_OK);
    std::uint32_t counter, acknowledged;
    // The words at offsets 104 and 108 of the I/O block are compared as counter and
    // acknowledgement. After both signals they must be equal.
    std::memcpy(&counter, Driver().IoBlock() + 104, 4);
    std::memcpy(&acknowledged, Driver().IoBlock() + 108, 4);
    EXPECT_EQ(acknowledged, counter);
    TMDirectIODescriptor info{};
    ASSERT_EQ(playback_->GetDirectIOInfo(&info), S_OK);
    const std::uint64_t second = info.buffers[1], opened = d.buffers[1];
    EXPECT_EQ(second, opened);
    ASSERT_EQ(playback_->CloseDirectIO(&d), S_OK);
    EXPECT_FALSE(Driver().DirectIOMapped());
    // Index 2 is past the two buffers. The call is refused with E_INVALIDARG, as is a null
    // descriptor, and neither adds an event to the log.
    d.block[0] = 2;
    EXPECT_EQ(playback_->SignalDirectIOInput(&d), E_INVALIDARG);
    EXPECT_EQ(playback_->OpenDirectIO(nullptr), E_INVALIDARG);
    // A mapping that the driver refuses gives E_FAIL and the one report of this test.
    Driver().FailIoControl(code::kMapDirectIO, kFailed, 1);
    EXPECT_EQ(playback_->OpenDirectIO(&d), E_FAIL);
    EXPECT_EQ(ReportedCodes(), std::vector<DWORD>{tarn::messages::kDirectIoBuffersError});
    // The host sample position follows the card's periods.
    Driver().RunPeriod(64);
    // Two periods of 64 samples make the expected position of 128; nothing earlier in the test has
    // moved it.
    Driver().RunPeriod(64);
    LONGLONG samples = 0;
    ASSERT_EQ(playback_->GetHostSamplePosition(&samples), 0);
    EXPECT_EQ(samples, 128);
}

}  // namespace
}  // namespace tarn::kernel
