/*
 * Owns an engine object and the worker pool built on it, and passes calls on to the pool while
 * there is one. Rebuild and Destroy hold lock_ exclusively while they swap the two; the forwarding
 * calls hold it shared, so they run side by side but wait out a swap. Without a pool, rate changes
 * and studio links succeed and do nothing, while a load reading fails.
 */
#include "tarn/com/host_insert/manager_host_insert.h"

#include <mutex>

#include "platform/com/com_ptr.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"

namespace tarn::com {

// A missing factory, controller or host insert, and a channel count of 0, all fall back to the
// maximum.
ULONG EngineHostInsertChannels(kernel::CKernelHandler& tessel) {
    kernel::CRTXNativeFactory* factory = kernel::RtxFactoryOf(tessel);
    kernel::CHostRtxController* control = factory != nullptr ? factory->RtxControl() : nullptr;
    if (control != nullptr && control->HostInsert() != nullptr &&
        control->HostInsert()->ChannelCount() != 0)
        return control->HostInsert()->ChannelCount();
    return kivo::kHostInsertMaxChannels;
}

CManagerHostInsert::CManagerHostInsert() : maker_(&MakeHandlerHostInsertEngine) {}

CManagerHostInsert::~CManagerHostInsert() {
    Destroy();
}

HRESULT CManagerHostInsert::Rebuild(kernel::CKernelHandler& tessel, ULONG slots, ULONG rateHz) {
    std::unique_lock lock(lock_);
    // The old pool was built on *engine_, so it has to go before the next line replaces that
    // engine.
    pool_.reset();
    engine_ = maker_(tessel);
    if (!engine_) return E_OUTOFMEMORY;
    auto pool = std::make_unique<CHostInsertThreadPool>(*engine_, slots, options_);
    HRESULT hr = pool->Start();
    // The new pool dies with its local pointer here; pool_ stays empty, while engine_ is kept
    // until the next Rebuild or Destroy.
    if (FAILED(hr)) return hr;
    pool_ = std::move(pool);
    // A rate that is refused is reported, but the started pool stays in place.
    if (rateHz != 0) hr = pool_->SetSamplingRate(rateHz);
    return hr;
}

void CManagerHostInsert::Destroy() {
    std::unique_lock lock(lock_);
    pool_.reset();
    engine_.reset();
}

bool CManagerHostInsert::Exists() const {
    std::shared_lock lock(lock_);
    return pool_ != nullptr;
}

HRESULT CManagerHostInsert::SetSamplingRate(ULONG hz) {
    std::shared_lock lock(lock_);
    return pool_ ? pool_->SetSamplingRate(hz) : S_OK;
}

HRESULT CManagerHostInsert::LinkStudio(CStudioData* record) {
    std::shared_lock lock(lock_);
    return pool_ ? pool_->LinkStudio(record) : S_OK;
}

HRESULT CManagerHostInsert::UnlinkStudio(CStudioData* record) {
    std::shared_lock lock(lock_);
    return pool_ ? pool_->UnlinkStudio(record) : S_OK;
}

bool CManagerHostInsert::IsStudioInPool(const CStudioData* record) const {
    std::shared_lock lock(lock_);
    return pool_ && pool_->IsStudioLinked(record);
}

ULONG CManagerHostInsert::WorkerCount() {
    std::shared_lock lock(lock_);
    return pool_ ? pool_->ThreadCount() : 0;
}

HRESULT CManagerHostInsert::GetPeakLoad(ULONG worker, LONG reset, FLOAT* load) {
    std::shared_lock lock(lock_);
    return pool_ ? pool_->GetPeakLoad(worker, reset, load) : E_FAIL;
}

bool CManagerHostInsert::IsLoadWindowShown() {
    std::shared_lock lock(lock_);
    return pool_ && pool_->IsLoadWindowShown();
}

HRESULT CManagerHostInsert::ShowLoadWindow(LONG show, void* parent) {
    // The window's reader reads the pool without this lock, so a rebuild waiting here never
    // holds up a window that closes.
    std::shared_lock lock(lock_);
    return pool_ ? pool_->ShowLoadWindow(show, parent) : E_FAIL;
}

bool CManagerHostInsert::AnyStudioLinked() {
    std::shared_lock lock(lock_);
    return pool_ && pool_->AnyStudioLinked();
}

}  // namespace tarn::com
