#pragma once
// Component objects: a class derives from ObjectRoot and its interfaces, lists what
// QueryInterface hands out in an interface map, and is created through CreateInstance (what its
// class factory does) or MakeObject (inside the module). The helpers give it
//
// - one reference count changed with interlocked operations; a Release or AddRef made while the
//   object is being destroyed is harmless;
// - identity: IID_IUnknown always answers the map's first interface (the outer object's unknown
//   when aggregated);
// - its own recursive critical section and, on request, an aggregated free-threaded marshaler;
// - one module lock (module.h) from construction to destruction;
// - FinalConstruct, run after construction while a reference protects the object (a failure
//   destroys it), and FinalRelease, run first thing when it is destroyed (also after a failed
//   FinalConstruct, so that it can undo part of it). A class declares either one (public or
//   protected) to replace ObjectRoot's.
//
// The interface map is a type, walked in order for the requested IID:
//
//   class CWidget : public ObjectRoot, public IWidget2, public IOther {
//   public:
//       HRESULT GateOther();  // S_OK: hand it out; S_FALSE: search on; failure: answer it
//       using Interfaces = InterfaceMap<
//           InterfaceEntry<IWidget2>,                 // first: the object's identity
//           InterfaceEntry<IWidget>,                  // its base: same table, own IID
//           GatedEntry<&CWidget::GateOther, InterfaceEntry<IOther>>,
//           MarshalerEntry>;
//       HRESULT FinalConstruct() { return CreateFreeThreadedMarshaler(); }
//   };
//
// Exceptions stop at these helpers: a constructor, FinalConstruct or gate that throws gives
// E_OUTOFMEMORY for std::bad_alloc and E_FAIL for anything else.

#include <atomic>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/marshal.h"
#include "platform/com/module.h"
#include "platform/sync/critical_section.h"

namespace platform::com {

enum class Aggregation {
    Refused,  // an outer object gives CLASS_E_NOAGGREGATION
    Allowed,  // alone without an outer object, aggregated with one
};

template <typename T>
class Object;
template <typename T>
class AggregatedObject;
template <typename T>
class ContainedObject;

namespace detail {
template <typename T>
struct Creation;
}  // namespace detail

class ObjectRoot {
public:
    // A class that may be aggregated declares Aggregation::Allowed under this name.
    static constexpr Aggregation kAggregation = Aggregation::Refused;

    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;

    // The unknown that speaks for the object: the outer object's when aggregated, the object's
    // identity otherwise. Set once the class's constructor has run.
    IUnknown* ControllingUnknown() const noexcept { return controlling_; }
    // The object's own lock, recursive for the thread that holds it.
    CriticalSection& ObjectLock() noexcept { return lock_; }

    // IMarshal through the marshaler that CreateFreeThreadedMarshaler made; E_NOINTERFACE
    // without one. MarshalerEntry calls it.
    HRESULT QueryMarshaler(REFIID iid, void** out) noexcept;

protected:
    ObjectRoot() = default;
    ~ObjectRoot();

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    // Aggregates a free-threaded marshaler on the controlling unknown; call it from
    // FinalConstruct. It is released when the object is destroyed.
    HRESULT CreateFreeThreadedMarshaler() noexcept;

private:
    template <typename>
    friend class Object;
    template <typename>
    friend class AggregatedObject;
    template <typename>
    friend class ContainedObject;
    template <typename>
    friend struct detail::Creation;

    // Far below zero: references taken and dropped while the destructors run never bring the
    // count back to zero, so the object is destroyed once.
    static constexpr LONG kDestroying = std::numeric_limits<LONG>::min() / 2;

    ULONG InternalAddRef() noexcept {
        return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    // True when this release was the last: the caller destroys the object.
    bool InternalRelease(ULONG& remaining) noexcept {
        const LONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) {
            refs_.store(kDestroying, std::memory_order_relaxed);
            remaining = 0;
            return true;
        }
        remaining = n > 0 ? static_cast<ULONG>(n) : 0;
        return false;
    }

    std::atomic<LONG> refs_{0};
    IUnknown* controlling_ = nullptr;
    IUnknown* marshaler_ = nullptr;
    CriticalSection lock_;
};

namespace detail {

enum class Search { GoOn, Done };

// Held first by every object so that the module lock is dropped after everything else of the
// object has been destroyed.
struct ModuleHold {
    ModuleHold() noexcept { LockModule(); }
    ~ModuleHold() { UnlockModule(); }
    ModuleHold(const ModuleHold&) = delete;
    ModuleHold& operator=(const ModuleHold&) = delete;
};

inline HRESULT FromException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace detail

// Hands out the object as Interface for iid (Interface's own by default). A base interface of
// a version chain is listed with its own IID and shares the derived interface's table.
template <typename Interface, const IID& Iid = InterfaceId<Interface>::value>
struct InterfaceEntry {
    static_assert(std::is_base_of_v<IUnknown, Interface>);

    static bool Matches(REFIID iid) noexcept { return iid == Iid; }

    template <typename T>
    static IUnknown* Pointer(T& object) noexcept {
        return static_cast<Interface*>(&object);
    }

    template <typename T>
    static detail::Search Find(T& object, REFIID iid, void** out, HRESULT& hr) {
        if (!Matches(iid)) return detail::Search::GoOn;
        Interface* p = static_cast<Interface*>(&object);
        p->AddRef();
        *out = p;
        hr = S_OK;
        return detail::Search::Done;
    }
};

// Runs Gate, a member function HRESULT (T::*)() of the object, when Entry's IID is asked:
// S_OK lets Entry answer, S_FALSE lets the search go on past it, a failure is the answer.
template <auto Gate, typename Entry>
struct GatedEntry {
    static bool Matches(REFIID iid) noexcept { return Entry::Matches(iid); }

    template <typename T>
    static detail::Search Find(T& object, REFIID iid, void** out, HRESULT& hr) {
        if (!Matches(iid)) return detail::Search::GoOn;
        const HRESULT gate = (object.*Gate)();
        if (FAILED(gate)) {
            hr = gate;
            return detail::Search::Done;
        }
        if (gate != S_OK) return detail::Search::GoOn;
        return Entry::Find(object, iid, out, hr);
    }
};

// Passes a request for Iid to Delegate, a member function HRESULT (T::*)(REFIID, void**) of the
// object (an aggregated or embedded object's QueryInterface), and answers what it answers.
template <const IID& Iid, auto Delegate>
struct DelegatedEntry {
    static bool Matches(REFIID iid) noexcept { return iid == Iid; }

    template <typename T>
    static detail::Search Find(T& object, REFIID iid, void** out, HRESULT& hr) {
        if (!Matches(iid)) return detail::Search::GoOn;
        hr = (object.*Delegate)(iid, out);
        if (FAILED(hr)) *out = nullptr;
        return detail::Search::Done;
    }
};

// IMarshal through the object's aggregated free-threaded marshaler.
using MarshalerEntry = DelegatedEntry<IID_IMarshal, &ObjectRoot::QueryMarshaler>;

namespace detail {
template <typename Entry>
inline constexpr bool kIsInterfaceEntry = false;
template <typename Interface, const IID& Iid>
inline constexpr bool kIsInterfaceEntry<InterfaceEntry<Interface, Iid>> = true;
}  // namespace detail

template <typename First, typename... Rest>
struct InterfaceMap {
    static_assert(detail::kIsInterfaceEntry<First>,
                  "the first entry is the object's identity: an ungated InterfaceEntry");

    // The pointer that IID_IUnknown answers.
    template <typename T>
    static IUnknown* Identity(T& object) noexcept {
        return First::Pointer(object);
    }

    // Walks the entries for iid, IID_IUnknown excepted; E_NOINTERFACE when none answers.
    template <typename T>
    static HRESULT Find(T& object, REFIID iid, void** out) {
        HRESULT hr = E_NOINTERFACE;
        (void)((First::Find(object, iid, out, hr) == detail::Search::Done) || ... ||
               (Rest::Find(object, iid, out, hr) == detail::Search::Done));
        return hr;
    }
};

namespace detail {

// QueryInterface through T's map, IID_IUnknown answered by identity.
template <typename T>
HRESULT QueryMap(T& object, IUnknown* identity, REFIID iid, void** out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown) {
        identity->AddRef();
        *out = identity;
        return S_OK;
    }
    try {
        return T::Interfaces::Find(object, iid, out);
    } catch (...) {
        *out = nullptr;
        return FromException();
    }
}

}  // namespace detail

// An object of class T that is not aggregated.
template <typename T>
class Object final : private detail::ModuleHold, public T {
public:
    template <typename... Args>
    explicit Object(Args&&... args) : T(std::forward<Args>(args)...) {
        this->controlling_ = T::Interfaces::Identity(static_cast<T&>(*this));
    }
    ~Object() { this->FinalRelease(); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return detail::QueryMap(static_cast<T&>(*this), this->controlling_, iid, out);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override {
        ULONG remaining = 0;
        if (this->InternalRelease(remaining)) delete this;
        return remaining;
    }

private:
    friend struct detail::Creation<T>;
    HRESULT RunFinalConstruct() { return this->FinalConstruct(); }
};

// The T inside an aggregated object: every IUnknown call goes to the outer object.
template <typename T>
class ContainedObject final : public T {
public:
    template <typename... Args>
    explicit ContainedObject(IUnknown* outer, Args&&... args) : T(std::forward<Args>(args)...) {
        this->controlling_ = outer;
    }
    ~ContainedObject() { this->FinalRelease(); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return this->controlling_->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return this->controlling_->AddRef(); }
    ULONG Release() override { return this->controlling_->Release(); }

private:
    friend struct detail::Creation<T>;
    HRESULT RunFinalConstruct() { return this->FinalConstruct(); }
};

// An object of class T aggregated by an outer object, which holds this, the inner unknown.
// The inner unknown counts the outer object's reference; T's interfaces count the outer's.
template <typename T>
class AggregatedObject final : private detail::ModuleHold, public IUnknown {
public:
    template <typename... Args>
    explicit AggregatedObject(IUnknown* outer, Args&&... args)
        : contained_(outer, std::forward<Args>(args)...) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return detail::QueryMap(static_cast<T&>(contained_), this, iid, out);
    }
    ULONG AddRef() override { return contained_.InternalAddRef(); }
    ULONG Release() override {
        ULONG remaining = 0;
        if (contained_.InternalRelease(remaining)) delete this;
        return remaining;
    }

private:
    friend struct detail::Creation<T>;

    ContainedObject<T> contained_;
};

namespace detail {

template <typename T>
struct Creation {
    static Object<T>& RootOf(Object<T>& o) noexcept { return o; }
    static ContainedObject<T>& RootOf(AggregatedObject<T>& o) noexcept { return o.contained_; }

    // Constructs Wrapper (Object<T> or AggregatedObject<T>) and runs FinalConstruct under a
    // protecting reference: the object with no reference counted, or null and why in hr.
    template <typename Wrapper, typename... Args>
    static Wrapper* Construct(HRESULT& hr, Args&&... args) noexcept {
        Wrapper* p = nullptr;
        try {
            p = new Wrapper(std::forward<Args>(args)...);
        } catch (...) {
            hr = FromException();
            return nullptr;
        }
        auto& object = RootOf(*p);
        object.refs_.store(1, std::memory_order_relaxed);
        try {
            hr = object.RunFinalConstruct();
        } catch (...) {
            hr = FromException();
        }
        if (FAILED(hr)) {
            object.refs_.store(ObjectRoot::kDestroying, std::memory_order_relaxed);
            delete p;
            return nullptr;
        }
        object.refs_.fetch_sub(1, std::memory_order_acq_rel);
        return p;
    }
};

// QueryInterface on a freshly made object; a failure destroys it.
template <typename Wrapper>
HRESULT Answer(Wrapper* p, REFIID iid, void** out) noexcept {
    p->AddRef();
    const HRESULT hr = p->QueryInterface(iid, out);
    p->Release();
    return hr;
}

}  // namespace detail

// Creates an object of T inside the module and hands its one reference to out.
template <typename T, typename... Args>
HRESULT MakeObject(ComPtr<Object<T>>& out, Args&&... args) noexcept {
    out.Reset();
    HRESULT hr = S_OK;
    Object<T>* p =
        detail::Creation<T>::template Construct<Object<T>>(hr, std::forward<Args>(args)...);
    if (p == nullptr) return hr;
    p->AddRef();
    out.Attach(p);
    return S_OK;
}

// What T's class factory does: without an outer object, a new object's QueryInterface for iid;
// with one, an aggregated object's inner unknown, when T allows aggregation and iid is
// IID_IUnknown (CLASS_E_NOAGGREGATION otherwise). E_POINTER for a null out; E_OUTOFMEMORY when
// the object cannot be allocated; a failed FinalConstruct or QueryInterface destroys the object
// and is the answer.
template <typename T>
HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    HRESULT hr = S_OK;
    if (outer == nullptr) {
        Object<T>* p = detail::Creation<T>::template Construct<Object<T>>(hr);
        return p == nullptr ? hr : detail::Answer(p, iid, out);
    }
    if constexpr (T::kAggregation == Aggregation::Allowed) {
        if (iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        auto* p = detail::Creation<T>::template Construct<AggregatedObject<T>>(hr, outer);
        return p == nullptr ? hr : detail::Answer(p, iid, out);
    } else {
        return CLASS_E_NOAGGREGATION;
    }
}

}  // namespace platform::com
