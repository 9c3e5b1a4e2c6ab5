/*
 * Plays the card's side of two mailboxes, one for control and one for memory. Start registers the
 * card memory and launches a thread that waits in Run for a card event; Serve then copies the
 * request out of the shared block, records it, and drops it, holds it or passes it to Answer,
 * which writes the reply and signals the host. Allocation requests are met from the registered
 * memory through Place. lock_ guards the shared state and is released before Answer, which takes
 * it again.
 */
#include "platform/devices/dspcard/dsp_mailbox_peer.h"
#include "platform/devices/dspcard/block_words.h"

#include <cstring>

namespace platform::devices::dspcard {
namespace {

// "TM_Ctrl" with dsp 2 gives "TM_Ctrl2", so each DSP has its own blocks and events.
std::string Named(const char* word, std::uint32_t dsp) {
    return word + std::to_string(dsp);
}


}  // namespace

std::unique_ptr<DspMailboxPeer> DspMailboxPeer::Start(TriMediaMachine& machine, std::uint32_t dsp,
                                                      std::uint32_t memoryPhysical,
                                                      std::uint32_t memorySize) {
    std::unique_ptr<DspMailboxPeer> peer(new DspMailboxPeer(machine, dsp));
    peer->memory_ = platform::rtx::PhysicalMemoryRegion::Register(memoryPhysical, memorySize);
    if (!peer->memory_) return nullptr;
    peer->memorySize_ = memorySize;
    peer->next_ = 0x100;  // card address 0 stays "none"
    // Started last, when the memory fields are set, since the thread may serve an allocation at
    // once. It holds a plain pointer, which stays valid because the destructor joins.
    peer->thread_ = std::thread([p = peer.get()] { p->Run(); });
    return peer;
}

// stop_ is set before the wake, so the woken thread finds it at the top of its loop.
DspMailboxPeer::~DspMailboxPeer() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    machine_.WakeCard();
    if (thread_.joinable()) thread_.join();
}

void DspMailboxPeer::SetAnswer(std::int32_t action, MailboxAnswer answer) {
    std::lock_guard guard(lock_);
    answers_[action] = answer;
}

// An empty responder removes the entry, and the action's fixed answer applies again.
void DspMailboxPeer::SetResponder(std::int32_t action, Responder responder) {
    std::lock_guard guard(lock_);
    if (responder)
        responders_[action] = std::move(responder);
    else
        responders_.erase(action);
}

// next_ only moves up, so freeing an allocation does not give its space back. When the block does
// not fit, the result is 0 and nothing changes.
std::uint32_t DspMailboxPeer::Place(const void* data, std::uint32_t size) {
    std::lock_guard guard(lock_);
    // Rounds up to a multiple of 8: 0x101 becomes 0x108, while 0x100 stays.
    const std::uint32_t at = (next_ + 7u) & ~7u;
    if (std::uint64_t{at} + size > memorySize_) return 0;
    if (data != nullptr) std::memcpy(static_cast<std::byte*>(memory_->Data()) + at, data, size);
    next_ = at + size;
    return kCardMemoryBase + at;
}

// Tests only the address itself, so the caller must stay within the block it placed.
void* DspMailboxPeer::Host(std::uint32_t cardAddress) const {
    if (cardAddress < kCardMemoryBase || cardAddress - kCardMemoryBase >= memorySize_)
        return nullptr;
    return static_cast<std::byte*>(memory_->Data()) + (cardAddress - kCardMemoryBase);
}

double DspMailboxPeer::Speed() const {
    std::lock_guard guard(lock_);
    switch (varispeedMode_) {
        case 0: return 1.001f;
        case 1: return 0.999001f;
        case 2: {
            float ratio;
            std::memcpy(&ratio, &varispeedRatioBits_, sizeof ratio);
            return ratio;
        }
        // Mode 3, the highest Varispeed accepts, ends here.
        default: return 1.0;
    }
}

// Gives 0 when the setting is taken and 1 when refused. Storing a ratio does not select it: Speed
// uses it only in mode 2.
std::uint32_t DspMailboxPeer::Varispeed(const MailboxRequest& request) {
    constexpr std::uint32_t kRatio = 6, kMode = 7;
    std::lock_guard guard(lock_);
    const std::uint32_t value = request.words[2];
    if (request.words[0] == kRatio) {
        float ratio;
        // The negated test below also refuses NaN, which fails both comparisons.
        std::memcpy(&ratio, &value, sizeof ratio);
        // The card's clock cannot run outside the varispeed range.
        if (!(ratio >= 0.875f && ratio <= 1.125f)) return 1;
        varispeedRatioBits_ = value;
        return 0;
    }
    if (request.words[0] == kMode && value <= 3) {
        varispeedMode_ = value;
        return 0;
    }
    return 1;
}

std::vector<MailboxRequest> DspMailboxPeer::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}
// Counts control requests only, although recorded_ is notified for memory requests too.
bool DspMailboxPeer::WaitRequests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return recorded_.wait_for(guard, timeout, [&] { return requests_.size() >= count; });
}
std::vector<MailboxRequest> DspMailboxPeer::MemoryRequests() const {
    std::lock_guard guard(lock_);
    return memRequests_;
}
void DspMailboxPeer::ClearRequests() {
    std::lock_guard guard(lock_);
    requests_.clear();
    memRequests_.clear();
}
std::size_t DspMailboxPeer::LiveAllocations() const {
    std::lock_guard guard(lock_);
    return allocations_.size();
}
void DspMailboxPeer::DropNext(int count) {
    std::lock_guard guard(lock_);
    drop_ = count;
}
void DspMailboxPeer::HoldNext() {
    std::lock_guard guard(lock_);
    holdNext_ = true;
}

bool DspMailboxPeer::WaitHeld(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return recorded_.wait_for(guard, timeout, [&] { return held_; });
}

// The answer is sent from the caller's thread, with lock_ released because Answer takes it.
bool DspMailboxPeer::ReleaseHeld() {
    MailboxRequest request;
    bool control = false;
    {
        std::lock_guard guard(lock_);
        if (!held_) return false;
        held_ = false;
        request = heldRequest_;
        control = heldControl_;
    }
    Answer(control, request);
    return true;
}

void DspMailboxPeer::Run() {
    const std::string ctrl = Named("E_TM_Ctrl", dsp_);
    const std::string mem = Named("E_TM_Mem", dsp_);
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (stop_) return;
        }
        const std::string got =
            machine_.WaitCardSignal(dsp_, {ctrl, mem}, std::chrono::milliseconds(1000));
        // No event came within the wait; go round to look at stop_ again.
        if (got.empty()) continue;
        Serve(got == ctrl);
    }
}

void DspMailboxPeer::Serve(bool control) {
    MailboxRequest request;
    const std::string block = Named(control ? "TM_Ctrl" : "TM_Mem", dsp_);
    const bool read = machine_.WithCardBlock(dsp_, block, [&](std::byte* b, std::uint32_t size) {
        if (size < 12) return;
        request.action = static_cast<std::int32_t>(Word(b, 0));
        request.words[0] = Word(b, 4);
        request.words[1] = Word(b, 8);
        if (size >= 16) request.words[2] = Word(b, 12);
        // 276 is the payload's offset of 20 plus its 256 bytes; for smaller blocks the payload
        // stays empty.
        if (size >= 276) {
            request.payload.resize(256);
            std::memcpy(request.payload.data(), b + 20, 256);
        }
    });
    if (!read) return;
    {
        std::lock_guard guard(lock_);
        (control ? requests_ : memRequests_).push_back(request);
        // lock_ is still held, so a WaitHeld caller woken here tests held_ only after the hold
        // below is set.
        recorded_.notify_all();
        // Drops are used up before a hold, so with both set the hold takes the first request not
        // dropped. A dropped request is still recorded.
        if (drop_ > 0) {
            --drop_;
            return;
        }
        if (holdNext_) {
            holdNext_ = false;
            held_ = true;
            heldControl_ = control;
            heldRequest_ = request;
            return;
        }
    }
    Answer(control, request);
}

void DspMailboxPeer::Answer(bool control, const MailboxRequest& request) {
    if (control) {
        MailboxAnswer a;
        // Later sources win: this result, then the fixed answer, then the responder. The varispeed
        // setting changes even when its result is replaced.
        if (request.action == 93) a.word4 = Varispeed(request);
        Responder responder;
        {
            std::lock_guard guard(lock_);
            auto it = answers_.find(request.action);
            if (it != answers_.end()) a = it->second;
            if (auto r = responders_.find(request.action); r != responders_.end())
                responder = r->second;
        }
        // Called without lock_, so a responder may use Place and other methods that take it.
        if (responder) a = responder(request);
        machine_.WithCardBlock(dsp_, Named("TM_Ctrl", dsp_), [&](std::byte* b, std::uint32_t size) {
            if (size < 20) return;
            PutWord(b, 4, a.word4);
            PutWord(b, 8, a.word8);
            PutWord(b, 16, a.word16);
        });
        // Signalled after the write, so the host finds the answer when it wakes.
        machine_.SignalHost(dsp_, Named("E_H_Ctrl", dsp_));
        return;
    }
    std::uint32_t answer = 0;
    switch (request.action) {
        case 1: {  // allocate
            // Place takes lock_ itself, so the guard has to come after it. A failed allocation
            // answers 0 and is not recorded.
            answer = Place(nullptr, request.words[0]);
            std::lock_guard guard(lock_);
            if (answer != 0) allocations_[answer] = request.words[0];
            break;
        }
        case 0: {  // free
            std::lock_guard guard(lock_);
            // The address arrives at byte 8, the same place an allocation's answer is written. An
            // unknown address erases nothing, and the reply is 0 either way.
            allocations_.erase(request.words[1]);
            break;
        }
        default:
            break;
    }
    machine_.WithCardBlock(dsp_, Named("TM_Mem", dsp_), [&](std::byte* b, std::uint32_t size) {
        if (size >= 12) PutWord(b, 8, answer);
    });
    machine_.SignalHost(dsp_, Named("E_H_Mem", dsp_));
}

}  // namespace platform::devices::dspcard
