// The Pellix metering forwarders: the studio kernel's metering module answers each position.

#include "tarn/kernel/kernel_handler.h"

namespace tarn::kernel {
namespace {

// The kernel's metering face; null with `status` set when there is nothing to call.
ITarnPellixMetering* MeteringOf(const CStudioTable& studios, const CStudioKernel* kernel,
                                HRESULT& status) {
    // A kernel this handler does not hold is never read.
    if (!studios.Contains(kernel)) {
        status = E_INVALIDARG;
        return nullptr;
    }
    ITarnPellixMetering* face = kernel->PellixMetering();
    if (face == nullptr) status = S_FALSE;
    return face;
}

}  // namespace

#define TARN_PELLIX_HANDLER_DEFINE(position, tag, name, params, args)            \
    HRESULT CKernelHandler::PellixMetering##tag TARN_PELLIX_WITH_KERNEL params { \
        const auto table = HoldTable();                                          \
        HRESULT status = S_OK;                                                   \
        ITarnPellixMetering* face = MeteringOf(studios_, kernel, status);        \
        return face != nullptr ? face->name args : status;                       \
    }
TARN_PELLIX_METERING_METHODS(TARN_PELLIX_HANDLER_DEFINE)
#undef TARN_PELLIX_HANDLER_DEFINE

}  // namespace tarn::kernel
