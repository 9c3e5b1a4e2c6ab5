#include "platform/ui/window.h"

#include <map>
#include <mutex>
#include <string>

namespace platform::ui {
namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kLastRegistered = 0xFFFF;

std::u16string Folded(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

}  // namespace

UINT RegisterWindowMessage(std::u16string_view name) {
    if (name.empty()) return 0;
    static std::mutex mutex;
    static std::map<std::u16string, UINT> numbers;
    std::lock_guard lock(mutex);
    const auto [it, added] = numbers.try_emplace(Folded(name), 0);
    if (added) {
        const UINT next = kFirstRegistered + static_cast<UINT>(numbers.size() - 1);
        if (next > kLastRegistered) {
            numbers.erase(it);
            return 0;
        }
        it->second = next;
    }
    return it->second;
}

LRESULT SendMessage(CWnd* receiver, UINT message, WPARAM wParam, LPARAM lParam) {
    return receiver != nullptr ? receiver->WindowProc(message, wParam, lParam) : 0;
}

}  // namespace platform::ui
