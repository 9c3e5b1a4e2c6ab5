#pragma once
// Where Vorak's lines go: the debug print ring ("DPRINF_MEMORY") that the engine library's debug
// log reads, and the console beside it. The host that starts Vorak makes the ring and Vorak
// only writes into it, so a Vorak that is killed leaves no ring behind. A thread of the period
// (one marked lock-free) or a real-time timer never waits for either: its line is queued without
// a lock, the timers' in a queue of their own, and the road's writer, an ordinary thread, writes
// them out soon after, the period's first; any other thread writes what is queued and then its
// own line itself, so each thread's lines keep the order in which they were printed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/core/types.h"
#include "platform/sync/thread.h"
#include "vncommon/vnal/vnal_dbgprintf.h"

namespace vorak {

// A bounded queue of lines of at most kLineBytes: each slot's sequence number says whether it
// is free for the producer at that position (== position) or holds a line for the reader
// (== position + 1). Push never locks, blocks or allocates; a full queue drops the line and
// counts it.
class CPrintLineQueue {
public:
    static constexpr std::size_t kLineBytes = 256;

    explicit CPrintLineQueue(std::size_t lines);
    // False when the queue was full (the line is counted as dropped).
    bool Push(std::string_view text);
    // Hands every waiting line to `out`, oldest first, each terminated just past its end. One
    // reader at a time (the caller's lock).
    template <class Out>
    void Drain(Out&& out) {
        for (;;) {
            Line& line = lines_[dequeue_ % capacity_];
            if (line.sequence.load(std::memory_order_acquire) != dequeue_ + 1) break;
            char text[kLineBytes + 1];
            std::memcpy(text, line.text, line.length);
            text[line.length] = '\0';
            line.sequence.store(dequeue_ + capacity_, std::memory_order_release);
            ++dequeue_;
            out(std::string_view(text, line.length));
        }
    }
    bool Empty() const;
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct alignas(64) Line {
        std::atomic<std::size_t> sequence{0};
        std::uint32_t length = 0;
        char text[kLineBytes];
    };
    const std::size_t capacity_;
    std::unique_ptr<Line[]> lines_;
    alignas(64) std::atomic<std::size_t> enqueue_{0};
    alignas(64) std::size_t dequeue_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
};

class CPrintRoad {
public:
    static constexpr std::size_t kQueuedLines = 1024;
    static constexpr std::size_t kTimerQueuedLines = 256;
    // How long the writer sleeps when no period thread wakes it.
    static constexpr unsigned kWriterIntervalMs = 50;

    CPrintRoad();
    ~CPrintRoad();
    CPrintRoad(const CPrintRoad&) = delete;
    CPrintRoad& operator=(const CPrintRoad&) = delete;

    // Takes the ring `name` (null: "DPRINF_MEMORY") that the host made and starts the writer.
    // False, with the console still printing every line, when no host made one or it cannot
    // be used.
    bool Open(const WCHAR* name = nullptr);
    // Writes out what is queued, stops the writer and lets the ring go. Lines printed later
    // reach the console alone.
    void Close();
    bool IsOpen() const;

    // One printed text, from any thread (see above).
    void Print(std::string_view text);
    // Writes out every line queued so far (not from a period thread).
    void Flush();

    // Lines a period thread queued, and lines dropped because the queue was full.
    std::uint64_t Queued() const { return queued_.load(std::memory_order_relaxed); }
    std::uint64_t Dropped() const { return queue_.Dropped() + timerQueue_.Dropped(); }

private:
    // Under writeLock_.
    void WriteQueued();
    void WriteLine(std::string_view text);
    DWORD WriterProc();

    CPrintLineQueue queue_;
    CPrintLineQueue timerQueue_;
    std::atomic<std::uint64_t> queued_{0};
    std::mutex writeLock_;
    std::unique_ptr<CVNAL_TargetDbgPrintf> ring_;  // writeLock_
    std::uint64_t droppedReported_ = 0;            // writeLock_
    std::atomic<bool> open_{false};

    std::unique_ptr<platform::Thread> writer_;
    std::atomic<bool> writerRunning_{false};
    // Raised to wake the writer; it says when it sleeps so that a period wakes it only then.
    alignas(64) std::atomic<std::uint32_t> wake_{0};
    std::atomic<std::uint32_t> writerSleeps_{0};
};

// The process's road: every line of VorakPrint and of VNAL takes it.
CPrintRoad& PrintRoad();

}  // namespace vorak
