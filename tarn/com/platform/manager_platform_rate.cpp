// The engine's clock and format: sampling rate, frame size, varispeed, audio mode and the
// checks behind them; the change of rate and mode across every handler under the
// engine lock and the suspend scope; the routing set that follows it.

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "iodevices/io_devices_types.h"
#include "platform/com/task_memory.h"
#include "ravenna/device/standard_device.h"
#include "ravenna/device/tessel_callbacks.h"
#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/platform/platform_listener.h"
#include "tarn/com/platform/ravenna_node.h"
#include "tarn/com/state/manager_boundary.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/kernel/rtx/host_io_devices_manager.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

// Sets and reports the engine's sampling rate, audio mode and varispeed, and keeps the boards'
// routing in step with them. A rate request goes through ApplySamplingRateChange, which turns
// wishes such as best choice into concrete values, checks them and hands them to
// ChangeSamplingRateAndMode. That method drives the handlers through set, sync and commit, records
// the result in m_state and lists the routing again if it had to reset the bus. The whole change
// runs under the call guard and m_csEngine; the engine lock is released before the property page
// sinks are told.
constexpr ULONG kPlaybackTracks = 408;

// Both limits are allowed values, one eighth either side of nominal speed. 7/8 and 9/8 are exact
// in binary floating point, so a ratio of exactly 0.875 or 1.125 passes the comparisons in
// SetVarispeedRatio.
constexpr FLOAT kMinVarispeedRatio = 0.875f;
constexpr FLOAT kMaxVarispeedRatio = 1.125f;

constexpr char16_t kDxdZormaText[] =
    u"DXD Mixing projects are only supported in ZORMI mode and your current mode is ZORMA.\n"
    u"You can switch from ZORMA to ZORMI mode in the Tarn Control Panel\\Multi-board "
    u"Configuration page";
constexpr char16_t kDsdZormaText[] =
    u"DSD projects are only supported in ZORMI mode and your current mode is ZORMA.\n"
    u"You can switch from ZORMA to ZORMI mode in the Tarn Control Panel\\Multi-board "
    u"Configuration page";
constexpr char16_t kBadArgumentText[] = u"BAD ARGUMENT\n";

using platform::com::TaskString;
// A rate without a known factor counts as factor 1, so two such rates never look like a change of
// family.
LONG RateFactor(tagTarnSamplingRate rate) {
    return SamplingRateFactor(rate).value_or(1);
}

// Relies on the enum order: every value from TarnAM_PCM to TarnAM_DSD256 counts as a mode, and the
// wishes (don't change, best choice) have to lie outside that range.
bool IsRealMode(LONG mode) {
    return mode >= TarnAM_PCM && mode <= TarnAM_DSD256;
}

}  // namespace

// ---- rate and frame size ----

HRESULT CManagerPlatform::IsSamplingRateSupported(tagTarnSamplingRate nSR, LONG* pbSupported) {
    return Boundary([&]() -> HRESULT {
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        if (pbSupported == nullptr) return E_INVALIDARG;
        *pbSupported = 0;
        // The answer is already 0 here, so a caller that overlooks the failure reads "not
        // supported".
        if (m_state.m_pMainHandler == nullptr) return E_FAIL;
        const HRESULT hr = m_state.m_pMainHandler->IsSamplingRateSupported(nSR, pbSupported);
        // Any nonzero answer from the handler becomes exactly 1, so callers may compare with 1 as
        // well as test for nonzero.
        if (SUCCEEDED(hr) && *pbSupported != 0) *pbSupported = 1;
        return hr;
    });
}

HRESULT CManagerPlatform::SetSamplingRate(tagTarnSamplingRate nSR) {
    // Passing "don't change" for the mode keeps the current one. The request can therefore still
    // fail when that mode does not run at the new rate.
    return ApplySamplingRateChange(nSR, TarnAM_DONTCHANGE);
}

HRESULT CManagerPlatform::GetSamplingRate(tagTarnSamplingRate* pnSR) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (pnSR == nullptr) return E_INVALIDARG;
    *pnSR = m_state.m_nSamplingRate;
    return S_OK;
}

HRESULT CManagerPlatform::GetFrameSize(ULONG* puFrameSize) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (puFrameSize == nullptr) return E_INVALIDARG;
    // One of the two handlers is enough to show that an engine exists; the size itself comes from
    // the platform listener, not from either handler.
    if (!m_state.m_pTesselHandler && m_state.m_pMainHandler == nullptr) return E_FAIL;
    *puFrameSize = m_facets.platformListener.EngineFrameSize();
    return S_OK;
}

// Zero stands for both a missing main handler and a failed query, so a caller must not divide by
// the result unchecked.
ULONG CManagerPlatform::GetKernelBlockSize() {
    ULONG frame = 0;
    if (m_state.m_pMainHandler == nullptr || FAILED(m_state.m_pMainHandler->GetFrameSize(&frame)))
        return 0;
    return frame;
}

// Adopts the rate the engine already runs at instead of imposing one. On false neither the handler
// nor m_state has been touched.
bool CManagerPlatform::TakeEngineSamplingRate() {
    kernel::CKernelHandler* tessel = m_state.m_pTesselHandler.get();
    if (tessel == nullptr) return false;
    DWORD mask = 0;
    const HRESULT hr = kernel::ReadEngineRateMask(tessel->GetIODevicesManager(), &mask);
    if (FAILED(hr)) {
        LOG4CXX_WARN(ManagerLogger(), "the engine does not say its sampling rate: 0x"
                                          << std::hex << static_cast<ULONG>(hr));
        return false;
    }
    // A rate the manager has no name for is not taken as another one.
    const LONG hz = static_cast<LONG>(iodevices::RateMaskToHz(mask));
    const LONG rate = HzToSamplingRate(hz);
    // Converting the rate back to Hz proves that the match was exact. Were 50000 Hz mapped to the
    // 48 kHz entry, 48000 would differ from 50000 and be refused. Zero is tested apart, because an
    // entry that itself converts to 0 would otherwise match.
    if (hz == 0 || GetSamplingRateHz(rate) != hz) {
        LOG4CXX_WARN(ManagerLogger(), "the engine runs at a rate the manager does not know: 0x"
                                          << std::hex << mask);
        return false;
    }
    // The handler's committed rate and the manager's copy change under one hold of the lock, so a
    // rate change that takes the same lock cannot run between them.
    std::lock_guard engine(m_csEngine);
    tessel->CommitSamplingRate(static_cast<tagTarnSamplingRate>(rate));
    m_state.m_nSamplingRate = static_cast<tagTarnSamplingRate>(rate);
    return true;
}

// ---- varispeed ----

HRESULT CManagerPlatform::SetVarispeedMode(tagTarnVarispeedMode nVarispeedMode) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // The network's media clock is not pulled.
    if ((m_state.m_nPlateformType & TarnPT_RAVENNA) != 0) return E_NOTIMPL;
    // The mode is stored as given. ApplyVarispeed decides what code the boards receive, and
    // VarispeedFactorOf answers 1.0 for anything but the three modes it names.
    m_state.m_nVarispeedMode = nVarispeedMode;
    return ApplyVarispeed();
}

HRESULT CManagerPlatform::GetVarispeedMode(tagTarnVarispeedMode* pnVarispeedMode) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (pnVarispeedMode == nullptr) return E_INVALIDARG;
    *pnVarispeedMode = m_state.m_nVarispeedMode;
    return S_OK;
}

HRESULT CManagerPlatform::SetVarispeedRatio(FLOAT fRatio) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // The network's media clock is not pulled.
    if ((m_state.m_nPlateformType & TarnPT_RAVENNA) != 0) return E_NOTIMPL;
    // A ratio that is no number passes both comparisons.
    if (!std::isfinite(fRatio) || fRatio < kMinVarispeedRatio || fRatio > kMaxVarispeedRatio)
        return E_INVALIDARG;
    // The ratio is kept and sent whatever the mode is, but it shows in GetVarispeedFactor only
    // while the mode is TarnVM_VARISPEED.
    m_state.m_fVarispeedRatio = fRatio;
    return ApplyVarispeed();
}

float CManagerPlatform::GetVarispeedFactor() {
    CManagerCallGuard guard(m_state.m_guard);
    // The return value has no room for an error, so a refused guard reads as nominal speed.
    if (!guard.Entered()) return 1.0f;
    return VarispeedFactorOf(m_state);
}

// Takes no guard itself, so code already holding the state can call it directly. The pull-down
// factor is 1/1.001 rounded to six places: 48000 Hz becomes 48048 Hz pulled up and about 47952 Hz
// pulled down.
float CManagerPlatform::VarispeedFactorOf(const CManagerState& state) {
    switch (state.m_nVarispeedMode) {
        case TarnVM_PULLUP:
            return 1.001f;
        case TarnVM_PULLDOWN:
            return 0.999001f;
        case TarnVM_VARISPEED:
            return state.m_fVarispeedRatio;
        default:
            return 1.0f;
    }
}

// Swaps in the new setter and returns the previous one, so a caller can put it back later. An
// empty setter selects SendBoardVarispeed, which leaves m_boardVarispeed callable, as
// ApplyVarispeed needs.
CManagerPlatform::BoardVarispeedSetter CManagerPlatform::SetBoardVarispeedSetter(
    BoardVarispeedSetter setter) {
    if (!setter) setter = &SendBoardVarispeed;
    std::swap(m_boardVarispeed, setter);
    return setter;
}

HRESULT CManagerPlatform::SendBoardVarispeed(kernel::CKernelHandler& handler, LONG code,
                                             LONG value) {
    // The card tells the ratio from the mode by the code that travels with it.
    return handler.SetBoardVarispeed(code, value);
}

HRESULT CManagerPlatform::ApplyVarispeed() {
    // The board parameter is an integer, so the float travels as its bit pattern and not as a
    // rounded number: 1.0f goes out as 0x3F800000.
    const LONG ratioBits = std::bit_cast<LONG>(m_state.m_fVarispeedRatio);
    LONG mode = 0;
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        kernel::CKernelHandler* handler = m_state.m_pBoardHandlers[i].get();
        if (handler == nullptr) continue;
        const LONG asked = m_state.m_nVarispeedMode;
        // A stored mode outside this range goes to the boards as code 0.
        if (asked >= TarnVM_PULLUP && asked <= TarnVM_NOMINALSPEED) mode = asked;
        // The ratio goes first, so that a board already has it when the mode code arrives.
        m_boardVarispeed(*handler, kernel::kBoardVarispeedRatio, ratioBits);
        m_boardVarispeed(*handler, kernel::kBoardVarispeedMode, mode);
    }
    return S_OK;
}

// ---- audio mode ----

HRESULT CManagerPlatform::SetAudioMode(tagTarnAudioMode) {
    // The mode changes only together with the rate.
    return E_FAIL;
}

HRESULT CManagerPlatform::GetAudioMode(tagTarnAudioMode* pnAudioMode) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (pnAudioMode == nullptr) return E_INVALIDARG;
    *pnAudioMode = m_state.m_nAudioMode;
    return S_OK;
}

HRESULT CManagerPlatform::IsAudioModeSupported(tagTarnAudioMode mode, LONG* supported,
                                               LPWSTR* reason) {
    return Boundary([&]() -> HRESULT {
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        if (supported == nullptr) return E_INVALIDARG;
        *supported = 0;
        // Render mode accepts every audio mode and needs no handler, which is why this test
        // precedes the main handler check.
        if (m_state.m_nRunningMode == TarnRM_RENDER) {
            *supported = 1;
            return S_OK;
        }
        if ((m_state.m_nPlateformType & TarnPT_ONDREL) == 0) {
            if (m_state.m_pMainHandler == nullptr) return E_FAIL;
            return m_state.m_pMainHandler->IsAudioModeSupported(mode, supported, reason);
        }
        HRESULT hr = S_OK;
        std::u16string_view text;
        // The ZORMA flag counts only with two or more boards. With one board and the flag set this
        // is false, and DXD and DSD64 are supported.
        const bool zormaBoards = m_state.m_nBoardCount >= 2 && m_state.m_bZormaMode;
        switch (static_cast<LONG>(mode)) {
            case TarnAM_PCM:
                *supported = 1;
                break;
            case TarnAM_DXD:
            case TarnAM_DSD64:
                // A ZORMA refusal is an answer, not an error: the call returns S_OK with
                // *supported at 0. Callers have to look at both, as IsRateAndModeSupported does.
                if (zormaBoards)
                    text = mode == TarnAM_DXD ? kDxdZormaText : kDsdZormaText;
                else
                    *supported = 1;
                break;
            // Every mode not listed above lands here, TarnAM_DSD256 included, and is the one case
            // in this switch that gives a failure code.
            default:
                text = kBadArgumentText;
                hr = E_INVALIDARG;
                break;
        }
        // The reason is optional, and IsRateAndModeSupported passes null. Once asked for, a text
        // that cannot be allocated turns the call into E_OUTOFMEMORY, even for a supported mode.
        if (reason != nullptr) {
            *reason = TaskString(text);
            if (*reason == nullptr) return E_OUTOFMEMORY;
        }
        return hr;
    });
}

// ---- the change of rate and mode ----

void CManagerPlatform::ChooseRateAndMode(tagTarnSamplingRate& rate, tagTarnAudioMode& mode) {
    // Resolves both wishes in place, the rate first because the best mode depends on the rate
    // chosen. The result is only a proposal, which the caller still has to pass to
    // IsRateAndModeSupported.
    const tagTarnSamplingRate currentRate = m_state.m_nSamplingRate;
    const tagTarnAudioMode currentMode = m_state.m_nAudioMode;
    // The mode asked for the rate's choice: a real mode, or the current one.
    const LONG askedMode = mode == TarnAM_DONTCHANGE ? currentMode
                           : IsRealMode(mode)        ? mode
                                                     : TarnAM_PCM;
    if (rate == TarnSR_DONTCHANGE) {
        rate = currentRate;
    } else if (rate == TarnSR_BESTCHOICE) {
        // 352.8 kHz is the one rate IsRateAndModeSupported accepts for a mode other than PCM, so
        // there is nothing to search.
        if (askedMode != TarnAM_PCM) {
            rate = TarnSR_352800;
        } else {
            LONG ok = 0;
            // The current rate wins whenever it is still supported, which avoids a needless change
            // of clock.
            if (SUCCEEDED(IsSamplingRateSupported(currentRate, &ok)) && ok != 0) {
                rate = currentRate;
            } else {
                // The 44.1 kHz multiples come first in rising order, then the 48 kHz ones. If only
                // 96000 and 192000 are supported, the first five candidates fail and 96000 is
                // taken.
                static constexpr tagTarnSamplingRate kOrder[] = {
                    TarnSR_44100, TarnSR_88200, TarnSR_176400, TarnSR_352800,
                    TarnSR_48000, TarnSR_96000, TarnSR_192000, TarnSR_384000};
                for (tagTarnSamplingRate candidate : kOrder) {
                    // Assigned before the test, so when no candidate passes the rate ends as the
                    // last one, 384 kHz, and the caller's support check then refuses it.
                    rate = candidate;
                    ok = 0;
                    if (SUCCEEDED(IsSamplingRateSupported(candidate, &ok)) && ok != 0) break;
                }
            }
        }
    }
    // Best choice keeps the current mode only at 352.8 kHz. With DXD running, a request for 44.1
    // kHz gives PCM, while one for 352.8 kHz stays in DXD.
    if (mode == TarnAM_BESTCHOICE)
        mode = rate == TarnSR_352800 ? currentMode : TarnAM_PCM;
    else if (mode == TarnAM_DONTCHANGE)
        mode = currentMode;
}

bool CManagerPlatform::IsRateAndModeSupported(tagTarnSamplingRate rate, tagTarnAudioMode mode) {
    LONG ok = 0;
    // The rate is put to the handler only for PCM; the other modes have a single permitted rate,
    // tested at the end.
    if (mode == TarnAM_PCM && (FAILED(IsSamplingRateSupported(rate, &ok)) || ok == 0)) return false;
    ok = 0;
    if (FAILED(IsAudioModeSupported(mode, &ok, nullptr)) || ok == 0) return false;
    // The DSD and DXD modes run at 352.8 kHz only.
    return mode == TarnAM_PCM || rate == TarnSR_352800;
}

HRESULT CManagerPlatform::ApplySamplingRateChange(tagTarnSamplingRate nSR,
                                                  tagTarnAudioMode nAudioMode) {
    return Boundary([&]() -> HRESULT {
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        // These pairs leave nothing to decide. They return before m_bForceRateApply is looked at,
        // so a forced apply needs at least one other value, such as the current rate given
        // explicitly.
        if ((nSR == TarnSR_BESTCHOICE && nAudioMode == TarnAM_BESTCHOICE) ||
            (nSR == TarnSR_DONTCHANGE && nAudioMode == TarnAM_DONTCHANGE))
            return S_OK;
        // Held from the choice through to the change, so that the rate and mode the choice was
        // based on are still in force when it is applied.
        std::unique_lock engine(m_csEngine);
        tagTarnSamplingRate rate = nSR;
        tagTarnAudioMode mode = nAudioMode;
        ChooseRateAndMode(rate, mode);
        // The force flag lets a request for the rate and mode already recorded go through to the
        // handlers once more.
        if (rate == m_state.m_nSamplingRate && mode == m_state.m_nAudioMode &&
            !m_state.m_bForceRateApply)
            return S_OK;
        // Checked before the node's sessions stop, so an unsupported request does not interrupt
        // the network streams.
        if (!IsRateAndModeSupported(rate, mode)) return E_INVALIDARG;
        // The network node's sessions stop before the change and start again after it at the
        // new rate, so that their streams and descriptions follow the engine.
        device::Ctessel_device_interface* node =
            m_state.m_pRavennaNode ? m_state.m_pRavennaNode->GetTesselDevice() : nullptr;
        if (node != nullptr) node->StopSessions();
        const HRESULT hr = ChangeSamplingRateAndMode(rate, mode);
        // Read back instead of using the requested rate, because a refused change leaves the old
        // one in force. The copy is made under the lock, since the sinks are told after it is
        // released.
        const tagTarnSamplingRate now = m_state.m_nSamplingRate;
        if (node != nullptr) {
            if (hr == S_OK)
                node->OnSamplingRateChanged(static_cast<uint32_t>(GetSamplingRateHz(now)));
            // Runs after a failed change too; without it the sessions stopped above would stay
            // down.
            node->StartSessions();
        }
        // Told outside the engine lock, so that a sink may call the manager back.
        engine.unlock();
        // Fires after any successful change, including one of the mode alone, so a sink may be
        // told a rate it already has.
        if (SUCCEEDED(hr)) m_state.m_PropertyPageSinks.FireSamplingRateChanged(now);
        return hr;
    });
}

HRESULT CManagerPlatform::ChangeSamplingRateAndMode(tagTarnSamplingRate rate,
                                                    tagTarnAudioMode mode) {
    // ApplySamplingRateChange already holds this mutex on the same thread, so it must stay
    // recursive.
    std::lock_guard engine(m_csEngine);
    const tagTarnSamplingRate oldRate = m_state.m_nSamplingRate;
    const tagTarnAudioMode oldMode = m_state.m_nAudioMode;

    // Declared after the lock, so it is destroyed first: the suspension ends while m_csEngine is
    // still held, on the early return as well.
    CEngineSuspendScope suspend(*this);
    const bool studios = m_facets.platformListener.StudioCount() != 0;
    const bool acquired = m_facets.platformListener.HoldsAcquisitions();
    const bool familyChanges = RateFactor(rate) != RateFactor(oldRate);
    // A new mode needs no open studio and nothing acquired; a new rate factor needs no open
    // studio. With a studio open and the mode unchanged, a move between rates of equal factor
    // passes. The test precedes the bus reset, so a refusal here leaves the routing alone.
    if (!((mode == oldMode || (!studios && !acquired)) && (!familyChanges || !studios)))
        return E_FAIL;

    bool reapplyRouting = false;
    const bool routedPlatform =
        m_state.m_bTesselEngine || (m_state.m_nPlateformType & TarnPT_ONDREL) != 0;
    // The routing tables are reset only when the factor or the mode differs; a move between rates
    // of one factor keeps the routing as it is.
    if (routedPlatform && (familyChanges || mode != oldMode)) {
        m_pBusRouting->ResetBusRouting();
        reapplyRouting = true;
    }

    // The force covers one attempt: it is cleared here whether or not board 0 then accepts the
    // rate.
    m_state.m_bForceRateApply = false;
    HRESULT result = S_OK;
    kernel::CKernelHandler* tessel = m_state.m_pTesselHandler.get();
    kernel::CKernelHandler* board0 = m_state.BoardHandler(0);
    const ULONG boards = m_state.m_nBoardCount;
    if (boards < 2) {
        if (tessel) tessel->SetSamplingRate(rate, mode);
        if (board0) {
            // Board 0's answer alone decides the result, here and in the branch for several
            // boards.
            if (FAILED(board0->SetSamplingRate(rate, mode))) {
                result = E_FAIL;
            } else {
                board0->SyncSamplingRate(rate);
                board0->CommitSamplingRate(rate);
            }
        }
        if (tessel) {
            tessel->SyncSamplingRate(rate);
            tessel->CommitSamplingRate(rate);
        }
    } else {
        // With several boards each phase finishes on all of them before the next begins. For three
        // boards the set order is 1, 2, the Tessel handler, then 0; sync and commit each run 0, 1,
        // 2, then the Tessel handler. A refusing board 0 is left out of both.
        for (ULONG i = 1; i < boards; ++i)
            if (auto* h = m_state.BoardHandler(i)) h->SetSamplingRate(rate, mode);
        if (tessel) tessel->SetSamplingRate(rate, mode);
        const bool board0Refused = board0 != nullptr && FAILED(board0->SetSamplingRate(rate, mode));
        if (board0Refused) result = E_FAIL;
        for (ULONG i = 0; i < boards; ++i)
            if (auto* h = m_state.BoardHandler(i); h && !(i == 0 && board0Refused))
                h->SyncSamplingRate(rate);
        if (tessel) tessel->SyncSamplingRate(rate);
        for (ULONG i = 0; i < boards; ++i)
            if (auto* h = m_state.BoardHandler(i); h && !(i == 0 && board0Refused))
                h->CommitSamplingRate(rate);
        if (tessel) tessel->CommitSamplingRate(rate);
    }

    if (SUCCEEDED(result)) {
        // Entering a DSD mode switches varispeed off for playback tracks 0 to 407 on each handler.
        // A DSD mode that was already running is skipped.
        if (vncommon::IsDsdMode(mode) && mode != oldMode) {
            auto varispeedOff = [](kernel::CKernelHandler* h) {
                for (ULONG track = 0; track < kPlaybackTracks; ++track)
                    h->EnablePlaybackTrackVarispeed(track, 0);
            };
            for (ULONG i = 0; i < boards; ++i)
                if (auto* h = m_state.BoardHandler(i)) varispeedOff(h);
            if (tessel) varispeedOff(tessel);
        }
        // Board 0 refusing keeps the rate and mode the engine still runs at.
        m_state.m_nAudioMode = mode;
        m_state.m_nSamplingRate = rate;
    }
    // The routing of the rate and mode in force, also after a refusal: the bus was reset.
    if (reapplyRouting) ApplyRoutingTables(false, false);
    return result;
}

// ---- routing tables ----

HRESULT IBusRouting::ResetResources(kernel::CKernelHandler& handler) {
    // The routing code empties handlers through this object, so a replacement given to
    // SetBusRouting can take this step over as well.
    return handler.ResetResources();
}

void CManagerPlatform::SetBusRouting(std::unique_ptr<IBusRouting> routing) {
    // Null selects the default object, because the routing methods use m_pBusRouting without
    // testing it.
    m_pBusRouting = routing ? std::move(routing) : std::make_unique<IBusRouting>();
}

HRESULT CManagerPlatform::ApplyRoutingTables(bool resetFirst, bool createLinks) {
    if (resetFirst) m_pBusRouting->ResetBusRouting();
    HRESULT result = S_OK;
    if (IsRealMode(m_state.m_nAudioMode)) {
        const auto set = RoutingFormatIndex(m_state.m_nSamplingRate, m_state.m_nAudioMode);
        // ApplyRoutingSet indexes the tables and the offsets without a check of its own, so the
        // range is enforced here.
        if (set && *set >= 0 && static_cast<size_t>(*set) < kRoutingSetCount)
            result = ApplyRoutingSet(static_cast<size_t>(*set), createLinks);
    }
    // The listener is told even when no set matched the rate and mode, or when applying one
    // failed.
    m_facets.platformListener.OnRoutingApplied();
    return result;
}

HRESULT CManagerPlatform::ApplyRoutingSet(size_t set, bool createLinks) {
    const RoutingTableSet& tables = m_RoutingTables[set];
    const ULONG word = m_state.m_nRoutingOffset[set];
    if (m_state.m_bTesselEngine && m_state.m_pTesselHandler) {
        m_pBusRouting->ConfigureTesselBoards(word, tables.input, tables.output);
        // The board index also goes to GetRoutingTableExtent, so the loop stops at kRoutingRows
        // even if more boards are present.
        for (ULONG i = 0; i < m_state.m_nBoardCount && i < kRoutingRows; ++i) {
            kernel::CKernelHandler* h = m_state.BoardHandler(i);
            if (h == nullptr) continue;
            h->SetRoutingParameter(word);
            // A list that cannot be emptied is not listed again: it would list everything twice.
            if (FAILED(m_pBusRouting->ResetResources(*h))) continue;
            ULONG inputs = 0, outputs = 0;
            m_pBusRouting->GetRoutingTableExtent(tables.input, tables.output, i, &inputs, &outputs);
            h->EnumerateResources(inputs, outputs, 1, 1, 1, 1);
        }
        // The pool is made again all the same, for the rate the engine now runs at.
        if (SUCCEEDED(ResetTesselResources()))
            RefreshTesselResources(0, 0, 1, 1, 1, 1);
        else
            RebuildHostInsertPool();
    } else if ((m_state.m_nPlateformType & TarnPT_ONDREL) != 0) {
        LONG inputs = 0, outputs = 0;
        m_pBusRouting->ValidateRoutingTables(&inputs, &outputs, m_state.m_bZormaMode, tables.input,
                                             tables.output);
        // The set's offset is added to both directions: 64 inputs and 32 outputs with an offset of
        // 16 give 80 and 48. The stored allocation, the bus and every board get these raised
        // totals.
        inputs += static_cast<LONG>(word);
        outputs += static_cast<LONG>(word);
        m_state.m_nInputBusAllocation = inputs;
        m_state.m_nOutputBusAllocation = outputs;
        m_pBusRouting->ConfigureBus(inputs, outputs, word, createLinks);
        for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
            kernel::CKernelHandler* h = m_state.BoardHandler(i);
            if (h == nullptr) continue;
            h->SetRoutingParameter(word);
            // Every set, not only DSD: enumerating onto a full list would list each twice.
            if (FAILED(m_pBusRouting->ResetResources(*h))) continue;
            h->EnumerateResources(static_cast<ULONG>(inputs), static_cast<ULONG>(outputs), 1, 1, 1,
                                  1);
        }
    } else if ((static_cast<ULONG>(m_state.m_nPlateformType) & 0xFFFFu) == TarnPT_HOST &&
               m_state.m_nBoardCount > 0) {
        // The native host's one board lists what its control carries (the live device's
        // channels and the playback engine's streams): without it a studio could patch none.
        kernel::CKernelHandler* h = m_state.BoardHandler(0);
        // Only the low 16 bits of the platform type select this branch. The routing tables
        // contribute nothing to the listing, hence the two zero counts.
        if (h != nullptr && SUCCEEDED(m_pBusRouting->ResetResources(*h)))
            h->EnumerateResources(0, 0, 1, 1, 1, 1);
    }
    // Reached from every platform branch, and its result is the only one returned; a board skipped
    // above does not show in it.
    return m_pBusRouting->ApplyBusRouting(word, tables.input, tables.output);
}

HRESULT CManagerPlatform::ResetTesselResources() {
    // The host-insert pool goes with the resources once it exists.
    if (!m_state.m_pTesselHandler) return E_INVALIDARG;
    return m_pBusRouting->ResetResources(*m_state.m_pTesselHandler);
}

HRESULT CManagerPlatform::RefreshTesselResources(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e,
                                                 ULONG f) {
    if (!m_state.m_pTesselHandler) return E_INVALIDARG;
    const HRESULT hr = m_state.m_pTesselHandler->EnumerateResources(a, b, c, d, e, f);
    // The pool is rebuilt even when the listing failed, but the listing's error is the one
    // reported.
    const HRESULT pool = RebuildHostInsertPool();
    return SUCCEEDED(hr) ? pool : hr;
}

HRESULT CManagerPlatform::RebuildHostInsertPool() {
    if (!m_state.m_pTesselHandler) return E_INVALIDARG;
    const bool hostInsert = m_facets.platformListener.HostInsertEnabled();
    // An absent engine, a disabled host insert or a missing insert object means there is no pool
    // to build, which counts as success.
    if (!m_state.m_bTesselEngine || !hostInsert || m_state.m_pHostInsert == nullptr) return S_OK;
    // One slot per engine host-insert channel of the rate's family.
    const ULONG factor = static_cast<ULONG>(SamplingRateFactor(m_state.m_nSamplingRate).value_or(1));
    // Higher rates use up several channels per slot: 64 channels at factor 8 give 8 slots, and a
    // remainder is dropped. The lower bound of 1 keeps the division defined.
    const ULONG slots = m_hostInsertChannels(*m_state.m_pTesselHandler) / std::max<ULONG>(factor, 1);
    // Without the clamp a negative rate would turn into a huge unsigned one.
    const ULONG hz = static_cast<ULONG>(std::max<LONG>(SamplingRateToHz(m_state.m_nSamplingRate), 0));
    return m_facets.platformListener.RebuildHostInsertPool(*m_state.m_pTesselHandler, slots, hz);
}

HRESULT CManagerPlatform::ApplyRouting() {
    // Resetting the bus would pull the routing from under open studios and acquired resources, so
    // either one refuses the call.
    if (m_facets.platformListener.StudioCount() != 0 ||
        m_facets.platformListener.HoldsAcquisitions())
        return E_FAIL;
    m_pBusRouting->ResetBusRouting();
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        kernel::CKernelHandler* h = m_state.BoardHandler(i);
        if (h == nullptr) continue;
        // The boards receive the current mode after the bus reset and before the tables that
        // belong to it are applied.
        const HRESULT hr = h->SetAudioMode(m_state.m_nAudioMode);
        if (FAILED(hr)) return hr;
    }
    ApplyRoutingTables(false, false);
    return S_OK;
}

HRESULT CManagerPlatform::ApplyRoutingIfIdle() {
    // ApplyRouting repeats this test and adds the one for acquisitions.
    if (m_facets.platformListener.StudioCount() != 0) return E_FAIL;
    return ApplyRouting();
}

}  // namespace tarn::com
