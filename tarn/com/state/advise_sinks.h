#pragma once
// A list of the host's advise sinks: advise appends at the tail and holds a reference, unadvise
// removes the first equal entry and releases it. A fan-out holds the list's lock for its whole
// walk; the lock is recursive, so a sink may call the manager back, but a sink that tries to
// advise or unadvise from inside a walk on the same thread is refused (E_FAIL) and the list
// stays as it is. Another thread's registration waits until the walk ends.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/unknown.h"

namespace tarn::com {

template <typename Sink>
class CAdviseSinkList {
public:
    CAdviseSinkList() = default;
    CAdviseSinkList(const CAdviseSinkList&) = delete;
    CAdviseSinkList& operator=(const CAdviseSinkList&) = delete;
    ~CAdviseSinkList() { Clear(); }

    HRESULT Advise(Sink* sink) {
        if (sink == nullptr) return E_INVALIDARG;
        if (HeldByThisThread()) return E_FAIL;
        Hold hold(*this);
        sink->AddRef();
        m_sinks.push_back(sink);
        return S_OK;
    }
    HRESULT Unadvise(Sink* sink) {
        if (HeldByThisThread()) return E_FAIL;
        Hold hold(*this);
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
            if (*it != sink) continue;
            m_sinks.erase(it);
            sink->Release();
            break;
        }
        return S_OK;
    }
    // Calls `visit(sink)` for each sink from the head under the lock; stops when it answers
    // false.
    template <typename Visit>
    void ForEach(Visit&& visit) {
        Hold hold(*this);
        for (Sink* sink : m_sinks)
            if (!visit(sink)) break;
    }
    size_t Count() {
        Hold hold(*this);
        return m_sinks.size();
    }
    // Releases every sink (the manager's teardown).
    void Clear() {
        std::vector<Sink*> sinks;
        {
            Hold hold(*this);
            sinks.swap(m_sinks);
        }
        for (Sink* sink : sinks) sink->Release();
    }

private:
    // The vector never changes during a walk: registration from inside is refused, and other
    // threads wait for the lock.
    class Hold {
    public:
        explicit Hold(CAdviseSinkList& list) : m_list(list) {
            m_list.m_lock.lock();
            if (m_list.m_depth++ == 0) m_list.m_owner.store(std::this_thread::get_id());
        }
        ~Hold() {
            if (--m_list.m_depth == 0) m_list.m_owner.store(std::thread::id{});
            m_list.m_lock.unlock();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CAdviseSinkList& m_list;
    };
    bool HeldByThisThread() const { return m_owner.load() == std::this_thread::get_id(); }

    std::recursive_mutex m_lock;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;  // only the owner touches it
    std::vector<Sink*> m_sinks;
};

}  // namespace tarn::com
