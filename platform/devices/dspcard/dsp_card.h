#pragma once
// A simulated DSP card, hardware side: the card's play/record information block and its two
// direct-I/O buffers, registered as device memory at fake physical addresses so that a driver
// reaches them with RtMapMemory, in this process or another; and the card's period clock.
//
// Memory map of a card registered at physical address P:
//   P            the play/record information block (kPlayRecInfoSize bytes)
//   P + 0x1000   the input direct-I/O buffer (kInputBufferSize bytes)
//   P + 0x20000  the output direct-I/O buffer (kOutputBufferSize bytes)
// so cards placed kCardAddressStride apart never overlap.
//
// Each period (Tick) the card hands the host the other buffer half, adds the period's samples to
// GlobalSAC and then advances its frame counter. Faults a test can inject: periods lost (the
// counter jumps), a card held back (its counter stands still, then catches up), a changed
// channel buffer size, a refused mapping.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/devices/dspcard/play_rec_info.h"
#include "platform/rtx/physical_memory.h"

namespace platform::devices::dspcard {

inline constexpr std::uint32_t kInputBufferOffset = 0x1000;
inline constexpr std::uint32_t kOutputBufferOffset = 0x20000;
inline constexpr std::uint32_t kCardAddressStride = 0x40000;

class DspCard {
public:
    enum class Region { Info, Inputs, Outputs };

    // Nothing, with the last error set, when a region cannot be registered (one is there
    // already, or no memory). `channelBufferSize` is the samples per channel and period.
    static std::unique_ptr<DspCard> Create(std::uint32_t physical,
                                           std::uint32_t channelBufferSize);
    ~DspCard();
    DspCard(const DspCard&) = delete;
    DspCard& operator=(const DspCard&) = delete;

    std::uint32_t Physical() const { return physical_; }
    PlayRecInfo& Info() const { return *static_cast<PlayRecInfo*>(info_->Data()); }
    std::uint32_t* Inputs() const { return static_cast<std::uint32_t*>(inputs_->Data()); }
    std::uint32_t* Outputs() const { return static_cast<std::uint32_t*>(outputs_->Data()); }

    // One period of the card's clock. Called from one thread at a time.
    void Tick();

    // ---- faults; each may be set from any thread, and takes effect at the next tick ----------
    // The next tick advances `periods` + 1 frames at once: `periods` were lost.
    void SkipPeriods(std::uint32_t periods);
    // The next `periods` ticks leave the card standing; the tick after them catches up.
    void HoldBack(std::uint32_t periods);
    void SetChannelBufferSize(std::uint32_t samples);
    // While set, the driver's mapping of that region fails.
    void RefuseMapping(Region region, bool refused);

private:
    DspCard() = default;

    std::uint32_t physical_ = 0;
    std::unique_ptr<platform::rtx::PhysicalMemoryRegion> info_;
    std::unique_ptr<platform::rtx::PhysicalMemoryRegion> inputs_;
    std::unique_ptr<platform::rtx::PhysicalMemoryRegion> outputs_;
    std::atomic<std::uint32_t> skip_{0};
    std::atomic<std::uint32_t> hold_{0};
    // The ticking thread's own: ticks still to stand, frames to catch up.
    std::uint32_t standing_ = 0;
    std::uint32_t owed_ = 0;
    std::atomic<std::uint32_t> bufferSize_{0};
};

// The word clock the cards of one machine share: ticks every card in order, once a period on
// the monotonic clock. A period it oversleeps is not caught up on.
class DspCardClock {
public:
    DspCardClock() = default;
    ~DspCardClock() { Stop(); }
    DspCardClock(const DspCardClock&) = delete;
    DspCardClock& operator=(const DspCardClock&) = delete;

    // False when already running. The cards must outlive Stop.
    bool Start(std::vector<DspCard*> cards, std::chrono::nanoseconds period);
    void Stop();
    std::uint64_t Ticks() const { return ticks_.load(std::memory_order_acquire); }

private:
    void Run(std::chrono::nanoseconds period);

    std::vector<DspCard*> cards_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> ticks_{0};
};

}  // namespace platform::devices::dspcard
