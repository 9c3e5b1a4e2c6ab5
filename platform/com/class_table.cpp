/*
 * Serves class objects from a fixed table and ties their use to the module's lock count.
 * GetClassObject finds the slot, makes its ClassFactory on the first request and answers through
 * QueryInterface, whose AddRef is the caller's reference. CreateInstance then hands over to the
 * entry's creator function. The table's own reference takes no module lock, so an idle factory
 * does not keep the server loaded.
 */
#include "platform/com/class_table.h"

#include <atomic>
#include <new>

#include "platform/com/module.h"

namespace platform::com {
namespace {

// LockServer(TRUE) calls not yet undone: an unbalanced LockServer(FALSE) is refused instead of
// taking a lock that a live object holds.
std::atomic<LONG> g_serverLocks{0};

// The class object of one class. The table holds one reference; every further one holds the
// module lock, taken when the count rises to 2 and dropped when it falls back to 1.
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(Creator create) : create_(create) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            AddRef();
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override {
        const LONG n = refs_.fetch_add(1, std::memory_order_acq_rel) + 1;
        // The first request takes the count from 1 to 2 and locks the module; a second holder
        // makes it 3 and adds no lock. Release mirrors this on the way from 2 to 1.
        if (n == 2) LockModule();
        return static_cast<ULONG>(n);
    }
    ULONG Release() override {
        const LONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 1) UnlockModule();
        if (n == 0) delete this;
        return static_cast<ULONG>(n > 0 ? n : 0);
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return create_(outer, iid, out);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) {
            g_serverLocks.fetch_add(1, std::memory_order_acq_rel);
            LockModule();
            return S_OK;
        }
        LONG held = g_serverLocks.load(std::memory_order_acquire);
        // A failed exchange reloads held, so the test for zero is repeated before each try and the
        // count cannot go below zero. After two LockServer(TRUE) calls, a third LockServer(FALSE)
        // gets E_UNEXPECTED and leaves the module count alone.
        do {
            if (held <= 0) return E_UNEXPECTED;
        } while (!g_serverLocks.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel));
        UnlockModule();
        return S_OK;
    }

private:
    ~ClassFactory() = default;

    std::atomic<LONG> refs_{1};
    const Creator create_;
};

}  // namespace

ClassTable::ClassTable(std::initializer_list<ClassEntry> classes) {
    slots_.reserve(classes.size());
    for (const ClassEntry& c : classes) slots_.push_back(Slot{c, nullptr});
}

ClassTable::~ClassTable() {
    for (Slot& slot : slots_)
        if (slot.factory != nullptr) std::exchange(slot.factory, nullptr)->Release();
}

HRESULT ClassTable::GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Held through creation and QueryInterface, so two simultaneous first requests cannot make two
    // factories for one slot.
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        // The entry keeps a pointer to the class identifier, which must therefore outlive the
        // table.
        if (*slot.entry.clsid != clsid) continue;
        if (slot.factory == nullptr) {
            slot.factory = new (std::nothrow) ClassFactory(slot.entry.create);
            if (slot.factory == nullptr) return E_OUTOFMEMORY;
        }
        // An unsupported iid fails here, but the new factory stays in its slot for later requests.
        return slot.factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace platform::com
