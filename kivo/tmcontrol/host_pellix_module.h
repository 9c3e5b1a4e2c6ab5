#pragma once
// A studio's Pellix metering: a stereo and a six-channel surround meter of its buses, each with
// its logger, on one engine record the output gain stage meters every period. The stereo meter
// reads its own two buses or a downmix of the six surround buses.

#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/pellix/pellix_records.h"
#include "kivo/tmcontrol/host_kernel.h"
#include "kivo/tmcontrol/memory_allocator_interface.h"
#include "kivo/tmcontrol/pellix_logger_utilities.h"
#include "kivo/tmcontrol/pellix_metering_interface.h"
#include "kivo/tmcontrol/pellix_utilities.h"
#include "platform/core/guid.h"

// What the module calls on the advise sink: its third method after IUnknown's, no arguments;
// anything but 0 is a failure.
class ITarnPellixAdviseSink : public IUnknown {
public:
    virtual HRESULT Reserved0() = 0;
    virtual HRESULT Reserved1() = 0;
    virtual HRESULT OnPellixChange() = 0;

protected:
    ~ITarnPellixAdviseSink() = default;
};

namespace kivo {

inline constexpr float kPellixGainFloorDb = -144.5f;
// A downmix gain in dB as the factor that multiplies samples; 0 at or below the floor.
float PellixDownmixFactor(float db);

class CHostPellixMeteringModule final : public CHostServiceModule,
                                        public ITarnMemoryAllocator,
                                        public ITarnPellixMetering {
public:
    explicit CHostPellixMeteringModule(CHostKernel* kernel);
    ~CHostPellixMeteringModule() override;

    std::uint32_t GetKind() override { return kModulePellixMetering; }
    // 0, also at once when the state has a metering record; 8 when memory or the mixer's
    // tables are missing; 41 when the meters cannot be built. Nothing is kept on failure.
    std::int32_t Init(std::uint32_t routine) override;
    std::int32_t Uninit() override;

    // The module lives as long as its studio's kernel: counts answer 1 and never end it.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT GetMappingOffset(LONG_PTR* pnOffset) override;
    HRESULT AllocMemory(ULONG uSize, void** ppMemory) override;
    HRESULT FreeMemory(void* pMemory) override;

#define TARN_PELLIX_OVERRIDE(position, tag, name, params, args) HRESULT name params override;
    TARN_PELLIX_METERING_METHODS(TARN_PELLIX_OVERRIDE)
#undef TARN_PELLIX_OVERRIDE

    dsp::PellixRecord* Record() const { return record_; }
    std::uint32_t RecordHandle() const { return handle_; }
    CPellixUtilities* StereoMeter() const { return meters_[0].get(); }
    CPellixUtilities* SurroundMeter() const { return meters_[1].get(); }
    CPellixLoggerUtilities* StereoLogger() const { return loggers_[0].get(); }
    CPellixLoggerUtilities* SurroundLogger() const { return loggers_[1].get(); }

private:
    bool BuiltLocked() const { return meters_[0] && meters_[1] && loggers_[0] && loggers_[1]; }
    // Takes the studio's state out of the engine's list while `f` runs, then puts it back.
    template <class F>
    HRESULT OutOfEngine(F&& f);
    HRESULT BuildLocked();
    void DestroyObjectsLocked();
    void FreeDownmixLocked();
    void ReleaseLocked();
    HRESULT SetLayoutLocked(std::uint32_t which, ULONG count, const LONG* buses, LONG tag1,
                            LONG tag2);
    HRESULT NotifyLocked();
    void WriteDefaultsLocked();
    void WriteFactorsLocked(bool active);
    // A (stereo, surround) pair onto the meters: each only for 0 and 1.
    template <class F>
    HRESULT PairLocked(LONG stereo, LONG surround, F&& f);
    // A setting onto both meters, stereo first; E_FAIL for any failure.
    template <class F>
    HRESULT BothLocked(F&& f);
    template <class F>
    HRESULT FlagsLocked(LONG stereo, LONG surround, F&& f);
    HRESULT LevelsLocked(ULONG count, FLOAT** a, FLOAT** b, FLOAT* seconds, int which);
    HRESULT HistogramLocked(bool momentary, ULONG bins, FLOAT** stereo, FLOAT* stereoMax,
                            FLOAT** surround, FLOAT* surroundMax);

    std::recursive_mutex lock_;
    std::uint32_t routine_ = 0;
    LONG stereoBuses_[2]{-1, -1};
    LONG stereoTags_[2]{-1, -1};
    LONG surroundBuses_[6]{-1, -1, -1, -1, -1, -1};
    LONG surroundTags_[2]{-1, -1};
    LONG stereoSource_ = 0;
    float gains_[2][6];
    std::unique_ptr<CPellixUtilities> meters_[2];
    std::unique_ptr<CPellixLoggerUtilities> loggers_[2];
    IUnknown* sink_ = nullptr;
    std::uint32_t block_ = 0;   // what was allocated
    std::uint32_t handle_ = 0;  // the record inside it, on 8 bytes
    dsp::PellixRecord* record_ = nullptr;
    std::uint32_t inputTable_ = 0, outputTable_ = 0;
    std::uint32_t downmix_[2]{};
    GUID classId_{};
    std::uint32_t rate_ = 0;
};

}  // namespace kivo
