// The DIN port over RtMidi's JACK back-end: a jackd with the dummy driver under a server name
// of the test's own, jack_midi_dump reading what the port sends, jack_midiseq playing into it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/jack_server.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/applemidi/din_midi_port.h"
#include "ravenna/applemidi/tests/applemidi_test_support.h"

// RtMidi's JACK output leaks its ring buffer when no server answers; not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:jack_ringbuffer_create\n";
}

namespace {

using platform::testing::NetNamespaces;
using platform::testing::WaitForFileText;
using namespace std::chrono_literals;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Delivered on RtMidi's thread.
class User : public CMIDIPort_transport_callback {
public:
    void BeginReceivedList() override {}
    void EndReceivedList() override {}
    void ReceiveRTPMIDIPacket(BYTE port, const BYTE* b, DWORD n, DWORD time,
                              ULONGLONG ratio) override {
        std::lock_guard lock(m);
        shorts.push_back({port, std::vector<BYTE>(b, b + n), time, ratio});
    }
    void ReceiveSysEx(BYTE port, const BYTE* b, DWORD n, DWORD time, ULONGLONG ratio) override {
        std::lock_guard lock(m);
        sysEx.push_back({port, std::vector<BYTE>(b, b + n), time, ratio});
    }
    void ParticipantConnected() override {}
    void ParticipantDisconnected() override {}
    struct Got {
        BYTE port;
        std::vector<BYTE> bytes;
        DWORD time;
        ULONGLONG ratio;
    };
    std::mutex m;
    std::vector<Got> shorts, sysEx;
};

int FindPort(unsigned count, const std::function<std::string(unsigned)>& name,
             const std::string& part) {
    for (unsigned i = 0; i < count; ++i)
        if (name(i).find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
}

TEST(DinMIDIPortTest, SendsAndReceivesThroughJack) {
    applemidi_test::ScopeNamedObjects();
    std::string whyNot;
    auto spaces = NetNamespaces::Create(&whyNot);
    if (!spaces) GTEST_SKIP() << "no namespaces for the test's processes: " << whyNot;
    // JACK's registry holds eight servers and reclaims a dead server's entry only for its name:
    // a few fixed names keep killed runs from filling it.
    const std::string server = "tarn-din-" + std::to_string(getpid() % 4);
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    const std::string dir = spaces->Directory() + "/";
    // Clients first, then the server, each asked to end so that it leaves JACK's shared
    // registry clean; what is left, the fixture kills.
    struct Stopper {
        NetNamespaces& spaces;
        std::vector<pid_t> pids;
        ~Stopper() {
            // jackd can hang in its own shutdown once its clients are gone: it gets a few
            // seconds, then the kill.
            for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
                ::kill(*it, SIGTERM);
                if (!Eventually([&] { return spaces.HasEnded(*it); }, 3s))
                    spaces.Stop(*it, SIGKILL);
            }
            if (!pids.empty()) platform::testing::RemoveJackServerLeftovers(server);
        }
        std::string server;
    } stopper{*spaces, {}, server};
    const pid_t jackd = spaces->StartInLocal(
        {"jackd", "-n", server, "-t", "10000", "-d", "dummy", "-r", "48000", "-p", "1024"},
        dir + "jackd.log");
    ASSERT_GT(jackd, 0);
    stopper.pids.push_back(jackd);
    ASSERT_EQ(spaces->RunInLocal({"jack_wait", "-s", server, "-w", "-t", "10"}), 0)
        << ReadAll(dir + "jackd.log");
    const pid_t dump = spaces->StartInLocal({"jack_midi_dump", "dump"}, dir + "dump.log");
    ASSERT_GT(dump, 0);
    stopper.pids.push_back(dump);
    const pid_t seq =
        spaces->StartInLocal({"jack_midiseq", "seq", "4800", "0", "60", "2000"}, dir + "seq.log");
    ASSERT_GT(seq, 0);
    stopper.pids.push_back(seq);

    User user;
    applemidi_test::FakeTime time;
    {
        CDinMIDIPort din(&user, &time, RtMidi::UNIX_JACK);
        int out = -1, in = -1;
        ASSERT_TRUE(Eventually(
            [&] {
                out = FindPort(
                    din.GetOutputPortCount(), [&](unsigned i) { return din.GetOutputPortName(i); },
                    "dump:input");
                in = FindPort(
                    din.GetInputPortCount(), [&](unsigned i) { return din.GetInputPortName(i); },
                    "seq:out");
                return out >= 0 && in >= 0;
            },
            10s))
            << ReadAll(dir + "jackd.log");
        EXPECT_FALSE(din.OpenOutputPort(din.GetOutputPortCount()));  // past the last
        ASSERT_TRUE(din.OpenOutputPort(static_cast<unsigned>(out)));
        ASSERT_TRUE(din.OpenInputPort(static_cast<unsigned>(in)));

        // A command list with delta times, then a SysEx: one message each. A cycle the dump
        // client did not finish in time (a busy machine's disk holding it back) loses what the
        // server gave it then: only after such a cycle are they sent again.
        const BYTE list[] = {0xB0, 0x07, 0x40, 0x00, 0xC0, 0x05, 0x81, 0x00, 0xE0, 0x00, 0x40};
        const BYTE sysEx[] = {0x7D, 0x01, 0x02, 0x03};
        const auto missed = [&] {
            const std::string log = ReadAll(dir + "jackd.log");
            std::size_t n = 0;
            for (std::size_t at = log.find("client = dump was not finished"); at != std::string::npos;
                 at = log.find("client = dump was not finished", at + 1))
                ++n;
            return n;
        };
        bool arrived = false;
        for (int attempt = 0; attempt < 5 && !arrived; ++attempt) {
            const std::size_t before = missed();
            ASSERT_TRUE(din.SendRTPMIDIList(list, sizeof list));
            ASSERT_TRUE(din.SendSysEx(sysEx, sizeof sysEx));
            arrived = true;
            for (const char* text : {"b0 07 40", "c0 05", "e0 00 40", "f0 7d 01 02 03 f7"})
                arrived = arrived && WaitForFileText(dir + "dump.log", text, 10000);
            if (missed() == before) break;
        }
        EXPECT_TRUE(arrived) << ReadAll(dir + "dump.log") << ReadAll(dir + "jackd.log");
        const BYTE cut[] = {0x90, 0x40};
        EXPECT_FALSE(din.SendRTPMIDIList(cut, sizeof cut));

        // The sequencer's notes arrive as short messages with a running time in 100 us units.
        ASSERT_TRUE(Eventually(
            [&] {
                std::lock_guard lock(user.m);
                return user.shorts.size() >= 4;
            },
            5s));
        {
            std::lock_guard lock(user.m);
            DWORD previous = 0;
            for (const auto& g : user.shorts) {
                ASSERT_EQ(g.bytes.size(), 3u);
                EXPECT_EQ(g.bytes[0] & 0xE0, 0x80);  // note on or off
                EXPECT_EQ(g.bytes[1], 60);
                EXPECT_EQ(g.ratio, CDinMIDIPort::kUnitsPerSecond);
                EXPECT_EQ(g.port, 0);
                EXPECT_GE(g.time, previous);
                previous = g.time;
            }
            EXPECT_GT(previous, 0u);
        }

        // Our own output routed back into our input: a SysEx longer than 255 bytes arrives whole.
        ASSERT_EQ(
            spaces->RunInLocal({"jack_connect", "-s", server, "RtMidi Output Client:RtMidi Output",
                                "RtMidi Input Client:RtMidi Input"}),
            0);
        std::vector<BYTE> longSysEx(300);
        for (std::size_t i = 0; i < longSysEx.size(); ++i)
            longSysEx[i] = static_cast<BYTE>(i & 0x7F);
        ASSERT_TRUE(din.SendSysEx(longSysEx.data(), static_cast<DWORD>(longSysEx.size())));
        ASSERT_TRUE(Eventually(
            [&] {
                std::lock_guard lock(user.m);
                return !user.sysEx.empty();
            },
            5s));
        std::lock_guard lock(user.m);
        EXPECT_EQ(user.sysEx[0].bytes, longSysEx);
    }
    unsetenv("JACK_DEFAULT_SERVER");
}

TEST(DinMIDIPortTest, WithoutAServerThereAreNoPorts) {
    setenv("JACK_DEFAULT_SERVER", ("tarn-din-none-" + std::to_string(getpid())).c_str(), 1);
    User user;
    CDinMIDIPort din(&user, nullptr, RtMidi::UNIX_JACK);
    EXPECT_EQ(din.GetInputPortCount(), 0u);
    EXPECT_FALSE(din.OpenInputPort(0));
    EXPECT_FALSE(din.OpenOutputPort(0));
    const BYTE cc[] = {0xB0, 0x07, 0x40};
    EXPECT_FALSE(din.SendRTPMIDIList(cc, 3));
    unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
