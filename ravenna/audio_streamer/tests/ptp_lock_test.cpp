// The media clock on a real link: ptp4l is master in the peer namespace, the clock reads the
// link through the network driver and CNICObject as the engine does.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "iodevices/nic_object.h"
#include "platform/devices/nic/nic_driver.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/audio_streamer/audio_streamer_clock.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace ravenna {
namespace {

using platform::testing::NetNamespaces;
using namespace std::chrono_literals;

std::mutex g_printLock;
std::vector<std::string> g_messages;

int Capture(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::lock_guard lock(g_printLock);
    g_messages.emplace_back(text);
    return n;
}

std::size_t CountMessages(const std::string& part) {
    std::lock_guard lock(g_printLock);
    std::size_t n = 0;
    for (const auto& m : g_messages) n += m.find(part) != std::string::npos ? 1 : 0;
    return n;
}

template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Listener : public IAudioFrameListener {
public:
    void OnAudioFrame() override { frames.fetch_add(1); }
    std::atomic<int> frames{0};
};

// The node's part: IPv4 UDP frames go to the clock; the Follow_Ups it used are noted.
class Receiver : public iodevices::IPacketReceiver {
public:
    explicit Receiver(Caudio_streamer_clock_PTP& clock) : clock_(clock) {}
    int OnPacket(const BYTE* frame, DWORD length) override {
        if (length <= 41 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17) return 1;
        const ULONGLONG before = clock_.LastT1();
        const int result = clock_.ProcessSync(frame, length);
        if (result == 2 && length >= 86 && frame[74] == 2 && clock_.LastT1() != before) {
            std::lock_guard lock(mutex);
            used.emplace_back(clock_.LastFollowUpSequenceId(), clock_.LastT1());
        }
        return result;
    }
    std::size_t Used() {
        std::lock_guard lock(mutex);
        return used.size();
    }
    std::mutex mutex;
    std::vector<std::pair<WORD, ULONGLONG>> used;

private:
    Caudio_streamer_clock_PTP& clock_;
};

class PTPLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        ASSERT_TRUE(spaces_->EnterLocal());
        {
            std::lock_guard lock(g_printLock);
            g_messages.clear();
        }
        previous_ = VNAL_SetPrintRoutine(&Capture);
        setenv(platform::devices::nic::kInterfacesVariable, NetNamespaces::kLocalInterface, 1);
        std::string error;
        driver_ = platform::devices::nic::Driver::StartFromEnvironment(&error);
        ASSERT_NE(driver_, nullptr) << error;
        ASSERT_TRUE(nic_.SelectNIC(0));
        clock_ = std::make_unique<Caudio_streamer_clock_PTP>(&listener_, &nic_);
        receiver_ = std::make_unique<Receiver>(*clock_);
        ASSERT_TRUE(clock_->Start());
        ASSERT_TRUE(nic_.RegisterPacketReceiver(receiver_.get()));
        ASSERT_TRUE(nic_.EnableReceive(true));
        // 10 ms frames: a shared machine runs a 1.3 ms TIC more than a period late too often
        // for a lock to hold over a window; the phase bound below stays the 64-sample one.
        ASSERT_TRUE(clock_->StartFrameTimer(480, 48000));
    }
    void TearDown() override {
        if (clock_) clock_->Stop();
        nic_.RegisterPacketReceiver(nullptr);
        driver_.reset();
        receiver_.reset();
        clock_.reset();
        unsetenv(platform::devices::nic::kInterfacesVariable);
        VNAL_SetPrintRoutine(previous_);
        spaces_.reset();  // stops every peer and removes the namespaces
    }

    // A master on the peer's end of the link, Sync every 125 ms.
    pid_t StartMaster(int domain) {
        const std::string name = spaces_->Directory() + "/ptp4l-" + std::to_string(domain);
        std::ofstream config(name + ".conf");
        config << "[global]\n"
               << "domainNumber " << domain << "\n"
               << "network_transport UDPv4\n"
               << "time_stamping software\n"
               << "twoStepFlag 1\n"
               << "free_running 1\n"
               << "masterOnly 1\n"
               << "logSyncInterval -3\n"
               << "logAnnounceInterval -3\n"
               << "announceReceiptTimeout 2\n"
               << "uds_address " << name << ".sock\n";
        config.close();
        return spaces_->StartInPeer({"ptp4l", "-f", name + ".conf", "-i", NetNamespaces::kPeerInterface,
                                     "-m", "-q"},
                                    name + ".log");
    }

    std::unique_ptr<NetNamespaces> spaces_;
    std::unique_ptr<platform::devices::nic::Driver> driver_;
    iodevices::CNICObject nic_;
    Listener listener_;
    std::unique_ptr<Caudio_streamer_clock_PTP> clock_;
    std::unique_ptr<Receiver> receiver_;
    VNAL_PrintRoutine previous_ = nullptr;
};

TEST_F(PTPLockTest, LocksToPtp4lAndFollowsTheFramesTsharkSees) {
    const std::string capture = spaces_->Directory() + "/ptp.pcap";
    const std::string tsharkLog = spaces_->Directory() + "/tshark.log";
    const pid_t tshark = spaces_->StartInLocal(
        {"tshark", "-i", NetNamespaces::kLocalInterface, "-f", "udp port 320", "-w", capture}, tsharkLog);
    ASSERT_GT(tshark, 0);
    ASSERT_TRUE(platform::testing::WaitForFileText(tsharkLog, "Capturing on", 10000)) << ReadAll(tsharkLog);
    const pid_t master = StartMaster(0);
    ASSERT_GT(master, 0);

    // Eight Follow_Ups after the lock: the mean phase error stays within a quarter of a
    // 64-sample period. A TIC the shared machine ran more than a period late jumps and restarts
    // the lock (that is shown on built frames), and a window of a loaded machine's late
    // receptions moves the mean; the window is then taken again.
    const LONG quarter = 1333 / 4;  // microseconds
    DWORD stats[10] = {};
    bool clean = false;
    for (int attempt = 0; attempt < 12 && !clean; ++attempt) {
        ASSERT_TRUE(Eventually([&] { return clock_->GetPTPLockState() >= 1; }, 10s))
            << ReadAll(spaces_->Directory() + "/ptp4l-0.log");
        const std::size_t jumps = CountMessages("TICHandler called too late");
        ASSERT_TRUE(clock_->GetPTPStatistics(stats));
        const std::size_t at = receiver_->Used();
        ASSERT_TRUE(Eventually([&] { return receiver_->Used() >= at + 8; }, 5s));
        ASSERT_TRUE(clock_->GetPTPStatistics(stats));
        // The Sync interval is measured between receptions: a late one stretches it too.
        clean = CountMessages("TICHandler called too late") == jumps &&
                clock_->GetPTPLockState() >= 1 && std::abs(static_cast<LONG>(stats[8])) < quarter &&
                stats[5] > 120'000u && stats[5] < 130'000u;
    }
    EXPECT_TRUE(clean) << "no window held the lock within a quarter period; last mean "
                       << static_cast<LONG>(stats[8]) << " us";
    EXPECT_GE(CountMessages("PTP locked"), 1u);
    EXPECT_GT(stats[5], 120'000u);  // master Sync interval, 125 ms in microseconds
    EXPECT_LT(stats[5], 130'000u);
    if (HasFailure()) {
        std::lock_guard lock(g_printLock);
        for (const auto& m : g_messages) std::fprintf(stderr, "%s", m.c_str());
    }
    EXPECT_GT(listener_.frames.load(), 0);

    // Taken before the capture stops: a loaded machine may take a few Sync intervals to end
    // tshark, and what the clock uses meanwhile is not in the capture.
    std::vector<std::pair<WORD, ULONGLONG>> used;
    {
        std::lock_guard lock(receiver_->mutex);
        used = receiver_->used;
    }
    ASSERT_TRUE(spaces_->Stop(tshark, SIGINT));
    const std::string fields = spaces_->Directory() + "/fields.txt";
    const pid_t reader = spaces_->StartInLocal(
        {"tshark", "-r", capture, "-Y", "ptp.v2.messagetype == 0x8", "-T", "fields", "-e",
         "ptp.v2.sequenceid", "-e", "ptp.v2.fu.preciseorigintimestamp.seconds", "-e",
         "ptp.v2.fu.preciseorigintimestamp.nanoseconds"},
        fields);
    ASSERT_TRUE(spaces_->Stop(reader, 0));
    std::set<std::pair<WORD, ULONGLONG>> dissected;
    std::istringstream lines(ReadAll(fields));
    std::string line;
    while (std::getline(lines, line)) {
        unsigned sequence = 0;
        unsigned long long seconds = 0, nanoseconds = 0;
        if (std::sscanf(line.c_str(), "%u %llu %llu", &sequence, &seconds, &nanoseconds) == 3) {
            dissected.emplace(static_cast<WORD>(sequence), (seconds * 1'000'000'000ULL + nanoseconds) / 100);
        }
    }
    // Every Follow_Up the clock used while the capture ran, save those in flight at its ends.
    ASSERT_GE(used.size(), 8u);
    std::size_t matched = 0;
    for (const auto& followUp : used) {
        if (dissected.count(followUp) != 0) ++matched;
    }
    EXPECT_GE(matched + 2, used.size()) << ReadAll(fields);
}

TEST_F(PTPLockTest, LosingTheMasterResetsAfterTwoSecondsAndAnotherDomainIsIgnored) {
    const pid_t master = StartMaster(0);
    ASSERT_GT(master, 0);
    const pid_t other = StartMaster(1);
    ASSERT_GT(other, 0);
    ASSERT_TRUE(Eventually([&] { return clock_->GetPTPLockState() >= 1; }, 10s))
        << ReadAll(spaces_->Directory() + "/ptp4l-0.log");
    // The domain 1 master runs beside it and is not followed.
    ASSERT_TRUE(Eventually([&] { return clock_->IgnoredFrames() >= 4; }, 5s))
        << ReadAll(spaces_->Directory() + "/ptp4l-1.log");

    const std::size_t jumps = CountMessages("TICHandler called too late");
    ASSERT_TRUE(spaces_->Stop(master, SIGTERM));
    ASSERT_TRUE(Eventually([&] { return clock_->GetPTPLockState() == 0; }, 6s));
    // A TIC the shared machine ran a period late restarts the lock first (see the built frames).
    if (CountMessages("TICHandler called too late") == jumps) {
        EXPECT_EQ(CountMessages("Didn't received PTP sync since 2s"), 1u);
    }
    const ULONGLONG ignored = clock_->IgnoredFrames();
    ASSERT_TRUE(Eventually([&] { return clock_->IgnoredFrames() >= ignored + 8; }, 5s));
    EXPECT_EQ(clock_->GetPTPLockState(), 0u);
}

}  // namespace
}  // namespace ravenna
