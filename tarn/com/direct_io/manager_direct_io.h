#pragma once
// The manager's direct-I/O facet: direct I/O with board 0 of the DSP cards and the boards'
// timers. Both interfaces are handed out on the DSP-card platform only (the gate of the map).

#include <functional>
#include <memory>
#include <mutex>

#include "tarn/com/direct_io/direct_io.h"
#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"

namespace tarn::com {

class CManagerDirectIO : public ManagerFacet<ITarnDirectIO, ITarnTimer> {
public:
    using ManagerFacet::ManagerFacet;
    ~CManagerDirectIO();

    // ITarnDirectIO
    HRESULT GetBlockSize(ULONG* puSamples) override;
    HRESULT SetBufferSize(ULONG uSamples) override;
    HRESULT GetDirectIOBlockSize(ULONG* puSize) override;
    HRESULT GetBufferSizeRange(ULONG* puMinimum, ULONG* puMaximum) override;
    HRESULT OpenDirectIO(tagTarnDirectIODescriptor* pDescriptor) override;
    HRESULT CloseDirectIO() override;
    HRESULT GetDirectIOInfo(tagTarnDirectIODescriptor* pDescriptor) override;
    HRESULT StartDirectIO(ITarnDirectIOClient* pClient) override;
    HRESULT StopDirectIO() override;
    // ITarnTimer
    HRESULT StartTimer(ULONG uBoard, ULONG uPeriod) override;
    HRESULT StopTimer(ULONG uBoard) override;
    HRESULT SetTimerPeriod(ULONG uBoard, ULONG uPeriod) override;
    HRESULT GetTimerEvent(ULONG uBoard, ULONG_PTR* pEvent) override;

    // Ends a run before the boards go (teardown).
    void EndDirectIO();
    bool DirectIORunning() const { return m_runner.Running(); }
    ULONG DirectIOBlocks() const { return m_runner.Blocks(); }

    // Board 0 as direct I/O sees it; the default goes through board 0's handler.
    using BoardMaker = std::function<std::unique_ptr<IDirectIOBoard>(kernel::CKernelHandler&)>;
    void SetBoardMaker(BoardMaker maker) { m_boardMaker = std::move(maker); }
    // The Tessel engine's direct-I/O block size (engine command 33 by default).
    using CoreBlockSizeSetter = std::function<HRESULT(kernel::CKernelHandler&, ULONG)>;
    void SetCoreBlockSizeSetter(CoreBlockSizeSetter setter) { m_coreBlockSize = std::move(setter); }

private:
    std::unique_lock<std::mutex> Lock();
    IDirectIOBoard* Board0();
    kernel::CKernelHandler* TimerBoard(ULONG board) const;
    ULONG RingSetting() const;
    HRESULT StopLocked();

    std::mutex m_csDirectIO;
    CDirectIORunner m_runner;
    tagTarnDirectIODescriptor m_DirectIODescriptor{};
    BoardMaker m_boardMaker;
    CoreBlockSizeSetter m_coreBlockSize;
    kernel::CKernelHandler* m_pBoardOf = nullptr;
    std::unique_ptr<IDirectIOBoard> m_pBoard;
};

}  // namespace tarn::com
