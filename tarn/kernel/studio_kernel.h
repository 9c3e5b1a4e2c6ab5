#pragma once
// CStudioKernel: what one studio owns on one board. Its kernel object (CTarnKernel, whose
// CHostKernel base is the studio's kernel graph), the service modules that make up the graph,
// each registered with the routine the board's control answers for its kind, the studio's own
// resource list (what the modules offer) and its patch list. The kernel handler creates, keeps
// (at most kMaxStudioKernels, in creation order) and destroys the records; everything else holds
// them only as handles to give back to the handler.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kivo/tmcontrol/host_dither_module.h"
#include "kivo/tmcontrol/host_kernel.h"
#include "kivo/tmcontrol/host_mixer_module.h"
#include "kivo/tmcontrol/host_patch_modules.h"
#include "kivo/tmcontrol/host_pellix_module.h"
#include "kivo/tmcontrol/memory_allocator_interface.h"
#include "kivo/tmcontrol/pellix_metering_interface.h"
#include "platform/com/object.h"
#include "platform/core/types.h"
#include "tarn/typelib/kernel_links.h"
#include "tarn/typelib/tarnlib.h"
#include "tarn/kernel/manager_operations.h"
#include "tarn/kernel/resource_list.h"

namespace tarn::kernel {

// Module kinds asked of the control when a module is registered.
enum StudioModuleKind : ULONG {
    kEntryDirectRecordPatch = 4,
    kEntryMixer = 5,
    kEntryOutPatchGain = 6,
    kEntryInPatch = 7,
    kEntryInPatchBus = 8,
    kEntryPreMixOutPatch = 9,
    kEntryPostMixOutPatch = 10,
    kEntryDither = 11,
    kEntryInsertPatch = 12,
    kEntryMetering = 13,
};

// The format word a studio type builds its kernel with; 0 for an unknown type.
ULONG StudioFormatWord(LONG studioType, LONG platformCode, bool extendedGraph);

// An engine hook: the engine thread calls `function(context, ...)`.
struct EngineHook {
    void* context = nullptr;
    void* function = nullptr;
};

// The kernel object of a studio: its graph, counted so that effects attached to the studio can
// keep it after the record goes. Effects reach it through its component faces; it is made only
// by a studio record (alone it has no graph).
class CTarnKernel : public platform::com::ObjectRoot,
                    public kivo::CHostKernel,
                    public ITarnKernel,
                    public ITarnKernelPrivateEx,
                    public ITarnMemoryAllocator {
public:
    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<ITarnKernel>,
        platform::com::InterfaceEntry<ITarnKernelPrivateEx>,
        platform::com::InterfaceEntry<ITarnKernelPrivate>,
        platform::com::InterfaceEntry<ITarnMemoryAllocator>, platform::com::MarshalerEntry>;

    // One reference, or null when it cannot be made.
    static CTarnKernel* Create();

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;

    // Stored under the engine state's lock; false (nothing stored) without a state.
    bool SetEngineHook(int which, const EngineHook& hook);
    EngineHook GetEngineHook(int which) const;
    // Forgets both hooks under the state's lock (before the state goes).
    void ClearEngineHooks();

    // Joins the effect's engine half to the graph and patches it in; E_FAIL (the graph as it
    // was) when any step is refused.
    HRESULT AttachEffect(ITarnEffect* effect);
    // Unpatches the effect and lets its engine half go; the effect's DetachKernel answers.
    HRESULT DetachEffect(ITarnEffect* effect);

    // ITarnKernel
    HRESULT ChangeEffectPriority(ITarnEffect* pTarnEffect, ULONG pulPriority) override;
    // ITarnKernelPrivateEx
    HRESULT GetSize(ULONG* pStrips, ULONG* pBuses) override;
    HRESULT GetBufferTables(ULONG* pStripTable, ULONG* pBusTable) override;
    HRESULT GetBlockCount(ULONG* pn) override;
    HRESULT GetPlatformCode(ULONG* pn) override;
    // ITarnMemoryAllocator: the memory is handed out by its engine-side address; the host
    // reaches it at that address plus the mapping offset.
    HRESULT GetMappingOffset(LONG_PTR* pnOffset) override;
    HRESULT AllocMemory(ULONG uSize, void** ppMemory) override;
    HRESULT FreeMemory(void* pMemory) override;

    HRESULT FinalConstruct() { return CreateFreeThreadedMarshaler(); }
    void FinalRelease() { ClearEngineHooks(); }

protected:
    CTarnKernel() = default;
    ~CTarnKernel() = default;

private:
    // The record behind an effect's handle: only one that lies whole in a live block of this
    // kernel's allocator, aligned; null otherwise.
    dsp::ModuleRecord* MapEffectRecord(ULONG handle);

    std::array<EngineHook, 2> hooks_{};
};

// One end of a patch: the studio record whose list holds it (null for the board list or a
// board-level end), its position and whether that is a studio list.
struct PatchEnd {
    CStudioKernel* record = nullptr;
    LONG position = 0;
    bool studioList = false;
    friend bool operator==(const PatchEnd&, const PatchEnd&) = default;
    // The handle as it leaves the handler.
    LONG Handle() const {
        return static_cast<LONG>(static_cast<ULONG>(position) |
                                 (studioList ? kStudioResourceBit : 0u));
    }
};

// The source-kind end first.
struct PatchRecord {
    PatchEnd first;
    PatchEnd second;
    friend bool operator==(const PatchRecord&, const PatchRecord&) = default;
};

// What CStudioKernel::Build needs of the handler.
struct StudioBuildArgs {
    LONG dspIndex = -1;
    LONG studioType = 1;
    tagTarnAudioMode audioMode = TarnAM_PCM;
    // The back-end's: its platform code, control, engine memory and extended-graph flag.
    LONG platformType = 0;
    kivo::CHostBaseControl* control = nullptr;
    kivo::CHostBaseMemoryAllocator* allocator = nullptr;
    bool extendedGraph = false;
    ULONG strips = 0;
    ULONG buses = 0;
    tagTarnSamplingRate samplingRate = TarnSR_48000;
    ULONG delayValue = 0;
};

class CStudioKernel {
public:
    CStudioKernel();
    // Undoes nothing in other records: the handler unpatches before it destroys.
    ~CStudioKernel();
    CStudioKernel(const CStudioKernel&) = delete;
    CStudioKernel& operator=(const CStudioKernel&) = delete;

    // Builds the graph; modules made before a failure stay and go with the record. S_OK,
    // E_OUTOFMEMORY when the engine memory runs out, else E_FAIL.
    HRESULT Build(const StudioBuildArgs& args);

    CTarnKernel* Kernel() const { return kernel_; }
    LONG PlatformType() const { return platformType_; }
    LONG StudioType() const { return studioType_; }
    kivo::CHostMixerModule* Mixer() const { return mixer_.get(); }
    kivo::CHostInPatchModule* InPatch() const { return inPatch_.get(); }
    kivo::CHostInPatchBusModule* InPatchBus() const { return inPatchBus_.get(); }
    kivo::CHostPostMixOutPatchModule* PostMixOutPatch() const { return postMix_.get(); }
    kivo::CHostPreMixOutPatchModule* PreMixOutPatch() const { return preMix_.get(); }
    kivo::CHostOutPatchGainModule* OutPatchGain() const { return outGain_.get(); }
    kivo::CHostDitherModule* Dither() const { return dither_.get(); }
    // Null for studio type 7 and on the DSP cards: the metering forwarders then answer 1.
    kivo::CHostPellixMeteringModule* Metering() const { return metering_.get(); }
    // The face the metering forwarders call: the module's, unless another was put in its place.
    ITarnPellixMetering* PellixMetering() const { return pellix_; }
    void SetPellixMetering(ITarnPellixMetering* face) { pellix_ = face; }
    kivo::CHostDirectRecordPatchModule* DirectRecordPatch() const { return directRecord_.get(); }
    kivo::CHostInsertPatchModule* FirstInsertPatch() const { return insert1_.get(); }
    kivo::CHostInsertPatchModule* SecondInsertPatch() const { return insert2_.get(); }

    // Forward to the kernel object; E_FAIL without one.
    HRESULT AddEffect(ITarnEffect* effect);
    HRESULT RemoveEffect(ITarnEffect* effect);

    CResourceList& Resources() { return resources_; }
    const CResourceList& Resources() const { return resources_; }

    // The patch list, under its own lock.
    bool HasPatch(const PatchRecord& patch) const;
    void AddPatch(const PatchRecord& patch);
    bool RemovePatch(const PatchRecord& patch);
    // The first patch with an end equal to `end`.
    bool FindPatch(const PatchEnd& end, PatchRecord* patch) const;
    // Every patch of the record with that end, in the order they were made.
    std::vector<PatchRecord> PatchesOf(const PatchEnd& end) const;
    std::vector<PatchRecord> Patches() const;
    void ClearPatches();

    bool IsRunning() const { return running_; }
    void SetRunning(bool running) { running_ = running; }

private:
    CTarnKernel* kernel_ = nullptr;
    LONG platformType_ = 0;
    LONG studioType_ = 0;
    std::unique_ptr<kivo::CHostMixerModule> mixer_;
    std::unique_ptr<kivo::CHostInPatchModule> inPatch_;
    std::unique_ptr<kivo::CHostInPatchBusModule> inPatchBus_;
    std::unique_ptr<kivo::CHostPostMixOutPatchModule> postMix_;
    std::unique_ptr<kivo::CHostPreMixOutPatchModule> preMix_;
    std::unique_ptr<kivo::CHostOutPatchGainModule> outGain_;
    std::unique_ptr<kivo::CHostDitherModule> dither_;
    std::unique_ptr<kivo::CHostPellixMeteringModule> metering_;
    std::unique_ptr<kivo::CHostDirectRecordPatchModule> directRecord_;
    std::unique_ptr<kivo::CHostInsertPatchModule> insert1_;
    std::unique_ptr<kivo::CHostInsertPatchModule> insert2_;
    CResourceList resources_;
    mutable std::mutex patchLock_;
    std::vector<PatchRecord> patches_;
    bool running_ = false;
    ITarnPellixMetering* pellix_ = nullptr;
};

// The handler's records, in creation order.
inline constexpr ULONG kMaxStudioKernels = 64;

// Host threads delete studios while others call into them: whoever looks a record up holds
// Lock() until it is done with it, and a record leaves the table and is destroyed under it, so
// a record found in the table stays alive for the call. Recursive, because a call that holds
// it reaches others that take it (a patch undoes the patches it replaces). No real-time thread
// takes it.
class CStudioTable {
public:
    std::recursive_mutex& Lock() const { return lock_; }
    bool Contains(const CStudioKernel* record) const;
    ULONG Count() const { return count_; }
    CStudioKernel* At(ULONG index) const { return index < count_ ? records_[index] : nullptr; }
    bool Full() const { return count_ == kMaxStudioKernels; }
    // False when the table is full.
    bool Add(CStudioKernel* record);
    // Moves the places after it one down; false when it is not there.
    bool Remove(const CStudioKernel* record);

private:
    mutable std::recursive_mutex lock_;
    std::array<CStudioKernel*, kMaxStudioKernels> records_{};
    ULONG count_ = 0;
};

}  // namespace tarn::kernel
