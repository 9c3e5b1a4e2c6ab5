#include "tarn/studio/studio_state.h"

#include "tarn/studio/studio_own_work.h"

namespace tarn::studio {

CStudioState::CStudioState() = default;
CStudioState::~CStudioState() = default;

ULONG_PTR CStudioState::Handle() const {
    std::lock_guard lock(handleLock_);
    return handle_;
}

}  // namespace tarn::studio
