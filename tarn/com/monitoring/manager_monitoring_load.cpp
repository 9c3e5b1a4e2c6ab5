// Engine load figures, the host-insert and VirtualASIO buffer sizes, the sample budget, the
// latencies and the boot-option check of the Tessel engine.

#include <string>

#include "platform/registry/registry.h"
#include "platform/rtx/hardware.h"
#include "ravenna/device/tessel_callbacks.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/state/ravenna_node_interface.h"
#include "tarn/kernel/platform_codes.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {

namespace {

// True for 0x20000 to 0x2FFFF: the upper half of the flags must be exactly 2, while the low
// sixteen bits may hold anything. 0x20001 passes and 0x30000 does not.
bool IsTesselPlatform(LONG flags) {
    return flags >= 0x20000 && flags <= 0x2FFFF;
}
// Wants the host flag alone. GetInputLatency and GetSampleBudget test the same flag as a bit, so a
// value with further flags beside it takes their host branch but not the one in GetBufferSize.
bool IsHostPlatform(LONG flags) {
    return flags == TarnPT_HOST;
}

// Gives 0 for a rate that has no factor. GetSampleBudget must catch that before it divides; in the
// latency products it simply makes the result 0.
ULONG RateFactor(tagTarnSamplingRate rate) {
    const auto factor = SamplingRateFactor(rate);
    return factor ? static_cast<ULONG>(*factor) : 0;
}

constexpr ULONG kHostInsertLimit = 8192;
constexpr ULONG kVirtualASIOLimit = 4096;

}  // namespace

// ---- the Tessel back-end's commands ----

HRESULT ITesselEngineCommands::SetHostInsertBufferSize(kernel::CKernelHandler& tessel, ULONG size) {
    // A handler without an RTX native factory yields null here, and the command then fails instead
    // of reaching the engine. The other buffer commands follow the same pattern.
    kernel::CRTXNativeFactory* factory = kernel::RtxFactoryOf(tessel);
    return factory != nullptr ? factory->SetCoreOption38(size) : E_FAIL;
}
HRESULT ITesselEngineCommands::GetHostInsertBufferSize(kernel::CKernelHandler& tessel,
                                                       ULONG* size) {
    kernel::CRTXNativeFactory* factory = kernel::RtxFactoryOf(tessel);
    return factory != nullptr ? factory->GetCoreOption39(size) : E_FAIL;
}
HRESULT ITesselEngineCommands::SetVirtualASIOBufferSize(kernel::CKernelHandler& tessel,
                                                        ULONG size) {
    kernel::CRTXNativeFactory* factory = kernel::RtxFactoryOf(tessel);
    return factory != nullptr ? factory->SetCoreBufferSetting(size) : E_FAIL;
}
HRESULT ITesselEngineCommands::GetVirtualASIOBufferSize(kernel::CKernelHandler& tessel,
                                                        ULONG* size) {
    kernel::CRTXNativeFactory* factory = kernel::RtxFactoryOf(tessel);
    return factory != nullptr ? factory->GetCoreBufferSetting(size) : E_FAIL;
}
// Merges the new bits into the kept byte: positions set in `mask` are cleared first, then `bits`
// is ORed in. With 0x0C kept, bits 0x01 and mask 0x05 give 0x01 | 0x08 = 0x09. The previous value
// comes from m_nControlBits, as the port itself is not read back.
HRESULT ITesselEngineCommands::SetDebugControlBits(kernel::CKernelHandler&, ULONG bits,
                                                   ULONG mask) {
    constexpr ULONG kControlPort = 0x37A;
    // The lock spans the port write as well, so two callers cannot leave the port with a different
    // value from the kept byte.
    std::lock_guard lock(m_csControlBits);
    m_nControlBits = static_cast<UCHAR>(bits | (m_nControlBits & ~mask));
    platform::rtx::RtWritePortUchar(
        reinterpret_cast<platform::rtx::PUCHAR>(static_cast<ULONG_PTR>(kControlPort)),
        m_nControlBits);
    return S_OK;
}
HRESULT ITesselEngineCommands::GetEngineLoadFigure(kernel::CKernelHandler& tessel,
                                                   FLOAT* figure) {
    kernel::CRTXNativeFactory* factory = kernel::RtxFactoryOf(tessel);
    if (figure == nullptr || factory == nullptr) return E_FAIL;
    return factory->GetEngineLoadFigure(figure);
}

HRESULT ITesselEngineCommands::GetReaderCoreLoad(kernel::CKernelHandler& tessel, ULONG reader,
                                                 ULONG core, FLOAT* load, FLOAT* background) {
    if (kernel::CRTXNativeFactory* factory = kernel::RtxFactoryOf(tessel))
        return factory->GetReaderCoreLoad(reader, core, load, background);
    return tessel.GetCoreLoad(core, load, background);
}

// Keeps m_pCommands non-null, which is why the methods that send commands use it without a test.
// The object given is not owned and has to outlive its use here.
void CManagerMonitoring::SetTesselCommands(ITesselEngineCommands* commands) {
    m_pCommands = commands != nullptr ? commands : &m_defaultCommands;
}

// ---- helpers ----

ULONG CManagerMonitoring::KernelBlockSize() const {
    return m_facets.platform.GetKernelBlockSize();
}

ULONG CManagerMonitoring::EngineFrameSize() const {
    return m_state.EngineFrameSize();
}

bool CManagerMonitoring::AnyStudio() const {
    std::shared_lock lock(m_state.m_lockStudioList);
    return !m_state.m_lstStudios.empty();
}

bool CManagerMonitoring::StudioKnown(const CStudioData* studio) const {
    return m_state.FindStudio(studio) != nullptr;
}

// ---- loads ----

HRESULT CManagerMonitoring::GetPeakLoad(ULONG uBoardID, LONG, FLOAT* pfLoad) {
    // Reads core 0 of one board's handler; the reset argument has no effect. An unknown board and
    // suspended measurement both store 0, the first with E_FAIL and the second with S_OK. When the
    // handler fails, *pfLoad stays as the caller left it.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (pfLoad == nullptr) return E_INVALIDARG;
    if (uBoardID >= m_state.m_nBoardCount) {
        *pfLoad = 0.0f;
        return E_FAIL;
    }
    std::lock_guard lock(m_csLoad);
    if (m_bLoadSuspended) {
        *pfLoad = 0.0f;
        return S_OK;
    }
    FLOAT load = 0.0f;
    FLOAT background = 0.0f;
    const HRESULT hr = m_state.m_pBoardHandlers[uBoardID]->GetCoreLoad(0, &load, &background);
    // Past this point a load of 20.75 is returned as 0.75, while exactly 20.0 is returned
    // unchanged because the comparison is strict.
    if (FAILED(hr)) return hr;
    // A board reports its load offset by 20 while its engine catches up.
    *pfLoad = load > 20.0f ? load - 20.0f : load;
    return hr;
}

// Takes the load lock, so a reading in progress finishes before the flag changes. Load readings
// that start afterwards succeed with zeros until ResumeLoadMeasurement is called.
HRESULT CManagerMonitoring::SuspendLoadMeasurement(LONG) {
    std::lock_guard lock(m_csLoad);
    m_bLoadSuspended = true;
    return S_OK;
}

// Clears the flag, then reads the loads once and throws the figures away, so that peaks gathered
// during the pause do not appear in the host's next reading. The studios' core-load reader is not
// read here and keeps its own peaks.
HRESULT CManagerMonitoring::ResumeLoadMeasurement() {
    {
        std::lock_guard lock(m_csLoad);
        m_bLoadSuspended = false;
    }
    // The readings enter the API guard and then take the load lock: holding the lock across
    // them would wait for the guard the wrong way round against an engine reset. The guard
    // also keeps the handlers walked below from going away meanwhile.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return S_OK;
    for (ULONG board = 0; board < m_state.m_nBoardCount; ++board) {
        FLOAT load = 0.0f;
        GetPeakLoad(board, 1, &load);
    }
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler()) {
        ULONG cores = 0;
        if (SUCCEEDED(tessel->GetCoreCount(&cores))) {
            for (ULONG core = 0; core < cores; ++core) {
                FLOAT load = 0.0f, background = 0.0f;
                LONG overload = 0;
                GetCoreLoad(core, 1, &load, &background, &overload);
                // The core number doubles as the worker number. Where there are fewer workers than
                // cores, the surplus numbers are answered with E_INVALIDARG, which is ignored.
                GetHostInsertThreadLoad(core, 1, &load, &overload);
            }
        }
    }
    return S_OK;
}

HRESULT CManagerMonitoring::GetCoreLoad(ULONG uCore, LONG, FLOAT* pfLoad, FLOAT* pfBackgroundLoad,
                                        LONG* pbOverload) {
    return ReadCoreLoad(kernel::kCoreLoadReader, uCore, pfLoad, pfBackgroundLoad, pbOverload);
}

HRESULT CManagerMonitoring::GetStudioCoreLoad(ULONG uCore, FLOAT* pfLoad, FLOAT* pfBackgroundLoad,
                                              LONG* pbOverload) {
    return ReadCoreLoad(kernel::kStudioLoadReader, uCore, pfLoad, pfBackgroundLoad, pbOverload);
}

// Turns the engine's raw figure into a load and an overload mark. A raw 0.5 gives 0.5 without a
// mark, 1.2 gives 1.0 without a mark, and 10.0 gives 1.0 with one. The background load is passed
// on unclipped. The outputs are set to 0 before the engine is asked, so a suspended or failed
// reading leaves zeros.
HRESULT CManagerMonitoring::ReadCoreLoad(ULONG reader, ULONG uCore, FLOAT* pfLoad,
                                         FLOAT* pfBackgroundLoad, LONG* pbOverload) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    kernel::CKernelHandler* tessel = m_state.TesselHandler();
    if (pfLoad == nullptr || pfBackgroundLoad == nullptr || pbOverload == nullptr ||
        tessel == nullptr)
        return E_INVALIDARG;
    *pfLoad = 0.0f;
    *pfBackgroundLoad = 0.0f;
    *pbOverload = 0;
    std::lock_guard lock(m_csLoad);
    if (m_bLoadSuspended) return S_OK;
    FLOAT load = 0.0f;
    FLOAT background = 0.0f;
    const HRESULT hr = m_pCommands->GetReaderCoreLoad(*tessel, reader, uCore, &load, &background);
    if (FAILED(hr)) return hr;
    *pbOverload = load >= 10.0f ? 1 : 0;
    *pfLoad = load > 1.0f ? 1.0f : load;
    *pfBackgroundLoad = background;
    return hr;
}

HRESULT CManagerMonitoring::GetCoreCount(ULONG* puCount) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (puCount == nullptr) return E_INVALIDARG;
    kernel::CKernelHandler* tessel = m_state.TesselHandler();
    if (tessel == nullptr) return E_FAIL;
    return tessel->GetCoreCount(puCount);
}

HRESULT CManagerMonitoring::GetTesselLatency(LONG* pnLatency) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (pnLatency == nullptr || m_state.TesselHandler() == nullptr) return E_INVALIDARG;
    *pnLatency = m_state.m_nTesselLatency;
    return S_OK;
}

// Having no worker pool set is not an error: the count is then 0, and any worker number fails the
// range check in ReadHostInsertThreadLoad.
HRESULT CManagerMonitoring::GetHostInsertThreadCount(ULONG* puCount) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (puCount == nullptr) return E_INVALIDARG;
    *puCount = m_pHostInsertWorkers != nullptr ? m_pHostInsertWorkers->WorkerCount() : 0;
    return S_OK;
}

HRESULT CManagerMonitoring::AreProcessorsReserved(LONG* pbReserved) {
    if (pbReserved == nullptr) return E_INVALIDARG;
    *pbReserved = m_bProcessorsReserved;
    return S_OK;
}

// Shares a platform-dependent budget among the channels and divides it by the rate factor. On the
// host platform, 2 channels at factor 2 get 0x2000000 / 4 / 2 / 2 = 2097152 samples. A channel
// count of 0 counts as 1. A platform outside the three branches keeps a budget of 0 and gets 0
// samples with S_OK.
HRESULT CManagerMonitoring::GetSampleBudget(ULONG uChannels, LONG, tagTarnSamplingRate nSR,
                                            ULONG* puSamples) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (puSamples == nullptr) return E_INVALIDARG;
    if (!m_state.m_bInitialised) return E_FAIL;
    const LONG flags = m_state.m_nPlateformType;
    ULONG budget = 0;
    if ((flags & TarnPT_HOST) != 0)
        budget = 0x2000000;
    else if (flags == TarnPT_ONDREL)
        budget = 0x800000;
    else if (IsTesselPlatform(flags))
        // Every system this runs on is newer than the one the smaller budget was kept for.
        budget = 0x2000000;
    const ULONG factor = RateFactor(nSR);
    if (factor == 0) return E_INVALIDARG;
    *puSamples = budget / 4 / (uChannels > 1 ? uChannels : 1) / factor;
    return S_OK;
}

// ---- debug ----

HRESULT CManagerMonitoring::DebugCommand(ULONG, ULONG) {
    CManagerCallGuard guard(m_state.m_guard);
    return E_FAIL;
}

// The first value goes into the low byte and the second into the next: 0x12 and 0x34 are sent as
// 0x3412. Higher bits are dropped, so 0x112 counts as 0x12.
HRESULT CManagerMonitoring::SetDebugOption(ULONG uValue1, ULONG uValue2) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    kernel::CKernelHandler* tessel = m_state.TesselHandler();
    if (tessel == nullptr) return E_FAIL;
    // The engine keeps the option as two bytes.
    return tessel->SetDebugOption((uValue1 & 0xFF) | ((uValue2 & 0xFF) << 8));
}

HRESULT CManagerMonitoring::SetDebugControlBits(ULONG uBits, ULONG uMask) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    kernel::CKernelHandler* tessel = m_state.TesselHandler();
    if (tessel == nullptr) return E_FAIL;
    return m_pCommands->SetDebugControlBits(*tessel, uBits, uMask);
}

// ---- hardware status ----

HRESULT CManagerMonitoring::GetHardwareStatus(tagTarnHardwareStatus* pnStatus) {
    // Reading consumes the status: the bits go to the first caller, and the next one sees only
    // what was added since. The thread check comes before the clearing, so a call that fails
    // because no status thread runs loses nothing.
    if (pnStatus == nullptr) return E_INVALIDARG;
    if (!m_sources.hardwareStatusThreadRunning || !m_sources.hardwareStatusThreadRunning())
        return E_FAIL;
    std::lock_guard lock(m_csStickyStatus);
    *pnStatus = static_cast<tagTarnHardwareStatus>(m_dwStickyHardwareStatus);
    m_dwStickyHardwareStatus = 0;
    return S_OK;
}

// Bits accumulate by OR until they are read: adding 1 and then 4 leaves 5. The lock keeps a bit
// from being lost between the read and the reset in GetHardwareStatus.
void CManagerMonitoring::AddStickyHardwareStatus(ULONG bits) {
    std::lock_guard lock(m_csStickyStatus);
    m_dwStickyHardwareStatus |= bits;
}

HRESULT CManagerMonitoring::SetHardwareStatusLevel(LONG nLevel) {
    m_state.m_nHardwareStatusLevel = nLevel;
    return S_OK;
}

HRESULT CManagerMonitoring::GetHardwareStatusLevel(LONG* pnLevel) {
    if (pnLevel == nullptr) return E_INVALIDARG;
    *pnLevel = m_state.m_nHardwareStatusLevel;
    return S_OK;
}

// ---- buffers ----

HRESULT CManagerMonitoring::IsHostInsertEnabled(LONG* pbEnabled) {
    if (pbEnabled == nullptr) return E_INVALIDARG;
    *pbEnabled = m_bHostInsertEnabled != 0 ? 1 : 0;
    return S_OK;
}

HRESULT CManagerMonitoring::IsVirtualASIOEnabled(LONG* enabled) {
    if (enabled == nullptr) return E_INVALIDARG;
    *enabled = m_state.m_bVirtualASIOEnabled != 0 ? 1 : 0;
    return S_OK;
}

// Accepts a size only outside render mode, with the feature enabled and no studio in the list. The
// size is checked before the platform, so a bad size answers E_INVALIDARG even where the buffer
// could not be set at all.
HRESULT CManagerMonitoring::SetBufferSize(BufferKind kind, ULONG size) {
    const bool hostInsert = kind == BufferKind::HostInsert;
    const LONG enabled = hostInsert ? m_bHostInsertEnabled : m_state.m_bVirtualASIOEnabled;
    if (m_state.m_nRunningMode == TarnRM_RENDER || enabled == 0 || AnyStudio()) return E_FAIL;
    const ULONG block = KernelBlockSize();
    const ULONG limit = hostInsert ? kHostInsertLimit : kVirtualASIOLimit;
    // Ruling out a zero block protects the division below. Ruling out sizes under one block means
    // `blocks` is at least 1, which matters because 0 would pass the power-of-two test.
    if (block == 0 || size < block || size > limit) return E_INVALIDARG;
    // A whole number of blocks, and that number a power of two.
    const ULONG blocks = size / block;
    // With a block of 64, 256 is 4 blocks and 4 & 3 is 0, so it passes. 192 is 3 blocks and 3 & 2
    // is 2, so it fails, and 100 fails on the remainder.
    if (size % block != 0 || (blocks & (blocks - 1)) != 0) return E_INVALIDARG;
    kernel::CKernelHandler* tessel = m_state.TesselHandler();
    if (!IsTesselPlatform(m_state.m_nPlateformType) || tessel == nullptr) return E_FAIL;
    return hostInsert ? m_pCommands->SetHostInsertBufferSize(*tessel, size)
                      : m_pCommands->SetVirtualASIOBufferSize(*tessel, size);
}

// Unlike the setter, this works while studios exist. The host platform reports 0 with S_OK.
HRESULT CManagerMonitoring::GetBufferSize(BufferKind kind, ULONG* size) {
    if (size == nullptr) return E_INVALIDARG;
    const bool hostInsert = kind == BufferKind::HostInsert;
    const LONG enabled = hostInsert ? m_bHostInsertEnabled : m_state.m_bVirtualASIOEnabled;
    if (m_state.m_nRunningMode == TarnRM_RENDER || enabled == 0) return E_FAIL;
    const LONG flags = m_state.m_nPlateformType;
    if (IsTesselPlatform(flags)) {
        kernel::CKernelHandler* tessel = m_state.TesselHandler();
        if (tessel == nullptr) return E_FAIL;
        return hostInsert ? m_pCommands->GetHostInsertBufferSize(*tessel, size)
                          : m_pCommands->GetVirtualASIOBufferSize(*tessel, size);
    }
    if (IsHostPlatform(flags)) {
        *size = 0;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CManagerMonitoring::GetBufferSizeRange(BufferKind kind, ULONG* minimum, ULONG* maximum) {
    if (minimum == nullptr || maximum == nullptr) return E_INVALIDARG;
    const bool hostInsert = kind == BufferKind::HostInsert;
    const LONG enabled = hostInsert ? m_bHostInsertEnabled : m_state.m_bVirtualASIOEnabled;
    if (m_state.m_nRunningMode == TarnRM_RENDER || enabled == 0) return E_FAIL;
    const LONG flags = m_state.m_nPlateformType;
    if (IsTesselPlatform(flags)) {
        const ULONG block = KernelBlockSize();
        *minimum = block;
        *maximum = block * (hostInsert ? 128 : 64);
        return S_OK;
    }
    if (IsHostPlatform(flags)) {
        *minimum = 0;
        *maximum = 0;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CManagerMonitoring::SetHostInsertBufferSize(ULONG uSamples) {
    return SetBufferSize(BufferKind::HostInsert, uSamples);
}
HRESULT CManagerMonitoring::GetHostInsertBufferSize(ULONG* puSamples) {
    return GetBufferSize(BufferKind::HostInsert, puSamples);
}
HRESULT CManagerMonitoring::GetHostInsertBufferSizeRange(ULONG* puMinimum, ULONG* puMaximum) {
    return GetBufferSizeRange(BufferKind::HostInsert, puMinimum, puMaximum);
}
HRESULT CManagerMonitoring::SetVirtualASIOBufferSize(ULONG size) {
    return SetBufferSize(BufferKind::VirtualASIO, size);
}
HRESULT CManagerMonitoring::GetVirtualASIOBufferSize(ULONG* size) {
    return GetBufferSize(BufferKind::VirtualASIO, size);
}
HRESULT CManagerMonitoring::GetVirtualASIOBufferSizeRange(ULONG* minimum, ULONG* maximum) {
    return GetBufferSizeRange(BufferKind::VirtualASIO, minimum, maximum);
}

// Counts two buffers, scaled by the rate factor: 256 samples at factor 2 make 1024.
HRESULT CManagerMonitoring::GetHostInsertLatency(LONG* pnLatency) {
    if (pnLatency == nullptr) return E_FAIL;
    ULONG size = 0;
    const HRESULT hr = GetHostInsertBufferSize(&size);
    // A failed read leaves the caller's value as it was.
    if (SUCCEEDED(hr))
        *pnLatency = static_cast<LONG>(2 * RateFactor(m_state.m_nSamplingRate) * size);
    return hr;
}

// ---- latencies ----

ULONG CManagerMonitoring::DirectIOBlocks() const {
    // Number of kernel blocks in one direct I/O block: 128 samples with a kernel block of 64 give
    // 2, and a remainder is dropped. A zero kernel block, no main handler or a failed query gives
    // 0, and callers carry on with that.
    const ULONG block = KernelBlockSize();
    ULONG size = 0;
    if (block == 0 || m_state.m_pMainHandler == nullptr ||
        FAILED(m_state.m_pMainHandler->GetDirectIOBlockSize(&size)))
        return 0;
    return size / block;
}

// Compares the whole platform value, so one flag more or less gives null.
device::Ctessel_device_interface* CManagerMonitoring::RavennaDevice() const {
    constexpr LONG kRavennaEngine = TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA;
    if (m_state.m_nPlateformType != kRavennaEngine || !m_state.m_pRavennaNode) return nullptr;
    return m_state.m_pRavennaNode->GetTesselDevice();
}

// Host is tested as a bit and the other platforms by their whole value. A platform without a
// branch, or a host handler that fails, leaves *samples unchanged and still returns S_OK, so
// callers should set it beforehand, as GetTransitProcessingDelay does.
HRESULT CManagerMonitoring::GetInputLatency(ULONG* samples) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered() || samples == nullptr) return E_FAIL;
    const LONG flags = m_state.m_nPlateformType;
    const bool deep = m_state.m_nTesselLatency == 3;
    if ((flags & TarnPT_HOST) != 0) {
        ULONG value = 0;
        if (m_state.m_pMainHandler != nullptr &&
            SUCCEEDED(m_state.m_pMainHandler->GetInputLatency(&value)))
            *samples = value;
    } else if (flags == TarnPT_ONDREL) {
        *samples = EngineFrameSize();
    } else if (flags == (TarnPT_RTXNATIVE | TarnPT_ONDREL)) {
        // With 2 direct I/O blocks the result is 2 + 1 = 3 frames, or 2 + 3 = 5 frames when the
        // latency setting is 3. At 64 samples a frame that is 192 or 320.
        const ULONG n = DirectIOBlocks();
        *samples = (n + (deep ? n + 1 : 1)) * EngineFrameSize();
    } else if (flags == (TarnPT_RTXNATIVE | TarnPT_IODEVICES)) {
        *samples = 3 * RateFactor(m_state.m_nSamplingRate) * KernelBlockSize();
    } else if (device::Ctessel_device_interface* node = RavennaDevice()) {
        *samples = node->GetInputLatency();
    }
    return S_OK;
}

// Treats unmatched platforms and failures as GetInputLatency does. With direct I/O blocks, a
// latency setting of 3 costs one frame: 2 blocks give 3 frames instead of 2.
HRESULT CManagerMonitoring::GetOutputLatency(ULONG* samples) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered() || samples == nullptr) return E_FAIL;
    const LONG flags = m_state.m_nPlateformType;
    const bool deep = m_state.m_nTesselLatency == 3;
    if ((flags & TarnPT_HOST) != 0) {
        ULONG value = 0;
        if (m_state.m_pMainHandler != nullptr &&
            SUCCEEDED(m_state.m_pMainHandler->GetOutputLatency(&value)))
            *samples = value;
    } else if (flags == TarnPT_ONDREL) {
        *samples = 0;
    } else if (flags == (TarnPT_RTXNATIVE | TarnPT_ONDREL)) {
        *samples = (DirectIOBlocks() + (deep ? 1 : 0)) * EngineFrameSize();
    } else if (device::Ctessel_device_interface* node = RavennaDevice()) {
        *samples = node->GetOutputLatency();
    }
    return S_OK;
}

// ---- boot options ----

HRESULT CManagerMonitoring::ReadSystemStartOptions() {
    // Starting from 0 means that a missing key, a missing value or an unreadable string all count
    // as not reserved, which is why each early return is S_OK.
    m_bProcessorsReserved = 0;
    auto key = platform::RegistryKey::LocalMachine().Open(u"SYSTEM\\CurrentControlSet\\Control");
    if (!key) return S_OK;
    DWORD type = 0;
    DWORD size = 0;
    if (key.value.QueryValue(u"SystemStartOptions", &type, nullptr, &size) != ERROR_SUCCESS)
        return S_OK;
    if ((type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) || size <= 1) return S_OK;
    auto text = key.value.QueryString(u"SystemStartOptions");
    if (!text) return S_OK;
    const std::u16string& options = text.value;
    // The search is for upper-case substrings. NUMPROC=2 alone sets the mark, while NUMPROC=2
    // together with RTXMP_S leaves it at 0.
    const bool limited = options.find(u"ONECPU") != std::u16string::npos ||
                         options.find(u"NUMPROC") != std::u16string::npos;
    if (limited && options.find(u"RTXMP_S") == std::u16string::npos) m_bProcessorsReserved = 1;
    return S_OK;
}

}  // namespace tarn::com
