#pragma once
// A list of host interfaces that the manager calls in turn (sync clients, playback clients):
// each entry holds one reference. The lock is recursive and held for a whole round of calls,
// so a registration or revocation from another thread waits for the round to end, and one from
// inside a call (same thread) goes through. A client revoked during a round, itself or another,
// is not called again: its entry is emptied at once and the list is compacted when the
// outermost round ends. A client registered during a round is called from the next one on.
// A round allocates nothing.

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/types.h"

namespace tarn::com {

template <typename T>
class CClientList {
public:
    CClientList() = default;
    CClientList(const CClientList&) = delete;
    CClientList& operator=(const CClientList&) = delete;
    ~CClientList() { Clear(); }

    // Appends at the tail and AddRefs; a client registered twice is called twice.
    void Register(T* client) {
        if (client == nullptr) return;
        std::lock_guard lock(mutex_);
        client->AddRef();
        entries_.push_back(client);
    }

    // Removes the first occurrence and Releases it; nothing when there is none.
    void Revoke(T* client) {
        if (client == nullptr) return;
        T* found = nullptr;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (entries_[i] != client) continue;
                found = entries_[i];
                if (depth_ > 0) {
                    entries_[i] = nullptr;
                    holes_ = true;
                } else {
                    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
                }
                break;
            }
        }
        // Released outside the lock: a client's last Release may call back into the list.
        if (found != nullptr) found->Release();
    }

    // Calls `call(client)` for each client registered when the round began, in list order,
    // under the lock.
    template <typename F>
    void ForEach(F&& call) {
        std::lock_guard lock(mutex_);
        ++depth_;
        const std::size_t count = entries_.size();
        for (std::size_t i = 0; i < count; ++i) {
            T* client = entries_[i];
            if (client != nullptr) call(client);
        }
        if (--depth_ == 0 && holes_) {
            std::erase(entries_, nullptr);
            holes_ = false;
        }
    }

    // Releases every client (the manager's teardown).
    void Clear() {
        std::vector<T*> taken;
        {
            std::lock_guard lock(mutex_);
            if (depth_ > 0) {
                // Inside a round: empty the entries, the round compacts.
                for (T*& e : entries_)
                    if (e != nullptr) taken.push_back(std::exchange(e, nullptr));
                holes_ = true;
            } else {
                taken.swap(entries_);
            }
        }
        for (T* client : taken)
            if (client != nullptr) client->Release();
    }

    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (T* e : entries_) n += e != nullptr ? 1 : 0;
        return n;
    }

private:
    mutable std::recursive_mutex mutex_;
    std::vector<T*> entries_;
    int depth_ = 0;
    bool holes_ = false;
};

}  // namespace tarn::com
