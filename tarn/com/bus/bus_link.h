#pragma once
// CBusLink: one DSP board's share of the multi-board TDM bus, lent slot by slot to studios. An
// input slot is a bus slot the board receives, an output slot one it sends on; each owned slot
// holds a board-level live input or output patched to a resource of the studio's kernel on
// that board.

#include <vector>

#include "platform/core/types.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/typelib/tarnlib.h"

namespace tarn::kernel {
class CKernelHandler;
class CStudioKernel;
}  // namespace tarn::kernel

namespace tarn::com {

// What a studio record's slot ids are divided by (the link bases are 0, so the id is the slot).
inline constexpr ULONG kBusSlotDivisor = 1280;

// Type, id and owner mode of a source or target.
struct BusResourceKey {
    LONG type = 0;
    ULONG id = 0;
    LONG mode = 0;
    bool operator==(const BusResourceKey&) const = default;
};

// Channels left at rate family `factor` when `used` slots are taken: (free - factor x used) /
// factor, never below 0.
ULONG BusFreeChannels(ULONG free, ULONG used, ULONG factor);

struct BusSlot {
    const CStudioData* owner = nullptr;
    ULONG board = 0;
    // The studio's kernel on the board, kept so that releasing never reads the studio record.
    kernel::CStudioKernel* kernel = nullptr;
    // -1: never acquired.
    LONG managerHandle = -1;
    BusResourceKey managerKey;
    LONG studioHandle = -1;
    BusResourceKey studioKey;
    bool patched = false;
};

class CBusLink {
public:
    CBusLink(kernel::CKernelHandler* handler, ULONG inputBase, ULONG inputCount, ULONG outputFirst,
             ULONG outputCount);
    CBusLink(const CBusLink&) = delete;
    CBusLink& operator=(const CBusLink&) = delete;

    kernel::CKernelHandler* Handler() const { return m_pHandler; }
    ULONG InputBase() const { return m_nInputBase; }
    ULONG InputCount() const { return static_cast<ULONG>(m_pInputs.size()); }
    ULONG OutputFirst() const { return m_nOutputFirst; }
    ULONG OutputCount() const { return static_cast<ULONG>(m_pOutputs.size()); }
    const BusSlot& Input(ULONG i) const { return m_pInputs.at(i); }
    const BusSlot& Output(ULONG i) const { return m_pOutputs.at(i); }
    ULONG m_dwInputMask = 0;
    ULONG m_dwOutputMask = 0;

    // The first slot without an owner; E_FAIL when every one is taken.
    HRESULT FindFreeInputSlot(ULONG* index) const;
    HRESULT FindFreeOutputSlot(ULONG* index) const;
    // Channels still free at the board's rate family F: (free - F x used) / F, never below 0.
    ULONG GetFreeInputChannels() const;
    ULONG GetFreeOutputChannels() const;

    // Receives bus slot `index` into the studio's target `key` on `board`. E_INVALIDARG for an
    // index beyond the link; E_FAIL when the slot is owned or the studio has no kernel there.
    // A failed acquisition or patch leaves the slot owned with what it got: DetachStudio
    // releases it.
    HRESULT AttachInputSlot(const CStudioData* studio, ULONG board, ULONG index,
                            const tagTarnTARGET& key);
    HRESULT AttachFreeInputSlot(const CStudioData* studio, ULONG board, const tagTarnTARGET& key,
                                ULONG* index = nullptr);
    // Sends the studio's source `key` on bus slot `index`.
    HRESULT AttachOutputSlot(const CStudioData* studio, ULONG board, ULONG index,
                             const tagTarnSOURCE& key);
    HRESULT AttachFreeOutputSlot(const CStudioData* studio, ULONG board, const tagTarnSOURCE& key,
                                 ULONG* index = nullptr);
    // Releases what every slot of the studio holds (handles never acquired are skipped) and
    // frees each of them, also after a failure; the first failure is the answer.
    HRESULT DetachStudio(const CStudioData* studio);
    bool IsUsedBy(const CStudioData* studio) const;
    // The board-level key of the studio's first output slot holding `key`; E_FAIL when none.
    HRESULT FindOutputSlotKey(const CStudioData* studio, const tagTarnSOURCE& key,
                              tagTarnTARGET* out) const;

private:
    ULONG RateFactor() const;
    static ULONG FreeChannels(const std::vector<BusSlot>& slots, ULONG factor);
    static HRESULT FindFreeSlot(const std::vector<BusSlot>& slots, ULONG* index);
    // Checks and takes slot `index` of `slots` for the studio's kernel on `board`; null with
    // the answer in `hr` when it cannot be taken.
    BusSlot* ClaimSlot(std::vector<BusSlot>& slots, const CStudioData* studio, ULONG board,
                       ULONG index, const BusResourceKey& studioKey, HRESULT* hr);
    HRESULT ReleaseSlot(BusSlot& slot, bool input);

    kernel::CKernelHandler* m_pHandler;
    ULONG m_nInputBase;
    ULONG m_nOutputFirst;
    std::vector<BusSlot> m_pInputs;
    std::vector<BusSlot> m_pOutputs;
};

}  // namespace tarn::com
