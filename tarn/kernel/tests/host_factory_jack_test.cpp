// The native host back-end over the driver on a jackd of the test's own: for ten seconds of
// frame-timer ticks the timecode callback follows JACK's clock, its parity alternates and its
// frame count keeps pace with the samples that went by; a server that goes away under the
// running host is a device that stopped, and the host closes cleanly after it.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/devices/asio/jack_driver.h"
#include "platform/registry/registry.h"
#include "platform/testing/jack_server.h"
#include "kivo/livehost/host_asio.h"
#include "tarn/kernel/host/host_factory.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::JackServer;
using platform::testing::ReadAll;

// The seconds JACK's timed back-end says its cycles ran late ("XRun = <usec> usec" lines).
double LateSeconds(const std::string& log) {
    const std::string mark = "XRun = ";
    double late = 0.0;
    for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        late += std::strtod(log.c_str() + at + mark.size(), nullptr) / 1e6;
    return late;
}

struct Tick {
    ULONG frameTick;
    ULONGLONG sampleTime;
    ULONG frameNumber;
};

class Ticks {
public:
    static HRESULT Callback(void* context, ULONG frameTick, ULONG tickLow, ULONG tickHigh, ULONG,
                            ULONG, ULONG, ULONG, ULONG, const ULONGLONG*, ULONG, const ULONGLONG*,
                            ULONG frameNumber) {
        auto* self = static_cast<Ticks*>(context);
        std::lock_guard hold(self->lock_);
        self->ticks_.push_back({frameTick, (ULONGLONG{tickHigh} << 32) | tickLow, frameNumber});
        self->changed_.notify_all();
        return S_OK;
    }
    bool WaitFor(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, limit, [&] { return ticks_.size() >= count; });
    }
    std::vector<Tick> Get() {
        std::lock_guard hold(lock_);
        return ticks_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Tick> ticks_;
};

class HostFactoryJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string tag = std::to_string(getpid());
        dir_ = fs::temp_directory_path() / ("host-factory-jack-" + tag);
        fs::create_directories(dir_);
        setenv("TARN_REGISTRY_DIR", dir_.c_str(), 1);
        setenv("TARN_IPC_PREFIX", ("hostfactoryjack." + tag).c_str(), 1);
        // The driver registers itself like any installed one.
        server_ = dlopen(TARN_ASIO_JACK_SERVER, RTLD_NOW);
        ASSERT_NE(server_, nullptr) << dlerror();
        auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(server_, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        auto entry = platform::RegistryKey::LocalMachine().Open(u"software\\asio\\JACK",
                                                                platform::KEY_ALL_ACCESS);
        ASSERT_TRUE(entry);
        client_ = "tarn-host-" + tag;
        entry.value.SetString(u"Client", std::u16string(client_.begin(), client_.end()));
        auto device = platform::RegistryKey::CurrentUser().Create(u"Software\\HostFactoryJack");
        ASSERT_TRUE(device);
        device.value.SetDword(kHostPlatformTypeValue, 2);
        auto asio = platform::RegistryKey::CurrentUser().Create(u"Software\\HostFactoryJack\\ASIO");
        ASSERT_TRUE(asio);
        const auto* bytes = reinterpret_cast<const BYTE*>(&platform::asio::CLSID_JackAsioDriver);
        asio.value.SetBinary(u"ASIO Driver CLSID", std::span<const BYTE>(bytes, sizeof(CLSID)));
        asio.value.SetDword(u"Realtime priority", 0);
        key_ = std::move(device.value);
    }
    void TearDown() override {
        platform::testing::RemoveJackClientLeftovers(client_);
        unsetenv("TARN_REGISTRY_DIR");
        unsetenv("TARN_IPC_PREFIX");
        fs::remove_all(dir_);
    }

    fs::path dir_;
    void* server_ = nullptr;
    std::string client_;
    platform::RegistryKey key_;
};

TEST_F(HostFactoryJackTest, TheTimeCodeFollowsJacksClockForTenSeconds) {
    JackServer jack(256, dir_ / "jackd.log");
    ASSERT_TRUE(jack.Ready()) << ReadAll(dir_ / "jackd.log");

    Ticks ticks;
    {
        CHostFactory factory(TarnSR_48000, TarnAM_PCM);
        FactoryInitArgs args;
        args.firstBoard = 1;
        args.playbackTracks = 8;
        args.recordTracks = 8;
        args.frameSize = 256;
        args.settingsKey = &key_;
        ASSERT_EQ(factory.Init(args), S_OK) << ReadAll(dir_ / "jackd.log");
        ASSERT_NE(factory.LiveModule(), nullptr);
        EXPECT_EQ(factory.LiveModule()->Kind(), kivo::HostLiveKind::Asio);
        EXPECT_NE(factory.AsioHost(), nullptr);
        // The driver over JACK has no timecode of its own: the frame timer keeps it.
        EXPECT_FALSE(factory.UsesModuleTimeCode());
        ASSERT_NE(factory.FrameTimer(), nullptr);
        ASSERT_EQ(factory.SetTimeCodeCallback(&ticks, &Ticks::Callback), S_OK);
        ASSERT_EQ(factory.StartTimeCode(), S_OK);
        // Ten seconds at 25 frames a second, two ticks a frame; the run ends on the count.
        EXPECT_TRUE(ticks.WaitFor(500, 60s)) << ticks.Get().size() << " ticks";
        ASSERT_EQ(factory.StopTimeCode(), S_OK);
    }
    const std::vector<Tick> got = ticks.Get();
    ASSERT_GE(got.size(), 500u);
    // The word the tick carried: frames and parity.
    auto word = [](const Tick& t) { return ULONGLONG{t.frameNumber} * 2 + t.frameTick; };
    for (std::size_t i = 1; i < got.size(); ++i) {
        ASSERT_GT(word(got[i]), word(got[i - 1])) << i;
        // Ticks a busy machine misses go by in pairs: the parity alternates.
        EXPECT_EQ((word(got[i]) - word(got[i - 1])) % 2, 1u) << i;
        // JACK's time moves forward with the ticks (one JACK period of slack).
        EXPECT_GE(got[i].sampleTime + 256, got[i - 1].sampleTime) << i;
    }
    // The frames counted match the samples JACK played meanwhile: 1920 a frame at 25 fps. The
    // dummy back-end loses the cycles of its overruns on a loaded machine, so JACK's count
    // falls behind the monotonic clock the frames are counted on by at most the lateness it
    // reports for them.
    const double frames = static_cast<double>(word(got.back()) - word(got.front())) / 2.0;
    const double played =
        static_cast<double>(got.back().sampleTime - got.front().sampleTime) / 1920.0;
    const std::string log = ReadAll(dir_ / "jackd.log");
    const double lost = LateSeconds(log) * 25.0;
    EXPECT_GT(frames, 240.0);
    EXPECT_LE(played, frames + frames * 0.1 + 2.0) << log;
    EXPECT_GE(played + lost, frames - (frames * 0.1 + 2.0)) << lost << " frames late\n" << log;
    jack.Stop();
}

TEST_F(HostFactoryJackTest, AServerStoppedUnderTheRunningHostIsAStoppedDevice) {
    // Twice: the host asks its device questions after the loss and then closes, or closes at
    // once, while the server is still on its way out.
    for (const bool closeAtOnce : {false, true}) {
        SCOPED_TRACE(closeAtOnce ? "closed at once" : "asked, then closed");
        auto jack = std::make_unique<JackServer>(256, dir_ / "jackd.log");
        ASSERT_TRUE(jack->Ready()) << ReadAll(dir_ / "jackd.log");
        std::thread stopper;
        {
            CHostFactory factory(TarnSR_48000, TarnAM_PCM);
            FactoryInitArgs args;
            args.firstBoard = 1;
            args.playbackTracks = 8;
            args.recordTracks = 8;
            args.frameSize = 256;
            args.settingsKey = &key_;
            ASSERT_EQ(factory.Init(args), S_OK) << ReadAll(dir_ / "jackd.log");
            auto* module = dynamic_cast<kivo::CHostASIO*>(factory.LiveModule());
            ASSERT_NE(module, nullptr);
            ASSERT_TRUE(platform::testing::Eventually(
                [&] { return module->BuffersSwitched() > 20; }, 30s));
            ULONG status = 0;
            ASSERT_EQ(factory.GetHardwareStatus(&status), S_OK);
            EXPECT_EQ(status & kivo::kAsioStatusReset, 0u);

            // The server goes while its periods run the host.
            stopper = std::thread([&] { jack->Stop(); });
            EXPECT_TRUE(platform::testing::Eventually(
                [&] {
                    factory.GetHardwareStatus(&status);
                    return (status & kivo::kAsioStatusReset) != 0;
                },
                30s));
            if (!closeAtOnce) {
                stopper.join();
                const std::uint64_t switched = module->BuffersSwitched();
                // No period comes any more, and the device's questions still get answers.
                std::u16string name;
                EXPECT_EQ(module->GetInputName(0, &name, nullptr, nullptr), E_FAIL);
                ULONG latency = 0;
                EXPECT_EQ(factory.GetOutputLatency(&latency), S_OK);
                EXPECT_EQ(module->BuffersSwitched(), switched);
            }
        }
        if (stopper.joinable()) stopper.join();
        platform::testing::RemoveJackClientLeftovers(client_);
    }
}

}  // namespace
}  // namespace tarn::kernel
