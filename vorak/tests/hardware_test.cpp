// The debug port and the PCI fix-up against the real-time layer's record of port writes and
// bus reads, and against a small simulated bus; the processor counts.

#include "vorak/hardware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtx/affinity.h"
#include "platform/rtx/console.h"
#include "platform/rtx/hardware.h"
#include "vorak/command_table.h"
#include "vorak/rtx_controller.h"

namespace vorak {
namespace {

using platform::rtx::PortIoRecord;

class ConsoleCapture {
public:
    ConsoleCapture() {
        previous_ = platform::rtx::SetConsoleSink(
            [this](std::string_view text) { text_ += std::string(text); });
    }
    ~ConsoleCapture() { platform::rtx::SetConsoleSink(previous_); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    platform::rtx::ConsoleSink previous_;
};

// The values written to the debug port, in order.
std::vector<int> DebugPortWrites() {
    std::vector<int> writes;
    for (const PortIoRecord& record : platform::rtx::PortIoRecords()) {
        if (record.kind == PortIoRecord::Kind::Write && record.port == kDebugPort) {
            writes.push_back(record.value);
        }
    }
    return writes;
}

class DebugPortTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        // Back to a zero byte, then off.
        EnableDebugPort(true);
        SetDebugPortBits(0, 0xFF);
        EnableDebugPort(false);
        platform::rtx::ClearPortIoRecords();
    }

    HRESULT Command(LONG type, DWORD w0) {
        block_.type = type;
        SetPayloadWord(block_, 0, w0);
        controller_.ProcessMessage(block_);
        return block_.result;
    }

    ConsoleCapture console_;
    CRTXController controller_{0};
    RtxCommandBlock block_{};
};

// The period queues pulses without waiting: a full ring drops and counts, the drain writes
// each queued pulse as a set and a clear, oldest first.
TEST_F(DebugPortTest, PulsesGoThroughTheRingAndAFullRingCountsWhatItDrops) {
    EnableDebugPort(true);
    platform::rtx::ClearPortIoRecords();
    const std::uint64_t droppedBefore = DroppedDebugPortPulses();
    for (std::size_t i = 0; i < kDebugPortPulseRing + 3; ++i)
        QueueDebugPortPulse(i == 0 ? kDebugBitHostInsertDrop : kDebugBitPlayback);
    EXPECT_EQ(DroppedDebugPortPulses() - droppedBefore, 3u);
    EXPECT_EQ(DrainDebugPortPulses(), kDebugPortPulseRing);
    EXPECT_EQ(DrainDebugPortPulses(), 0u);
    const std::vector<int> writes = DebugPortWrites();
    ASSERT_EQ(writes.size(), 2 * kDebugPortPulseRing);
    EXPECT_EQ(writes[0], kDebugBitHostInsertDrop);
    EXPECT_EQ(writes[1], 0);
    EXPECT_EQ(writes[2], kDebugBitPlayback);
    // Switched off, queued pulses are taken but the port hears nothing.
    QueueDebugPortPulse(kDebugBitPlayback);
    EnableDebugPort(false);
    platform::rtx::ClearPortIoRecords();
    DrainDebugPortPulses();
    EXPECT_THAT(DebugPortWrites(), testing::IsEmpty());
}

TEST_F(DebugPortTest, DisabledNothingReachesThePort) {
    // Command 18 and the dispatcher's command bit.
    EXPECT_EQ(Command(RTX_MSG_CONTROLLER_SET_DEBUG_PORT_BITS, 0xFF00), S_OK);
    EXPECT_EQ(Command(RTX_MSG_CONTROLLER_ENABLE_PERF_COUNTER, 0), S_OK);
    SetDebugPortBits(kDebugBitPlayback, 0);
    EXPECT_THAT(DebugPortWrites(), testing::IsEmpty());
    EXPECT_EQ(DebugPortByte(), 0);
    EXPECT_FALSE(IsDebugPortEnabled());
}

TEST_F(DebugPortTest, CommandsSetAndClearBitsAndEveryCommandRaisesItsBit) {
    // The enabling command itself ends with its bit lowered.
    EXPECT_EQ(Command(RTX_MSG_CONTROLLER_ENABLE_DEBUG_PORT, 0x0101), S_OK);
    EXPECT_TRUE(IsDebugPortEnabled());
    EXPECT_THAT(DebugPortWrites(), testing::ElementsAre(0x00));
    platform::rtx::ClearPortIoRecords();

    struct Case {
        DWORD w0;
        int during;  // the byte written while the command runs
        int after;
    };
    // High byte: set mask; low byte: clear mask, applied first. Bit 6 is up while a command
    // runs and down after it, whatever the command asked.
    const Case cases[] = {
        {0x8100, 0xC1, 0x81}, {0x0180, 0x41, 0x01},  // clears 0x80, then sets 0x01
        {0x0101, 0x41, 0x01},                        // a bit both cleared and set ends set
        {0x4000, 0x41, 0x01}, {0x00FF, 0x00, 0x00},
    };
    int before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.w0);
        platform::rtx::ClearPortIoRecords();
        EXPECT_EQ(Command(RTX_MSG_CONTROLLER_SET_DEBUG_PORT_BITS, c.w0), S_OK);
        EXPECT_THAT(DebugPortWrites(), testing::ElementsAre(before | 0x40, c.during, c.after));
        EXPECT_EQ(DebugPortByte(), c.after);
        before = c.after;
    }

    // Switched off, the port keeps its byte and hears nothing more.
    EXPECT_EQ(Command(RTX_MSG_CONTROLLER_ENABLE_DEBUG_PORT, 0x0100), S_OK);  // byte 0 only
    EXPECT_FALSE(IsDebugPortEnabled());
    const BYTE kept = DebugPortByte();
    platform::rtx::ClearPortIoRecords();
    EXPECT_EQ(Command(RTX_MSG_CONTROLLER_SET_DEBUG_PORT_BITS, 0xFF00), S_OK);
    SetDebugPortBits(kDebugBitHostInsertDrop, 0);
    EXPECT_THAT(DebugPortWrites(), testing::IsEmpty());
    EXPECT_EQ(DebugPortByte(), kept);
}

TEST(ProcessorCountTest, CountsBitsZeroToThirty) {
    const std::pair<DWORD_PTR, DWORD> cases[] = {
        {0, 0},
        {1, 1},
        {0x0F, 4},
        {0x80000000, 0},
        {0x80000001, 1},
        {0xFFFFFFFF, 31},
        {~DWORD_PTR{0}, 31},
        {0x7FFFFFFF, 31},
        {DWORD_PTR{0x1} << 40 | 0x6, 2},
    };
    for (const auto& [mask, count] : cases) {
        EXPECT_EQ(CountProcessors(mask), count) << std::hex << mask;
    }
}

TEST(ProcessorCountTest, CommandAnswersTheProcessAffinity) {
    DWORD_PTR process = 0;
    ASSERT_TRUE(platform::rtx::RtGetProcessAffinityMask(&process, nullptr));
    const DWORD expected = CountProcessors(process);
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(GetCoreCount(), expected);

    CRTXController controller(0);
    RtxCommandBlock block{};
    block.type = RTX_MSG_CONTROLLER_GET_CORE_COUNT;
    SetPayloadWord(block, 0, 0xDEAD);
    EXPECT_EQ(DispatchCommand(controller.Context(), block), S_OK);
    EXPECT_EQ(PayloadWord(block, 0), expected);
}

// ---- PCI ------------------------------------------------------------------------------------

// Buses that answer, functions that sit on them, and the port accesses made.
class FakePci final : public IPciAccess {
public:
    struct Port {
        char op;  // 'L' 32-bit write, 'r' byte read, 'w' byte write
        ULONG port;
        ULONG value;
        bool operator==(const Port&) const = default;
    };

    void AddBus(ULONG bus) { buses_[bus]; }
    void Add(ULONG bus, ULONG device, ULONG function, WORD vendor, WORD id, BYTE cacheLine = 8,
             BYTE secondary = 0) {
        BYTE header[64] = {};
        header[0] = static_cast<BYTE>(vendor);
        header[1] = static_cast<BYTE>(vendor >> 8);
        header[2] = static_cast<BYTE>(id);
        header[3] = static_cast<BYTE>(id >> 8);
        header[0x0C] = cacheLine;
        header[0x19] = secondary;
        std::memcpy(buses_[bus][device | function << 5].data(), header, sizeof header);
    }

    ULONG ReadConfiguration(ULONG bus, ULONG slot, void* buffer, ULONG offset,
                            ULONG length) override {
        reads.push_back({bus, slot});
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(length, 64u);
        const auto found = buses_.find(bus);
        if (found == buses_.end()) return 0;
        const auto function = found->second.find(slot);
        if (function == found->second.end()) {
            // What a bus answers for an empty slot.
            static const BYTE kNone[2] = {0xFF, 0xFF};
            std::memcpy(buffer, kNone, 2);
            return 2;
        }
        std::memcpy(buffer, function->second.data(), 64);
        return 64;
    }
    bool WritePortUlong(ULONG port, ULONG value) override {
        ports.push_back({'L', port, value});
        if (port == 0xCF8) address_ = value;
        return true;
    }
    bool ReadPortUchar(ULONG port, UCHAR* value) override {
        const ULONG bus = address_ >> 16 & 0xFF;
        const ULONG slot = (address_ >> 11 & 0x1F) | (address_ >> 8 & 0x7) << 5;
        const ULONG offset = (address_ & 0xFC) + (port - 0xCFC);
        *value = buses_[bus][slot][offset];
        ports.push_back({'r', port, *value});
        return true;
    }
    bool WritePortUchar(ULONG port, UCHAR value) override {
        ports.push_back({'w', port, value});
        return true;
    }

    std::vector<std::pair<ULONG, ULONG>> reads;
    std::vector<Port> ports;

private:
    std::map<ULONG, std::map<ULONG, std::array<BYTE, 64>>> buses_;
    ULONG address_ = 0;
};

constexpr WORD kTexas = 0x104C;
constexpr WORD kBridge = 0x8231;
constexpr WORD kPhilips = 0x1131;

TEST(PciTest, WithoutABusTheScanEndsAtTheFirstRead) {
    ConsoleCapture console;
    platform::rtx::ClearBusDataRecords();
    EXPECT_TRUE(SetPCIBridgesCacheLineSize());
    const auto records = platform::rtx::BusDataRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].busDataType, platform::rtx::PCIConfiguration);
    EXPECT_EQ(records[0].bus, 0u);
    EXPECT_EQ(records[0].slot, 0u);
    EXPECT_EQ(records[0].offset, 0u);
    EXPECT_EQ(records[0].length, 64u);
    EXPECT_EQ(console.Text(),
              "/////////////////////////////////////////////////////\n"
              "Set Cache Line Size to 0x20 on PCI bridges:\n"
              "\n");

    platform::rtx::ClearBusDataRecords();
    EXPECT_FALSE(FindDSPCardOnBus(3));
    ASSERT_EQ(platform::rtx::BusDataRecords().size(), 1u);
    EXPECT_EQ(platform::rtx::BusDataRecords()[0].bus, 3u);
}

TEST(PciTest, SetsTheCacheLineOnlyOfBridgesWithACardBehindThem) {
    ConsoleCapture console;
    FakePci pci;
    pci.Add(0, 0, 0, 0x8086, 0x1237);
    pci.AddBus(1);
    pci.Add(0, 1, 0, kTexas, kBridge, 0x08, 2);  // a card behind it
    pci.Add(0, 1, 2, kTexas, kBridge, 0x08, 4);  // behind an absent function 1: never seen
    pci.Add(0, 2, 0, kTexas, kBridge, 0x10, 3);  // nothing of ours behind it
    pci.Add(0, 3, 0, kTexas, 0x8232);            // another bridge of the maker
    pci.Add(2, 5, 1, kPhilips, 0x5406, 0x04);
    pci.Add(2, 5, 0, kPhilips, 0x5402);  // an older processor
    pci.Add(3, 0, 0, kPhilips, 0x5400);
    pci.Add(4, 0, 0, kPhilips, 0x5405);

    EXPECT_TRUE(SetPCIBridgesCacheLineSize(pci));

    using P = FakePci::Port;
    EXPECT_THAT(pci.ports, testing::ElementsAre(
                               // Bus 0, device 1: secondary bus 2, where the card sits.
                               P{'L', 0xCF8, 0x80000818}, P{'r', 0xCFD, 2},
                               P{'L', 0xCF8, 0x8000080C}, P{'w', 0xCFC, 0x20},
                               // Bus 0, device 2: secondary bus 3, no card.
                               P{'L', 0xCF8, 0x80001018}, P{'r', 0xCFD, 3}));
    const std::string text = console.Text();
    EXPECT_NE(text.find("Found Texas PCI bridge on bus VendorID: 0x104c, DeviceID: 0x8231, Bus: "
                        "0x0, SlotNumber: 0x1 CacheLine = 0x8\n"),
              std::string::npos);
    EXPECT_NE(text.find("\tFound OndX on bus VendorID: 0x1131, DeviceID: 0x5406, Bus: 0x2, "
                        "SlotNumber: 0x25 CacheLine = 0x4\n"),
              std::string::npos);
    EXPECT_EQ(text.find("DeviceID: 0x8232"), std::string::npos);
    // The scan read buses 0 to 4 and ended at bus 5, the first that does not answer; the
    // function behind an absent one was never read.
    EXPECT_EQ(pci.reads.back(), std::make_pair(ULONG{5}, ULONG{0}));
    EXPECT_EQ(
        std::count(pci.reads.begin(), pci.reads.end(), std::make_pair(ULONG{0}, ULONG{2 << 5 | 1})),
        0);
}

TEST(PciTest, FindsOnlyTheNewerCardsOnTheBusAsked) {
    ConsoleCapture console;
    FakePci pci;
    pci.Add(7, 31, 0, kPhilips, 0x5405);
    pci.Add(8, 0, 0, kPhilips, 0x5406);
    EXPECT_TRUE(FindDSPCardOnBus(7, pci));
    EXPECT_FALSE(FindDSPCardOnBus(9, pci));  // does not answer
    pci.AddBus(10);
    EXPECT_FALSE(FindDSPCardOnBus(10, pci));  // answers, empty
    EXPECT_NE(console.Text().find("Bus: 0x7, SlotNumber: 0x1f"), std::string::npos);
}

TEST(PciTest, ABusThatAlwaysAnswersIsScannedOnlyUpToTheLastBusNumber) {
    ConsoleCapture console;
    FakePci pci;
    for (ULONG bus = 0; bus < 300; ++bus) pci.AddBus(bus);
    EXPECT_TRUE(SetPCIBridgesCacheLineSize(pci));
    EXPECT_EQ(pci.reads.size(), 256u * 32u);
    EXPECT_EQ(pci.reads.back().first, 255u);
}

TEST(PciTest, TheMachineReachesNoConfigurationPort) {
    // The real-time layer here has byte writes only: the fix-up can read but not write.
    UCHAR value = 0;
    EXPECT_FALSE(MachinePciAccess().WritePortUlong(0xCF8, 0x80000000));
    EXPECT_FALSE(MachinePciAccess().ReadPortUchar(0xCFC, &value));
}

}  // namespace
}  // namespace vorak
