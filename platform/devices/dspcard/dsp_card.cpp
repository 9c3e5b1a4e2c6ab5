/*
 * Simulates the card's memory regions and its period clock. DspCard::Create registers the regions
 * and fills in the information block, which Tick then advances. Fault requests from other threads
 * wait in atomics until Tick takes them, while standing_ and owed_ belong to the ticking thread
 * alone. DspCardClock provides that thread and ticks its cards in the order given.
 */
#include "platform/devices/dspcard/dsp_card.h"

#include <time.h>


namespace platform::devices::dspcard {

std::unique_ptr<DspCard> DspCard::Create(std::uint32_t physical,
                                         std::uint32_t channelBufferSize) {
    std::unique_ptr<DspCard> card(new DspCard);
    card->physical_ = physical;
    card->info_ = platform::rtx::PhysicalMemoryRegion::Register(physical, kPlayRecInfoSize);
    // Returning here destroys the card and with it the regions already obtained, so a failed
    // Create leaves no half-built card.
    if (!card->info_) return nullptr;
    card->inputs_ = platform::rtx::PhysicalMemoryRegion::Register(
        LONGLONG{physical} + kInputBufferOffset, kInputBufferSize);
    if (!card->inputs_) return nullptr;
    card->outputs_ = platform::rtx::PhysicalMemoryRegion::Register(
        LONGLONG{physical} + kOutputBufferOffset, kOutputBufferSize);
    if (!card->outputs_) return nullptr;
    card->bufferSize_.store(channelBufferSize, std::memory_order_relaxed);
    PlayRecInfo& info = card->Info();
    info.inputBufferPhysical = physical + kInputBufferOffset;
    info.outputBufferPhysical = physical + kOutputBufferOffset;
    Store(info.dwDirectIOChannelBufferSize, channelBufferSize);
    return card;
}

DspCard::~DspCard() = default;

void DspCard::Tick() {
    // The exchange takes the request and clears it in one step, so a hold added at the same moment
    // is neither lost nor counted twice. Further holds add to those still standing.
    standing_ += hold_.exchange(0, std::memory_order_acq_rel);
    if (standing_ != 0) {
        --standing_;
        ++owed_;
        return;
    }
    // After HoldBack(2) two ticks stand and the third advances 1 + 2 = 3 frames. Skips are taken
    // only here, so one requested during a hold waits until the card moves again.
    const std::uint32_t frames = 1 + owed_ + skip_.exchange(0, std::memory_order_acq_rel);
    owed_ = 0;
    const std::uint32_t size = bufferSize_.load(std::memory_order_acquire);
    PlayRecInfo& info = Info();
    // Everything of the period first, the frame counter last.
    Store(info.GlobalSAC, Load(info.GlobalSAC) + std::uint64_t{frames} * size);
    // The index flips only for an odd number of frames: 3 frames end on the other half, 2 on the
    // same one.
    Store(info.dwDirectIOBufferIndex, Load(info.dwDirectIOBufferIndex) ^ (frames & 1));
    Store(info.dwDirectIOChannelBufferSize, size);
    Store(info.frameCounter, Load(info.frameCounter) + frames);
}

void DspCard::SkipPeriods(std::uint32_t periods) {
    skip_.fetch_add(periods, std::memory_order_acq_rel);
}
void DspCard::HoldBack(std::uint32_t periods) { hold_.fetch_add(periods, std::memory_order_acq_rel); }
void DspCard::SetChannelBufferSize(std::uint32_t samples) {
    bufferSize_.store(samples, std::memory_order_release);
}

void DspCard::RefuseMapping(Region region, bool refused) {
    switch (region) {
        case Region::Info: info_->SetRefused(refused); break;
        case Region::Inputs: inputs_->SetRefused(refused); break;
        case Region::Outputs: outputs_->SetRefused(refused); break;
    }
}


bool DspCardClock::Start(std::vector<DspCard*> cards, std::chrono::nanoseconds period) {
    // The exchange lets only one of several simultaneous calls go on. The cards are stored before
    // the thread starts, so Run reads them without a lock.
    if (running_.exchange(true, std::memory_order_acq_rel)) return false;
    cards_ = std::move(cards);
    thread_ = std::thread([this, period] { Run(period); });
    return true;
}

// The flag does not interrupt a sleep, so this can wait about a period, and one more tick may
// happen before the join returns.
void DspCardClock::Stop() {
    running_.store(false, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

void DspCardClock::Run(std::chrono::nanoseconds period) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long long step = period.count();
    while (running_.load(std::memory_order_acquire)) {
        // Deadlines are absolute and each is built on the one before, so the time spent ticking
        // does not add up as drift. The carry keeps tv_nsec below a second: 999,000,000 +
        // 2,000,000 becomes one second more and 1,000,000.
        long long ns = next.tv_nsec + step;
        next.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
        next.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        // A signal can end the sleep early; the deadline is absolute, so sleeping again does not
        // lengthen the period.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
        for (DspCard* card : cards_) card->Tick();
        ticks_.fetch_add(1, std::memory_order_acq_rel);
        // Periods overslept whole are dropped, as a card's clock does not wait for anyone.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long behind = (now.tv_sec - next.tv_sec) * 1'000'000'000LL +
                                 (now.tv_nsec - next.tv_nsec);
        // With a 1 ms step, being 0.4 ms late keeps the schedule and shortens the next sleep,
        // while 3.5 ms late restarts it from now.
        if (behind > step) next = now;
    }
}

}  // namespace platform::devices::dspcard
