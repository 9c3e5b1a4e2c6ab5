/*
 * Delivers engine events to advised sinks and keeps one process-wide count of open suspend scopes.
 * Sinks sit in two lists under a mutex, and a firing copies both before calling out. Suspend
 * scopes share a single static state, so only the outermost open and the last close reach a
 * manager. Calls to sinks, and to a manager's begin and end, are made with the mutexes free, so
 * they can come back into this code without deadlock.
 */
#include "tarn/com/platform/engine_events.h"

#include <algorithm>

namespace tarn::com {

HRESULT CEngineEventSignals::Advise(IUnknown* sink, bool firstGroup) {
    if (sink == nullptr) return E_FAIL;
    // Taken before the sink is listed, so a concurrent Unadvise or Clear cannot give back a
    // reference not yet held.
    sink->AddRef();
    std::lock_guard lock(mutex_);
    (firstGroup ? first_ : others_).push_back(sink);
    return S_OK;
}

HRESULT CEngineEventSignals::Unadvise(IUnknown* sink) {
    if (sink == nullptr) return E_FAIL;
    IUnknown* found = nullptr;
    {
        std::lock_guard lock(mutex_);
        // A sink advised in both groups loses its first-group entry first; one call removes one
        // entry.
        for (auto* list : {&first_, &others_}) {
            auto it = std::find(list->begin(), list->end(), sink);
            if (it == list->end()) continue;
            found = *it;
            list->erase(it);
            break;
        }
    }
    // Released outside the lock, because a last Release can run the sink's destructor, which may
    // call back here.
    if (found != nullptr) found->Release();
    return S_OK;
}

void CEngineEventSignals::Clear() {
    std::vector<IUnknown*> all;
    {
        std::lock_guard lock(mutex_);
        all = first_;
        all.insert(all.end(), others_.begin(), others_.end());
        first_.clear();
        others_.clear();
    }
    for (IUnknown* sink : all) sink->Release();
}

size_t CEngineEventSignals::Count() const {
    std::lock_guard lock(mutex_);
    return first_.size() + others_.size();
}

void CEngineEventSignals::Fire(HRESULT (IEngineEventSink::*slot)()) {
    std::vector<IUnknown*> slots;
    {
        std::lock_guard lock(mutex_);
        slots = first_;
        slots.insert(slots.end(), others_.begin(), others_.end());
        // These extra references keep a sink alive if it is unadvised during the firing; it still
        // gets this call.
        for (IUnknown* sink : slots) sink->AddRef();
    }
    for (IUnknown* sink : slots) {
        (static_cast<IEngineEventSink*>(sink)->*slot)();
        sink->Release();
    }
}

namespace {
struct SuspendState {
    std::mutex mutex;
    LONG count = 0;
    IEngineSuspendable* suspended = nullptr;
};
SuspendState& Suspend() {
    static SuspendState state;
    return state;
}
}  // namespace

CEngineSuspendScope::CEngineSuspendScope(IEngineSuspendable& manager) {
    SuspendState& s = Suspend();
    bool first = false;
    {
        std::lock_guard lock(s.mutex);
        // With manager A's scope open, a scope for B moves the count from 1 to 2 and suspends
        // nothing. If A's closes first, B's closing takes it to 0 and resumes A.
        first = s.count++ <= 0;
        if (first) {
            s.suspended = &manager;
            manager.SuspendHolder()->AddRef();
        }
    }
    if (first) manager.BeginEngineSuspend();
}

CEngineSuspendScope::~CEngineSuspendScope() {
    SuspendState& s = Suspend();
    IEngineSuspendable* resume = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (--s.count <= 0) {
            s.count = 0;
            resume = s.suspended;
            s.suspended = nullptr;
        }
    }
    if (resume != nullptr) {
        // Fetched before the resume and released last, since that release may destroy the manager.
        IUnknown* holder = resume->SuspendHolder();
        resume->EndEngineSuspend();
        holder->Release();
    }
}

LONG CEngineSuspendScope::OpenCount() {
    std::lock_guard lock(Suspend().mutex);
    return Suspend().count;
}

}  // namespace tarn::com
