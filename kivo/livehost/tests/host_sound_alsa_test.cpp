// Both sound modules over alsa-lib on a file PCM of the test's own configuration (a file over
// null: raw files in and out, no clock): ten seconds of 16-bit stereo noise recorded, copied
// from the inputs to the outputs by the engine's periods and played come out bit-exact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "kivo/livehost/host_dsound.h"
#include "kivo/livehost/host_wave.h"
#include "kivo/livehost/tests/owner_fixture.h"
#include "platform/registry/registry.h"
#include "platform/sync/wait.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFrames = 48000 * 10;

// Gives both modules a PCM made of files: capture reads in.raw and playback writes out.raw. The
// noise, the configuration and the two environment variables are all in place before a test opens
// a module.
class SoundAlsaTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("livehost-alsa-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("TARN_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
        fs::create_directories(dir_ / "registry");
        // A fixed seed, so a failure can be repeated with the same samples.
        std::mt19937 random(88);
        noise_.resize(kFrames * 2);
        for (auto& s : noise_) s = static_cast<std::int16_t>(random());
        std::ofstream in(dir_ / "in.raw", std::ios::binary);
        in.write(reinterpret_cast<const char*>(noise_.data()),
                 static_cast<std::streamsize>(noise_.size() * 2));
        // Closing flushes the noise to the file before alsa-lib reads it.
        in.close();
        std::ofstream conf(dir_ / "asoundrc");
        // The configuration path set below replaces the system's own configuration, so even the
        // null PCM has to be defined here. The asym type joins separate playback and capture
        // definitions under one name. The capture side needs an output file as well, and /dev/null
        // discards it.
        conf << "pcm.null { type null }\n"
             << "pcm.tarnfile { type asym\n"
             << "  playback.pcm { type file slave.pcm \"null\" file \""
             << (dir_ / "out.raw").string() << "\" format \"raw\" }\n"
             << "  capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \""
             << (dir_ / "in.raw").string() << "\" format \"raw\" } }\n";
        conf.close();
        setenv("ALSA_CONFIG_PATH", (dir_ / "asoundrc").c_str(), 1);
        key_ = platform::RegistryKey::CurrentUser().Create(u"Software\\LiveTest").value;
        // Selects the PCM by the name defined in the configuration above.
        key_.SetString(kLivePcmValue, u"tarnfile");
    }
    void TearDown() override {
        unsetenv("ALSA_CONFIG_PATH");
        unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(dir_);
    }

    template <class Module>
    void Run(Module& module, std::size_t periods) {
        for (std::size_t i = 0; i < periods; ++i) {
            ASSERT_EQ(module.WaitForPeriod(), kLivePeriodReady) << i;
            auto& space = dsp::ProcessCoreAddressSpace();
            std::vector<ULONG> entries[2];
            module.EnumerateLives(
                [](void* c, ULONG kind, ULONG, ULONG, ULONG address, ULONG, LONG) -> LONG {
                    // The context is the array of two vectors: inputs go to the first, outputs to
                    // the second.
                    static_cast<std::vector<ULONG>*>(c)[kind == 0 ? 0 : 1].push_back(address);
                    return 0;
                },
                entries);
            ASSERT_EQ(entries[0].size(), 2u);
            ASSERT_EQ(entries[1].size(), 2u);
            for (int c = 0; c < 2; ++c) {
                const auto* src = space.ToObject<LiveRouterEntry>(entries[0][c]);
                const auto* dst = space.ToObject<LiveRouterEntry>(entries[1][c]);
                // The fixture's period of 64 samples at four bytes each.
                std::memcpy(space.ToPointer(dst->buffer, 64 * 4, 4),
                            space.ToPointer(src->buffer, 64 * 4, 4), 64 * 4);
            }
            ASSERT_EQ(module.EndPeriod(), 0) << i;
        }
    }

    // The played file holds the noise, whole and in order, after its leading silence.
    void ExpectNoiseOut() {
        // Read only after the module has been destroyed, when the played file is complete.
        std::ifstream out(dir_ / "out.raw", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(out)),
                                std::istreambuf_iterator<char>());
        std::vector<std::int16_t> played(bytes.size() / 2);
        std::memcpy(played.data(), bytes.data(), played.size() * 2);
        std::size_t start = 0;
        // Moves by whole frames, so a match with left and right swapped does not count. If the
        // noise never appears, start runs to the end and the size check below fails.
        while (start + 1 < played.size() &&
               !(played[start] == noise_[0] && played[start + 1] == noise_[1])) {
            start += 2;
        }
        // Used only in the failure message, to tell a late start from altered sound.
        std::size_t nonzero = 0;
        while (nonzero < played.size() && played[nonzero] == 0) ++nonzero;
        ASSERT_GE(played.size(), start + noise_.size())
            << "start " << start / 2 << " first sound " << nonzero / 2 << " of " << played.size() / 2
;
        // Everything before the noise must be true silence, so stray or repeated sound ahead of it
        // fails.
        for (std::size_t i = 0; i < start; ++i) ASSERT_EQ(played[i], 0) << i;
        for (std::size_t i = 0; i < noise_.size(); ++i) {
            ASSERT_EQ(played[start + i], noise_[i]) << "frame " << i / 2;
        }
    }

    fs::path dir_;
    platform::RegistryKey key_;
    std::vector<std::int16_t> noise_;
    asio_test::Owner owner_{64};
};

// A file has no clock: the time-outs only guard against a stall of the machine.
int PatientWait(platform::Event& stop, platform::Event& ready, ULONG) {
    // The order of the events matters: their index is the hook's answer, 0 for stop and 1 for
    // ready, with 2 for a time-out. The time the module asked for is ignored.
    const auto result = platform::WaitAny({&stop, &ready}, std::chrono::milliseconds(20000));
    return result.status == platform::WaitStatus::Signaled ? static_cast<int>(result.index) : 2;
}

TEST_F(SoundAlsaTest, DirectSoundModuleIsBitExact) {
    CHostDSound::Hooks hooks;
    hooks.wait = &PatientWait;
    hooks.box = [](const std::u16string&, const std::u16string&, UINT) { FAIL(); };
    {
        CHostDSound module(&owner_, hooks);
        module.SetCooperativeWindow(this);
        ASSERT_EQ(module.Create(48000, 0, &key_), 0);
        ASSERT_EQ(module.Start(), 0);
        // 480000 / 64 = 7500 periods carry the noise; eight more chunks of 32 periods push its
        // tail through the buffers to the file.
        Run(module, kFrames / 64 + 32 * 8);
        module.Stop();
        EXPECT_EQ(module.DroppedChunks(), 0u);
    }
    ExpectNoiseOut();
}

TEST_F(SoundAlsaTest, WaveModuleIsBitExact) {
    CWaveInOut::Hooks hooks;
    hooks.wait = &PatientWait;
    hooks.box = [](const std::u16string&, const std::u16string&, UINT) { FAIL(); };
    {
        CWaveInOut module(&owner_, hooks);
        ASSERT_EQ(module.Create(48000, 0, &key_), 0);
        ASSERT_EQ(module.GetInputCount(), 2u);
        ASSERT_EQ(module.Start(), 0);
        // Without capture the module would play silence, and the failure would show only at the
        // end.
        ASSERT_TRUE(module.Recording());
        // 7500 periods of noise and 552 more to bring the last of it out.
        Run(module, kFrames / 64 + 276 * 2);
        module.Stop();
        // Either a dropped or a late buffer would put a gap into the noise.
        EXPECT_EQ(module.DroppedBuffers(), 0u);
        EXPECT_EQ(module.LateBuffers(), 0u);
    }
    ExpectNoiseOut();
}

}  // namespace
}  // namespace kivo
