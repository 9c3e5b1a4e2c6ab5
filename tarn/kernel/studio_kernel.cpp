/*
 * Builds one studio's kernel graph, joins effects to it, and keeps the studio's patch list and the
 * table of studio records. CStudioKernel::Build creates the kernel object, creates its engine
 * state through the control, then makes the modules, registers them with the control's routines
 * and collects the resources they offer. Effects come in later through AttachEffect, which fills a
 * record in engine memory before the control patches it in. Engine hooks share the engine state's
 * lock, patches have a lock of their own, and the table relies on its caller to hold its lock.
 * Teardown runs while the record still holds its kernel reference.
 */
#include "tarn/kernel/studio_kernel.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "kivo/tmcontrol/host_base_control.h"
#include "tarn/kernel/platform_codes.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::kernel {

// The studio type picks the row, counted from 1, and the platform picks the column, but only with
// the extended graph. Type 2 on Tessel gives 0x201C8 with it and 0x1C8 without. Types 3 and 7 have
// the same word in all three columns.
ULONG StudioFormatWord(LONG studioType, LONG platformCode, bool extendedGraph) {
    struct Words {
        ULONG plain, nativeHost, card;
    };
    static constexpr Words kWords[] = {
        {0x205, 0x40205, 0x10205}, {0x1C8, 0x801C8, 0x201C8}, {0x22, 0x22, 0x22},
        {0x225, 0x40225, 0x10225}, {0x1E2, 0x801E2, 0x201E2}, {0x3E5, 0xC03E5, 0x303E5},
        {0x50AC, 0x50AC, 0x50AC},
    };
    if (studioType < 1 || studioType > 7) return 0;
    const Words& w = kWords[studioType - 1];
    if (!extendedGraph) return w.plain;
    if (platformCode == kPlatformNativeHost) return w.nativeHost;
    if (platformCode == kPlatformDspCards || platformCode == kPlatformTessel) return w.card;
    return w.plain;
}

// ---- kernel object ----

CTarnKernel* CTarnKernel::Create() {
    platform::com::ComPtr<platform::com::Object<CTarnKernel>> made;
    if (FAILED(platform::com::MakeObject(made))) return nullptr;
    // Detach hands the one reference to the caller; for a studio, ~CStudioKernel gives it back.
    return made.Detach();
}

bool CTarnKernel::SetEngineHook(int which, const EngineHook& hook) {
    // The lock lives in the engine state, so the state must be there before the lock can be taken.
    if (State() == nullptr || which < 0 || which > 1) return false;
    StateLock lock(*State());
    hooks_[static_cast<size_t>(which)] = hook;
    return true;
}

EngineHook CTarnKernel::GetEngineHook(int which) const {
    if (State() == nullptr || which < 0 || which > 1) return {};
    StateLock lock(*State());
    return hooks_[static_cast<size_t>(which)];
}

void CTarnKernel::ClearEngineHooks() {
    // Without a state there is no lock to take, so the hooks are cleared directly.
    if (State() == nullptr) {
        hooks_ = {};
        return;
    }
    StateLock lock(*State());
    hooks_ = {};
}

namespace {

// The effect's end of the patch: a post-mix effect sits after the mixer.
LONG PreMixFlag(ITarnEffect* effect) {
    LONG postMix = 0;
    // An effect that cannot answer counts as pre-mix, so the flag becomes 1.
    if (FAILED(effect->IsPostMix(&postMix))) postMix = 0;
    return postMix != 0 ? 0 : 1;
}

// The engine knows the four modes above PCM; anything else runs as PCM (0).
ULONG KernelAudioModeCode(std::uint32_t mode) {
    return mode >= TarnAM_DXD && mode <= TarnAM_DSD256 ? mode : 0;
}

}  // namespace

dsp::ModuleRecord* CTarnKernel::MapEffectRecord(ULONG handle) {
    // Zero and misaligned handles are refused here, before the allocator binding is asked to map
    // them.
    if (handle == 0 || handle % alignof(dsp::ModuleRecord) != 0) return nullptr;
    return Binding().MapObjects<dsp::ModuleRecord>(handle);
}

// The effect's link returns a handle, the handle is mapped to a record, the record is filled, and
// the control then connects the handle. Failures before the link has attached just return; later
// ones go through undo.
HRESULT CTarnKernel::AttachEffect(ITarnEffect* effect) {
    if (effect == nullptr) return E_FAIL;
    platform::com::ComPtr<ITarnEffectKernelLink> link;
    if (FAILED(effect->QueryInterface(IID_ITarnEffectKernelLink, link.ReleaseAndGetVoidAddressOf())) ||
        !link)
        return E_FAIL;
    const LONG preMix = PreMixFlag(effect);
    ULONG priority = 0;
    if (FAILED(effect->GetPriority(&priority))) priority = 0;

    ITarnKernel* self = this;
    ULONG handle = 0;
    HRESULT attached = E_FAIL;
    platform::com::ComPtr<ITarnEffectKernelLinkEx> linkEx;
    // The extended link is preferred because it also receives the audio mode; the plain link is
    // used when the effect does not offer it.
    if (SUCCEEDED(effect->QueryInterface(IID_ITarnEffectKernelLinkEx,
                                         linkEx.ReleaseAndGetVoidAddressOf())) &&
        linkEx) {
        attached = linkEx->AttachKernelEx(AudioMode(), self, &handle);
        linkEx.Reset();
    } else {
        attached = link->AttachKernel(self, &handle);
    }
    if (attached != S_OK) return E_FAIL;

    // From here the engine half holds the kernel: every refusal lets it go again.
    auto undo = [&] {
        platform::com::ComPtr<ITarnEffectPrivate> priv;
        if (SUCCEEDED(effect->QueryInterface(IID_ITarnEffectPrivate,
                                             priv.ReleaseAndGetVoidAddressOf())) &&
            priv)
            priv->DetachKernel(self);
        return E_FAIL;
    };
    // The handle is the plug-in's word: it must name a record of ours before anything is written.
    dsp::ModuleRecord* record = MapEffectRecord(handle);
    if (record == nullptr) return undo();
    // The engine's word is 32 bits: it gets the pointer's low half, a tag it never follows.
    record->effectContext =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(effect) & 0xFFFFFFFFu);
    record->audioModeValue = KernelAudioModeCode(AudioMode());
    // The link receives the host-side address of the routine field inside the mapped record, which
    // is why the mapping has to succeed first.
    link->SetKernelSlot(static_cast<LONG>(StudioWord()), &record->routine);
    link.Reset();

    // The record covers the span of both ranges: inputs 2 to 3 with outputs 0 to 5 give first 0
    // and last 5. The results of both calls are not checked, so the zeros stand when a call writes
    // nothing.
    ULONG firstIn = 0, lastIn = 0, firstOut = 0, lastOut = 0;
    effect->GetInput(&firstIn, &lastIn);
    effect->GetOutput(&firstOut, &lastOut);
    record->firstChannel = std::min(firstIn, firstOut);
    record->lastChannel = std::max(lastIn, lastOut);

    // Connecting comes last, so the context, mode and channel range are already in the record when
    // the graph is given its handle.
    kivo::CHostBaseControl* control = Control();
    if (control == nullptr || control->ConnectPatch(StateHandle(), handle, preMix, priority) != 0)
        return undo();
    return S_OK;
}

HRESULT CTarnKernel::DetachEffect(ITarnEffect* effect) {
    if (effect == nullptr) return E_FAIL;
    platform::com::ComPtr<ITarnEffectPrivate> priv;
    if (FAILED(effect->QueryInterface(IID_ITarnEffectPrivate, priv.ReleaseAndGetVoidAddressOf())) ||
        !priv)
        return E_FAIL;
    ULONG handle = 0;
    // A missing handle does not stop the detach: the control is asked with 0 and the effect still
    // lets the kernel go.
    if (FAILED(priv->GetKernelHandle(&handle))) handle = 0;
    kivo::CHostBaseControl* control = Control();
    // The patch goes before DetachKernel, so the graph is asked to drop the handle while the
    // effect's engine half is still attached. Its answer is ignored.
    if (control != nullptr) control->DisconnectPatch(StateHandle(), handle, PreMixFlag(effect));
    return priv->DetachKernel(this);
}

HRESULT CTarnKernel::ChangeEffectPriority(ITarnEffect* pTarnEffect, ULONG pulPriority) {
    if (pTarnEffect == nullptr) return E_POINTER;
    platform::com::ComPtr<ITarnEffectPrivate> priv;
    if (FAILED(pTarnEffect->QueryInterface(IID_ITarnEffectPrivate,
                                           priv.ReleaseAndGetVoidAddressOf())) ||
        !priv)
        return E_FAIL;
    ULONG handle = 0;
    // Unlike DetachEffect, this refuses a zero handle, since there is no patch to reorder for an
    // effect that is not attached.
    if (FAILED(priv->GetKernelHandle(&handle)) || handle == 0) return E_FAIL;
    priv.Reset();
    kivo::CHostBaseControl* control = Control();
    if (control == nullptr ||
        control->ReconnectPatch(StateHandle(), handle, PreMixFlag(pTarnEffect), pulPriority) != 0)
        return E_FAIL;
    return S_OK;
}

HRESULT CTarnKernel::GetSize(ULONG* pStrips, ULONG* pBuses) {
    if (pStrips == nullptr || pBuses == nullptr) return E_POINTER;
    *pStrips = StripCount();
    *pBuses = BusCount();
    return S_OK;
}

HRESULT CTarnKernel::GetBufferTables(ULONG* pStripTable, ULONG* pBusTable) {
    if (pStripTable == nullptr || pBusTable == nullptr) return E_POINTER;
    // Without an engine state both tables are reported as 0, and the call still succeeds.
    const dsp::KernelEngineState* state = State();
    *pStripTable = state != nullptr ? state->stripDelayLines : 0;
    *pBusTable = state != nullptr ? state->busBuffers : 0;
    return S_OK;
}

// On the native host a sub-block factor of 2 or more selects the sub-block count. A factor of 1,
// or another platform, gives the groups per frame.
HRESULT CTarnKernel::GetBlockCount(ULONG* pn) {
    if (pn == nullptr) return E_POINTER;
    *pn = PlatformCode() == static_cast<std::uint32_t>(kPlatformNativeHost) && SubBlockFactor() >= 2
              ? SubBlockCount()
              : GroupsPerFrame();
    return S_OK;
}

HRESULT CTarnKernel::GetPlatformCode(ULONG* pn) {
    if (pn == nullptr) return E_POINTER;
    *pn = PlatformCode();
    return S_OK;
}

HRESULT CTarnKernel::GetMappingOffset(LONG_PTR* pnOffset) {
    if (pnOffset == nullptr) return E_POINTER;
    *pnOffset = static_cast<LONG_PTR>(Binding().Offset());
    return S_OK;
}

HRESULT CTarnKernel::AllocMemory(ULONG uSize, void** ppMemory) {
    if (ppMemory == nullptr) return E_POINTER;
    *ppMemory = nullptr;
    // The allocator reports exhaustion as handle 0; the caller's pointer has already been cleared
    // by then.
    const std::uint32_t handle = Binding().Allocate(uSize);
    if (handle == 0) return E_OUTOFMEMORY;
    *ppMemory = reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle));
    return S_OK;
}

HRESULT CTarnKernel::FreeMemory(void* pMemory) {
    // For example, 0x100001000 cut to 32 bits would become 0x1000, which may be a live block.
    const auto address = reinterpret_cast<std::uintptr_t>(pMemory);
    // Never cut an address that cannot be ours down to somebody else's block.
    if (address > 0xFFFFFFFFu) return E_INVALIDARG;
    Binding().Free(static_cast<std::uint32_t>(address));
    return S_OK;
}

// ---- record ----

CStudioKernel::CStudioKernel() = default;

// The hooks are cleared before DestroyKernel because their lock belongs to the engine state. The
// modules were built on the kernel object, so they go before the record's reference is released;
// an attached effect may still hold another reference.
CStudioKernel::~CStudioKernel() {
    ClearPatches();
    if (kernel_ != nullptr) {
        kernel_->ClearEngineHooks();
        kernel_->DestroyKernel();
    }
    mixer_.reset();
    inPatch_.reset();
    inPatchBus_.reset();
    postMix_.reset();
    preMix_.reset();
    outGain_.reset();
    dither_.reset();
    // This may point into metering_, so it is cleared before that module is destroyed.
    pellix_ = nullptr;
    metering_.reset();
    directRecord_.reset();
    insert1_.reset();
    insert2_.reset();
    if (kernel_ != nullptr) kernel_->Release();
}

// The steps run in order: kernel settings, engine state, modules, registration, resource offers
// and, for types 3 and 4, bus pointers. A failure returns at once and leaves the cleanup to the
// destructor.
HRESULT CStudioKernel::Build(const StudioBuildArgs& args) {
    kivo::CHostBaseControl* control = args.control;
    if (control == nullptr) return E_FAIL;
    studioType_ = args.studioType;
    platformType_ = args.platformType;

    kernel_ = CTarnKernel::Create();
    if (kernel_ == nullptr) return E_OUTOFMEMORY;
    // A platform type other than the DSP cards or Tessel is built as the native host.
    const LONG platformCode = platformType_ == kPlatformDspCards ? kPlatformDspCards
                              : platformType_ == kPlatformTessel ? kPlatformTessel
                                                                 : kPlatformNativeHost;
    kernel_->SetSize(args.strips, args.buses, static_cast<std::uint32_t>(platformCode));
    kernel_->SetStudioWord(static_cast<std::uint32_t>(args.dspIndex));
    kernel_->SetAudioMode(static_cast<std::uint32_t>(args.audioMode));
    if (args.allocator == nullptr ||
        kernel_->SetMemoryAllocator(args.allocator) != 0)
        return E_FAIL;
    kernel_->SetControl(control);

    const LONG rateHz = SamplingRateToHz(args.samplingRate);
    const std::int32_t created = kernel_->CreateKernel(
        StudioFormatWord(args.studioType, platformCode, args.extendedGraph),
        control->ScaledFrameSize(), static_cast<std::uint32_t>(rateHz), args.delayValue);
    // Engine memory running out keeps its own code; other refusals become E_FAIL.
    if (created == kivo::kHostOutOfMemory) return E_OUTOFMEMORY;
    if (created != 0) return E_FAIL;

    kivo::CHostKernel* graph = kernel_;
    // Allocation does not throw here; a failed one leaves a null pointer, and all of them are
    // checked together below.
    mixer_.reset(new (std::nothrow) kivo::CHostMixerModule(graph));
    inPatch_.reset(new (std::nothrow) kivo::CHostInPatchModule(graph));
    inPatchBus_.reset(new (std::nothrow) kivo::CHostInPatchBusModule(graph));
    postMix_.reset(new (std::nothrow) kivo::CHostPostMixOutPatchModule(graph));
    preMix_.reset(new (std::nothrow) kivo::CHostPreMixOutPatchModule(graph));
    outGain_.reset(new (std::nothrow) kivo::CHostOutPatchGainModule(graph));
    dither_.reset(new (std::nothrow) kivo::CHostDitherModule(graph));
    // Type 1 on Tessel gets metering, while type 7, or any type on the DSP cards, does not.
    const bool metering = args.studioType != 7 && platformCode != kPlatformDspCards;
    if (metering) {
        metering_.reset(new (std::nothrow) kivo::CHostPellixMeteringModule(graph));
        pellix_ = metering_.get();
    }
    directRecord_.reset(new (std::nothrow) kivo::CHostDirectRecordPatchModule(graph));
    // Type 1 on Tessel with the extended graph gets both insert patches; on the native host it
    // gets none.
    const bool inserts = args.studioType != 7 &&
                         (platformCode == kPlatformDspCards || platformCode == kPlatformTessel) &&
                         args.extendedGraph;
    if (inserts) {
        insert1_.reset(new (std::nothrow) kivo::CHostInsertPatchModule(
            graph, kivo::CHostInsertPatchModule::Side::Send));
        insert2_.reset(new (std::nothrow) kivo::CHostInsertPatchModule(
            graph, kivo::CHostInsertPatchModule::Side::Return));
    }
    // The optional modules count as failures only when this configuration asked for them.
    if (!mixer_ || !inPatch_ || !inPatchBus_ || !postMix_ || !preMix_ || !outGain_ || !dither_ ||
        (metering && !metering_) || !directRecord_ || (inserts && (!insert1_ || !insert2_)))
        return E_OUTOFMEMORY;

    // A control without a routine of its own for a kind (the native host's has none for the
    // input patch bus nor the dither) leaves the module on the routine last obtained; refused
    // before any was obtained, the graph cannot be built.
    ULONG routine = 0;
    bool obtained = false;
    auto reg = [&](kivo::CHostModule* module, ULONG kind) {
        ULONG answer = 0;
        if (control->GetEntryPoint(kind, &answer) == 0) {
            routine = answer;
            obtained = true;
        } else if (!obtained) {
            return false;
        }
        return graph->RegisterFilter(module, routine) == 0;
    };
    // The order matters because of the fallback: a refused kind 8 takes the routine of kind 7,
    // registered just before it. A refused dither takes the one left by kind 6, so moving a call
    // can change which routine a module runs.
    if (!reg(mixer_.get(), kEntryMixer) || !reg(inPatch_.get(), kEntryInPatch) ||
        !reg(inPatchBus_.get(), kEntryInPatchBus) || !reg(postMix_.get(), kEntryPostMixOutPatch) ||
        !reg(preMix_.get(), kEntryPreMixOutPatch) || !reg(outGain_.get(), kEntryOutPatchGain))
        return E_FAIL;
    // The rate is set first, and a refused rate stops the build before the dither is registered.
    if (FAILED(dither_->SetSamplingRate(args.samplingRate)) || !reg(dither_.get(), kEntryDither))
        return E_FAIL;
    if (metering_ && (FAILED(static_cast<ITarnPellixMetering*>(metering_.get())
                                 ->SetSamplingRate(args.samplingRate)) ||
                      !reg(metering_.get(), kEntryMetering)))
        return E_FAIL;
    if (!reg(directRecord_.get(), kEntryDirectRecordPatch)) return E_FAIL;

    CResourceList::AttachContext offer{&resources_, args.allocator};
    // A module with nothing to offer answers 1.
    auto offerFrom = [&](kivo::CHostServiceModule* module) {
        const std::int32_t status =
            module->EnumParameters(&CResourceList::AppendFromModule, &offer);
        return status == 0 || status == 1;
    };
    // The offers are made in a fixed sequence: input patch, its bus, post-mix, pre-mix, gain,
    // direct record, then the inserts. The mixer, dither and metering are not asked.
    if (!offerFrom(inPatch_.get())) return E_FAIL;
    // Both insert modules register under the same kind; their side was chosen when they were made.
    if (inserts &&
        (!reg(insert1_.get(), kEntryInsertPatch) || !reg(insert2_.get(), kEntryInsertPatch)))
        return E_FAIL;
    if (!offerFrom(inPatchBus_.get()) || !offerFrom(postMix_.get()) || !offerFrom(preMix_.get()) ||
        !offerFrom(outGain_.get()) || !offerFrom(directRecord_.get()))
        return E_FAIL;
    if (inserts && (!offerFrom(insert1_.get()) || !offerFrom(insert2_.get()))) return E_FAIL;

    // The bus range is inclusive, so 8 buses give 0 to 7. The test for more than 0 keeps buses - 1
    // from wrapping round to the largest ULONG.
    if ((args.studioType == 3 || args.studioType == 4) && args.buses > 0 &&
        mixer_->SetBusPointers(2, 0, args.buses - 1) != 0)
        return E_FAIL;
    return S_OK;
}

HRESULT CStudioKernel::AddEffect(ITarnEffect* effect) {
    return kernel_ != nullptr ? kernel_->AttachEffect(effect) : E_FAIL;
}

HRESULT CStudioKernel::RemoveEffect(ITarnEffect* effect) {
    return kernel_ != nullptr ? kernel_->DetachEffect(effect) : E_FAIL;
}

bool CStudioKernel::HasPatch(const PatchRecord& patch) const {
    std::lock_guard lock(patchLock_);
    // Both ends are compared in order, so the same patch with its ends swapped does not match.
    return std::find(patches_.begin(), patches_.end(), patch) != patches_.end();
}

void CStudioKernel::AddPatch(const PatchRecord& patch) {
    std::lock_guard lock(patchLock_);
    // Duplicates are not checked here; RemovePatch would then take out one copy per call.
    patches_.push_back(patch);
}

bool CStudioKernel::RemovePatch(const PatchRecord& patch) {
    std::lock_guard lock(patchLock_);
    auto it = std::find(patches_.begin(), patches_.end(), patch);
    if (it == patches_.end()) return false;
    patches_.erase(it);
    return true;
}

bool CStudioKernel::FindPatch(const PatchEnd& end, PatchRecord* patch) const {
    // PatchesOf takes the patch lock itself. Taking it here as well would deadlock, because that
    // mutex is not recursive.
    const std::vector<PatchRecord> found = PatchesOf(end);
    if (found.empty()) return false;
    // The caller may pass null to ask only whether such a patch exists.
    if (patch != nullptr) *patch = found.front();
    return true;
}

// Looser than comparing ends with ==: two board ends at position 5 match even if their record
// pointers differ, while studio ends must also share the record. A patch that matches at both ends
// is listed once.
std::vector<PatchRecord> CStudioKernel::PatchesOf(const PatchEnd& end) const {
    std::lock_guard lock(patchLock_);
    // A studio-list position means something only in its own record's list.
    auto same = [&end](const PatchEnd& e) {
        return e.position == end.position && e.studioList == end.studioList &&
               (!end.studioList || e.record == end.record);
    };
    std::vector<PatchRecord> found;
    for (const PatchRecord& p : patches_)
        if (same(p.first) || same(p.second)) found.push_back(p);
    return found;
}

std::vector<PatchRecord> CStudioKernel::Patches() const {
    std::lock_guard lock(patchLock_);
    // The caller gets a copy and can walk it, even removing patches, without holding the lock.
    return patches_;
}

void CStudioKernel::ClearPatches() {
    std::lock_guard lock(patchLock_);
    patches_.clear();
}

// ---- table ----

bool CStudioTable::Contains(const CStudioKernel* record) const {
    // The search stops at count_, so the unused null places are not looked at. The caller holds
    // Lock().
    return record != nullptr && std::find(records_.begin(), records_.begin() + count_, record) !=
                                    records_.begin() + count_;
}

bool CStudioTable::Add(CStudioKernel* record) {
    // The table stores the pointer without looking for a null or repeated record, and takes no
    // lock itself.
    if (Full()) return false;
    records_[count_++] = record;
    return true;
}

bool CStudioTable::Remove(const CStudioKernel* record) {
    auto end = records_.begin() + count_;
    auto it = std::find(records_.begin(), end, record);
    if (record == nullptr || it == end) return false;
    // Removing B from A, B, C moves C to index 1, clears index 2 and leaves a count of 2, so
    // creation order is kept. The record itself is not deleted.
    std::move(it + 1, end, it);
    records_[--count_] = nullptr;
    return true;
}

}  // namespace tarn::kernel
