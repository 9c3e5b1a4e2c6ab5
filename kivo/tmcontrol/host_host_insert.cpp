#include "kivo/tmcontrol/host_host_insert.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "kivo/virtualasio/bridge_common.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/sync/affinity.h"
#include "platform/sync/priority.h"
#include "platform/sync/wait.h"
#include "vncommon/threads/thread_priority.h"

namespace kivo {
namespace {

using channel::BridgeRegion;
using channel::HostInsertHeader;
using channel::kHostInsertGeometry;

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

class SteadyClock final : public IHostInsertClock {
public:
    LONGLONG Ticks() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    LONGLONG Frequency() override { return 1'000'000'000; }
};

// Pinning is on unless the value exists as a 32-bit value other than 1.
bool PinningAllowed() {
    auto key = platform::RegistryKey::LocalMachine().Open(kHostInsertSettingsKey);
    if (!key) return true;
    const auto value = key.value.QueryValue(kHostInsertAffinityValue);
    if (!value || value.value.type != platform::REG_DWORD || value.value.data.size() != 4)
        return true;
    DWORD setting = 0;
    std::memcpy(&setting, value.value.data.data(), sizeof setting);
    return setting == 1;
}

// What the mapping of Vorak's block could not be had for: the system's words.
void ReportMissingBlock() {
    std::u16string text = u"Tessel: HostInsert memory error\n";
    auto key = platform::RegistryKey::LocalMachine().Open(
        u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
    if (key) {
        const auto pool = key.value.QueryDword(u"NonPagedPoolSize");
        if (pool && pool.value != 0) {
            text +=
                u"The following key should be set to zero:\nHKEY_LOCAL_MACHINE\\SYSTEM\\"
                u"CurrentControlSet\\Control\\Session Manager\\Memory Management:"
                u"NonPagedPoolSize\n";
        }
    }
    platform::ShowMessageBox(nullptr, text, u"Tarn", platform::MB_OK | platform::MB_ICONERROR);
}

}  // namespace

IHostInsertClock& HostInsertSteadyClock() {
    static SteadyClock clock;
    return clock;
}

std::optional<unsigned> HostInsertPinnedProcessor(DWORD_PTR processorMask) {
    if (std::popcount(static_cast<std::uint64_t>(processorMask)) <= 2) return std::nullopt;
    if (!PinningAllowed()) return std::nullopt;
    return static_cast<unsigned>(63 - std::countl_zero(static_cast<std::uint64_t>(processorMask)));
}

// ---------------------------------------------------------------------------------------------
// CHostInsertBase

CHostInsertBase::~CHostInsertBase() {
    CHostInsertBase::Close();
}

HRESULT CHostInsertBase::Create(void* block, std::size_t size, DWORD channels, DWORD frameSize) {
    if (block_ != nullptr) return E_FAIL;
    if (frameSize == 0 || frameSize > kHostInsertMaxFrameSize || channels == 0 ||
        channels > kHostInsertMaxChannels) {
        return E_INVALIDARG;
    }
    if (block != nullptr &&
        reinterpret_cast<std::uintptr_t>(block) % alignof(HostInsertHeader) != 0)
        return E_INVALIDARG;

    std::unique_ptr<platform::SharedMemory> memory;
    if (block == nullptr) {
        // Vorak made the block when its engine started; its size tells its channels.
        memory = platform::SharedMemory::Open(channel::kHostInsertMemoryName);
        if (!memory) {
            ReportMissingBlock();
            return E_FAIL;
        }
        block = memory->Data();
        size = memory->Size();
    }
    std::uint64_t length = kHostInsertGeometry.BlockSize(channels, frameSize);
    if (size < length) {
        const std::uint64_t fit = kHostInsertGeometry.ChannelsThatFit(size, frameSize);
        channels = static_cast<DWORD>(fit - fit % kHostInsertChannelGroup);
        if (channels == 0) return E_INVALIDARG;
        length = kHostInsertGeometry.BlockSize(channels, frameSize);
    }
    auto event = platform::NamedEvent::Create(channel::kHostInsertBufferSwitchEventName,
                                              platform::ResetMode::Auto, false);
    if (!event) return E_FAIL;

    channels_ = channels;
    frameSize_ = frameSize;
    length_ = length;
    memory_ = std::move(memory);
    block_ = static_cast<BYTE*>(block);
    std::memset(block_, 0, static_cast<std::size_t>(length_));
    header_ = reinterpret_cast<HostInsertHeader*>(block_);
    bufferSwitch_ = std::move(event);
    return S_OK;
}

void CHostInsertBase::Close() {
    bufferSwitch_.reset();
    memory_.reset();
    block_ = nullptr;
    header_ = nullptr;
    length_ = 0;
    channels_ = 0;
}

// ---------------------------------------------------------------------------------------------
// CHostHostInsert

CHostHostInsert::CHostHostInsert(HostInsertOptions options)
    : clock_(options.clock != nullptr ? *options.clock : HostInsertSteadyClock()),
      processorMask_(options.processorMask),
      frequency_(std::max<LONGLONG>(clock_.Frequency(), 1)),
      ticksFactor_(44100.0 / static_cast<double>(frequency_)),
      phaseStep_(kTwoPi * 1000.0f / 44100.0f) {}

CHostHostInsert::~CHostHostInsert() {
    Close();
}

HRESULT CHostHostInsert::Create(void* block, std::size_t size, DWORD channels, DWORD frameSize) {
    if (thread_) return E_FAIL;
    const HRESULT created = CHostInsertBase::Create(block, size, channels, frameSize);
    if (created != S_OK) return created;
    for (DWORD region = 0; region < regions_.size(); ++region) {
        regions_[region] = kHostInsertGeometry.RegionStart(block_, channels_, frameSize_,
                                                           static_cast<BridgeRegion>(region));
    }
    lastDropCount_.store(0);
    peakLoad_.store(0.0f);
    overruns_ = 0;
    backOff_ = 0;
    running_.store(true);
    thread_ = platform::Thread::Start([this] { return Run(); },
                                      platform::ThreadOptions().Name("HostInsert"));
    if (!thread_) {
        running_.store(false);
        CHostInsertBase::Close();
        return E_FAIL;
    }
    return S_OK;
}

void CHostHostInsert::Close() {
    if (thread_) {
        running_.store(false);
        if (bufferSwitch_) bufferSwitch_->Set();
        thread_->Join();
        thread_.reset();
    }
    regions_.fill(nullptr);
    CHostInsertBase::Close();
}

HRESULT CHostHostInsert::SetSamplingRate(DWORD rate) {
    if (rate == 0) return E_INVALIDARG;
    ticksFactor_.store(static_cast<double>(rate) / static_cast<double>(frequency_));
    phaseStep_.store(kTwoPi * 1000.0f / static_cast<float>(rate), kRelaxed);
    return S_OK;
}

HRESULT CHostHostInsert::SetProcessCallback(void* context, HostInsertProcessCallback callback) {
    CVNAL_ScopedLock lock(lock_);
    context_ = context;
    callback_ = callback;
    return S_OK;
}

void CHostHostInsert::GetLoad(float* load) {
    if (load == nullptr) return;
    const HostInsertHeader* header = header_;
    const DWORD drops =
        header != nullptr ? LoadShared(header->dropCount, kRelaxed) : lastDropCount_.load(kRelaxed);
    // Taking the peak restarts it, so the next answer covers the time since this call.
    const float peak = peakLoad_.exchange(0.0f);
    *load = lastDropCount_.exchange(drops) != drops ? kHostInsertDropLoad : peak;
}

void CHostHostInsert::FillTestTone(float* buffer, std::size_t count, bool keepPhase) {
    if (buffer == nullptr) return;
    const float step = phaseStep_.load(kRelaxed);
    float phase = phase_;
    for (std::size_t i = 0; i < count; ++i) {
        buffer[i] = amplitude_ * std::sin(phase);
        phase += step;
        if (phase >= kTwoPi) phase = 0.0f;
    }
    if (keepPhase) phase_ = phase;
}

std::optional<unsigned> CHostHostInsert::PinnedProcessor() const {
    const int processor = pinnedProcessor_.load();
    if (processor < 0) return std::nullopt;
    return static_cast<unsigned>(processor);
}

DWORD CHostHostInsert::Run() {
    SetThreadAbsolutePriority(THREAD_PRIORITY_NORMAL, kHostInsertThreadLevel);
    const DWORD_PTR mask =
        processorMask_ ? *processorMask_ : platform::GetProcessAffinityMask().value_or(0);
    if (const std::optional<unsigned> processor = HostInsertPinnedProcessor(mask)) {
        if (platform::SetThreadAffinityMask(platform::CurrentThreadRef(),
                                            DWORD_PTR{1} << *processor))
            pinnedProcessor_.store(static_cast<int>(*processor));
    }
    while (running_.load()) {
        platform::WaitOne(*bufferSwitch_);
        if (!running_.load()) break;
        ServeSwitch();
    }
    return 0;
}

void CHostHostInsert::ServeSwitch() {
    CVNAL_ScopedLock lock(lock_);
    HostInsertHeader& header = *header_;
    // The count hands the words below over; a wake without a new count is a left-over signal.
    const DWORD sequence = LoadShared(header.switchCount);
    if (sequence == LoadShared(header.acknowledgeCount, kRelaxed)) return;
    const DWORD half = LoadShared(header.bufferIndex, kRelaxed);
    const DWORD channels = LoadShared(header.channelsAtRate, kRelaxed);
    const DWORD samples = LoadShared(header.blockLength, kRelaxed);
    const DWORD stride = LoadShared(header.channelStride, kRelaxed);
    const ULONGLONG start = LoadShared(header.hostBlockStartTime, kRelaxed);
    served_.fetch_add(1, kRelaxed);

    if (half > 1 || channels > channels_ ||
        !kHostInsertGeometry.HandOverFits(channels_, frameSize_, channels, samples, stride)) {
        // Nothing here can be trusted but the half: what Vorak reads of it is silence.
        if (half <= 1) {
            const auto capacity = static_cast<DWORD>(kHostInsertGeometry.HalfCapacity(frameSize_));
            SilenceHalf(half, channels_, capacity, capacity);
        }
        refused_.fetch_add(1, kRelaxed);
        StoreShared(header.acknowledgeCount, sequence);
        return;
    }

    const LONGLONG begin = clock_.Ticks();
    if (callback_ != nullptr && backOff_ == 0) {
        float* in = regions_[half];
        float* out = regions_[2 + half];
        for (DWORD n = 0; n < channels; ++n) {
            inputs_[n] = in + std::size_t{n} * stride;
            outputs_[n] = out + std::size_t{n} * stride;
        }
        callback_(context_, inputs_.data(), outputs_.data(), channels, samples,
                  static_cast<DWORD>(start), static_cast<DWORD>(start >> 32));
    } else {
        // Otherwise Vorak would play what this half held two blocks ago.
        SilenceHalf(half, channels, samples, stride);
        if (backOff_ != 0) skipped_.fetch_add(1, kRelaxed);
    }
    const LONGLONG elapsed = clock_.Ticks() - begin;
    // A block of no samples has no length to measure against. Measured before the
    // acknowledgement, so that a load read after it includes this period.
    MeasureLoad(samples != 0 ? static_cast<double>(elapsed) * ticksFactor_.load(kRelaxed) / samples
                             : 0.0);
    StoreShared(header.acknowledgeCount, sequence);
}

void CHostHostInsert::SilenceHalf(DWORD half, DWORD channels, DWORD samples, DWORD stride) {
    float* out = regions_[2 + half];
    for (DWORD n = 0; n < channels; ++n)
        std::memset(out + std::size_t{n} * stride, 0, std::size_t{samples} * sizeof(float));
}

void CHostHostInsert::MeasureLoad(double load) {
    const auto value = static_cast<float>(load);
    float peak = peakLoad_.load(kRelaxed);
    while (value > peak && !peakLoad_.compare_exchange_weak(peak, value)) {
    }

    const bool overrun = load > 1.0;
    if (backOff_ != 0) {
        if (!overrun) --backOff_;
    } else if (!overrun) {
        overruns_ = 0;
    } else if (++overruns_ >= kHostInsertOverrunsBeforeBackOff) {
        overruns_ = 0;
        backOff_ = kHostInsertBackOffPeriods;
    }
}

}  // namespace kivo
