/*
 * Delivers window messages to a target's window procedure, either at once or later. A posted
 * message becomes a closure that goes to the installed poster, or to a process-wide queue when
 * there is none; that queue runs only when DispatchPostedMessages is called. Installing a poster
 * does not move posts already queued. The table of message names has its own lock, while the
 * poster and the queue have none.
 */
#include "platform/ui/messages.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace platform::ui {
namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kLastRegistered = 0xFFFF;

std::u16string Folded(std::u16string_view name) {
    // Folds only a to z, so names that differ in the case of other letters get different numbers.
    std::u16string out(name);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

// The user-interface thread's own state: posting is allowed only there.
Poster& InstalledPoster() {
    static Poster poster;
    return poster;
}

std::deque<std::function<void()>>& Queue() {
    static std::deque<std::function<void()>> queue;
    return queue;
}

}  // namespace

UINT RegisterWindowMessage(std::u16string_view name) {
    if (name.empty()) return 0;
    static std::mutex mutex;
    static std::map<std::u16string, UINT> numbers;
    std::lock_guard lock(mutex);
    const auto [it, added] = numbers.try_emplace(Folded(name), 0);
    if (added) {
        // The new entry is already counted, so the first name gets 0xC000 and the second 0xC001.
        const UINT next = kFirstRegistered + static_cast<UINT>(numbers.size() - 1);
        if (next > kLastRegistered) {
            numbers.erase(it);
            return 0;
        }
        it->second = next;
    }
    return it->second;
}

LRESULT SendMessage(CMsgTarget* receiver, UINT message, WPARAM wParam, LPARAM lParam) {
    return receiver != nullptr ? receiver->WindowProc(message, wParam, lParam) : 0;
}

bool PostMessage(CMsgTarget* receiver, UINT message, WPARAM wParam, LPARAM lParam) {
    if (receiver == nullptr) return false;
    // The weak handle is taken while the receiver is alive; later the raw pointer may dangle, so
    // the handle is checked before it is used.
    auto call = [life = receiver->Life(), receiver, message, wParam, lParam] {
        if (life.expired()) return;
        receiver->WindowProc(message, wParam, lParam);
    };
    if (const Poster& poster = InstalledPoster()) {
        poster(std::move(call));
    } else {
        Queue().push_back(std::move(call));
    }
    return true;
}

void SetPoster(Poster poster) {
    InstalledPoster() = std::move(poster);
}

int DispatchPostedMessages() {
    int ran = 0;
    auto& queue = Queue();
    while (!queue.empty()) {
        // Moved out and popped before it runs, because the call may post again and change the
        // queue.
        auto call = std::move(queue.front());
        queue.pop_front();
        call();
        ++ran;
    }
    return ran;
}

}  // namespace platform::ui
