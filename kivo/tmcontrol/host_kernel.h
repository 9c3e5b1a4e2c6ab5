#pragma once
// A studio's kernel graph: the engine state that the DSP kernel engine runs each period for the
// studio (dsp::KernelEngineState, in the allocator's memory), the filters registered with it,
// and the bases of the service modules that fill it. One builder for every platform: all memory
// comes from the studio's CHostBaseMemoryAllocator, and the state holds only handles.
//
// Built and destroyed on the back-end's thread while the studio is not in the control's kernel
// list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dsp/kernel/kernel_records.h"
#include "kivo/tmcontrol/host_allocator_binding.h"
#include "kivo/tmcontrol/host_codes.h"
#include "kivo/tmcontrol/host_memory_allocator.h"

namespace kivo {

class CHostBaseControl;
class CHostKernel;

// ---- module bases ---------------------------------------------------------------------------

// Stores `value` at `address`: the writer that enumerations hand out with a patch entry.
// 160 for a null address.
std::int32_t HostWriteValue(std::uint32_t* address, std::uint32_t value);
using HostValueWriter = std::int32_t (*)(std::uint32_t* address, std::uint32_t value);

// One patchable point of an engine object: (user, resource kind, direction code, index, the
// point's router entry or else its value writer, address, maximum rate). Non-zero stops.
using HostResourceCallback = std::int32_t (*)(void* user, std::uint32_t kind,
                                              std::uint32_t direction, std::uint32_t index,
                                              dsp::LiveEntry* entry, HostValueWriter writer,
                                              std::uint32_t* address, std::int32_t maxRate);

// A module belongs to one kernel and goes before it does.
class CHostModule {
public:
    explicit CHostModule(CHostKernel* kernel) : kernel_(kernel) {}
    // A module still registered is forgotten by its kernel.
    virtual ~CHostModule();
    CHostModule(const CHostModule&) = delete;
    CHostModule& operator=(const CHostModule&) = delete;

    virtual std::uint32_t GetKind() = 0;
    // Releases the module's records in the state.
    virtual std::int32_t Uninit() = 0;

    CHostKernel* Kernel() const { return kernel_; }

protected:
    CHostKernel* const kernel_;
};

class CHostServiceModule : public CHostModule {
public:
    using CHostModule::CHostModule;
    // Builds the module's records; `routine` is the routine word it was registered with.
    virtual std::int32_t Init(std::uint32_t routine) = 0;
    // 1: nothing to enumerate.
    virtual std::int32_t EnumParameters(HostResourceCallback callback, void* user);
};

// ---- kernel ---------------------------------------------------------------------------------

// One entry of the "registred filters" list (allocator memory).
struct RegisteredFilterEntry {
    std::uint32_t kind;
    std::uint32_t routine;
    std::uint32_t reserved[2];
};
static_assert(sizeof(RegisteredFilterEntry) == 16);
static_assert(offsetof(RegisteredFilterEntry, kind) == 0);
static_assert(offsetof(RegisteredFilterEntry, routine) == 4);

// How a frame is cut: blocks of 16 samples per frame and the native engine's sub-blocks.
struct KernelGeometry {
    std::uint32_t groupsPerFrame;
    std::uint32_t subBlockCount;
    std::uint32_t subBlockFactor;
};

// Nothing for a frame that is not a positive multiple of 16 up to the engine's longest period,
// or for a rate outside the four rate families. Sub-blocks are cut on the native host only.
std::optional<KernelGeometry> ComputeKernelGeometry(std::uint32_t frame, std::uint32_t rateHz,
                                                    std::uint32_t platform);

// Words of the level table: 2 x strips + 2 x buses rounded up to a multiple of 16, at least 16.
std::uint64_t LevelTableWords(std::uint32_t strips, std::uint32_t buses);

// The lists' names, as the engine's tools show them.
inline constexpr char kRegisteredFiltersName[] = "registred filters";
inline constexpr char kUsedFiltersName[] = "used filters";

class CHostKernel {
public:
    static constexpr std::uint32_t kInitialDelayRingLength = 1280;
    static constexpr std::uint32_t kUsedFilterLists = 6;

    CHostKernel();
    ~CHostKernel();
    CHostKernel(const CHostKernel&) = delete;
    CHostKernel& operator=(const CHostKernel&) = delete;

    // Releases any state built for the old sizes.
    void SetSize(std::uint32_t strips, std::uint32_t buses, std::uint32_t platform);
    // 42 while a state is built (its blocks belong to the allocator it came from).
    std::int32_t SetMemoryAllocator(CHostBaseMemoryAllocator* allocator);
    // 0; 8 when memory runs out (nothing is left behind); 160 for a frame, rate or size the
    // engine cannot run, checked before anything is allocated; 41 without an allocator; 42 when
    // a state is built already.
    std::int32_t CreateKernel(std::uint32_t format, std::uint32_t frame, std::uint32_t rateHz,
                              std::uint32_t maxDelay);
    // Releases the state and everything it holds; each module with a record in the state is
    // told once (Uninit).
    void DestroyKernel();
    // 0; 43 when a filter of the module's kind is registered already; 8 when memory runs out;
    // 41 without a state; 160 for a null module. A service module is then initialised.
    std::int32_t RegisterFilter(CHostModule* module, std::uint32_t routine);
    // Tells the engine the parameters moved. 41 without a state.
    std::int32_t SignalUpdate();
    // Copies the four words of statistics record `index` to the pointers given. 0, also without
    // a state; 160 for an index past the table.
    std::int32_t GetStatistics(std::uint32_t index, std::uint32_t* a, std::uint32_t* b,
                               std::uint32_t* c, std::uint32_t* d) const;

    // The word a module writes into its records' owner field; 0 for a module not registered.
    std::uint32_t OwnerWord(const CHostModule* module) const;

    dsp::KernelEngineState* State() const { return state_; }
    std::uint32_t StateHandle() const { return stateHandle_; }
    CHostAllocatorBinding& Binding() { return binding_; }
    CHostBaseMemoryAllocator* Allocator() const { return allocator_; }

    std::uint32_t StudioWord() const { return studio_; }
    void SetStudioWord(std::uint32_t word) { studio_ = word; }
    CHostBaseControl* Control() const { return control_; }
    void SetControl(CHostBaseControl* control) { control_ = control; }
    std::uint32_t AudioMode() const { return audioMode_; }
    void SetAudioMode(std::uint32_t mode) { audioMode_ = mode; }

    std::uint32_t BusCount() const { return buses_; }
    std::uint32_t StripCount() const { return strips_; }
    std::uint32_t GroupsPerFrame() const { return groups_; }
    std::uint32_t PlatformCode() const { return platform_; }
    std::uint32_t DelayRingLength() const { return delayRingLength_; }
    std::uint32_t SubBlockCount() const { return subBlockCount_; }
    std::uint32_t SubBlockFactor() const { return subBlockFactor_; }

    // Guards the state's processing callbacks, which are installed and used under it. The lock
    // is a word of the state (its host lock), held only for a few stores.
    class StateLock {
    public:
        explicit StateLock(dsp::KernelEngineState& state);
        ~StateLock();
        StateLock(const StateLock&) = delete;
        StateLock& operator=(const StateLock&) = delete;

    private:
        dsp::KernelEngineState& state_;
    };

private:
    friend class CHostModule;
    void ForgetModule(const CHostModule* module);
    // Frees what the build took, in the order the engine's words were filled; safe on a half
    // build.
    void ReleaseBlocks();

    // Handles of what the state points into, kept here so that release never trusts words of
    // memory the engine can write.
    struct Blocks {
        std::uint32_t stripLines, stripTable, preMixLines, preMixTable, busSamples, busTable,
            levelTable;
        std::uint32_t lists[1 + kUsedFilterLists];  // registered first
    };

    std::uint32_t studio_ = 0;
    dsp::KernelEngineState* state_ = nullptr;
    CHostAllocatorBinding binding_;
    CHostBaseMemoryAllocator* allocator_ = nullptr;
    std::uint32_t stateHandle_ = 0;
    CHostBaseControl* control_ = nullptr;
    std::uint32_t buses_ = 0;
    std::uint32_t strips_ = 0;
    std::uint32_t groups_ = 1;
    std::uint32_t platform_ = 0;
    std::uint32_t audioMode_ = 0;
    std::uint32_t delayRingLength_ = kInitialDelayRingLength;
    std::uint32_t subBlockCount_ = 1;
    std::uint32_t subBlockFactor_ = 1;
    Blocks blocks_{};
    // Registered modules; a module's owner word is its index + 1.
    std::vector<CHostModule*> modules_;
};

}  // namespace kivo
