/*
 * Lets a test run a CIODevicesManager against DspCard objects and heap memory, advancing time by
 * hand. MakeCards creates the cards, and Init passes the manager a board table naming them only by
 * address, so both derive addresses from the same formula. Tick then moves every card on and polls
 * node 0, Signalled consumes the frame event, and FinishPeriod ends the period. Printed text
 * gathers in one process-wide string that TakePrinted empties.
 */
#pragma once
// The manager over simulated cards in this process, with its lines captured.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iodevices/io_devices_manager.h"
#include "iodevices/iodn_ondrel.h"
#include "platform/devices/dspcard/dsp_card.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "vncommon/vnal/vnal_print.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace iodevices::test {

using platform::devices::dspcard::DspCard;

inline std::mutex& PrintLock() {
    static std::mutex lock;
    return lock;
}
// Returns a reference, so the caller must hold PrintLock() for as long as it uses the string.
inline std::string& Printed() {
    static std::string text;
    return text;
}
inline int Capture(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = VNAL_Format(line, sizeof line, format, args);
    va_end(args);
    // Taken only after formatting, so the lock covers just the append and each call's text goes in
    // whole.
    std::lock_guard guard(PrintLock());
    Printed() += line;
    return n;
}

// Live tables in plain memory; a core address is the pointer's low word.
class TestEnvironment final : public IIODevicesEnvironment {
public:
    void* AllocateLives(std::size_t size) override {
        if (refuseLives) return nullptr;
        return std::calloc(1, size);
    }
    void FreeLives(void* lives) override { std::free(lives); }
    bool AddDeviceMemory(void*, std::size_t) override { return true; }
    void RemoveDeviceMemory(void*) override {}
    std::uint32_t CoreAddressOf(const void* pointer) const override {
        // Drops the high half: 0x123456780 becomes 0x23456780, so only pointers below 4 GiB can be
        // turned back.
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
    }
    // Packs both into one number: id 3, value 1 gives 31. Values outside 0 to 9 would make pairs
    // ambiguous.
    void UserEventLog(LONG id, LONG value) override { events.push_back(id * 10 + value); }
    void SetPCIBridgesCacheLineSize() override { ++bridgeFixes; }

    bool refuseLives = false;
    std::vector<LONG> events;
    int bridgeFixes = 0;
};

class IODevicesTest : public ipc_test::IpcTest {
protected:
    static constexpr std::uint32_t kFirstCard = 0x80000000;
    static constexpr std::uint32_t kStride = platform::devices::dspcard::kCardAddressStride;

    void SetUp() override {
        IpcTest::SetUp();
        {
            std::lock_guard guard(PrintLock());
            Printed().clear();
        }
        previous_ = VNAL_SetPrintRoutine(&Capture);
    }
    void TearDown() override {
        // The manager goes while the cards its node mapped still exist, and before the print
        // routine is restored, so its closing lines are still captured.
        manager_.reset();
        cards_.clear();
        VNAL_SetPrintRoutine(previous_);
        IpcTest::TearDown();
    }

    // Numbering restarts at 0 on each call, so a second call would reuse the first card's address.
    void MakeCards(std::uint32_t count, std::uint32_t bufferSize = 64) {
        for (std::uint32_t i = 0; i < count; ++i) {
            cards_.push_back(DspCard::Create(kFirstCard + i * kStride, bufferSize));
            ASSERT_NE(cards_.back(), nullptr);
        }
    }
    // The start record's board table for `count` cards (or a count the table claims).
    std::vector<BYTE> BoardTable(std::uint32_t count) const {
        std::vector<BYTE> table(channel::BoardTableSize(count));
        std::memcpy(table.data(), &count, 4);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t physical = kFirstCard + i * kStride;
            // The size of a table of i boards is also the offset of entry i, just past the count
            // and earlier entries.
            std::memcpy(table.data() + channel::BoardTableSize(i), &physical, 8);
        }
        return table;
    }
    HRESULT Init(std::uint32_t boards, WORD frameSize = 64) {
        // The assignment destroys any earlier manager before the new one's Init runs, so a test
        // may call this repeatedly.
        manager_ = std::make_unique<CIODevicesManager>(environment_);
        const auto table = BoardTable(boards);
        return manager_->Init(boards != 0 ? std::span<const BYTE>(table) : std::span<const BYTE>(),
                              channel::IODevicesNetworkConfig{}, frameSize);
    }
    // The cast is unchecked: call this only after Init has succeeded with at least one board.
    CIODN_Ondrel& Node() { return *static_cast<CIODN_Ondrel*>(manager_->Node(0)); }
    // One period of every card, then one poll of the node.
    void Tick() {
        for (auto& card : cards_) card->Tick();
        Node().TimerHandler();
    }
    // One period, and whether the node counted it lost.
    bool TickLost() {
        // A loss stays in the status until read; without this, an earlier one would be reported
        // for this tick.
        manager_->CountStatusRead();
        Tick();
        return manager_->StatusLostFrame();
    }
    bool Signalled() {
        const bool set = Node().FrameEvent().IsSet();
        Node().FrameEvent().Reset();
        return set;
    }
    // The engine's side of a period.
    void FinishPeriod() {
        manager_->EndOfFrames();
    }
    std::string TakePrinted() {
        std::lock_guard guard(PrintLock());
        return std::exchange(Printed(), {});
    }
    // The board-lives record.
    static std::vector<BYTE> BoardLives(const std::vector<channel::BoardLivesEntry>& boards,
                                        std::uint32_t count = ~0u) {
        // The default means the true count. Another value makes the record lie: 2 with one entry
        // claims more than it holds.
        if (count == ~0u) count = static_cast<std::uint32_t>(boards.size());
        std::vector<BYTE> record(channel::BoardLivesSize(static_cast<std::uint32_t>(boards.size())));
        std::memcpy(record.data(), &count, 4);
        for (std::size_t i = 0; i < boards.size(); ++i) {
            std::memcpy(record.data() + channel::BoardLivesSize(static_cast<std::uint32_t>(i)),
                        &boards[i], sizeof boards[i]);
        }
        return record;
    }

    // Declared before the manager, which is built on it, so it is destroyed after it.
    TestEnvironment environment_;
    std::vector<std::unique_ptr<DspCard>> cards_;
    std::unique_ptr<CIODevicesManager> manager_;
    VNAL_PrintRoutine previous_ = nullptr;
};

inline channel::BoardLivesEntry Board(std::uint32_t in, std::uint32_t out, bool monitor,
                                      std::uint32_t format = 4) {
    channel::BoardLivesEntry entry{};
    entry.dcInputs = in;
    entry.dcOutputs = out;
    entry.monitors = monitor ? 2 : 0;
    entry.monitorEnabled = monitor ? 1 : 0;
    entry.inputFormat = format;
    entry.outputFormat = format;
    return entry;
}

}  // namespace iodevices::test
