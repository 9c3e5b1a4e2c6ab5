// The host's insert: its client and the channels it sends from and returns to, each through
// the manager's per-studio dispatch.

#include "tarn/studio/studio_host_insert.h"

#include "tarn/studio/studio_state.h"

namespace tarn::studio {

// The client is passed on as a plain IUnknown; the manager asks it for the insert-client
// interface, so an unsuitable object is not noticed here.
HRESULT CStudioHostInsert::SetHostInsertClient(IUnknown* client) {
    return s_.ToManager(&IStudioManager::SetHostInsertClient, client);
}
HRESULT CStudioHostInsert::ClearHostInsertClient() {
    return s_.ToManager(&IStudioManager::ClearHostInsertClient);
}
// ToManager puts the studio's handle first: (c, 3, v) reaches the manager as (handle, c, 3, v).
// Client and value are both ULONG_PTR, so the compiler would not catch them swapped.
HRESULT CStudioHostInsert::SetInsertInput(ULONG_PTR client, ULONG channel, ULONG_PTR value) {
    return s_.ToManager(&IStudioManager::SetInsertInput, client, channel, value);
}
HRESULT CStudioHostInsert::ClearInsertInput(ULONG channel) {
    return s_.ToManager(&IStudioManager::ClearInsertInput, channel);
}
HRESULT CStudioHostInsert::SetInsertOutput(ULONG_PTR client, ULONG channel, ULONG_PTR value) {
    return s_.ToManager(&IStudioManager::SetInsertOutput, client, channel, value);
}
HRESULT CStudioHostInsert::ClearInsertOutput(ULONG channel) {
    return s_.ToManager(&IStudioManager::ClearInsertOutput, channel);
}
// Call after changing channels: this is where a linked studio picks the changes up.
HRESULT CStudioHostInsert::ResetHostInsert() {
    return s_.ToManager(&IStudioManager::ResetHostInsert);
}

}  // namespace tarn::studio
