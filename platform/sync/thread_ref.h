#pragma once
// A counted reference to a thread's platform state: its wait block, its queue of asynchronous
// procedures and its recorded scheduling. It stays valid after the thread has ended, and then
// answers that it has, so nothing that holds one can reach a kernel tid that was reused.

#include <memory>

#include "platform/core/types.h"

namespace platform {

namespace detail {
class ThreadContext;
}

class ThreadRef {
public:
    ThreadRef() = default;
    explicit ThreadRef(std::shared_ptr<detail::ThreadContext> context)
        : context_(std::move(context)) {}

    explicit operator bool() const { return context_ != nullptr; }
    // The kernel thread id; 0 for an empty reference.
    DWORD Id() const;
    // True once the thread has finished running (and for an empty reference).
    bool HasEnded() const;

    const std::shared_ptr<detail::ThreadContext>& Context() const { return context_; }

    friend bool operator==(const ThreadRef&, const ThreadRef&) = default;

private:
    std::shared_ptr<detail::ThreadContext> context_;
};

ThreadRef CurrentThreadRef();

// The calling thread's kernel id (gettid), as the system's thread ids are.
DWORD CurrentThreadId();

}  // namespace platform
