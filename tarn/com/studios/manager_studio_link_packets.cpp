// The studio's kernel audio packets: pooled by the first handler of its record.

#include <algorithm>
#include <shared_mutex>

#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studio_link.h"

namespace tarn::com {
namespace {

// The record's first handler, when the handle is a record of the studio list.
kernel::CKernelHandler* FirstHandler(const CManagerState& state, ULONG_PTR handle) {
    // A shared lock lets other readers search the list at the same time while keeping out a writer
    // that takes the lock exclusively.
    std::shared_lock lock(state.m_lockStudioList);
    const auto* record = reinterpret_cast<const CStudioData*>(handle);
    // The handle is compared by address only, so a stale or foreign value is never dereferenced.
    // The record is read once it has been found in the list.
    const bool known = std::any_of(state.m_lstStudios.begin(), state.m_lstStudios.end(),
                                   [&](const auto& s) { return s.get() == record; });
    return known ? record->m_pHandlers[0] : nullptr;
}

}  // namespace

// Expands to a whole method body: it needs parameters called handle and packet, declares h and
// ends in a return, so nothing may follow it. Zero arguments give E_INVALIDARG; an unknown studio,
// or one whose first handler is null, gives E_FAIL.
#define TARN_PACKET_FORWARD(call)                              \
    if (handle == 0 || packet == nullptr) return E_INVALIDARG; \
    kernel::CKernelHandler* h = FirstHandler(state_, handle);  \
    if (h == nullptr) return E_FAIL;                           \
    return h->call

HRESULT CManagerStudioLink::AllocKernelAudioPacket(ULONG_PTR handle,
                                                   __tagTarnKernelAudioPacket** packet,
                                                   ULONG sampleBytes) {
    // In this method packet is the address that receives the new packet, so the macro's null test
    // checks the out pointer.
    TARN_PACKET_FORWARD(AllocKernelAudioPacket(packet, sampleBytes));
}

HRESULT CManagerStudioLink::FreeKernelAudioPacket(ULONG_PTR handle,
                                                  __tagTarnKernelAudioPacket* packet) {
    TARN_PACKET_FORWARD(FreeKernelAudioPacket(packet));
}

HRESULT CManagerStudioLink::ResetKernelAudioPacket(ULONG_PTR handle,
                                                   __tagTarnKernelAudioPacket* packet) {
    TARN_PACKET_FORWARD(ResetKernelAudioPacket(packet));
}

HRESULT CManagerStudioLink::WaitKernelAudioPacket(ULONG_PTR handle,
                                                  __tagTarnKernelAudioPacket* packet,
                                                  ULONG milliseconds, DWORD* result) {
    // The macro does not test result; it reaches the handler as the caller gave it.
    TARN_PACKET_FORWARD(WaitKernelAudioPacket(packet, milliseconds, result));
}

#undef TARN_PACKET_FORWARD

}  // namespace tarn::com
