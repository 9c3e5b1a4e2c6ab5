// The live module on the driver over JACK, clocked by a jackd of the test's own (dummy back-end,
// its own server name) and driving the host control: the driver's outputs are connected to its
// inputs, so a counting pattern played on output 0 comes back on input 0 one JACK period late.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "kivo/livehost/host_asio.h"
#include "kivo/tmcontrol/host_control.h"
#include "platform/core/hresult.h"
#include "platform/devices/asio/jack_driver.h"
#include "platform/registry/registry.h"
#include "platform/testing/jack_server.h"
#include "platform/testing/threads.h"

// libjack's close, passed through, or held while a test holds it: a close that does not end, as
// libjack's does when its server goes away at the wrong moment.
namespace close_hold {
std::mutex lock;
std::condition_variable released;
bool held = false;
int closed = 0;
}  // namespace close_hold

extern "C" int jack_client_close(_jack_client* client) {
    using Close = int (*)(_jack_client*);
    static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "jack_client_close"));
    {
        std::unique_lock<std::mutex> hold(close_hold::lock);
        close_hold::released.wait(hold, [] { return !close_hold::held; });
    }
    const int result = real(client);
    std::lock_guard<std::mutex> hold(close_hold::lock);
    ++close_hold::closed;
    close_hold::released.notify_all();
    return result;
}

namespace kivo {
namespace {

namespace fs = std::filesystem;
namespace asio = platform::asio;
using namespace std::chrono_literals;

using platform::testing::Eventually;
using platform::testing::JackServer;
using platform::testing::ReadAll;
using platform::testing::RunCommand;

// The engine side: every control period plays the next period of the counting pattern on the
// module's output 0 and records what input 0 brings.
struct Loop {
    std::vector<ULONG> inputEntries, outputEntries;
    ULONG period = 0;
    std::vector<float> recorded;
    std::atomic<std::size_t> filled{0};
    // Where the pattern first came back (valid once `back` is set).
    std::size_t firstBack = 0;
    std::atomic<bool> back{false};
    std::uint32_t counter = 0;
    std::atomic<std::uint64_t> periods{0};
    std::atomic<int> stallMs{0};

    static LONG Collect(void* context, ULONG kind, ULONG, ULONG, ULONG address, ULONG, LONG) {
        auto* loop = static_cast<Loop*>(context);
        (kind == 0 ? loop->inputEntries : loop->outputEntries).push_back(address);
        return 0;
    }
    static float* Samples(ULONG entryAddress, ULONG count) {
        auto& space = dsp::ProcessCoreAddressSpace();
        const auto* entry = space.ToObject<LiveRouterEntry>(entryAddress);
        return static_cast<float*>(space.ToPointer(entry->buffer, count * 4, 4));
    }
    static void Frame(void* user, LONGLONG) {
        auto* loop = static_cast<Loop*>(user);
        float* out = Samples(loop->outputEntries.at(0), loop->period);
        const float* in = Samples(loop->inputEntries.at(0), loop->period);
        for (ULONG i = 0; i < loop->period; ++i) out[i] = static_cast<float>(++loop->counter);
        const std::size_t filled = loop->filled.load();
        if (filled + loop->period <= loop->recorded.size()) {
            std::copy(in, in + loop->period, loop->recorded.begin() + filled);
            if (!loop->back.load()) {
                const float* hit =
                    std::find_if(in, in + loop->period, [](float v) { return v != 0; });
                if (hit != in + loop->period) {
                    loop->firstBack = filled + static_cast<std::size_t>(hit - in);
                    loop->back = true;
                }
            }
            loop->filled = filled + loop->period;
        }
        if (const int ms = loop->stallMs.exchange(0); ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));  // the stalled period
        }
        ++loop->periods;
    }
};

class AsioJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("livehost-jack-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("TARN_REGISTRY_DIR", dir_.c_str(), 1);
        // The driver registers itself like any installed one.
        server_ = dlopen(TARN_ASIO_JACK_SERVER, RTLD_NOW);
        ASSERT_NE(server_, nullptr) << dlerror();
        auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(server_, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        auto entry = platform::RegistryKey::LocalMachine().Open(u"software\\asio\\JACK",
                                                                platform::KEY_ALL_ACCESS);
        ASSERT_TRUE(entry);
        client_ = "tarn-live-" + std::to_string(getpid());
        const std::u16string client(client_.begin(), client_.end());
        entry.value.SetString(u"Client", client);
        // Outputs to inputs.
        const std::vector<std::u16string> sources{client + u":out_1", client + u":out_2"};
        entry.value.SetMultiString(u"Input Connections", sources);
        auto device = platform::RegistryKey::CurrentUser().Create(u"Software\\LiveTest\\ASIO");
        ASSERT_TRUE(device);
        const auto* bytes = reinterpret_cast<const BYTE*>(&asio::CLSID_JackAsioDriver);
        device.value.SetBinary(u"ASIO Driver CLSID", std::span<const BYTE>(bytes, sizeof(CLSID)));
        device.value.SetDword(u"Realtime priority", 0);
    }
    void TearDown() override {
        // A client whose server went first leaves its semaphore behind: ours go.
        platform::testing::RemoveJackClientLeftovers(client_);
        unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(dir_);
    }
    static CHostASIO::Hooks QuietHooks() {
        CHostASIO::Hooks hooks;
        hooks.box = [](const std::u16string&, const std::u16string&, UINT) {};
        hooks.report = [](DWORD) {};
        return hooks;
    }

    fs::path dir_;
    void* server_ = nullptr;
    std::string client_;
};

TEST(AsioJackDriverTest, WithoutAServerInitFailsWithAReason) {
    asio::JackAsioConfig config;
    config.server = "tarn-asio-absent-" + std::to_string(getpid());
    auto* driver = new asio::CJackAsioDriver(config);
    EXPECT_EQ(driver->Init(nullptr), 0);
    char message[124] = {};
    driver->GetErrorMessage(message);
    EXPECT_NE(std::string(message).find("no JACK server"), std::string::npos) << message;
    std::int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(driver->GetChannels(&inputs, &outputs), asio::ASE_NotPresent);
    EXPECT_EQ(driver->Start(), asio::ASE_NotPresent);
    driver->Release();
}

TEST_F(AsioJackTest, AClientThatDoesNotCloseIsLeftBehindNotTheHost) {
    JackServer jack(256, dir_ / "jackd.log");
    ASSERT_TRUE(jack.Ready()) << ReadAll(dir_ / "jackd.log");
    const std::size_t before = platform::testing::ThreadCount();
    asio::JackAsioConfig config;
    config.client = client_;
    config.closeTimeout = 50ms;
    auto* driver = new asio::CJackAsioDriver(config);
    ASSERT_EQ(driver->Init(nullptr), 1);
    {
        std::lock_guard<std::mutex> hold(close_hold::lock);
        close_hold::held = true;
        close_hold::closed = 0;
    }
    std::atomic<bool> released{false};
    std::thread host([&] {
        driver->Release();
        released = true;
    });
    EXPECT_TRUE(Eventually([&] { return released.load(); }, 20s));
    {
        std::lock_guard<std::mutex> hold(close_hold::lock);
        close_hold::held = false;
        close_hold::released.notify_all();
    }
    host.join();
    // The close left behind still ends once libjack lets it, and takes the driver with it.
    {
        std::unique_lock<std::mutex> hold(close_hold::lock);
        EXPECT_TRUE(
            close_hold::released.wait_for(hold, 20s, [] { return close_hold::closed == 1; }));
    }
    EXPECT_TRUE(Eventually([&] { return platform::testing::ThreadCount() == before; }, 20s))
        << platform::testing::ThreadCount() << " threads";
}

class AsioJackLoopTest : public AsioJackTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(AsioJackLoopTest, ControlRunsOnePeriodPerJackPeriodAndTheLoopIsBitExact) {
    const unsigned period = GetParam();
    JackServer jack(period, dir_ / "jackd.log");
    ASSERT_TRUE(jack.Ready()) << ReadAll(dir_ / "jackd.log");

    CHostControl control(1024);
    CHostASIO module(&control, QuietHooks());
    auto key = platform::RegistryKey::CurrentUser().Open(u"Software\\LiveTest");
    ASSERT_EQ(control.AttachLiveModule(&module, 48000, 0, &key.value), 0);
    EXPECT_EQ(module.BlockSize(), period);
    EXPECT_EQ(control.FrameSize(), period);
    EXPECT_FALSE(module.Reblocking());
    ULONG rate = 0;
    LONG mode = -1;
    module.GetDeviceSamplingRate(&rate, &mode);
    EXPECT_EQ(rate, 48000U);

    Loop loop;
    loop.period = period;
    module.EnumerateLives(&Loop::Collect, &loop);
    ASSERT_EQ(loop.inputEntries.size(), 2U);
    ASSERT_EQ(loop.outputEntries.size(), 2U);
    // Two seconds of audio come back to prove it; the run ends on a count of buffers, not a time.
    // A loaded machine may take a while to connect the loop, so the recording has room for it.
    const std::size_t buffers = 2 * 48000 / period;
    loop.recorded.assign(8 * buffers * period, 0.0F);
    control.SetFrameCallback(&loop, &Loop::Frame);
    ASSERT_EQ(control.Start(&key.value), 0);

    // jack_lsp is a client of its own: on a busy machine its first try may not get through.
    std::string ports, connections;
    const std::string wanted = client_ + ":out_1\n   " + client_ + ":in_1";
    EXPECT_TRUE(Eventually(
        [&] {
            ports = RunCommand("jack_lsp -s '" + jack.Name() + "' 2>/dev/null");
            connections = RunCommand("jack_lsp -c -s '" + jack.Name() + "' 2>/dev/null");
            return connections.find(wanted) != std::string::npos;
        },
        20s))
        << connections;
    for (const char* port : {":in_1", ":in_2", ":out_1", ":out_2"}) {
        EXPECT_NE(ports.find(client_ + port), std::string::npos) << ports;
    }

    ASSERT_TRUE(Eventually(
        [&] { return loop.back.load() && loop.filled.load() >= loop.firstBack + buffers * period; },
        60s))
        << "came back: " << loop.back.load() << ", " << module.BuffersSwitched() << " buffers\n"
        << ReadAll(dir_ / "jackd.log");
    module.Stop();
    // One control period per driver buffer.
    EXPECT_EQ(loop.periods.load(), module.BuffersSwitched());

    // The pattern comes back whole, one JACK period late, from the first connected cycle on.
    const std::size_t filled = loop.filled.load();
    for (std::size_t i = loop.firstBack; i < filled; ++i) {
        ASSERT_EQ(loop.recorded[i], static_cast<float>(i + 1 - period))
            << "sample " << i << " of " << filled << ", back from " << loop.firstBack << "\n"
            << ReadAll(dir_ / "jackd.log");
    }
    control.DetachLiveModule();
}

INSTANTIATE_TEST_SUITE_P(Periods, AsioJackLoopTest, ::testing::Values(256U, 64U));

TEST_F(AsioJackTest, StallsPeriodChangesAndALostServerReachTheStatus) {
    JackServer jack(256, dir_ / "jackd.log");
    ASSERT_TRUE(jack.Ready()) << ReadAll(dir_ / "jackd.log");
    CHostControl control(1024);
    CHostASIO module(&control, QuietHooks());
    auto key = platform::RegistryKey::CurrentUser().Open(u"Software\\LiveTest");
    ASSERT_EQ(control.AttachLiveModule(&module, 48000, 0, &key.value), 0);
    Loop loop;
    loop.period = 256;
    module.EnumerateLives(&Loop::Collect, &loop);
    control.SetFrameCallback(&loop, &Loop::Frame);
    ASSERT_EQ(control.Start(&key.value), 0);
    ASSERT_TRUE(Eventually([&] { return module.BuffersSwitched() >= 8; }, 20s));
    ULONG seen = 0;
    const auto status = [&](ULONG bit) {
        ULONG bits = 0;
        module.GetHardwareStatus(&bits);
        seen |= bits;
        return (seen & bit) != 0;
    };
    status(0);
    seen = 0;

    // A period that takes far longer than the JACK period: an xrun, then a resync request.
    loop.stallMs = 100;
    EXPECT_TRUE(Eventually([&] { return status(kAsioStatusResync); }, 20s))
        << ReadAll(dir_ / "jackd.log");

    // A new period size: a reset request.
    seen = 0;
    EXPECT_EQ(std::system(("jack_bufsize 128 > /dev/null 2>&1")), 0);
    EXPECT_TRUE(Eventually([&] { return status(kAsioStatusReset); }, 20s));

    // The server goes away: a reset request as well.
    control.DetachLiveModule();
    seen = 0;
    CHostASIO second(&control, QuietHooks());
    ASSERT_EQ(control.AttachLiveModule(&second, 48000, 0, &key.value), 0);
    EXPECT_EQ(second.BlockSize(), 128U);
    ASSERT_EQ(control.Start(&key.value), 0);
    jack.Stop();
    EXPECT_TRUE(Eventually(
        [&] {
            ULONG bits = 0;
            second.GetHardwareStatus(&bits);
            return (bits & kAsioStatusReset) != 0;
        },
        20s));
    control.DetachLiveModule();
}

}  // namespace
}  // namespace kivo
