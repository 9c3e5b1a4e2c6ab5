#pragma once
// Host insert, Tarn's side: the client of the block Vorak hands over every few frames
// ("SM_HostInsert" with "EVT_BufferSwitch", vncommon/channel/host_insert_layout.h). A thread
// at absolute level 31 waits for each buffer switch, gives the installed process callback the
// half Vorak has just completed, acknowledges it and measures the load. A callback that keeps
// overrunning the block is skipped for a while so that Vorak keeps getting acknowledgements.
//
// Every header word Vorak writes is read once per switch and checked against the block that is
// mapped here before a pointer is built from it: the header is another process's memory.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/thread.h"
#include "vncommon/channel/host_insert_layout.h"
#include "vncommon/vnal/vnal_synchronization.h"

namespace kivo {

inline constexpr DWORD kHostInsertMaxChannels = 384;
// Frame sizes (samples per frame at single rate) a block may be made for.
inline constexpr DWORD kHostInsertMaxFrameSize = 256;
// A block is used for whole groups of 8 channels, so that every rate factor steps through
// whole channels.
inline constexpr DWORD kHostInsertChannelGroup = 8;
// The absolute priority level of the host-insert thread.
inline constexpr int kHostInsertThreadLevel = 31;

// Overload back-off: this many overruns in a row skip the callback for the next periods.
inline constexpr DWORD kHostInsertOverrunsBeforeBackOff = 11;
inline constexpr DWORD kHostInsertBackOffPeriods = 10;
// The load GetLoad answers once after Vorak counted a drop.
inline constexpr float kHostInsertDropLoad = 10.0f;

// The settings key and value that allow pinning the host-insert thread.
inline constexpr const char16_t* kHostInsertSettingsKey = u"Software\\Corvane\\Tarn\\Settings";
inline constexpr const char16_t* kHostInsertAffinityValue = u"HostInsertThreadAffinityEnabled";

// callback(context, inputs, outputs, channels, samples, start low, start high): one input and
// one output pointer per channel of the period, `samples` samples each; the last two are the
// low and high words of the sample time at which the block Vorak has just begun starts.
using HostInsertProcessCallback = void (*)(void* context, float* const* inputs,
                                           float* const* outputs, DWORD channels, DWORD samples,
                                           DWORD startLow, DWORD startHigh);

// What the thread times the callback with.
class IHostInsertClock {
public:
    virtual LONGLONG Ticks() = 0;
    virtual LONGLONG Frequency() = 0;

protected:
    ~IHostInsertClock() = default;
};

// The monotonic clock in nanoseconds.
IHostInsertClock& HostInsertSteadyClock();

struct HostInsertOptions {
    // Null: the monotonic clock. Must outlive the object.
    IHostInsertClock* clock = nullptr;
    // The processors the thread may choose from; nothing: the process's.
    std::optional<DWORD_PTR> processorMask;
};

// The processor the host-insert thread runs on: the last of `processorMask` when it holds more
// than two and "HostInsertThreadAffinityEnabled" allows pinning (absent, or 1 as a 32-bit
// value); nothing when the thread is not pinned.
std::optional<unsigned> HostInsertPinnedProcessor(DWORD_PTR processorMask);

// The mapped block and its event.
class CHostInsertBase {
public:
    virtual ~CHostInsertBase();
    CHostInsertBase(const CHostInsertBase&) = delete;
    CHostInsertBase& operator=(const CHostInsertBase&) = delete;

    // Uses `block` (`size` bytes, 8-byte aligned) when given, otherwise opens the block Vorak
    // made, and clears it. `frameSize` is the frame size F of the block's layout. A block smaller
    // than `channels` need holds as many whole groups of 8 channels as fit. E_INVALIDARG, with
    // nothing mapped, for a frame size outside 1..256, no channels or more than 384, a
    // misaligned block or one too small for 8 channels; E_FAIL when Vorak's block or the event
    // cannot be had or the object is already created.
    virtual HRESULT Create(void* block, std::size_t size, DWORD channels, DWORD frameSize);
    virtual void Close();

    DWORD ChannelCount() const { return channels_; }
    DWORD FrameSize() const { return frameSize_; }
    std::uint64_t BlockLength() const { return length_; }
    BYTE* Block() const { return block_; }
    channel::HostInsertHeader* Header() const { return header_; }

protected:
    CHostInsertBase() = default;

    DWORD channels_ = 0;
    DWORD frameSize_ = 64;
    std::uint64_t length_ = 0;
    std::unique_ptr<platform::SharedMemory> memory_;
    BYTE* block_ = nullptr;
    channel::HostInsertHeader* header_ = nullptr;
    std::unique_ptr<platform::NamedEvent> bufferSwitch_;
};

class CHostHostInsert final : public CHostInsertBase {
public:
    explicit CHostHostInsert(HostInsertOptions options = {});
    ~CHostHostInsert() override;

    // As the base, then starts the host-insert thread (E_FAIL when it cannot start).
    HRESULT Create(void* block, std::size_t size, DWORD channels, DWORD frameSize) override;
    // Stops the thread, then closes the event and the block.
    void Close() override;

    // Rate in Hz; E_INVALIDARG, nothing changed, for 0.
    HRESULT SetSamplingRate(DWORD rate);
    // A null callback stops the calls; once this returns the previous one is not running.
    HRESULT SetProcessCallback(void* context, HostInsertProcessCallback callback);
    // The peak load since the previous call (1.0 is a full block), or 10.0 once after Vorak
    // counted a drop. Nothing for a null pointer.
    void GetLoad(float* load);
    // `count` samples of a 1 kHz sine at amplitude 0.25; the phase goes on from call to call
    // only when `keepPhase` is set.
    void FillTestTone(float* buffer, std::size_t count, bool keepPhase);

    // Switches that were acknowledged without a callback because their header did not fit the
    // block.
    DWORD RefusedSwitches() const { return refused_.load(std::memory_order_relaxed); }
    // Switches served, refused ones included.
    DWORD ServedSwitches() const { return served_.load(std::memory_order_relaxed); }
    // Periods acknowledged without a callback during an overload back-off.
    DWORD SkippedPeriods() const { return skipped_.load(std::memory_order_relaxed); }
    // The processor the thread was pinned to, once it has started.
    std::optional<unsigned> PinnedProcessor() const;

private:
    DWORD Run();
    void ServeSwitch();
    void SilenceHalf(DWORD half, DWORD channels, DWORD samples, DWORD stride);
    void MeasureLoad(double load);

    IHostInsertClock& clock_;
    std::optional<DWORD_PTR> processorMask_;
    std::unique_ptr<platform::Thread> thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> pinnedProcessor_{-1};
    const LONGLONG frequency_;
    std::atomic<double> ticksFactor_;
    std::atomic<DWORD> lastDropCount_{0};
    std::atomic<float> peakLoad_{0.0f};
    DWORD overruns_ = 0;
    DWORD backOff_ = 0;
    std::atomic<DWORD> refused_{0};
    std::atomic<DWORD> served_{0};
    std::atomic<DWORD> skipped_{0};
    void* context_ = nullptr;
    HostInsertProcessCallback callback_ = nullptr;
    CVNAL_CriticalSection lock_{"HostHostInsert"};
    std::array<float*, 4> regions_{};
    std::array<float*, kHostInsertMaxChannels> inputs_{};
    std::array<float*, kHostInsertMaxChannels> outputs_{};
    std::atomic<float> phaseStep_;
    float phase_ = 0.0f;
    float amplitude_ = 0.25f;
};

}  // namespace kivo
