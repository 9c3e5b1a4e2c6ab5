/*
 * Answers the host's direct-I/O and timer calls by checking state and arguments and passing them
 * to the runner, to board 0 or to a board's kernel handler. The usual path is OpenDirectIO, which
 * turns on the rings and has the board work on m_DirectIODescriptor, then StartDirectIO, which
 * gives the runner a copy of it, then StopDirectIO or CloseDirectIO. The host's calls that use the
 * run or the cached board take Lock() first; the timer calls need neither.
 */
#include "tarn/com/direct_io/manager_direct_io.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

// Lower bound for StartTimer and SetTimerPeriod: 4999999 is refused, 5000000 goes through. The
// period is tested before the board, so a short period for an absent board gives E_INVALIDARG, not
// E_FAIL.
constexpr ULONG kMinimumTimerPeriod = 5000000;

}  // namespace

CManagerDirectIO::~CManagerDirectIO() {
    // The thread uses m_pBoard through a plain pointer, and members are destroyed in reverse
    // order, m_pBoard before m_runner. Without this stop the board would go while the thread could
    // still call it.
    m_runner.Stop();
}

std::unique_lock<std::mutex> CManagerDirectIO::Lock() {
    // The client's own calls run while a stop on another thread holds the lock and waits for
    // them; they touch only what that stop leaves alone until the thread has ended.
    if (m_runner.OnRunnerThread()) return {};
    return std::unique_lock(m_csDirectIO);
}

IDirectIOBoard* CManagerDirectIO::Board0() {
    kernel::CKernelHandler* handler = m_state.BoardHandler(0);
    if (handler == nullptr) return nullptr;
    // The adapter is tied to the handler it was made for. Another handler at board 0 replaces it,
    // which ends the life of pointers returned earlier.
    if (m_pBoard == nullptr || m_pBoardOf != handler) {
        m_pBoard = m_boardMaker ? m_boardMaker(*handler) : MakeHandlerDirectIOBoard(*handler);
        m_pBoardOf = handler;
    }
    return m_pBoard.get();
}

ULONG CManagerDirectIO::RingSetting() const {
    // A factor of 1 gives 127, 2 gives 63 and 4 gives 31. A rate without a factor counts as 1, and
    // the lower bound keeps the division from meeting zero.
    const LONG factor = std::max<LONG>(1, SamplingRateFactor(m_state.m_nSamplingRate).value_or(1));
    return 128 / static_cast<ULONG>(factor) - 1;
}

HRESULT CManagerDirectIO::GetBlockSize(ULONG* puSamples) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (puSamples == nullptr) return E_INVALIDARG;
    *puSamples = m_facets.platform.GetKernelBlockSize();
    return S_OK;
}

HRESULT CManagerDirectIO::SetBufferSize(ULONG uSamples) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (m_facets.studios.StudioCount() != 0) return E_FAIL;
    const ULONG block = m_facets.platform.GetKernelBlockSize();
    // Without a block size there is nothing to compare with.
    if (block == 0) return E_FAIL;
    // Only the block size itself gets through. With a block of 64, 32 fails the first test, 192
    // gives a ratio of 3 and fails the second, and 128 gives 2 but fails the last.
    if (uSamples < block || !std::has_single_bit(uSamples / block) || uSamples > block)
        return E_INVALIDARG;
    // The boards' results are not kept; the answer comes from the Tessel side alone. If its
    // handler is missing, the call gives E_FAIL after the boards have been given the size.
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i)
        if (kernel::CKernelHandler* handler = m_state.BoardHandler(i))
            handler->SetDirectIOBufferSize(uSamples);
    kernel::CKernelHandler* tessel = m_state.TesselHandler();
    if (tessel == nullptr) return E_FAIL;
    if (m_coreBlockSize) return m_coreBlockSize(*tessel, uSamples);
    kernel::CRTXNativeFactory* engine = kernel::RtxFactoryOf(*tessel);
    return engine != nullptr ? engine->SetCoreDirectIOBlockSize(uSamples) : E_FAIL;
}

HRESULT CManagerDirectIO::GetDirectIOBlockSize(ULONG* puSize) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (puSize == nullptr) return E_INVALIDARG;
    kernel::CKernelHandler* main = m_state.MainHandler();
    if (main == nullptr) return E_FAIL;
    return main->GetDirectIOBlockSize(puSize);
}

HRESULT CManagerDirectIO::GetBufferSizeRange(ULONG* puMinimum, ULONG* puMaximum) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (puMinimum == nullptr || puMaximum == nullptr) return E_INVALIDARG;
    *puMinimum = *puMaximum = m_facets.platform.GetKernelBlockSize();
    return S_OK;
}

HRESULT CManagerDirectIO::OpenDirectIO(tagTarnDirectIODescriptor* pDescriptor) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    const auto lock = Lock();
    if (pDescriptor == nullptr) return E_INVALIDARG;
    IDirectIOBoard* board = Board0();
    if (m_runner.Running() || board == nullptr) return E_FAIL;
    const ULONG ring = RingSetting();
    board->SetFirstRing(ring, 1);
    board->SetSecondRing(ring, 1);
    // The board works on the member, which outlasts this call because StartDirectIO and
    // CloseDirectIO use it and not the host's copy.
    board->Open(m_DirectIODescriptor);
    *pDescriptor = m_DirectIODescriptor;
    return S_OK;
}

HRESULT CManagerDirectIO::CloseDirectIO() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    const auto lock = Lock();
    StopLocked();
    if (IDirectIOBoard* board = Board0()) {
        // Worked out again from the current sampling rate, so it matches the ring that was opened
        // only while the rate is unchanged.
        const ULONG ring = RingSetting();
        board->SetFirstRing(ring, 0);
        board->SetSecondRing(ring, 0);
        board->Close(m_DirectIODescriptor);
    }
    return S_OK;
}

HRESULT CManagerDirectIO::GetDirectIOInfo(tagTarnDirectIODescriptor* pDescriptor) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    const auto lock = Lock();
    if (pDescriptor == nullptr) return E_INVALIDARG;
    if (IDirectIOBoard* board = Board0()) board->GetInfo(*pDescriptor);
    return S_OK;
}

HRESULT CManagerDirectIO::StartDirectIO(ITarnDirectIOClient* pClient) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    const auto lock = Lock();
    if (pClient == nullptr) return E_INVALIDARG;
    // A client restarting from its own call cannot wait for its own thread.
    if (m_runner.OnRunnerThread()) return E_FAIL;
    // Stopping first lets a second StartDirectIO replace the client; the runner itself refuses to
    // start while a run is on.
    const HRESULT stopped = StopLocked();
    if (FAILED(stopped)) return stopped;
    IDirectIOBoard* board = Board0();
    // No board: the thread would end at once (-1).
    if (board == nullptr) return E_FAIL;
    const HRESULT hr = m_runner.Start(pClient, board, m_DirectIODescriptor);
    board->SendDCCommand(kernel::kDCCommandBoardUse, 0);
    return hr;
}

HRESULT CManagerDirectIO::StopDirectIO() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    const auto lock = Lock();
    return StopLocked();
}

HRESULT CManagerDirectIO::StopLocked() {
    // Callers hold Lock() or are on the direct-I/O thread. The command goes out even when no run
    // is on; StartDirectIO sends it with 0 after its call to the runner.
    if (IDirectIOBoard* board = Board0()) board->SendDCCommand(kernel::kDCCommandBoardUse, 1);
    return m_runner.Stop();
}

void CManagerDirectIO::EndDirectIO() {
    const auto lock = Lock();
    // The run must be over before the adapter is destroyed. On the direct-I/O thread Stop would
    // return without waiting, so this has to be called from another thread.
    m_runner.Stop();
    m_pBoard.reset();
    m_pBoardOf = nullptr;
}

// ---- the boards' timers ----

kernel::CKernelHandler* CManagerDirectIO::TimerBoard(ULONG board) const {
    // Board 0 is always taken; its handler may still be missing.
    if (board != 0 && board >= m_state.m_nBoardCount) return nullptr;
    return m_state.m_pBoardHandlers[board].get();
}

HRESULT CManagerDirectIO::StartTimer(ULONG uBoard, ULONG uPeriod) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (uPeriod < kMinimumTimerPeriod) return E_INVALIDARG;
    kernel::CKernelHandler* handler = TimerBoard(uBoard);
    return handler != nullptr ? handler->StartTimer(uPeriod) : E_FAIL;
}

HRESULT CManagerDirectIO::StopTimer(ULONG uBoard) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    kernel::CKernelHandler* handler = TimerBoard(uBoard);
    return handler != nullptr ? handler->StopTimer() : E_FAIL;
}

HRESULT CManagerDirectIO::SetTimerPeriod(ULONG uBoard, ULONG uPeriod) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (uPeriod < kMinimumTimerPeriod) return E_INVALIDARG;
    kernel::CKernelHandler* handler = TimerBoard(uBoard);
    return handler != nullptr ? handler->SetTimerPeriod(uPeriod) : E_FAIL;
}

HRESULT CManagerDirectIO::GetTimerEvent(ULONG uBoard, ULONG_PTR* pEvent) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    kernel::CKernelHandler* handler = TimerBoard(uBoard);
    return handler != nullptr ? handler->GetTimerEvent(pEvent) : E_FAIL;
}

}  // namespace tarn::com
