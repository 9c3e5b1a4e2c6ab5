// What a studio object reaches of its manager: the manager's answers, the studio map, the
// shared memory manager and the studio's effects.

#include "tarn/com/studios/manager_studio_link.h"

#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/studios/studio_kernel_link.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/platform_codes.h"

namespace tarn::com {

// Passed on without an AddRef, so a caller that wants to keep the pointer has to add its own
// reference.
IUnknown* CManagerStudioLink::ManagerUnknown() { return studios_.ManagerUnknown(); }

HRESULT CManagerStudioLink::GetSamplingRate(tagTarnSamplingRate* rate) {
    // The value is written here and not by a callee, so the null check has to be here too.
    if (rate == nullptr) return E_POINTER;
    *rate = state_.m_nSamplingRate;
    return S_OK;
}

// Asks about the main platform only; the platform of a particular studio comes from
// GetStudioPlatformType.
bool CManagerStudioLink::IsDspCardPlatform() {
    return state_.MainPlatformIs(kernel::kPlatformDspCards);
}

// The handle stays an integer on this path, as it does in RemoveStudio, so both calls must be
// given the same number for the same studio.
HRESULT CManagerStudioLink::InsertStudio(ULONG_PTR handle, studio::CStudio* studio) {
    return studios_.InsertStudioObject(handle, studio);
}

std::shared_ptr<studio::IStudioKernel> CManagerStudioLink::OpenStudioKernel(ULONG_PTR handle) {
    // Each call builds a new link object from the same studios and state as this one, and the
    // caller shares its ownership. The cast reads nothing from the record, so a wrong handle is
    // not noticed at this point.
    return std::make_shared<CStudioKernelLink>(studios_, state_,
                                               reinterpret_cast<const CStudioData*>(handle));
}

HRESULT CManagerStudioLink::RemoveStudio(ULONG_PTR handle) {
    return studios_.RemoveStudioObject(handle);
}

HRESULT CManagerStudioLink::DeleteStudio(ULONG_PTR handle) {
    // Goes to the record itself, hence the cast, while RemoveStudio deals with the studio object
    // entered by InsertStudio. Neither calls the other here.
    return studios_.DeleteStudio(reinterpret_cast<CStudioData*>(handle));
}

bool CManagerStudioLink::IsPlaybackStreamAvailable(ULONG_PTR handle, ULONG stream) {
    // The answer is a plain bool, so there is no error code to say why a stream is not available.
    return studios_.IsPlaybackStreamValid(reinterpret_cast<CStudioData*>(handle), stream);
}

bool CManagerStudioLink::IsRecordStreamAvailable(ULONG_PTR handle, ULONG stream) {
    return studios_.IsRecordStreamValid(reinterpret_cast<CStudioData*>(handle), stream);
}

HRESULT CManagerStudioLink::GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac,
                                              ULONG length, ITarnAudioData2** out) {
    return studios_.GetTarnAudioData2(type, sac, length, out);
}

HRESULT CManagerStudioLink::GetTarnGainSegments(ULONG count, ITarnGainSegments** out) {
    return studios_.GetTarnGainSegments(count, out);
}

HRESULT CManagerStudioLink::FreeAudioDataPool() { return studios_.FreeAudioDataPool(); }
HRESULT CManagerStudioLink::FreeGainSegmentsPool() { return studios_.FreeGainSegmentsPool(); }

HRESULT CManagerStudioLink::GetRunningMode(tagTarnRunningMode* mode) {
    // As with the sampling rate, the mode is copied straight from the state and the pointer is
    // checked before the write.
    if (mode == nullptr) return E_POINTER;
    *mode = state_.m_nRunningMode;
    return S_OK;
}

// ---- the studio's effects and platform ----

HRESULT CManagerStudioLink::AddEffectToStudio(ULONG_PTR handle, ITarnEffect* effect) {
    return studios_.StudioAddEffect(reinterpret_cast<const CStudioData*>(handle), effect);
}

HRESULT CManagerStudioLink::RemoveEffectFromStudio(ULONG_PTR handle, ITarnEffect* effect) {
    return studios_.StudioRemoveEffect(reinterpret_cast<const CStudioData*>(handle), effect);
}

HRESULT CManagerStudioLink::GetStudioPlatformType(ULONG_PTR handle, LONG* code) {
    return studios_.GetStudioPlatformType(reinterpret_cast<const CStudioData*>(handle), code);
}

HRESULT CManagerStudioLink::StudioPurgeSilentCrosspoints(ULONG_PTR handle) {
    // Route takes the record, the identifier of the operation and the handler method to run. The
    // identifier and the method have to name the same operation, since nothing here checks one
    // against the other.
    return studios_.Route(reinterpret_cast<const CStudioData*>(handle),
                          kRoutePurgeSilentCrosspoints,
                          &kernel::CKernelHandler::PurgeSilentCrosspoints);
}

HRESULT CManagerStudioLink::StudioBeginPlaybackUpdate(ULONG_PTR handle) {
    // Begin and end are forwarded separately. The link neither counts nor pairs them, so a caller
    // that begins an update has to end it itself.
    return studios_.Tracks().StudioBeginPlaybackUpdate(
        reinterpret_cast<const CStudioData*>(handle));
}

HRESULT CManagerStudioLink::StudioEndPlaybackUpdate(ULONG_PTR handle) {
    return studios_.Tracks().StudioEndPlaybackUpdate(
        reinterpret_cast<const CStudioData*>(handle));
}

}  // namespace tarn::com
