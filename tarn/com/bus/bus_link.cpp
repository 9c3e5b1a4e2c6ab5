/*
 * Keeps the ownership tables for one board's bus slots and turns a claimed slot into a live
 * connection through the kernel handler. Attaching claims a slot, acquires the board-level live
 * resource, acquires the studio's resource and then patches the two, writing each result into the
 * slot as soon as it exists. Detaching finds slots by owner and undoes those steps from the slot's
 * own record. Nothing here takes a lock, so callers must serialise their calls on a link.
 */
#include "tarn/com/bus/bus_link.h"

#include <algorithm>

#include "tarn/kernel/kernel_handler.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

BusResourceKey KeyOf(const tagTarnSOURCE& s) {
    return {static_cast<LONG>(s.nSourceType), s.uSourceID, static_cast<LONG>(s.nSourceOwnerMode)};
}
BusResourceKey KeyOf(const tagTarnTARGET& t) {
    return {static_cast<LONG>(t.nTargetType), t.uTargetID, static_cast<LONG>(t.nTargetOwnerMode)};
}

}  // namespace

CBusLink::CBusLink(kernel::CKernelHandler* handler, ULONG inputBase, ULONG inputCount,
                   ULONG outputFirst, ULONG outputCount)
    : m_pHandler(handler),
      m_nInputBase(inputBase),
      m_nOutputFirst(outputFirst),
      m_pInputs(inputCount),
      m_pOutputs(outputCount) {}

// Scans from index 0, so the lowest free slot wins. When every slot is taken, or the table is
// empty, *index is left untouched.
HRESULT CBusLink::FindFreeSlot(const std::vector<BusSlot>& slots, ULONG* index) {
    for (ULONG i = 0; i < slots.size(); ++i)
        if (slots[i].owner == nullptr) {
            *index = i;
            return S_OK;
        }
    return E_FAIL;
}

HRESULT CBusLink::FindFreeInputSlot(ULONG* index) const { return FindFreeSlot(m_pInputs, index); }

HRESULT CBusLink::FindFreeOutputSlot(ULONG* index) const { return FindFreeSlot(m_pOutputs, index); }

// Without a handler or factory the 44.1 kHz family is assumed, and a rate without a factor counts
// as 1. The result is at least 1, so it can be used as a divisor.
ULONG CBusLink::RateFactor() const {
    const tagTarnSamplingRate rate = m_pHandler != nullptr && m_pHandler->Factory() != nullptr
                                         ? m_pHandler->Factory()->GetSamplingRate()
                                         : TarnSR_44100;
    return static_cast<ULONG>(std::max<LONG>(1, SamplingRateFactor(rate).value_or(1)));
}

// With 100 slots free, 28 used and factor 2, (100 - 56) / 2 leaves 22 channels. With 40 free and
// 88 used the difference is -136, which is answered as 0.
ULONG BusFreeChannels(ULONG free, ULONG used, ULONG factor) {
    if (factor == 0) factor = 1;
    // Signed: more slots in use than free ones (at a higher rate family) means none left.
    const LONGLONG channels =
        (LONGLONG{free} - LONGLONG{factor} * LONGLONG{used}) / LONGLONG{factor};
    return channels > 0 ? static_cast<ULONG>(channels) : 0;
}

ULONG CBusLink::FreeChannels(const std::vector<BusSlot>& slots, ULONG factor) {
    ULONG free = 0, used = 0;
    for (const BusSlot& s : slots) (s.owner == nullptr ? free : used) += 1;
    return BusFreeChannels(free, used, factor);
}

ULONG CBusLink::GetFreeInputChannels() const {
    return FreeChannels(m_pInputs, RateFactor());
}
ULONG CBusLink::GetFreeOutputChannels() const {
    return FreeChannels(m_pOutputs, RateFactor());
}

BusSlot* CBusLink::ClaimSlot(std::vector<BusSlot>& slots, const CStudioData* studio, ULONG board,
                             ULONG index, const BusResourceKey& studioKey, HRESULT* hr) {
    *hr = E_FAIL;
    // *hr still holds E_FAIL here and at the ownership check below; only a bad index or board
    // number changes it to E_INVALIDARG.
    if (studio == nullptr || m_pHandler == nullptr) return nullptr;
    if (index >= slots.size() || board >= kMaxBoards) {
        *hr = E_INVALIDARG;
        return nullptr;
    }
    BusSlot& slot = slots[index];
    kernel::CStudioKernel* studioKernel = studio->m_pStudioKernels[board];
    if (slot.owner != nullptr || studioKernel == nullptr) return nullptr;
    // The owner is set before anything is acquired, so DetachStudio can find the slot again if a
    // later attach step fails.
    slot.owner = studio;
    slot.board = board;
    slot.kernel = studioKernel;
    slot.studioKey = studioKey;
    *hr = S_OK;
    return &slot;
}

HRESULT CBusLink::AttachInputSlot(const CStudioData* studio, ULONG board, ULONG index,
                                  const tagTarnTARGET& key) {
    HRESULT hr = E_FAIL;
    BusSlot* slot = ClaimSlot(m_pInputs, studio, board, index, KeyOf(key), &hr);
    if (slot == nullptr) return hr;
    // The live id is the slot index plus the base divided by kBusSlotDivisor. With a base of 0,
    // slot 5 becomes live input 5.
    const tagTarnSOURCE live{TarnST_LIVEIN, m_nInputBase / kBusSlotDivisor + index,
                             TarnOM_EXCLUSIVE};
    slot->managerKey = KeyOf(live);
    LONG handle = -1;
    hr = m_pHandler->AcquireSource(&live, &handle);
    if (FAILED(hr)) return hr;
    slot->managerHandle = handle;
    handle = -1;
    hr = m_pHandler->AcquireStudioTarget(slot->kernel, &key, &handle);
    if (FAILED(hr)) return hr;
    slot->studioHandle = handle;
    // The null kernel stands for the board-level end. Here that end is the source and the studio
    // the destination; AttachOutputSlot passes the pairs the other way round.
    hr = m_pHandler->Patch(nullptr, slot->kernel, slot->managerHandle, slot->studioHandle);
    slot->patched = SUCCEEDED(hr);
    return hr;
}

HRESULT CBusLink::AttachFreeInputSlot(const CStudioData* studio, ULONG board,
                                      const tagTarnTARGET& key, ULONG* index) {
    ULONG i = 0;
    HRESULT hr = FindFreeInputSlot(&i);
    if (FAILED(hr)) return hr;
    // The index is reported before the attach runs, so the caller has it even when the attach
    // fails and the slot stays owned.
    if (index != nullptr) *index = i;
    return AttachInputSlot(studio, board, i, key);
}

HRESULT CBusLink::AttachOutputSlot(const CStudioData* studio, ULONG board, ULONG index,
                                   const tagTarnSOURCE& key) {
    HRESULT hr = E_FAIL;
    BusSlot* slot = ClaimSlot(m_pOutputs, studio, board, index, KeyOf(key), &hr);
    if (slot == nullptr) return hr;
    // Integer division drops a first slot below 1280: with a first slot of 64, index 3 gives 64 /
    // 1280 + 3 = live output 3. The id therefore counts within the board's share, not along the
    // whole bus.
    const tagTarnTARGET live{TarnTT_LIVEOUT, m_nOutputFirst / kBusSlotDivisor + index,
                             TarnOM_EXCLUSIVE};
    slot->managerKey = KeyOf(live);
    LONG handle = -1;
    hr = m_pHandler->AcquireTarget(&live, &handle);
    if (FAILED(hr)) return hr;
    slot->managerHandle = handle;
    handle = -1;
    hr = m_pHandler->AcquireStudioSource(slot->kernel, &key, &handle);
    if (FAILED(hr)) return hr;
    slot->studioHandle = handle;
    hr = m_pHandler->Patch(slot->kernel, nullptr, slot->studioHandle, slot->managerHandle);
    slot->patched = SUCCEEDED(hr);
    return hr;
}

HRESULT CBusLink::AttachFreeOutputSlot(const CStudioData* studio, ULONG board,
                                       const tagTarnSOURCE& key, ULONG* index) {
    ULONG i = 0;
    HRESULT hr = FindFreeOutputSlot(&i);
    if (FAILED(hr)) return hr;
    if (index != nullptr) *index = i;
    return AttachOutputSlot(studio, board, i, key);
}

// Undoes an attach: the patch goes first, while both handles are still held, then the handles
// themselves. `input` must match the table the slot came from, because it selects the argument
// order that Patch was given.
HRESULT CBusLink::ReleaseSlot(BusSlot& slot, bool input) {
    HRESULT first = S_OK;
    auto note = [&first](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    };
    if (slot.patched) {
        note(
            input
                ? m_pHandler->UnPatch(nullptr, slot.kernel, slot.managerHandle, slot.studioHandle)
                : m_pHandler->UnPatch(slot.kernel, nullptr, slot.studioHandle, slot.managerHandle));
    }
    if (slot.managerHandle >= 0) note(m_pHandler->ReleaseResource(slot.managerHandle));
    if (slot.studioHandle >= 0)
        note(m_pHandler->ReleaseStudioResource(slot.kernel, slot.studioHandle));
    // Resetting clears the owner and puts both handles back to -1, so the slot is free again and a
    // second detach finds nothing to release.
    slot = BusSlot{};
    return first;
}

HRESULT CBusLink::DetachStudio(const CStudioData* studio) {
    HRESULT first = S_OK;
    // Free slots have a null owner, so without this check a null studio would match every one of
    // them.
    if (studio == nullptr) return first;
    for (const bool input : {true, false}) {
        for (BusSlot& slot : input ? m_pInputs : m_pOutputs) {
            if (slot.owner != studio) continue;
            const HRESULT hr = ReleaseSlot(slot, input);
            if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        }
    }
    return first;
}

// The null test matters for the same reason as in DetachStudio: a null studio would otherwise
// count as the owner of any free slot.
bool CBusLink::IsUsedBy(const CStudioData* studio) const {
    auto owned = [studio](const BusSlot& s) { return s.owner == studio; };
    return studio != nullptr && (std::any_of(m_pInputs.begin(), m_pInputs.end(), owned) ||
                                 std::any_of(m_pOutputs.begin(), m_pOutputs.end(), owned));
}

HRESULT CBusLink::FindOutputSlotKey(const CStudioData* studio, const tagTarnSOURCE& key,
                                    tagTarnTARGET* out) const {
    if (out == nullptr) return E_POINTER;
    const BusResourceKey wanted = KeyOf(key);
    for (const BusSlot& s : m_pOutputs) {
        // Type, id and owner mode must all match. The answer is rebuilt from managerKey, which the
        // attach stores before it acquires anything.
        if (s.owner != studio || !(s.studioKey == wanted)) continue;
        *out = {static_cast<tagTarnTargetType>(s.managerKey.type), s.managerKey.id,
                static_cast<tagTarnOwnerMode>(s.managerKey.mode)};
        return S_OK;
    }
    return E_FAIL;
}

}  // namespace tarn::com
