/*
 * Carries printed text from any thread to a debug ring and the console. Real-time threads push
 * into one of two lock-free queues and wake the writer thread if it sleeps; other threads take
 * writeLock_, empty both queues and then write their own text. That lock makes whoever drains the
 * queues their single reader. Without a writer, queued lines wait until an ordinary thread prints,
 * flushes or closes.
 */
#include "vorak/print_road.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/rtx/console.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/futex_word.h"
#include "vorak/monotonic_deadline.h"

namespace vorak {

// ---- the queue ------------------------------------------------------------------------------

CPrintLineQueue::CPrintLineQueue(std::size_t lines) : capacity_(lines), lines_(new Line[lines]) {
    // Slot i starts free for position i. With 4 lines, slot 1 goes from 1 to 2 when filled, to 5
    // when drained and to 6 when filled on the next lap.
    for (std::size_t i = 0; i < capacity_; ++i) {
        lines_[i].sequence.store(i, std::memory_order_relaxed);
    }
}

bool CPrintLineQueue::Push(std::string_view text) {
    std::size_t position = enqueue_.load(std::memory_order_relaxed);
    Line* line = nullptr;
    for (;;) {
        line = &lines_[position % capacity_];
        const std::size_t sequence = line->sequence.load(std::memory_order_acquire);
        // Negative means the slot still holds last lap's line: with 4 lines, position 4 finds
        // sequence 1 in slot 0, giving -3, so the queue is full. Positive means another producer
        // took this position.
        const auto difference =
            static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
        if (difference == 0) {
            // A failed exchange reloads position, so the loop retries with the current one.
            if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                break;
            }
        } else if (difference < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            position = enqueue_.load(std::memory_order_relaxed);
        }
    }
    const std::size_t length = std::min(text.size(), kLineBytes);
    std::memcpy(line->text, text.data(), length);
    line->length = static_cast<std::uint32_t>(length);
    // Publishes the text and length written above; until then the reader stops at this slot, even
    // if later ones are filled.
    line->sequence.store(position + 1, std::memory_order_release);
    return true;
}

// Reads dequeue_, which is not atomic, so the caller must keep Drain from running meanwhile.
bool CPrintLineQueue::Empty() const {
    return lines_[dequeue_ % capacity_].sequence.load(std::memory_order_acquire) != dequeue_ + 1;
}

// ---- the road -------------------------------------------------------------------------------

CPrintRoad::CPrintRoad() : queue_(kQueuedLines), timerQueue_(kTimerQueuedLines) {}

CPrintRoad::~CPrintRoad() { Close(); }

bool CPrintRoad::Open(const WCHAR* name) {
    std::lock_guard lock(writeLock_);
    if (open_.load(std::memory_order_acquire)) return true;
    auto ring = std::make_unique<CVNAL_TargetDbgPrintf>();
    if (!ring->Attach(name, true)) {
        platform::rtx::RtPrintf("No debug print ring: lines go to the console only\n");
        return false;
    }
    ring_ = std::move(ring);
    // Set before the thread starts, or WriterProc could find it false and return at once.
    writerRunning_.store(true, std::memory_order_release);
    writer_ = platform::Thread::Start([this] { return WriterProc(); },
                                      platform::ThreadOptions().Name("vorak prints"));
    if (!writer_) {
        writerRunning_.store(false, std::memory_order_release);
        ring_.reset();
        platform::rtx::RtPrintf("The debug print ring has no writer: lines go to the console only\n");
        return false;
    }
    open_.store(true, std::memory_order_release);
    return true;
}

void CPrintRoad::Close() {
    if (writer_) {
        writerRunning_.store(false, std::memory_order_release);
        wake_.fetch_add(1, std::memory_order_seq_cst);
        platform::detail::FutexWake(wake_, 1);
        // Waited for before writeLock_ is taken, since the writer needs that lock in Flush and
        // could otherwise never finish.
        writer_->Wait();
        writer_.reset();
    }
    std::lock_guard lock(writeLock_);
    // Catches lines queued after the writer's last pass, while the ring is still attached.
    WriteQueued();
    open_.store(false, std::memory_order_release);
    ring_.reset();
}

bool CPrintRoad::IsOpen() const { return open_.load(std::memory_order_acquire); }

void CPrintRoad::Print(std::string_view text) {
    if (text.empty()) return;
    if (platform::IsRealTimeThread()) {
        // The timers' few lines (the clock's losses and settings, which the host counts) have a
        // queue of their own, which a flood of the period's lines cannot fill.
        CPrintLineQueue& queue = platform::IsLockFreeThread() ? queue_ : timerQueue_;
        if (queue.Push(text)) queued_.fetch_add(1, std::memory_order_relaxed);
        // Woken only when it sleeps: a burst of lines costs one wake, and none waits.
        wake_.fetch_add(1, std::memory_order_seq_cst);
        // Sequential consistency on both sides means that either this load sees the writer asleep
        // or the writer's second look at wake_ sees the increment.
        if (writerSleeps_.load(std::memory_order_seq_cst) != 0) {
            platform::detail::FutexWake(wake_, 1);
        }
        return;
    }
    std::lock_guard lock(writeLock_);
    WriteQueued();
    WriteLine(text);
}

void CPrintRoad::Flush() {
    std::lock_guard lock(writeLock_);
    WriteQueued();
}

void CPrintRoad::WriteQueued() {
    queue_.Drain([this](std::string_view line) { WriteLine(line); });
    timerQueue_.Drain([this](std::string_view line) { WriteLine(line); });
    const std::uint64_t dropped = Dropped();
    // The count is the running total of both queues, reported again only when it has grown.
    if (dropped != droppedReported_) {
        droppedReported_ = dropped;
        char line[96];
        std::snprintf(line, sizeof line, "Vorak: %llu lines of the period were not printed\n",
                      static_cast<unsigned long long>(dropped));
        WriteLine(line);
    }
}

void CPrintRoad::WriteLine(std::string_view text) {
    // The ring keeps the first 255 characters of a line; the console has it whole.
    if (ring_) ring_->Write(text);
    // Passed through %s so that percent signs in the text are not taken as formats; the copy
    // supplies the terminator.
    platform::rtx::RtPrintf("%s", std::string(text).c_str());
}

DWORD CPrintRoad::WriterProc() {
    while (writerRunning_.load(std::memory_order_acquire)) {
        // Read before the flush, so a line queued during or after it changes wake_ and the writer
        // goes round again instead of sleeping.
        const std::uint32_t seen = wake_.load(std::memory_order_seq_cst);
        Flush();
        writerSleeps_.store(1, std::memory_order_seq_cst);
        if (wake_.load(std::memory_order_seq_cst) == seen &&
            writerRunning_.load(std::memory_order_acquire)) {
            const timespec deadline =
                MonotonicDeadline(std::int64_t{kWriterIntervalMs} * 1'000'000);
            platform::detail::FutexWait(wake_, seen, &deadline);
        }
        writerSleeps_.store(0, std::memory_order_relaxed);
    }
    return 0;
}

CPrintRoad& PrintRoad() {
    // Never destroyed: lines printed while the process exits still find it.
    static CPrintRoad* road = new CPrintRoad;
    return *road;
}

}  // namespace vorak
