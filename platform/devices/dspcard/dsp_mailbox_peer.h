#pragma once
// The card side of a DSP program's two mailboxes: the command block "TM_Ctrl<n>" with its
// events "E_TM_Ctrl<n>" / "E_H_Ctrl<n>" and the allocation block "TM_Mem<n>" with
// "E_TM_Mem<n>" / "E_H_Mem<n>". A card thread answers each request from the answers a test
// sets, allocates from the card's memory, and records every request. The card's memory is
// registered as device memory at the board's memory address, so the host reaches the card
// addresses it is handed the way it reaches real card memory.
//
// The card's own varispeed (action 93: the code at offset 4, its value at offset 12; code 6
// the ratio's float bits, code 7 the mode 0 pull-up, 1 pull-down, 2 varispeed, 3 nominal) is
// kept here: the speed the card's clock then runs at is Speed(). Other codes are refused with
// status 1.
//
// Faults a test can inject: requests recorded but never answered (dropped), and a request held
// back until the test releases it (a late answer).

#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/dspcard/trimedia_machine.h"
#include "platform/rtx/physical_memory.h"

namespace platform::devices::dspcard {

struct MailboxRequest {
    std::int32_t action = 0;
    std::uint32_t words[3] = {};        // offsets 4, 8 and 12 (allocation block: 4, 8, unused)
    std::vector<std::uint8_t> payload;  // the 256 payload bytes as the card found them
};

struct MailboxAnswer {
    std::uint32_t word4 = 0;
    std::uint32_t word8 = 0;
    std::uint32_t word16 = 0;
};

class DspMailboxPeer {
public:
    // Nothing when the card memory cannot be registered at `memoryPhysical`.
    static std::unique_ptr<DspMailboxPeer> Start(TriMediaMachine& machine, std::uint32_t dsp,
                                                 std::uint32_t memoryPhysical,
                                                 std::uint32_t memorySize);
    ~DspMailboxPeer();
    DspMailboxPeer(const DspMailboxPeer&) = delete;
    DspMailboxPeer& operator=(const DspMailboxPeer&) = delete;

    // What the card answers to `action` on the command block (all zero unless set).
    void SetAnswer(std::int32_t action, MailboxAnswer answer);
    // Answers `action` from the request instead (on the card thread); an empty one removes it.
    using Responder = std::function<MailboxAnswer(const MailboxRequest&)>;
    void SetResponder(std::int32_t action, Responder responder);
    // Copies `size` bytes into card memory; their card address (0 when memory is full).
    std::uint32_t Place(const void* data, std::uint32_t size);
    // The host view of a card address inside card memory; null outside.
    void* Host(std::uint32_t cardAddress) const;

    // The speed the card runs at by its varispeed: 1.0 until it is told otherwise.
    double Speed() const;

    std::vector<MailboxRequest> Requests() const;
    // Waits until the card thread has recorded `count` command-block requests; false when it
    // has not within `timeout`.
    bool WaitRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<MailboxRequest> MemoryRequests() const;
    void ClearRequests();
    // Allocations of the allocation block that were not freed.
    std::size_t LiveAllocations() const;

    // The next `count` requests of either block are recorded and never answered.
    void DropNext(int count);
    // The next request of either block is recorded and answered only at ReleaseHeld.
    void HoldNext();
    // Waits until the card thread has taken the request HoldNext holds back; false when none
    // is held within `timeout`.
    bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Answers the held request now; false when none is held.
    bool ReleaseHeld();

private:
    DspMailboxPeer(TriMediaMachine& machine, std::uint32_t dsp) : machine_(machine), dsp_(dsp) {}
    void Run();
    void Serve(bool control);
    void Answer(bool control, const MailboxRequest& request);
    // Action 93 on the card: the status it answers.
    std::uint32_t Varispeed(const MailboxRequest& request);

    TriMediaMachine& machine_;
    const std::uint32_t dsp_;
    std::unique_ptr<platform::rtx::PhysicalMemoryRegion> memory_;
    std::uint32_t memorySize_ = 0;
    mutable std::mutex lock_;
    std::condition_variable recorded_;  // a request recorded or held
    std::map<std::int32_t, MailboxAnswer> answers_;
    std::map<std::int32_t, Responder> responders_;
    std::vector<MailboxRequest> requests_;
    std::vector<MailboxRequest> memRequests_;
    std::map<std::uint32_t, std::uint32_t> allocations_;
    std::uint32_t next_ = 0;
    std::uint32_t varispeedMode_ = 3;        // nominal
    std::uint32_t varispeedRatioBits_ = 0x3F800000;  // 1.0f
    int drop_ = 0;
    bool holdNext_ = false;
    bool held_ = false;
    bool heldControl_ = false;
    MailboxRequest heldRequest_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace platform::devices::dspcard
