/*
 * Runs one studio operation on the boards that a rule selects, as three templates differing in
 * what they resolve: handler and kernel pairs, handlers alone, or the handlers of a stream. Each
 * goes through the same order: optional entry check, optional API guard, studio lookup, rule
 * resolution, then the caller's functor once per target. Failure before the loop returns without
 * calling the functor.
 */
#pragma once
// The studios facet's dispatch: a studio operation reaches the boards that its rule picks.

#include <optional>

#include "tarn/com/manager_state.h"
#include "tarn/com/manager_studios.h"

namespace tarn::com {

template <typename Call>
HRESULT CManagerStudios::DispatchKernel(const CStudioData* handle, KernelRule rule, ModeSet set,
                                        DispatchChecks checks, Call&& call) {
    if (checks.entry && m_state.NothingToAsk()) return E_FAIL;
    std::optional<CManagerCallGuard> guard;
    // The optional outlives this block, so a guard that was entered is held through the lookup and
    // every board call until return.
    if (checks.guard) {
        guard.emplace(m_state.m_guard);
        if (!guard->Entered()) return E_FAIL;
    }
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return E_FAIL;
    KernelTargets targets;
    HRESULT hr = ResolveKernelRule(*studio, rule, set, targets);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < targets.count; ++i) {
        hr = call(*targets.items[i].handler, targets.items[i].kernel);
        // Each stops at the first failure; other rules visit every target and return the last
        // answer. With S_OK, E_FAIL, S_OK, Each returns E_FAIL after two calls, the others S_OK
        // after three.
        if (rule == KernelRule::Each && hr < 0) break;
    }
    return hr;
}

template <typename Call>
HRESULT CManagerStudios::DispatchHandler(const CStudioData* handle, HandlerRule rule,
                                         DispatchChecks checks, Call&& call) {
    if (checks.entry && m_state.NothingToAsk()) return E_FAIL;
    std::optional<CManagerCallGuard> guard;
    if (checks.guard) {
        guard.emplace(m_state.m_guard);
        if (!guard->Entered()) return E_FAIL;
    }
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return E_FAIL;
    HandlerTargets targets;
    HRESULT hr = ResolveHandlerRule(*studio, rule, targets);
    if (FAILED(hr)) return hr;
    // No early stop for any rule: the last handler's answer is returned, or the resolver's success
    // code when there are no targets.
    for (ULONG i = 0; i < targets.count; ++i) hr = call(*targets.items[i]);
    return hr;
}

template <typename Call>
HRESULT CManagerStudios::DispatchStream(const CStudioData* handle, StreamRule rule, ModeSet set,
                                        ULONG stream, DispatchChecks checks, Call&& call) {
    if (checks.entry && m_state.NothingToAsk()) return E_FAIL;
    std::optional<CManagerCallGuard> guard;
    if (checks.guard) {
        guard.emplace(m_state.m_guard);
        if (!guard->Entered()) return E_FAIL;
    }
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return E_FAIL;
    HandlerTargets targets;
    HRESULT hr = ResolveStreamRule(*studio, rule, set, stream, targets);
    if (FAILED(hr)) return hr;
    // Every board, with none at all, answers S_OK.
    hr = S_OK;
    for (ULONG i = 0; i < targets.count; ++i) {
        hr = call(*targets.items[i]);
        // Only Every stops at a failure; other rules go on, and a later board's answer replaces
        // it.
        if (rule == StreamRule::Every && hr < 0) break;
    }
    return hr;
}

}  // namespace tarn::com
