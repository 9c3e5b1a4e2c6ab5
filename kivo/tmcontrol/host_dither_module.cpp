#include "kivo/tmcontrol/host_dither_module.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "dsp/kernel/mixer.h"
#include "kivo/tmcontrol/module_memory.h"
#include "vncommon/time/rate_helpers.h"

namespace kivo {
namespace {

constexpr char kPrefix[] = "DITHER";
constexpr std::uint32_t kRecordBytes = 360;
constexpr std::uint32_t kHighRateHz = 64000;
constexpr ULONG kDefaultWordLength = 16;

constexpr DitherRateSets kLowRateSets{
    {1.56464505f, 0.7301f, -0.411287f, -0.25f, 0.0233f},
    4,
    {1.45f, -1.25f, 0.67f, -0.2f, 0.06f},
    8,
    {2.202739f, -3.2097919f, 3.97011399f, -4.40374517f, 3.66751695f, -2.65633011f, 1.64408302f,
     -0.767122984f, 0.117737003f},
};
constexpr DitherRateSets kHighRateSets{
    {2.234f, 0.553f, 0.528f, -0.273f, 0.0233f},
    2,
    {2.065f, -1.597f, 0.445f},
    4,
    {2.84846997f, -3.81316996f, 2.8636899f, -1.17807996f, 0.20538f},
};

constexpr float kHighPass[9] = {1.59192705f, -0.833464026f};
constexpr float kShapingLowRate[9] = {2.8470211f,  -4.68461609f, 6.21354485f,
                                      -7.1844101f, 6.6394372f,   -5.03171921f,
                                      3.26296592f, -1.63165998f, 0.419079006f};
constexpr float kShapingHighRate[9] = {2.065f, -1.597f, 0.445f};

// A word the engine reads while the host writes it.
template <class T>
void Publish(T& word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

// The engine's code of a noise or filter type: 0, 1 or 2, else all ones.
std::uint32_t TypeCode(LONG value) {
    return value >= 0 && value <= 2 ? static_cast<std::uint32_t>(value) : 0xFFFFFFFFu;
}

}  // namespace

const DitherRateSets& DitherSetsForRate(std::uint32_t rateHz) {
    return rateHz < kHighRateHz ? kLowRateSets : kHighRateSets;
}

void DitherCoefficients(LONG filterType, std::uint32_t rateHz, float (&out)[9]) {
    const float* from = nullptr;
    if (filterType == TarnDT_HIGHPASS) {
        from = kHighPass;
    } else if (filterType == TarnDT_NOISESHAPING) {
        from = rateHz < kHighRateHz ? kShapingLowRate : kShapingHighRate;
    }
    for (int i = 0; i < 9; ++i) out[i] = from != nullptr ? from[i] : 0.0f;
}

// ---- settings -------------------------------------------------------------------------------

HRESULT CDither::Set(Field field, LONG value, ULONG bus) {
    if (record_ == nullptr) return E_FAIL;
    if (bus != kAllBuses && bus >= buses_) return E_FAIL;
    if (field == Field::WordLength) {
        const auto bits = static_cast<ULONG>(value);
        if (bits < kMinDitherWordLength || bits > kMaxDitherWordLength) return E_INVALIDARG;
    }
    const std::uint32_t first = bus == kAllBuses ? 0 : bus;
    const std::uint32_t end = bus == kAllBuses ? buses_ : bus + 1;
    for (std::uint32_t b = first; b < end; ++b) {
        switch (field) {
            case Field::WordLength:
                host_.wordLength[b] = value;
                Publish(engine_.main[b].wordLength, static_cast<std::uint32_t>(value));
                break;
            case Field::Mode:
                host_.mode[b] = value;
                Publish(engine_.main[b].mode,
                        value == 1 ? dsp::kDitherModeFiltered : dsp::kDitherModeErrorFeedback);
                break;
            case Field::Noise:
                host_.noise[b] = value;
                Publish(engine_.noise[b].noiseType, TypeCode(value));
                break;
            case Field::Filter: {
                // Without noise there is nothing to shape; each bus goes by its own noise.
                const LONG type = host_.noise[b] == TarnDT_NONE ? LONG{TarnDT_NOFILTER} : value;
                host_.filter[b] = type;
                Publish(engine_.noise[b].filterCode, TypeCode(type));
                WriteCoefficients(b);
                break;
            }
            case Field::Option:
                host_.option[b] = value;
                Publish(engine_.optionCodes[b],
                        value == 1 || value == 2 ? static_cast<std::uint32_t>(value) : 0u);
                break;
        }
    }
    if (field == Field::Noise && value == TarnDT_NONE) {
        return Set(Field::Filter, TarnDT_NOFILTER, bus);
    }
    Changed();
    return S_OK;
}

HRESULT CDither::Get(Field field, LONG* out, ULONG bus) {
    if (out == nullptr) return E_INVALIDARG;
    if (record_ == nullptr) return E_FAIL;
    if (bus == kAllBuses) return S_FALSE;
    if (bus >= buses_) return E_FAIL;
    switch (field) {
        case Field::WordLength:
            *out = host_.wordLength[bus];
            break;
        case Field::Mode:
            *out = host_.mode[bus];
            break;
        case Field::Noise:
            *out = host_.noise[bus];
            break;
        case Field::Filter:
            *out = host_.filter[bus];
            break;
        case Field::Option:
            *out = host_.option[bus];
            break;
    }
    return S_OK;
}

void CDither::WriteCoefficients(std::uint32_t bus) {
    float taps[9];
    DitherCoefficients(host_.filter[bus], *rateHz_, taps);
    for (int i = 0; i < 9; ++i) Publish(engine_.noise[bus].taps[i], taps[i]);
}

void CDither::WriteRateSets() {
    const DitherRateSets& sets = DitherSetsForRate(*rateHz_);
    dsp::DitherRecord& r = *record_;
    float* a[5] = {&r.e, &r.f, &r.c, &r.d, &r.g};
    for (int i = 0; i < 5; ++i) Publish(*a[i], sets.a[i]);
    Publish(r.highPassOrder, sets.order1);
    Publish(r.shapingOrder, sets.order2);
    for (int i = 0; i < 9; ++i) {
        Publish(r.highPassTaps[i], sets.taps1[i]);
        Publish(r.shapingTaps[i], sets.taps2[i]);
    }
}

void CDither::WriteEnabled(std::uint32_t bus, LONG enable) {
    host_.enabled[bus] = enable;
    Publish(engine_.main[bus].enabled, static_cast<std::uint32_t>(enable));
}

template <class T>
HRESULT CDither::Read(Field field, T* out, ULONG bus) {
    if (out == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    LONG value = 0;
    const HRESULT hr = Get(field, &value, bus);
    if (hr == S_OK) *out = static_cast<T>(value);
    return hr;
}

HRESULT CDither::Write(Field field, LONG value, ULONG bus) {
    std::lock_guard<std::mutex> hold(lock_);
    return Set(field, value, bus);
}

HRESULT CDither::SetBusDither(ULONG wordLength, ULONG bus) {
    return Write(Field::WordLength, static_cast<LONG>(wordLength), bus);
}
HRESULT CDither::SetDither(ULONG wordLength) {
    return SetBusDither(wordLength, kAllBuses);
}
HRESULT CDither::GetBusDither(ULONG* wordLength, ULONG bus) {
    return Read(Field::WordLength, wordLength, bus);
}
HRESULT CDither::GetDither(ULONG* wordLength) {
    return GetBusDither(wordLength, 0);
}

HRESULT CDither::SetBusDitherMode(LONG mode, ULONG bus) {
    return Write(Field::Mode, mode, bus);
}
HRESULT CDither::SetDitherMode(LONG mode) {
    return SetBusDitherMode(mode, kAllBuses);
}
HRESULT CDither::GetBusDitherMode(LONG* mode, ULONG bus) {
    return Read(Field::Mode, mode, bus);
}
HRESULT CDither::GetDitherMode(LONG* mode) {
    return GetBusDitherMode(mode, 0);
}

HRESULT CDither::SetBusNoiseType(__tagTarnMTrDitherNoiseType type, ULONG bus) {
    return Write(Field::Noise, type, bus);
}
HRESULT CDither::SetNoiseType(__tagTarnMTrDitherNoiseType type) {
    return SetBusNoiseType(type, kAllBuses);
}
HRESULT CDither::GetBusNoiseType(__tagTarnMTrDitherNoiseType* type, ULONG bus) {
    return Read(Field::Noise, type, bus);
}
HRESULT CDither::GetNoiseType(__tagTarnMTrDitherNoiseType* type) {
    return GetBusNoiseType(type, 0);
}

HRESULT CDither::SetBusFilterType(__tagTarnMTrDitherFilterType type, ULONG bus) {
    return Write(Field::Filter, type, bus);
}
HRESULT CDither::SetFilterType(__tagTarnMTrDitherFilterType type) {
    return SetBusFilterType(type, kAllBuses);
}
HRESULT CDither::GetBusFilterType(__tagTarnMTrDitherFilterType* type, ULONG bus) {
    return Read(Field::Filter, type, bus);
}
HRESULT CDither::GetFilterType(__tagTarnMTrDitherFilterType* type) {
    return GetBusFilterType(type, 0);
}

HRESULT CDither::SetBusDitherOption(LONG option, ULONG bus) {
    return Write(Field::Option, option, bus);
}
HRESULT CDither::SetDitherOption(LONG option) {
    return SetBusDitherOption(option, kAllBuses);
}
HRESULT CDither::GetBusDitherOption(LONG* option, ULONG bus) {
    return Read(Field::Option, option, bus);
}
HRESULT CDither::GetDitherOption(LONG* option) {
    return GetBusDitherOption(option, 0);
}

HRESULT CDither::GetBusCount(ULONG* count) {
    if (count == nullptr) return E_FAIL;
    std::lock_guard<std::mutex> hold(lock_);
    *count = buses_;
    return S_OK;
}

std::int32_t CDither::EnableDither(ULONG bus, LONG enable) {
    std::lock_guard<std::mutex> hold(lock_);
    if (record_ == nullptr) return kHostOk;
    if (bus >= buses_) return ERROR_BAD_ARGUMENTS;
    WriteEnabled(bus, enable);
    Changed();
    return kHostOk;
}

std::int32_t CDither::IsDitherEnabled(ULONG bus, LONG* enabled) {
    std::lock_guard<std::mutex> hold(lock_);
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (bus >= buses_ || enabled == nullptr) return ERROR_BAD_ARGUMENTS;
    *enabled = host_.enabled[bus];
    return kHostOk;
}

// ---- module ---------------------------------------------------------------------------------

CHostDitherModule::CHostDitherModule(CHostKernel* kernel)
    : CHostServiceModule(kernel), CDither(&rate_), blocks_(kernel) {}

CHostDitherModule::~CHostDitherModule() {
    Uninit();
}

void CHostDitherModule::Changed() {
    kernel_->SignalUpdate();
}

std::int32_t CHostDitherModule::Init(std::uint32_t routine) {
    std::lock_guard<std::mutex> hold(lock_);
    dsp::KernelEngineState* state = kernel_->State();
    if (state == nullptr) return kHostNotInitialized;
    if (state->dither != 0 || record_ != nullptr) return kHostOk;
    const std::uint32_t buses = kernel_->BusCount();

    // The dither works on the mixer's bus buffers in place.
    CHostAllocatorBinding& binding = kernel_->Binding();
    const auto* mixer = binding.MapObjects<dsp::MixerRecord>(state->mixer);
    if (mixer == nullptr || (buses != 0 && mixer->busBuffers == 0)) return kHostNotInitialized;
    const auto* stateBuses = binding.MapObjects<std::uint32_t>(state->busBuffers, buses);
    if (buses != 0 && stateBuses == nullptr) return kHostNotInitialized;

    const auto fail = [this] {
        ReleaseStorage();
        return kHostOutOfMemory;
    };
    std::uint32_t handle = 0, outputs = 0, inputs = 0, main = 0, noise = 0, shaper = 0, options = 0,
                  optionState = 0;
    dsp::DitherRecord* record = nullptr;
    std::uint32_t* outputTable = nullptr;
    std::uint32_t* inputTable = nullptr;
    if (!blocks_.Take(1, handle, record) || !blocks_.Take(buses, outputs, outputTable) ||
        !blocks_.Take(buses, inputs, inputTable) || !MakeHostArray<LONG>(host_.mode, buses, 0) ||
        !MakeHostArray<LONG>(host_.wordLength, buses, kDefaultWordLength) ||
        !blocks_.Take(buses, main, engine_.main) || !MakeHostArray<LONG>(host_.enabled, buses, 0) ||
        !MakeHostArray<LONG>(host_.noise, buses, TarnDT_TPDF) ||
        !MakeHostArray<LONG>(host_.filter, buses, TarnDT_HIGHPASS) ||
        !blocks_.Take(buses, noise, engine_.noise) ||
        !blocks_.Take(buses, shaper, engine_.shaper) ||
        !MakeHostArray<LONG>(host_.option, buses, 0) ||
        !blocks_.Take(buses, options, engine_.optionCodes) ||
        !blocks_.Take(buses, optionState, engine_.optionState)) {
        return fail();
    }
    FillRecordHeader(record->header, *kernel_, this, kRecordBytes, kModuleDither, routine, buses);
    record->header.table1 = inputs;
    record->header.table2 = outputs;
    if (buses != 0) {
        std::copy(stateBuses, stateBuses + buses, inputTable);
        std::copy(stateBuses, stateBuses + buses, outputTable);
    }
    record->busCount = buses;
    record->busSettings = main;
    record->noiseSettings = noise;
    record->feedbackStates = shaper;
    record->filterTypes = options;
    record->filterStates = optionState;
    record->lcg = {1664525, 32767, 32, 0};
    for (std::uint32_t b = 0; b < buses; ++b) {
        engine_.main[b].wordLength = kDefaultWordLength;
        engine_.noise[b].noiseType = dsp::kDitherNoiseTpdf;
        engine_.noise[b].filterCode = dsp::kDitherFilterHighPass;
        engine_.shaper[b].noiseType = dsp::kDitherNoiseTpdf;
        engine_.shaper[b].filterCode = dsp::kDitherFilterHighPass;
    }
    handle_ = handle;
    record_ = record;
    buses_ = buses;

    Set(Field::WordLength, kDefaultWordLength, kAllBuses);
    Set(Field::Filter, TarnDT_NOISESHAPING, kAllBuses);
    Set(Field::Noise, TarnDT_TPDF, kAllBuses);
    for (std::uint32_t b = 0; b < buses; ++b) WriteEnabled(b, 0);
    Set(Field::Mode, 0, kAllBuses);
    Set(Field::Option, 0, kAllBuses);
    WriteRateSets();
    Publish(state->dither, handle_);
    kernel_->SignalUpdate();
    return kHostOk;
}

void CHostDitherModule::ReleaseStorage() {
    blocks_.ReleaseAll();
    handle_ = 0;
    record_ = nullptr;
    buses_ = 0;
    engine_ = {};
    host_ = {};
}

std::int32_t CHostDitherModule::Uninit() {
    std::lock_guard<std::mutex> hold(lock_);
    if (record_ == nullptr) return kHostOk;
    dsp::KernelEngineState* state = kernel_->State();
    if (state != nullptr && state->dither == handle_) Publish(state->dither, 0u);
    ReleaseStorage();
    return kHostOk;
}

HRESULT CHostDitherModule::SetSamplingRate(LONG rateIndex) {
    const LONG hz = SamplingRateToHz(rateIndex);
    if (hz <= 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    rate_ = static_cast<std::uint32_t>(hz);
    if (record_ == nullptr) return S_OK;
    WriteRateSets();
    for (std::uint32_t b = 0; b < buses_; ++b) WriteCoefficients(b);
    Changed();
    return S_OK;
}

std::int32_t CHostDitherModule::SetBusPartition(std::uint32_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    if (record_ == nullptr) return kHostOk;
    if (value > buses_) return ERROR_BAD_ARGUMENTS;
    Publish(record_->busCount, value);
    Changed();
    return kHostOk;
}

HRESULT CHostDitherModule::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITarnMemoryAllocator) {
        *ppvObject = static_cast<ITarnMemoryAllocator*>(this);
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

HRESULT CHostDitherModule::GetMappingOffset(LONG_PTR* pnOffset) {
    return ModuleMappingOffset(kernel_->Allocator(), pnOffset);
}

HRESULT CHostDitherModule::AllocMemory(ULONG uSize, void** ppMemory) {
    return ModuleAllocMemory(kernel_->Allocator(), uSize, ppMemory);
}

HRESULT CHostDitherModule::FreeMemory(void* pMemory) {
    return ModuleFreeMemory(kernel_->Allocator(), pMemory);
}

}  // namespace kivo
