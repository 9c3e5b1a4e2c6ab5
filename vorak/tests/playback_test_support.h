#pragma once
// What the tests of the real-time playback engine share: memory below 4 GiB that stands in for
// the host's allocator block (packets and circular buffers at core addresses), a printer that
// keeps the engine's lines, and a pacer that drives the frame hooks as the engine master thread
// will.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "vncommon/channel/playback_layout.h"
#include "vorak/core_address.h"
#include "vorak/playback_environment.h"
#include "vorak/playback_ring.h"
#include "vorak/rtx_playback.h"

namespace vorak::test {

using namespace std::chrono_literals;

// Lines of the engine, from whichever thread prints them.
class CapturePrinter final : public dsp::KernelPrinter {
public:
    void Print(std::string_view text) override {
        std::lock_guard lock(mutex_);
        text_.append(text);
    }
    std::size_t Count(std::string_view what) const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (std::size_t at = text_.find(what); at != text_.npos; at = text_.find(what, at + 1)) {
            ++count;
        }
        return count;
    }
    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// A registered block with a bump allocator: where the host's packets and rings go.
class PlaybackHostMemory {
public:
    explicit PlaybackHostMemory(std::size_t bytes) : block_(CCoreBlock::Allocate(bytes)) {}
    bool IsValid() const { return block_ != nullptr; }

    // Zeroed, 16-byte aligned; 0 when full.
    CoreAddress Alloc(std::size_t bytes) {
        const std::size_t start = (next_ + 15) & ~std::size_t{15};
        if (!block_ || start + bytes > block_->Size()) return 0;
        next_ = start + bytes;
        std::memset(static_cast<char*>(block_->Data()) + start, 0, bytes);
        return block_->Address() + static_cast<CoreAddress>(start);
    }
    template <class T>
    T* At(CoreAddress address) const {
        return CoreAddressSpace().ToObject<T>(address);
    }
    CoreAddress End() const { return block_->Address() + static_cast<CoreAddress>(block_->Size()); }

    // A ring of `capacity` slots, empty.
    CoreAddress MakeRing(std::uint32_t capacity) {
        const CoreAddress header = Alloc(sizeof(PacketRingHeader));
        const CoreAddress slots = Alloc(capacity * sizeof(std::uint32_t));
        auto* h = At<PacketRingHeader>(header);
        h->capacity = capacity;
        h->slots = slots;
        h->hostSlots = 0x1000;  // the host's own address, never used by the engine
        return header;
    }
    // What the host's queue operation does: fill the next slot, then move the write index.
    bool Push(CoreAddress ring, CoreAddress packet) {
        auto* h = At<PacketRingHeader>(ring);
        const std::uint32_t write = h->writeIndex;
        const std::uint32_t next = write + 1 == h->capacity ? 0 : write + 1;
        if (next == std::atomic_ref<std::uint32_t>(h->readIndex).load(std::memory_order_acquire)) {
            return false;
        }
        At<std::uint32_t>(h->slots + write * 4)[0] = packet;
        std::atomic_ref<std::uint32_t>(h->writeIndex).store(next, std::memory_order_release);
        return true;
    }

    // A packet of `samples` samples for a track, nothing queued.
    CoreAddress MakePacket(std::uint32_t track, std::uint32_t samples,
                           std::uint32_t content = channel::kPacketContentSamples) {
        const CoreAddress address = Alloc(channel::kPacketSamplesOffset + samples * sizeof(float));
        auto* header = At<channel::KernelAudioPacketHeader>(address);
        header->headerSize = channel::kPacketSamplesOffset;
        header->content = content;
        header->trackIndex = track;
        header->byteLength = samples * sizeof(float);
        return address;
    }

private:
    std::unique_ptr<CCoreBlock> block_;
    std::size_t next_ = 16;
};

// The engine's environment in Vorak, with the lines kept.
struct TestEnvironment {
    CVorakCoreAddresses addresses;
    CVorakCoreMemory memory;
    CapturePrinter printer;
    kivo::PlaybackEnvironment Environment() {
        kivo::PlaybackEnvironment environment;
        environment.addresses = &addresses;
        environment.memory = &memory;
        environment.printer = &printer;
        return environment;
    }
};

// Drives the hooks one frame after the other from sample time 0, as the engine master thread.
class Pacer {
public:
    explicit Pacer(CRTXPlayback& playback) : playback_(playback) {}

    std::int64_t Time() const { return time_; }
    // What runs between the hooks of every frame, as the kernels do, with the frame's time.
    void SetKernels(std::function<void(std::int64_t)> kernels) { kernels_ = std::move(kernels); }
    // The before-frame hook of the frame to come alone: what the kernels will find set.
    void Before() { playback_.OnBeforeFrame(time_); }
    // One frame; true when it ended at a half boundary.
    bool Frame() {
        playback_.OnBeforeFrame(time_);
        if (kernels_) kernels_(time_);
        playback_.OnAfterFrame(time_);
        time_ += playback_.FrameSizeAtRate();
        const std::uint32_t count = playback_.FrameCount();
        return count == 0 || count == playback_.FramesPerPeriod();
    }
    // Frames the clock passes over (a lost span): their time goes by, they run not.
    void Skip(std::uint32_t frames) { time_ += std::int64_t{frames} * playback_.FrameSizeAtRate(); }
    // The clock set anew: its time moves by `samples`, whole frames or not.
    void Jump(std::int64_t samples) { time_ += samples; }
    // Frames up to and including the next half boundary.
    void ToBoundary() {
        while (!Frame()) {
        }
    }
    // Up to the next half boundary, then waits until the thread has finished the period it
    // was woken for. False when it did not within the time-out.
    bool Period(std::chrono::milliseconds timeout = 10s) {
        const std::uint32_t before = playback_.PeriodsDone();
        ToBoundary();
        return WaitPeriodsDone(before + 1, timeout);
    }
    bool WaitPeriodsDone(std::uint32_t count, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (playback_.PeriodsDone() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100us);
        }
        return true;
    }

private:
    CRTXPlayback& playback_;
    std::int64_t time_ = 0;
    std::function<void(std::int64_t)> kernels_;
};

// Holds the playback thread inside a command from a thread of its own, as a slow period
// would, until released.
class PlaybackThreadStall {
public:
    explicit PlaybackThreadStall(CRTXPlayback& playback)
        : thread_([this, &playback] {
              playback.OnPlaybackThread([this] {
                  held_ = true;
                  held_.notify_all();
                  released_.wait(false);
                  return 0;
              });
          }) {
        held_.wait(false);
    }
    ~PlaybackThreadStall() { Release(); }
    PlaybackThreadStall(const PlaybackThreadStall&) = delete;
    PlaybackThreadStall& operator=(const PlaybackThreadStall&) = delete;

    void Release() {
        released_ = true;
        released_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace vorak::test
