/*
 * Runs one page operation on a leased board, after checking under the call guard that the lease
 * still matches that board.
 */
#include "tarn/com/pages/page_services.h"

#include "tarn/com/state/manager_state.h"

namespace tarn::com {

HRESULT CBoardLease::Use(
    const std::function<HRESULT(kernel::IBoardPageServices&)>& operation) const {
    if (state_ == nullptr || !operation) return E_FAIL;
    CManagerCallGuard guard(state_->m_guard);
    if (!guard.Entered()) return E_FAIL;
    kernel::CKernelHandler* handler = state_->BoardHandler(board_);
    // The serial catches a back-end rebuilt while the handler pointer stayed the same.
    if (handler == nullptr || handler != handler_ || backEnd_ == 0 ||
        handler->BackEndSerial() != backEnd_)
        return E_FAIL;
    kernel::CBoardPageServices services(*handler, board_);
    return operation(services);
}

}  // namespace tarn::com
