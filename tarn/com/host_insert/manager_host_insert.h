#pragma once
// The manager's host-insert pool on the Tessel engine: made again at each refresh of the
// engine's resources, given the rate, asked for its workers' loads, linked to the studios that
// run, and gone at teardown. A rebuild and every reading take one lock, so no reading meets a
// pool that is going; the engine's callback is taken off and drained before a pool goes.
//
// Also the studio-level host-insert settings (the studio-wide client and each strip's and
// bus's client), which the studio object reaches through the manager.

#include <functional>
#include <memory>
#include <shared_mutex>

#include "tarn/com/host_insert/host_insert_pool.h"
#include "tarn/com/host_insert/host_insert_workers.h"
#include "tarn/studio/studio_manager.h"

namespace tarn::com {

class CStudioData;

// Our id for the host's insert client interface.
inline constexpr IID IID_ITarnHostInsertClient{
    0x4C1B7A52, 0x93D0, 0x4E61, {0xA8, 0x2F, 0x61, 0x0E, 0x3B, 0x95, 0xC4, 0x17}};

class CManagerHostInsert final : public IHostInsertWorkers {
public:
    using EngineMaker = std::function<std::unique_ptr<IHostInsertEngine>(kernel::CKernelHandler&)>;

    CManagerHostInsert();
    ~CManagerHostInsert();
    CManagerHostInsert(const CManagerHostInsert&) = delete;
    CManagerHostInsert& operator=(const CManagerHostInsert&) = delete;

    // Tests put a recorder and short settings in place.
    void SetEngineMaker(EngineMaker maker) { maker_ = std::move(maker); }
    void SetPoolOptions(HostInsertPoolOptions options) { options_ = std::move(options); }

    // Deletes the pool there is and makes one for `tessel` with `slots` slots; on success it
    // gets `rateHz`. A pool that does not start is not kept.
    HRESULT Rebuild(kernel::CKernelHandler& tessel, ULONG slots, ULONG rateHz);
    void Destroy();
    bool Exists() const;
    HRESULT SetSamplingRate(ULONG hz);
    // S_OK without a pool.
    HRESULT LinkStudio(CStudioData* record);
    HRESULT UnlinkStudio(CStudioData* record);
    bool IsStudioInPool(const CStudioData* record) const;

    // IHostInsertWorkers
    ULONG WorkerCount() override;
    HRESULT GetPeakLoad(ULONG worker, LONG reset, FLOAT* load) override;
    bool AnyStudioLinked() override;
    bool IsLoadWindowShown() override;
    // E_FAIL without a pool.
    HRESULT ShowLoadWindow(LONG show, void* parent) override;

private:
    EngineMaker maker_;
    HostInsertPoolOptions options_;
    mutable std::shared_mutex lock_;
    std::unique_ptr<IHostInsertEngine> engine_;
    std::unique_ptr<CHostInsertThreadPool> pool_;
};

}  // namespace tarn::com
