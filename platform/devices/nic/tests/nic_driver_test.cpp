#include "platform/devices/nic/nic_driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtx/clock.h"
#include "platform/sync/lock_free_allocations.h"
#include "platform/testing/allocation_counter.h"
#include "platform/testing/net_namespaces.h"

namespace platform::devices::nic {
namespace {

using platform::testing::NetNamespaces;
using namespace std::chrono_literals;

template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit = 5000ms) {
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

struct Frame {
    std::vector<BYTE> bytes;
    ULONGLONG stampAfter = 0;
};

class Collector : public IPacketReceiver {
public:
    int OnPacket(const BYTE* frame, DWORD length) override {
        std::lock_guard lock(mutex);
        frames.push_back({std::vector<BYTE>(frame, frame + length),
                          static_cast<ULONGLONG>(rtx::ClockTime())});
        return 1;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // The peer's own traffic (IPv6 router solicitations, group reports) arrives too, so a
    // frame is found by what it carries, not by where it stands.
    const Frame* UdpTo(int port) {
        for (const Frame& frame : frames) {
            const auto& b = frame.bytes;
            if (b.size() >= 38 && b[12] == 0x08 && b[13] == 0x00 && b[23] == 17 &&
                ((b[36] << 8) | b[37]) == port)
                return &frame;
        }
        return nullptr;
    }
    std::size_t CountUdpTo(int port) {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const Frame& frame : frames) {
            const auto& b = frame.bytes;
            if (b.size() >= 38 && b[12] == 0x08 && b[13] == 0x00 && b[23] == 17 &&
                ((b[36] << 8) | b[37]) == port)
                ++n;
        }
        return n;
    }
    std::mutex mutex;
    std::vector<Frame> frames;
};

class NicDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        ASSERT_TRUE(spaces_->EnterLocal());
        setenv(kInterfacesVariable, NetNamespaces::kLocalInterface, 1);
        std::string error;
        driver_ = Driver::StartFromEnvironment(&error);
        ASSERT_NE(driver_, nullptr) << error;
        card_ = driver_->GetCard(0);
        ASSERT_NE(card_, nullptr);
    }
    void TearDown() override {
        driver_.reset();
        unsetenv(kInterfacesVariable);
        spaces_.reset();
    }

    // A UDP datagram from the peer to the PTP event port of domain 0's group.
    int SendFromPeer(int port) {
        const std::string script =
            "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
            "s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('" +
            std::string(NetNamespaces::kPeerAddress) + "')); s.sendto(b'x' * 44, ('224.0.1.129', " +
            std::to_string(port) + "))";
        return spaces_->RunInPeer({"python3", "-c", script});
    }

    std::unique_ptr<NetNamespaces> spaces_;
    std::unique_ptr<Driver> driver_;
    Card* card_ = nullptr;
};

TEST_F(NicDriverTest, TheNamedInterfaceIsOneCardPublishedInTheExportBlock) {
    EXPECT_EQ(driver_->CardCount(), 1);
    EXPECT_EQ(driver_->GetCard(1), nullptr);
    ASSERT_NE(OpenExportBlock(), nullptr);
    EXPECT_EQ(OpenExportBlock()->driver, driver_.get());
    EXPECT_NE(OpenExportBlock()->print, nullptr);
    std::string error;
    EXPECT_EQ(Driver::Start({NetNamespaces::kLocalInterface}, &error), nullptr);
    EXPECT_NE(error.find("runs already"), std::string::npos);

    EXPECT_EQ(card_->MaxPacketSize(), 1500u + 14u);
    BYTE mac[6] = {};
    EXPECT_FALSE(card_->ReadMac(mac, 5));
    ASSERT_TRUE(card_->ReadMac(mac, 6));
    const std::string shown = spaces_->Directory() + "/link.txt";
    const pid_t ip = spaces_->StartInLocal({"ip", "-o", "link", "show", NetNamespaces::kLocalInterface}, shown);
    ASSERT_GT(ip, 0);
    ASSERT_TRUE(spaces_->Stop(ip, 0));
    char expected[18];
    std::snprintf(expected, sizeof(expected), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    EXPECT_NE(ReadAll(shown).find(std::string("link/ether ") + expected), std::string::npos) << ReadAll(shown);

    driver_.reset();
    EXPECT_EQ(OpenExportBlock(), nullptr);
    setenv(kInterfacesVariable, " nosuch9 ", 1);
    EXPECT_EQ(Driver::StartFromEnvironment(&error), nullptr);
    EXPECT_NE(error.find("nosuch9"), std::string::npos);
    setenv(kInterfacesVariable, "", 1);
    auto none = Driver::StartFromEnvironment(&error);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->CardCount(), 0);
}

// A process that ended is still ended when asked again, as a wait for several asks about the
// first to end on every round; one never started is not.
TEST_F(NicDriverTest, APeerThatEndedStaysEndedWhenAskedAgain) {
    const pid_t quick = spaces_->StartInPeer({"true"}, spaces_->Directory() + "/quick.txt");
    const pid_t slow = spaces_->StartInPeer({"sleep", "0.3"}, spaces_->Directory() + "/slow.txt");
    ASSERT_GT(quick, 0);
    ASSERT_GT(slow, 0);
    bool both = false;
    for (int round = 0; round < 400 && !both; ++round) {
        both = spaces_->HasEnded(quick) && spaces_->HasEnded(slow);
        if (!both) usleep(10000);
    }
    EXPECT_TRUE(both);
    EXPECT_TRUE(spaces_->HasEnded(quick));
    EXPECT_FALSE(spaces_->HasEnded(1));
}

TEST_F(NicDriverTest, LentBuffersGoOutWithoutAllocationAndShortFramesArePadded) {
    const std::string capture = spaces_->Directory() + "/capture.log";
    const pid_t tshark = spaces_->StartInPeer(
        {"tshark", "-l", "-n", "-i", NetNamespaces::kPeerInterface, "-f", "ether proto 0x88b5",
         "-c", "2", "-a", "duration:10", "-T", "fields", "-e", "frame.len", "-e", "eth.src",
         "-e", "data.data"},
        capture);
    ASSERT_GT(tshark, 0);
    ASSERT_TRUE(platform::testing::WaitForFileText(capture, "Capturing on", 10000)) << ReadAll(capture);

    BYTE mac[6];
    ASSERT_TRUE(card_->ReadMac(mac, 6));
    // The capture may start a little after it says so: the pair goes out again until tshark
    // has its two frames. The first round counts allocations.
    std::size_t allocations = 0;
    bool ended = false;
    for (int round = 0; round < 200 && !ended; ++round) {
        platform::testing::CountAllocations count;
        DWORD handle = 0;
        BYTE* buffer = nullptr;
        DWORD size = 0;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(card_->LendTransmitBuffer(&handle, &buffer, &size));
            ASSERT_GE(size, 1514u);
            std::memset(buffer, 0xFF, 6);
            std::memcpy(buffer + 6, mac, 6);
            buffer[12] = 0x88;
            buffer[13] = 0xB5;
            // Stale bytes past the frame must not go out as padding.
            std::memset(buffer + 14, 0xEE, 100);
            buffer[14] = 0xA0 + i;
            ASSERT_TRUE(card_->SendLentBuffer(handle, buffer, 15 + i));
        }
        if (round == 0) allocations = count.Count();
        ended = Eventually([&] { return spaces_->HasEnded(tshark); }, 50ms);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(card_->LentBuffers(), 0u);
    ASSERT_TRUE(ended);
    const std::string out = ReadAll(capture);
    char macText[18];
    std::snprintf(macText, sizeof(macText), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    EXPECT_NE(out.find(std::string("60\t") + macText + "\ta0" + std::string(90, '0')), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("60\t") + macText + "\ta1ee" + std::string(88, '0')), std::string::npos) << out;
}

}  // namespace

// Puts a send call that refuses in the system's place.
class CardTestAccess {
public:
    static void SetSend(Card& card, Card::SendFunction send) { card.sendTo_ = send; }
};

namespace {

// The first `refusals` sends fail with `error`, the rest go to the system.
struct Refusing {
    static inline int error = 0;
    static inline int refusals = 0;
    static inline int calls = 0;
    static ssize_t Send(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                        socklen_t size) {
        if (calls++ < refusals) {
            errno = error;
            return -1;
        }
        return ::sendto(fd, data, length, flags, to, size);
    }
};

// A send the system refuses for want of room (socket send buffer full: EAGAIN; link queue full:
// ENOBUFS) is tried again as room comes, within the caller's wait, which keeps what is left;
// past the wait, without one, or refused for another reason, the card gives it up and counts
// it.
TEST_F(NicDriverTest, ASendRefusedForWantOfRoomIsTriedAgainWithinTheWait) {
    constexpr DWORD kNoWait = ~DWORD{0};
    struct Case {
        const char* what;
        int error;
        int refusals;
        DWORD wait;
        bool sent;
        int calls;  // -1: more than one
        bool waitSpent;
    };
    const Case cases[] = {
        {"room after two tries", EAGAIN, 2, 1'000'000, true, 3, false},
        {"the link's queue, then room", ENOBUFS, 1, 1'000'000, true, 2, false},
        {"no wait", EAGAIN, 1, kNoWait, false, 1, false},
        {"a wait of 0", ENOBUFS, 1, 0, false, 1, false},
        {"no room within the wait", EAGAIN, 1'000'000, 2000, false, -1, true},
        {"not for want of room", EPERM, 1, 1'000'000, false, 1, false},
    };
    BYTE mac[6];
    ASSERT_TRUE(card_->ReadMac(mac, 6));
    ULONGLONG waited = 0, refused = 0;
    for (const Case& c : cases) {
        Refusing::error = c.error;
        Refusing::refusals = c.refusals;
        Refusing::calls = 0;
        CardTestAccess::SetSend(*card_, &Refusing::Send);
        DWORD handle = 0;
        BYTE* buffer = nullptr;
        ASSERT_TRUE(card_->LendTransmitBuffer(&handle, &buffer, nullptr));
        std::memset(buffer, 0xFF, 6);
        std::memcpy(buffer + 6, mac, 6);
        buffer[12] = 0x88;
        buffer[13] = 0xB5;
        DWORD wait = c.wait;
        EXPECT_EQ(card_->SendLentBuffer(handle, buffer, 60, c.wait == kNoWait ? nullptr : &wait),
                  c.sent)
            << c.what;
        if (c.calls < 0) {
            EXPECT_GT(Refusing::calls, 1) << c.what;
        } else {
            EXPECT_EQ(Refusing::calls, c.calls) << c.what;
        }
        if (c.wait != kNoWait) {
            EXPECT_LE(wait, c.wait) << c.what;
            if (c.waitSpent) {
                EXPECT_EQ(wait, 0u) << c.what;
            }
            if (c.calls == 1) {
                EXPECT_EQ(wait, c.wait) << c.what;  // no wait begun
            }
        }
        waited += c.sent && c.refusals > 0;
        refused += !c.sent;
        EXPECT_EQ(card_->SendsWaited(), waited) << c.what;
        EXPECT_EQ(card_->SendsRefused(), refused) << c.what;
        if (!c.sent) {
            EXPECT_EQ(card_->LastSendError(), c.error) << c.what;
        }
        EXPECT_EQ(card_->LentBuffers(), 0u) << c.what;  // taken back either way
    }
}

TEST_F(NicDriverTest, LendingRunsOutAndForeignBuffersAreRefused) {
    std::vector<std::pair<DWORD, BYTE*>> lent;
    DWORD handle = 0;
    BYTE* buffer = nullptr;
    while (card_->LendTransmitBuffer(&handle, &buffer, nullptr)) lent.emplace_back(handle, buffer);
    EXPECT_EQ(lent.size(), kTransmitBuffers);
    BYTE other[64] = {};
    EXPECT_FALSE(card_->SendLentBuffer(lent[0].first, other, 0));
    EXPECT_FALSE(card_->SendLentBuffer(kTransmitBuffers, lent[0].second, 0));
    EXPECT_TRUE(card_->SendLentBuffer(lent[0].first, lent[0].second, 0));  // back unsent
    EXPECT_FALSE(card_->SendLentBuffer(lent[0].first, lent[0].second, 0));  // not lent any more
    EXPECT_TRUE(card_->LendTransmitBuffer(&handle, &buffer, nullptr));
    EXPECT_EQ(card_->LentBuffers(), kTransmitBuffers);
    EXPECT_FALSE(card_->Send(other, 0));
    EXPECT_FALSE(card_->Send(other, card_->MaxPacketSize() + 1));
}

TEST_F(NicDriverTest, ReceivedFramesReachTheReceiverAndPTPEventsAreStampedInTheClockBase) {
    Collector collector;
    ASSERT_TRUE(card_->RegisterReceiver(&collector));
    ASSERT_TRUE(card_->EnableReceive(true));
    ASSERT_TRUE(card_->SetPTPPort(true, 1));
    ULONGLONG stamp = 0;
    EXPECT_FALSE(card_->GetPTPTimeStamp(&stamp));

    const ULONGLONG before = rtx::ClockTime();
    ASSERT_EQ(SendFromPeer(319), 0);
    ASSERT_TRUE(Eventually([&] { return card_->GetPTPTimeStamp(&stamp); }));
    ASSERT_TRUE(Eventually([&] { return collector.CountUdpTo(319) >= 1; }));
    {
        std::lock_guard lock(collector.mutex);
        const Frame& frame = *collector.UdpTo(319);
        ASSERT_EQ(frame.bytes.size(), 14u + 20u + 8u + 44u);
        // Taken by the kernel before the receiver ran, after the send began.
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, frame.stampAfter);
    }

    // A general message (port 320) leaves the last event stamp as it was.
    ASSERT_EQ(SendFromPeer(320), 0);
    ASSERT_TRUE(Eventually([&] { return collector.CountUdpTo(320) == 1; }));
    ULONGLONG again = 0;
    ASSERT_TRUE(card_->GetPTPTimeStamp(&again));
    EXPECT_EQ(again, stamp);

    // Unregistered or disabled: nothing more is delivered.
    ASSERT_TRUE(card_->RegisterReceiver(nullptr));
    ASSERT_EQ(SendFromPeer(319), 0);
    // The new stamp shows the frame was dispatched; registering again waits out a dispatch
    // still under way.
    ASSERT_TRUE(Eventually([&] { return card_->GetPTPTimeStamp(&again) && again != stamp; }));
    ASSERT_TRUE(card_->RegisterReceiver(nullptr));
    EXPECT_EQ(collector.CountUdpTo(319), 1u);
}

// Counts the UDP frames to one port it is handed, and allocates nothing itself.
class PortCounter : public IPacketReceiver {
public:
    explicit PortCounter(int port) : port_(port) {}
    int OnPacket(const BYTE* b, DWORD length) override {
        if (length >= 38 && b[12] == 0x08 && b[13] == 0x00 && b[23] == 17 &&
            ((b[36] << 8) | b[37]) == port_)
            frames.fetch_add(1);
        return 1;
    }
    std::atomic<std::size_t> frames{0};

private:
    const int port_;
};

TEST_F(NicDriverTest, TheReceiveThreadAllocatesNothingForTheFramesItDispatches) {
    PortCounter receiver(320);
    ASSERT_TRUE(card_->RegisterReceiver(&receiver));
    ASSERT_TRUE(card_->EnableReceive(true));
    // Warm-up: the first frame is behind the count.
    ASSERT_EQ(SendFromPeer(320), 0);
    ASSERT_TRUE(Eventually([&] { return receiver.frames.load() >= 1; }));

    const platform::testing::CountLockFreeAllocations count;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(SendFromPeer(320), 0);
    ASSERT_TRUE(Eventually([&] { return receiver.frames.load() >= 6; }));
    const std::uint64_t allocations = count.Count();
    ASSERT_TRUE(card_->RegisterReceiver(nullptr));
    EXPECT_EQ(allocations, 0u) << "the receive thread allocated";
}

// Holds the receive thread in its first frame to one port until let go.
class GatedReceiver : public IPacketReceiver {
public:
    explicit GatedReceiver(int port) : port_(port) {}
    int OnPacket(const BYTE* b, DWORD length) override {
        if (length < 38 || b[12] != 0x08 || b[13] != 0x00 || b[23] != 17 ||
            ((b[36] << 8) | b[37]) != port_)
            return 1;
        if (frames.fetch_add(1) == 0) {
            held.store(true);
            while (!open.load()) std::this_thread::sleep_for(1ms);
        }
        return 1;
    }
    std::atomic<std::size_t> frames{0};
    std::atomic<bool> held{false};
    std::atomic<bool> open{false};

private:
    const int port_;
};

// The engine asks whether frames still wait for the receive thread, and knows they have all
// been handed over once the thread has emptied its socket since.
TEST_F(NicDriverTest, FramesInTheSocketOrInHandAreWaitingUntilTheThreadEmptiesTheSocket) {
    GatedReceiver receiver(321);
    ASSERT_TRUE(card_->RegisterReceiver(&receiver));
    ASSERT_TRUE(card_->EnableReceive(true));
    const std::string script =
        "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
        "s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('" +
        std::string(NetNamespaces::kPeerAddress) +
        "')); [s.sendto(b'x' * 44, ('224.0.1.129', 321)) for i in range(3)]";
    ASSERT_EQ(spaces_->RunInPeer({"python3", "-c", script}), 0);
    ASSERT_TRUE(Eventually([&] { return receiver.held.load(); }));
    // One frame in hand, two in the socket: waiting, however often asked.
    const ULONGLONG drains = card_->ReceiveDrains();
    EXPECT_TRUE(card_->ReceiveWaiting());
    EXPECT_EQ(card_->ReceiveDrains(), drains);
    receiver.open.store(true);
    ASSERT_TRUE(Eventually([&] { return card_->ReceiveDrains() != drains; }));
    EXPECT_EQ(receiver.frames.load(), 3u);
    ASSERT_TRUE(Eventually([&] { return !card_->ReceiveWaiting(); }));
    ASSERT_TRUE(card_->RegisterReceiver(nullptr));
}

// Frames that come while the receive thread cannot take them (its process held back for a
// sixth of a second, four streams of 8 channels sending 1 ms packets meanwhile) wait in the
// socket, none dropped, and are handed over once it goes on.
TEST_F(NicDriverTest, FramesThatComeWhileTheReceiveThreadIsHeldAllWaitForIt) {
    GatedReceiver receiver(322);
    ASSERT_TRUE(card_->RegisterReceiver(&receiver));
    ASSERT_TRUE(card_->EnableReceive(true));
    constexpr int kFrames = 600;
    const std::string script =
        "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
        "s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('" +
        std::string(NetNamespaces::kPeerAddress) +
        "')); [s.sendto(b'x' * 1164, ('239.1.19.1', 322)) for i in range(" +
        std::to_string(kFrames + 1) + ")]";
    ASSERT_EQ(spaces_->RunInPeer({"python3", "-c", script}), 0);
    ASSERT_TRUE(Eventually([&] { return receiver.held.load(); }));
    const ULONGLONG drains = card_->ReceiveDrains();
    receiver.open.store(true);
    ASSERT_TRUE(Eventually([&] { return card_->ReceiveDrains() != drains; }));
    EXPECT_EQ(receiver.frames.load(), std::size_t{kFrames} + 1);
    ASSERT_TRUE(card_->RegisterReceiver(nullptr));
}

TEST_F(NicDriverTest, LinkDownOnThePeerIsSeen) {
    ASSERT_TRUE(Eventually([&] { return card_->LinkState(); }));
    ASSERT_EQ(spaces_->RunInPeer({"ip", "link", "set", NetNamespaces::kPeerInterface, "down"}), 0);
    EXPECT_TRUE(Eventually([&] { return !card_->LinkState(); }));
    ASSERT_EQ(spaces_->RunInPeer({"ip", "link", "set", NetNamespaces::kPeerInterface, "up"}), 0);
    EXPECT_TRUE(Eventually([&] { return card_->LinkState(); }));
}

}  // namespace
}  // namespace platform::devices::nic
