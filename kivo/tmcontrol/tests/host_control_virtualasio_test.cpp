// The native control with the VirtualASIO bridge of an ASIO device: how attaching makes (or
// declines) the server, what the control reports of it, timecode handed to a client, and a
// client process that echoes the engine's buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "kivo/tmcontrol/host_control.h"
#include "kivo/virtualasio/bridge_client.h"
#include "kivo/virtualasio/bridge_common.h"
#include "kivo/virtualasio/win32_bridge_server.h"
#include "platform/eventlog/message_box.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/registry/registry.h"
#include "platform/sync/wait.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using virtualasio::CWin32VNASIOBridgeEngineClient;
using virtualasio::CWin32VNASIOBridgeEngineServer;

// Every count below starts from this period of 64 samples: the latencies add it to the module's
// own, and the echo test advances its ramp by it.
constexpr ULONG kFrame = 64;

// An ASIO module that the test clocks by calling the control's period itself.
class QuietAsio final : public CHostLiveBase {
public:
    LONG Create(ULONG, LONG, const platform::RegistryKey*) override { return 0; }
    LONG Close() override { return 0; }
    LONG Start() override { return 0; }
    LONG Stop() override { return 0; }
    // Answers that the module is stopping instead of blocking, so no period comes from here; the
    // tests call RunPeriod themselves.
    LONG WaitForPeriod() override { return kLiveStopping; }
    LONG Flush() override { return 0; }
    // Input and output latency differ on purpose, so a report that swapped the two directions
    // would fail the test of the header.
    LONG GetInputLatency(ULONG* samples) override {
        *samples = 32;
        return 0;
    }
    LONG GetOutputLatency(ULONG* samples) override {
        *samples = 48;
        return 0;
    }
    LONG EnumerateLives(HostAttachCallback, void*) override { return 0; }
    HostLiveKind Kind() const override { return HostLiveKind::Asio; }
};

// Spins until the shared word equals the value exactly, not until it has passed it, so a caller
// must let the other side get no further than the value it waits for. A word that stays different
// ends the wait with false after 20 seconds.
bool AwaitWord(const DWORD& word, DWORD value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (LoadShared(word) != value) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The offset counts samples, not bytes. Resolving count + offset floats from the start of the
// buffer makes the check cover the part behind the offset too; an entry that does not resolve
// gives null.
float* LiveSamples(const dsp::LiveEntry& entry, std::int32_t offset, std::size_t count) {
    float* base = dsp::ProcessCoreAddressSpace().Resolve<float>(entry.buffer, count + offset);
    return base != nullptr ? base + offset : nullptr;
}

class HostControlVirtualASIOTest : public ::testing::Test {
protected:
    // The control is already constructed when this runs, but nothing is attached to it yet. The
    // two environment variables must be set before the registry key is created here and before
    // Attach, which work under them.
    void SetUp() override {
        // The process id keeps parallel test processes apart and the counter keeps the tests of
        // one process apart, in the IPC names as well as in the registry directory.
        static int counter = 0;
        const std::string scope =
            "hcva" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        ::setenv("TARN_IPC_PREFIX", (scope + "_").c_str(), 1);
        registry_ = fs::temp_directory_path() / scope;
        fs::create_directories(registry_);
        ::setenv("TARN_REGISTRY_DIR", registry_.c_str(), 1);
        auto device = platform::RegistryKey::CurrentUser().Create(u"Software\\VATest\\Device");
        ASSERT_TRUE(device);
        // This name comes back as the name in the server's shared header.
        device.value.SetString(u"ApplicationName", u"Echo Host");
        auto bridge = device.value.Create(u"ASIO\\VirtualASIO");
        ASSERT_TRUE(bridge);
        bridge.value.SetDword(u"Enabled", 1);
        // Two channels make four lives in the reports, two inputs and two outputs, and set the
        // channel loops of the echo test.
        bridge.value.SetDword(u"NbOfChannels", 2);
        device_ = std::move(device.value);
        // Boxes are collected instead of shown, and each is answered with 1. The sink captures the
        // fixture, so TearDown has to put the previous one back before the fixture goes.
        previousBox_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& request) {
                boxes_.push_back(request);
                return 1;
            },
            false);
    }
    void TearDown() override {
        // A peer that is still running after a failed test is terminated and then waited for, so
        // it cannot outlive the events and the registry directory removed below.
        for (auto& process : processes_) {
            if (!process->HasEnded()) process->Terminate(1);
            process->Wait();
        }
        readyEvents_.clear();
        platform::SetMessageBoxSink(previousBox_, false);
        ::unsetenv("TARN_REGISTRY_DIR");
        ::unsetenv("TARN_IPC_PREFIX");
        fs::remove_all(registry_);
    }

    LONG Attach(bool fixedBlock) {
        // The block setting has to be in place before the attach, because the attach is where the
        // server is made or declined.
        control_.SetFixedBlock(fixedBlock);
        return control_.AttachLiveModule(&asio_, 48000, 0, &device_);
    }
    // Dereferences without a check: call it only after an attach that made a server. The same goes
    // for Header.
    CWin32VNASIOBridgeEngineServer& Server() { return *control_.VirtualASIOServer(); }
    const channel::VirtualASIOHeader& Header() { return *Server().Header(); }

    // Starts the peer with the name of a fresh event as its last argument and waits up to 20
    // seconds for the peer to signal it. The fixture keeps ownership; the caller gets a plain
    // pointer, or null when the event or the process could not be made.
    platform::Process* StartPeer(std::vector<std::string> arguments) {
        const std::string name = "peer ready " + std::to_string(readyEvents_.size());
        auto ready = platform::NamedEvent::Create(std::u16string(name.begin(), name.end()),
                                                  platform::ResetMode::Manual, false);
        EXPECT_TRUE(ready);
        arguments.push_back(name);
        auto process = platform::Process::Start(TARN_VASIO_PEER, arguments);
        EXPECT_TRUE(process);
        if (!process || !ready) return nullptr;
        // Stored before the wait, so TearDown ends the process even if its signal does not come.
        processes_.push_back(std::move(process));
        EXPECT_EQ(platform::WaitOne(*ready, std::chrono::seconds(20)).status,
                  platform::WaitStatus::Signaled);
        readyEvents_.push_back(std::move(ready));
        return processes_.back().get();
    }

    fs::path registry_;
    platform::RegistryKey device_;
    // The module outlives the control, which closes it.
    QuietAsio asio_;
    // Declared after the device key as well, so the key handed to Attach still exists while the
    // control is being destroyed.
    CHostControl control_{kFrame};
    std::vector<platform::MessageBoxRequest> boxes_;
    platform::MessageBoxSink previousBox_;
    // Held by pointer, so what StartPeer returned stays valid when the vector grows.
    std::vector<std::unique_ptr<platform::Process>> processes_;
    std::vector<std::unique_ptr<platform::NamedEvent>> readyEvents_;
};

TEST_F(HostControlVirtualASIOTest, ABlockNotAMultipleOf16DisablesOnlyTheBridge) {
    // The attach itself succeeds: a declined bridge costs the user a warning, not the device.
    EXPECT_EQ(Attach(false), 0);
    EXPECT_EQ(control_.VirtualASIOServer(), nullptr);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, kVirtualASIOMisconfigured);
    // The mask keeps the icon bits of the style, so the choice of buttons does not matter here.
    EXPECT_EQ(boxes_[0].style & 0xF0, platform::MB_ICONWARNING);
    // A period and a detach must both work while the server pointer is null.
    control_.RunPeriod();
    EXPECT_EQ(control_.DetachLiveModule(), 0);
}

TEST_F(HostControlVirtualASIOTest, TheServerIsMadeAndReportsItsLives) {
    ASSERT_EQ(Attach(true), 0);
    ASSERT_NE(control_.VirtualASIOServer(), nullptr);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(std::u16string(Header().name), u"Echo Host");
    control_.RunPeriod();
    // Latencies: the one-period client buffer and the module's own.
    EXPECT_EQ(LoadShared(Header().inputLatency), kFrame + 32);
    EXPECT_EQ(LoadShared(Header().outputLatency), kFrame + 48);
    struct Report {
        ULONG kind, direction, index, entry;
        LONG rate;
    };
    std::vector<Report> reports;
    // It captures nothing, so it converts to a plain function pointer, and the vector travels
    // through the context. Other resource kinds are passed over, which leaves just the bridge's
    // lives to count.
    auto collect = [](void* context, ULONG kind, ULONG direction, ULONG index, ULONG entry, ULONG,
                      LONG rate) -> LONG {
        if (kind == kResourceVirtualASIOIn || kind == kResourceVirtualASIOOut) {
            static_cast<std::vector<Report>*>(context)->push_back(
                {kind, direction, index, entry, rate});
        }
        return 0;
    };
    ASSERT_EQ(control_.Attach(collect, &reports, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(reports.size(), 4u);
    for (std::size_t n = 0; n < reports.size(); ++n) {
        const Report& r = reports[n];
        // Inputs come first, then outputs, each in channel order: n = 0, 1, 2, 3 is in 0, in 1,
        // out 0, out 1.
        EXPECT_EQ(r.kind, n < 2 ? kResourceVirtualASIOIn : kResourceVirtualASIOOut);
        EXPECT_EQ(r.index, n % 2);
        EXPECT_EQ(r.direction, 2u);
        EXPECT_EQ(r.rate, 384000);
        // The entry is the record's core address, and it resolves.
        const auto* entry = dsp::ProcessCoreAddressSpace().Resolve<dsp::LiveEntry>(r.entry, 1);
        ASSERT_NE(entry, nullptr);
        // Names the slot of the instance's offsets that applies to these buffers; the echo test
        // reads the same slot.
        EXPECT_EQ(entry->offsetIndex, dsp::kOffsetVirtualAsio);
        // Asks for 4096 samples from the start, far more than one period of 64, so the buffers
        // have room for longer periods than the current one.
        EXPECT_NE(LiveSamples(*entry, 0, 4096), nullptr);
    }
}

TEST_F(HostControlVirtualASIOTest, AnEnginePeriodTheBlockCannotHoldGivesUpTheBridge) {
    {
        // Too long from the start: the module is attached without a server.
        QuietAsio asio;
        CHostControl big(8192);
        // With the block fixed, the length of 8192 is what remains to rule out the server.
        big.SetFixedBlock(true);
        EXPECT_EQ(big.AttachLiveModule(&asio, 48000, 0, &device_), 0);
        EXPECT_EQ(big.VirtualASIOServer(), nullptr);
        big.RunPeriod();
        EXPECT_EQ(big.DetachLiveModule(), 0);
    }
    ASSERT_EQ(Attach(true), 0);
    EXPECT_EQ(control_.SetFrameSize(2048, -1), 0);
    // A longer period that still fits keeps the shared block.
    EXPECT_NE(Server().Block(), nullptr);
    EXPECT_EQ(control_.SetFrameSize(8192, -1), 0);
    // Here the server object stays and gives up its block, unlike the attach above, which made no
    // server at all. Code that holds the server must therefore check Block as well.
    EXPECT_EQ(Server().Block(), nullptr);
    control_.RunPeriod();
    EXPECT_EQ(control_.DetachLiveModule(), 0);
}

struct TimeCodeLog {
    // Guards the calls, which the client's timecode thread appends while the test thread waits for
    // their number.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<ULONGLONG>> calls;
};

void RecordTimeCode(void* context, DWORD kind, DWORD sync, ULONGLONG lxi, ULONGLONG lri,
                    ULONGLONG vli, DWORD ltcWord, const BYTE* ltc, DWORD vitcWord, const BYTE* vitc,
                    DWORD count) {
    auto& log = *static_cast<TimeCodeLog*>(context);
    ULONGLONG ltcBytes = 0, vitcBytes = 0;
    // The eight bytes are read as one little-endian number, first byte lowest: 01 02 ... 08
    // becomes 0x0807060504030201, the form the expected rows use.
    std::memcpy(&ltcBytes, ltc, 8);
    std::memcpy(&vitcBytes, vitc, 8);
    std::lock_guard<std::mutex> hold(log.lock);
    // The order of these ten values is the order of the expected rows; change both together.
    log.calls.push_back({kind, sync, lxi, lri, vli, ltcWord, ltcBytes, vitcWord, vitcBytes, count});
    log.changed.notify_all();
}

TEST_F(HostControlVirtualASIOTest, TimeCodeReachesTheClientInOrder) {
    // Without a server there is nothing to hand on.
    EXPECT_EQ(control_.ConfigureControl(1, 2, 3, 4, 5, 6, 7, 8, nullptr, 10, nullptr, 12), E_FAIL);
    ASSERT_EQ(Attach(true), 0);
    CWin32VNASIOBridgeEngineClient client;
    ASSERT_EQ(client.Open(), S_OK);
    TimeCodeLog log;
    // Set before the thread starts, so the thread finds the callback from its first message on.
    client.SetTimeCodeCallback(&log, &RecordTimeCode);
    ASSERT_EQ(client.StartTimeCodeThread(), S_OK);
    std::vector<std::vector<ULONGLONG>> expected;
    // Every byte of both areas arrives, the hours and minutes at the end as well.
    const BYTE ltc[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const BYTE vitc[8] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    for (ULONG k = 1; k <= 40; ++k) {
        if (k % 3 != 0) {
            // E_FAIL is expected although the message arrives, the same answer as without a
            // server, so the return value does not tell whether a client got it.
            EXPECT_EQ(control_.ConfigureControl(k, k, 1, k + 1, 2, k + 2, 3, 100 + k, ltc, 200 + k,
                                                vitc, k),
                      E_FAIL);
            // Each pair of arguments, low word then high, arrives as one 64-bit number: for k = 1
            // the first is 0x100000001 and the second, from 2 and 2, is 0x200000002.
            expected.push_back({0, k, (1ULL << 32) | k, (2ULL << 32) | (k + 1),
                                (3ULL << 32) | (k + 2), 100 + k, 0x0807060504030201ULL, 200 + k,
                                0x1817161514131211ULL, k});
        } else {
            EXPECT_EQ(control_.ConfigureControl2(k, 7, k), E_FAIL);
            // The second kind, sent when k is 3, 6 and so on up to 39, carries one number. The
            // zeros also show that no bytes of the preceding message's areas are left over.
            expected.push_back({1, 1, (7ULL << 32) | k, 0, 0, 0, 0, 0, 0, k});
        }
        std::unique_lock<std::mutex> hold(log.lock);
        // Waiting for message k before sending k + 1 means that each one is taken before the next
        // is handed on.
        ASSERT_TRUE(log.changed.wait_for(hold, std::chrono::seconds(20),
                                         [&] { return log.calls.size() == k; }));
    }
    // Closed before the comparison, which reads the log without its lock.
    client.Close();
    EXPECT_EQ(log.calls, expected);
}

TEST_F(HostControlVirtualASIOTest, AClientProcessEchoesTheEnginesBuffers) {
    ASSERT_EQ(Attach(true), 0);
    // The largest sample is 1 + 9999 * 64 + 63 + 1000000 = 1640000, well below 2^24, so floats
    // hold each count exactly and equality is a fair test. Channel 0 ends at 640000 and so stays
    // clear of channel 1's range.
    constexpr int kBuffers = 10000;
    platform::Process* peer = StartPeer({"echo", std::to_string(kBuffers)});
    ASSERT_NE(peer, nullptr);
    ASSERT_FALSE(peer->HasEnded());

    // The "graph": it writes a count into the client inputs and keeps what the outputs bring.
    struct Graph {
        CWin32VNASIOBridgeEngineServer* server;
        dsp::KernelEngineInstance* instance;
        // Starts at 1 so that a first sample of 0 can only mean that nothing has come back yet.
        float next = 1;
        std::vector<float> firsts[2];
        bool broken = false;
    } graph{&Server(), control_.Instance(), 1, {}, false};
    control_.SetFrameCallback(&graph, [](void* user, LONGLONG) {
        auto& g = *static_cast<Graph*>(user);
        // Read again in each period, since the offset selects the part of the buffers that the
        // engine uses now.
        const std::int32_t offset = g.instance->offsets[dsp::kOffsetVirtualAsio];
        for (DWORD c = 0; c < 2; ++c) {
            float* in = LiveSamples(*g.server->LiveIn(c), offset, kFrame);
            float* out = LiveSamples(*g.server->LiveOut(c), offset, kFrame);
            for (DWORD i = 0; i < kFrame; ++i) {
                in[i] = g.next + i + c * 1000000.0f;
                // A buffer comes back whole or not at all.
                if (out[i] != (out[0] == 0 ? 0 : out[0] + i)) g.broken = true;
            }
            // The directions are the client's: the engine writes the client's inputs and reads its
            // outputs, hence the written flag on one and the read flag on the other.
            g.server->LiveIn(c)->writtenFlag = 1;
            g.server->LiveOut(c)->readFlag = 1;
            g.firsts[c].push_back(out[0]);
        }
        // Advanced after both channels, so they carry the same count apart from the million.
        g.next += kFrame;
    });
    for (int p = 1; p <= kBuffers; ++p) {
        control_.RunPeriod();
        // Lockstep: the next period starts once the client has acknowledged this one. That is what
        // lets AwaitWord test for equality and the drop count be 0.
        ASSERT_TRUE(AwaitWord(Header().acknowledgeCount, static_cast<DWORD>(p))) << p;
    }
    // The callback points at a local, so it is removed before that local goes.
    control_.SetFrameCallback(nullptr, nullptr);
    ASSERT_EQ(peer->Wait(std::chrono::seconds(20)), platform::WaitStatus::Signaled);
    EXPECT_EQ(peer->ExitCode(), 0u);
    EXPECT_FALSE(graph.broken);
    EXPECT_EQ(Server().DropCount(), 0u);
    // The client works one buffer behind the engine; its output is read at the next switch of
    // that half: what period p wrote returns at period p + 2, nothing lost or repeated.
    for (DWORD c = 0; c < 2; ++c) {
        ASSERT_EQ(graph.firsts[c].size(), static_cast<std::size_t>(kBuffers));
        EXPECT_EQ(graph.firsts[c][0], 0.0f);
        EXPECT_EQ(graph.firsts[c][1], 0.0f);
        int wrong = 0;
        for (int p = 2; p < kBuffers; ++p) {
            const float expected = 1 + (p - 2) * static_cast<float>(kFrame) + c * 1000000.0f;
            // Period 2 must bring 1, period 3 must bring 65, and on channel 1 these are 1000001
            // and 1000065. Mismatches are counted so that one slip does not print thousands of
            // failures.
            if (graph.firsts[c][p] != expected) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "channel " << c;
    }
}

}  // namespace
}  // namespace kivo
