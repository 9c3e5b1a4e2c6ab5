// The sound layers' own semantics: two-part locks, notifications, lost buffers, header queues,
// and alsa-lib streams over a file PCM of the test's own configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

#include "platform/devices/sound/alsa_pcm.h"
#include "platform/devices/sound/direct_sound_fake.h"
#include "platform/devices/sound/wave_mapper_fake.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace dsound;

// A 4096-byte looping buffer of 4-byte frames shows how the play cursor, the locks and the
// notifications relate, then how a lost buffer refuses locks until it is restored.
TEST(DirectSoundLayer, LockWrapsInTwoPartsAndNotificationsFireAsPlayPasses) {
    FakeDirectSound fake;
    auto library = fake.MakeLibrary();
    std::unique_ptr<IDirectSound> sound;
    ASSERT_EQ((*library->Find<DirectSoundCreateFn>(kDirectSoundCreate))(nullptr, &sound), DS_OK);
    const WaveFormat format = sound::Pcm16(2, 48000);
    BufferDesc desc{kBufferDescSize, DSBCAPS_CTRLPOSITIONNOTIFY, 4096, &format};
    std::unique_ptr<IDirectSoundBuffer> buffer;
    ASSERT_EQ(sound->CreateSoundBuffer(&desc, &buffer), DS_OK);

    // Lock answers two parts when the range runs past the end: 2048 bytes from offset 3072 are
    // 1024 up to byte 4096 and 1024 more from the start of the buffer.
    void* a = nullptr;
    void* b = nullptr;
    DWORD na = 0, nb = 0;
    ASSERT_EQ(buffer->Lock(3072, 2048, &a, &na, &b, &nb, 0), DS_OK);
    EXPECT_EQ(na, 1024u);
    EXPECT_EQ(nb, 1024u);
    EXPECT_NE(b, nullptr);
    // Offsets run from 0 to 4095, so one equal to the buffer size is refused rather than wrapped
    // to 0.
    EXPECT_EQ(buffer->Lock(4096, 16, &a, &na, &b, &nb, 0), DSERR_INVALIDPARAM);

    IDirectSoundNotify* notify = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, &notify), S_OK);
    Event first(ResetMode::Auto), second(ResetMode::Auto);
    // Each position is the last byte of one half of the buffer, so an event means that its half
    // has been played and can be refilled.
    const PositionNotify positions[] = {{2047, &first}, {4095, &second}};
    ASSERT_EQ(notify->SetNotificationPositions(2, positions), DS_OK);
    ASSERT_EQ(buffer->Play(DSBPLAY_LOOPING), DS_OK);
    fake.Advance(511);  // play cursor 2044: nothing passed yet
    EXPECT_FALSE(first.IsSet());
    // One more frame moves the cursor from 2044 to 2048, past byte 2047, while 4095 is still
    // ahead.
    fake.Advance(1);
    EXPECT_TRUE(first.IsSet());
    EXPECT_FALSE(second.IsSet());
    fake.Advance(512);
    EXPECT_TRUE(second.IsSet());
    // 511 + 1 + 512 frames are 4096 bytes, exactly one turn of the loop, so the cursor reads 0 and
    // not 4096.
    DWORD play = 0, write = 0;
    buffer->GetCurrentPosition(&play, &write);
    EXPECT_EQ(play, 0u);

    // Losing the buffer shows in its status and makes the same Lock fail that succeeds again after
    // Restore.
    fake.Secondary()->Lose();
    DWORD status = 0;
    buffer->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_BUFFERLOST, DSBSTATUS_BUFFERLOST);
    EXPECT_EQ(buffer->Lock(0, 16, &a, &na, &b, &nb, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Restore(), DS_OK);
    EXPECT_EQ(buffer->Lock(0, 16, &a, &na, &b, &nb, 0), DS_OK);
}

// Find answers null both for a name taken out of the library and for a name asked for with another
// function type, so callers have one result to check.
TEST(DirectSoundLayer, MissingEntryPointsAreNotFound) {
    FakeDirectSound fake;
    auto library = fake.MakeLibrary();
    library->Remove(kDirectSoundCaptureCreate);
    EXPECT_EQ(library->Find<DirectSoundCaptureCreateFn>(kDirectSoundCaptureCreate), nullptr);
    // An entry point asked for with the wrong type is not that entry point.
    EXPECT_EQ(library->Find<DirectSoundEnumerateFn>(kDirectSoundCreate), nullptr);
}

// Collects completed headers in the order the callback reports them. The stream's instance value
// carries the address of this object, so it has to outlive the stream's last callback.
struct Recorded {
    std::vector<wave::WaveHeader*> order;
    static void Callback(wave::WaveStream*, UINT message, ULONG_PTR instance, ULONG_PTR header,
                         ULONG_PTR) {
        // Only the data messages carry a header in their first parameter; other messages are
        // ignored.
        if (message == wave::WIM_DATA || message == wave::WOM_DONE) {
            reinterpret_cast<Recorded*>(instance)->order.push_back(
                reinterpret_cast<wave::WaveHeader*>(header));
        }
    }
};

// Drives one recording stream by hand through the fake's clock, so each completion happens inside
// Advance or Reset on the test's own thread and can be checked right after the call.
TEST(WaveLayer, HeadersCompleteInQueueOrderAndResetReturnsTheRest) {
    wave::FakeWaveSystem fake;
    // The source numbers every byte it brings, wrapping after 255, so a recorded value tells which
    // byte of the device's output landed there.
    fake.source = [n = std::uint8_t{0}](std::uint8_t* out, DWORD bytes) mutable {
        for (DWORD i = 0; i < bytes; ++i) out[i] = n++;
    };
    Recorded recorded;
    const WaveFormat format = sound::Pcm16(2, 48000);
    std::unique_ptr<wave::WaveStream> in;
    ASSERT_EQ(fake.Open(&in, wave::WAVE_MAPPER, true, &format, &Recorded::Callback,
                        reinterpret_cast<ULONG_PTR>(&recorded), wave::CALLBACK_FUNCTION),
              wave::MMSYSERR_NOERROR);
    // 64 bytes hold 16 frames of 16-bit stereo.
    std::vector<std::vector<char>> blocks(3, std::vector<char>(64));
    std::vector<wave::WaveHeader> headers(3);
    // Queued as 2, 0, 1 so that queue order cannot be mistaken for index order. Queueing before
    // Prepare is refused and leaves the header out of the queue, which is why the second attempt
    // succeeds.
    for (int i : {2, 0, 1}) {
        headers[i].data = blocks[i].data();
        headers[i].bufferLength = 64;
        EXPECT_EQ(in->Queue(&headers[i]), wave::WAVERR_UNPREPARED);
        ASSERT_EQ(in->Prepare(&headers[i]), wave::MMSYSERR_NOERROR);
        ASSERT_EQ(in->Queue(&headers[i]), wave::MMSYSERR_NOERROR);
    }
    // The source still runs while recording is off, so bytes 0 to 63 are used up here.
    fake.Advance(16);  // recording is off: nothing
    EXPECT_TRUE(recorded.order.empty());
    ASSERT_EQ(in->Start(), wave::MMSYSERR_NOERROR);
    // These 128 bytes count on from 64 to 191: headers[2] takes 64 to 127, and headers[0] begins
    // at 128.
    fake.Advance(32);  // two buffers of 16 frames
    ASSERT_EQ(recorded.order.size(), 2u);
    EXPECT_EQ(recorded.order[0], &headers[2]);
    EXPECT_EQ(recorded.order[1], &headers[0]);
    EXPECT_EQ(headers[2].bytesRecorded, 64u);
    // The 16 frames the device brought while recording was off are gone.
    EXPECT_EQ(static_cast<std::uint8_t>(headers[0].data[0]), 128);
    // headers[1] is still queued, which blocks both closing the stream and unpreparing that
    // header.
    EXPECT_EQ(in->Close(), wave::WAVERR_STILLPLAYING);
    EXPECT_EQ(in->Unprepare(&headers[1]), wave::WAVERR_STILLPLAYING);
    // Reset hands back the header that never filled, through the same callback and marked done;
    // with the queue empty, Close goes through.
    ASSERT_EQ(in->Reset(), wave::MMSYSERR_NOERROR);
    ASSERT_EQ(recorded.order.size(), 3u);
    EXPECT_EQ(headers[1].flags & wave::WHDR_DONE, wave::WHDR_DONE);
    EXPECT_EQ(in->Close(), wave::MMSYSERR_NOERROR);
}

// A file PCM over null, configured by the test: what is written lands in the file, what is
// read comes from the input file, and nothing keeps time.
class AlsaFilePcm : public ::testing::Test {
protected:
    // Builds the PCM's files and configuration before any stream opens. The process id in the
    // directory name keeps test processes running at the same time apart.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("sound-alsa-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        std::ofstream in(dir_ / "in.raw", std::ios::binary);
        // Byte i holds the low eight bits of i * 7, so byte 1 is 7 and byte 37 is 259 - 256 = 3.
        for (int i = 0; i < 4096; ++i) in.put(static_cast<char>(i * 7));
        std::ofstream conf(dir_ / "asoundrc");
        // This file takes the place of alsa-lib's usual configuration, so it has to define the
        // null PCM it builds on. The asym type sends playback to one file PCM and capture to
        // another under a single name.
        conf << "pcm.null { type null }\n"
             << "pcm.tarntest { type asym\n"
             << "  playback.pcm { type file slave.pcm \"null\" file \"" << (dir_ / "out.raw").string()
             << "\" format \"raw\" }\n"
             << "  capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \""
             << (dir_ / "in.raw").string() << "\" format \"raw\" } }\n";
        // Closing writes out the buffered text before alsa-lib is pointed at the file.
        conf.close();
        setenv("ALSA_CONFIG_PATH", (dir_ / "asoundrc").c_str(), 1);
    }
    void TearDown() override {
        // The variable belongs to the whole process and would otherwise name a deleted file for
        // later tests.
        unsetenv("ALSA_CONFIG_PATH");
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

// Plays a known pattern into the output file, then records from the input file, checking both
// directions byte for byte against what the fixture set up.
TEST_F(AlsaFilePcm, WritesAndReadsTheFilesWithoutAClock) {
    EXPECT_GE(sound::AlsaPcm::MaxChannels("tarntest", false), 2u);
    // An unknown PCM name answers 0 channels, which callers take as no device.
    EXPECT_EQ(sound::AlsaPcm::MaxChannels("nosuchpcm", false), 0u);
    int error = 0;
    auto out = sound::AlsaPcm::Open("tarntest", false, 2, 48000, 256, &error);
    ASSERT_NE(out, nullptr) << error;
    EXPECT_TRUE(out->Clockless());
    // 1024 frames of 4 bytes, filled with 0 to 255 over and over.
    std::vector<std::uint8_t> data(1024 * 4);
    std::iota(data.begin(), data.end(), 0);
    EXPECT_EQ(out->Write(data.data(), 1024), 1024);
    // The stream is closed before its file is read back, so that everything written has reached
    // it.
    out.reset();
    std::ifstream written(dir_ / "out.raw", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(written)),
                                  std::istreambuf_iterator<char>());
    // Only the first 4096 bytes are compared; a longer file is accepted.
    ASSERT_GE(bytes.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

    auto in = sound::AlsaPcm::Open("tarntest", true, 2, 48000, 256, &error);
    ASSERT_NE(in, nullptr) << error;
    std::vector<std::uint8_t> read(512 * 4);
    EXPECT_EQ(in->Read(read.data(), 512), 512);
    // The second byte of the input file, 1 * 7, shows that the data came from the file and not
    // from the silent null device.
    EXPECT_EQ(read[1], 7);
}

}  // namespace
}  // namespace platform
