// Both sound modules over alsa-lib's JACK PCM (under plug) on a jackd of the test's own with the
// dummy back-end: a real clock. Each module runs ten seconds of engine periods in real time;
// the periods served match the frames JACK's own clock counted within one buffer, and drops
// are counted.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kivo/livehost/host_dsound.h"
#include "kivo/livehost/host_wave.h"
#include "platform/testing/jack_server.h"
#include "kivo/livehost/tests/owner_fixture.h"
#include "platform/registry/registry.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using platform::testing::Eventually;
using platform::testing::JackServer;
using platform::testing::ReadAll;
using platform::testing::RunCommand;

constexpr ULONG kRate = 48000;
constexpr ULONG kPeriod = 64;
// Ten seconds in whole chunks of the looping-buffer module, and in whole recorded buffers of
// the wave module.
constexpr std::size_t kDsoundPeriods = 7488;
constexpr std::size_t kWavePeriods = 276 * 27;

// JACK's frame clock, read through a client of the test's own.
class JackClock {
public:
    JackClock() {
        const std::string name = "tarn-clock-" + std::to_string(getpid());
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    }
    ~JackClock() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    bool Ok() const { return client_ != nullptr; }
    jack_nframes_t Now() const { return jack_frame_time(client_); }

private:
    jack_client_t* client_ = nullptr;
};

class SoundJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("livehost-sound-jack-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "registry");
        setenv("TARN_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
        std::ofstream conf(dir_ / "asoundrc");
        conf << "pcm.tarnjack { type plug slave.pcm { type jack\n"
             << "  playback_ports { 0 \"system:playback_1\" 1 \"system:playback_2\" }\n"
             << "  capture_ports { 0 \"system:capture_1\" 1 \"system:capture_2\" } } }\n";
        conf.close();
        setenv("ALSA_CONFIG_PATH", (dir_ / "asoundrc").c_str(), 1);
        key_ = platform::RegistryKey::CurrentUser().Create(u"Software\\LiveTest").value;
        key_.SetString(kLivePcmValue, u"tarnjack");
    }
    void TearDown() override {
        unsetenv("ALSA_CONFIG_PATH");
        unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(dir_);
    }

    // `periods` engine periods on the calling thread after the first `warmup` (the device
    // starting); the frames JACK's clock counted meanwhile.
    template <class Module>
    double Run(Module& module, std::size_t warmup, std::size_t periods) {
        JackClock clock;
        EXPECT_TRUE(clock.Ok());
        if (!clock.Ok()) return 0;
        for (std::size_t i = 0; i < warmup; ++i) {
            EXPECT_EQ(module.WaitForPeriod(), kLivePeriodReady);
            EXPECT_EQ(module.EndPeriod(), 0);
        }
        const jack_nframes_t start = clock.Now();
        for (std::size_t i = 0; i < periods; ++i) {
            EXPECT_EQ(module.WaitForPeriod(), kLivePeriodReady);
            EXPECT_EQ(module.EndPeriod(), 0);
        }
        return static_cast<double>(static_cast<jack_nframes_t>(clock.Now() - start));
    }

    fs::path dir_;
    platform::RegistryKey key_;
    asio_test::Owner owner_{kPeriod};
};

TEST_F(SoundJackTest, DirectSoundModuleKeepsJacksTime) {
    JackServer jack(256, dir_ / "jackd.log");
    ASSERT_TRUE(jack.Ready()) << ReadAll(dir_ / "jackd.log");
    CHostDSound::Hooks hooks;
    hooks.box = [](const std::u16string& text, const std::u16string&, UINT) {
        ADD_FAILURE() << std::string(text.begin(), text.end());
    };
    CHostDSound module(&owner_, hooks);
    module.SetCooperativeWindow(this);
    ASSERT_EQ(module.Create(kRate, 0, &key_), 0);
    ASSERT_EQ(module.Start(), 0);
    const double frames = Run(module, module.ChunkBytes() / 4 / kPeriod, kDsoundPeriods);
    module.Stop();
    const double served = static_cast<double>(kDsoundPeriods * kPeriod);
    const double chunk = module.ChunkBytes() / 4.0;
    RecordProperty("dropped_chunks", static_cast<int>(module.DroppedChunks()));
    RecordProperty("late_reads", static_cast<int>(module.LateReads()));
    // Both ends are right after a notification: what the engine served is what JACK played,
    // but for the chunks counted as dropped or read late.
    const double missed = static_cast<double>(module.DroppedChunks() + module.LateReads());
    EXPECT_NEAR(frames, served, chunk * (1 + missed))
        << module.DroppedChunks() << " dropped, " << module.LateReads() << " late";
    // A machine that stalls drops a few chunks; a wrong clock drops them all.
    EXPECT_LT(module.DroppedChunks(), kDsoundPeriods * kPeriod / chunk / 10);
}

TEST_F(SoundJackTest, WaveModuleKeepsJacksTime) {
    JackServer jack(256, dir_ / "jackd.log");
    ASSERT_TRUE(jack.Ready()) << ReadAll(dir_ / "jackd.log");
    CWaveInOut::Hooks hooks;
    hooks.box = [](const std::u16string& text, const std::u16string&, UINT) {
        ADD_FAILURE() << std::string(text.begin(), text.end());
    };
    CWaveInOut module(&owner_, hooks);
    ASSERT_EQ(module.Create(kRate, 0, &key_), 0);
    ASSERT_EQ(module.GetInputCount(), 2u);
    ASSERT_EQ(module.Start(), 0);
    ASSERT_TRUE(module.Recording());
    const double frames = Run(module, module.InputBufferLength() / kPeriod, kWavePeriods);
    module.Stop();
    const double served = static_cast<double>(kWavePeriods * kPeriod);
    const double buffer = module.InputBufferLength();
    RecordProperty("dropped_buffers", static_cast<int>(module.DroppedBuffers()));
    RecordProperty("late_buffers", static_cast<int>(module.LateBuffers()));
    // Recording paces the engine: both ends are in the same place of a recorded buffer, but
    // for the buffers that came late.
    const double missed = static_cast<double>(module.LateBuffers());
    EXPECT_NEAR(frames, served, buffer * (1 + missed))
        << module.LateBuffers() << " late, " << module.DroppedBuffers() << " dropped";
}

}  // namespace
}  // namespace kivo
