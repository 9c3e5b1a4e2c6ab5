#pragma once
// The manager's engine events: the host's sinks that hear when the engine is suspended, resumed
// or its live inputs and outputs changed, and the process-wide suspend scope around an engine
// change.

#include <mutex>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/core/types.h"

namespace tarn::com {

// What an advised sink is called with: its first three methods, without arguments.
class IEngineEventSink : public IUnknown {
public:
    virtual HRESULT OnEngineSuspend() = 0;
    virtual HRESULT OnEngineResume() = 0;
    virtual HRESULT OnLiveIOChanged() = 0;

protected:
    ~IEngineEventSink() = default;
};

// The three signals. A sink holds one reference per advise until its unadvise. Slots of the
// first group run before the others; within a group in the order of advice. A sink may advise
// or unadvise from inside a slot: a firing works on a copy of the list.
class CEngineEventSignals {
public:
    CEngineEventSignals() = default;
    ~CEngineEventSignals() { Clear(); }
    CEngineEventSignals(const CEngineEventSignals&) = delete;
    CEngineEventSignals& operator=(const CEngineEventSignals&) = delete;

    HRESULT Advise(IUnknown* sink, bool firstGroup);
    // Disconnects one advice of `sink` and gives its reference back; S_OK also without one.
    HRESULT Unadvise(IUnknown* sink);
    // Gives every reference back.
    void Clear();
    size_t Count() const;

    void FireSuspend() { Fire(&IEngineEventSink::OnEngineSuspend); }
    void FireResume() { Fire(&IEngineEventSink::OnEngineResume); }
    void FireLiveIOChanged() { Fire(&IEngineEventSink::OnLiveIOChanged); }

private:
    void Fire(HRESULT (IEngineEventSink::*slot)());

    mutable std::mutex mutex_;
    // The first group's slots, then the others.
    std::vector<IUnknown*> first_;
    std::vector<IUnknown*> others_;
};

// What a suspend scope suspends: a manager's Begin/EndEngineSuspend, with its identity held
// while it is suspended.
class IEngineSuspendable {
public:
    virtual HRESULT BeginEngineSuspend() = 0;
    virtual HRESULT EndEngineSuspend() = 0;
    // The object whose reference keeps the suspended manager alive.
    virtual IUnknown* SuspendHolder() = 0;

protected:
    ~IEngineSuspendable() = default;
};

// The engine is one per process: nested changes in several managers suspend once. The first
// scope suspends its manager; the last one to close resumes that same manager, whichever
// manager it belongs to.
class CEngineSuspendScope {
public:
    explicit CEngineSuspendScope(IEngineSuspendable& manager);
    ~CEngineSuspendScope();
    CEngineSuspendScope(const CEngineSuspendScope&) = delete;
    CEngineSuspendScope& operator=(const CEngineSuspendScope&) = delete;

    // The process-wide count of open scopes.
    static LONG OpenCount();
};

}  // namespace tarn::com
