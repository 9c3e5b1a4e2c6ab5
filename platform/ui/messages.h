#pragma once
// Windows that take the kit's messages, without a display: a target has a window procedure;
// sending calls it now, posting queues the call until the poster's loop runs it and drops it
// when the target is gone by then. The Qt layer installs a poster on its event loop; without
// one, posts wait in a queue of this process that DispatchPostedMessages runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/core/types.h"

namespace platform::ui {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Window messages the kit takes from its views.
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;

// Key flags of the mouse messages.
inline constexpr UINT MK_LBUTTON = 0x0001;
inline constexpr UINT MK_RBUTTON = 0x0002;
inline constexpr UINT MK_SHIFT = 0x0004;
inline constexpr UINT MK_CONTROL = 0x0008;
inline constexpr UINT MK_MBUTTON = 0x0010;

inline constexpr int WHEEL_DELTA = 120;

// Show commands of a window.
inline constexpr UINT SW_HIDE = 0;
inline constexpr UINT SW_SHOWNORMAL = 1;
inline constexpr UINT SW_SHOW = 5;

// Virtual keys.
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_NUMPAD0 = 0x60;
inline constexpr UINT VK_MULTIPLY = 0x6A;
inline constexpr UINT VK_ADD = 0x6B;
inline constexpr UINT VK_SUBTRACT = 0x6D;
inline constexpr UINT VK_DECIMAL = 0x6E;
inline constexpr UINT VK_DIVIDE = 0x6F;
inline constexpr UINT VK_F1 = 0x70;

// The key messages' lParam: repeat count in bits 0-15, scan code in 16-23, the extended-key bit
// 24, the previous key state 30 and the transition 31 (set on key up).
constexpr LPARAM MakeKeyLParam(UINT scanCode, int repeat, bool up) {
    std::uint32_t bits = static_cast<std::uint16_t>(repeat) | ((scanCode & 0x1FF) << 16);
    if (up) bits |= 0xC0000000u;
    return static_cast<LPARAM>(bits);
}
// Scan code with the extended bit (0x100 set for the navigation block's keys).
constexpr UINT KeyScanCode(LPARAM l) {
    return static_cast<UINT>((l >> 16) & 0x1FF);
}

// Packing of the mouse messages' arguments: x and y in lParam's low and high words (signed),
// the key flags in wParam's low word and the wheel's delta in its high word (signed).
constexpr LPARAM MakePointLParam(int x, int y) {
    return static_cast<LPARAM>(static_cast<std::uint32_t>(
        static_cast<std::uint16_t>(x) |
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16)));
}
constexpr int PointX(LPARAM l) {
    return static_cast<std::int16_t>(l & 0xFFFF);
}
constexpr int PointY(LPARAM l) {
    return static_cast<std::int16_t>((l >> 16) & 0xFFFF);
}
constexpr WPARAM MakeWheelWParam(UINT flags, int delta) {
    return static_cast<WPARAM>(
        (flags & 0xFFFF) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(delta)) << 16));
}
constexpr UINT KeyFlags(WPARAM w) {
    return static_cast<UINT>(w & 0xFFFF);
}
constexpr int WheelDelta(WPARAM w) {
    return static_cast<std::int16_t>((w >> 16) & 0xFFFF);
}

class CMsgTarget {
public:
    CMsgTarget() = default;
    CMsgTarget(const CMsgTarget&) = delete;
    CMsgTarget& operator=(const CMsgTarget&) = delete;
    virtual ~CMsgTarget() = default;

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
        (void)message;
        (void)wParam;
        (void)lParam;
        return 0;
    }

    // Expires when the target is destroyed; posted messages and owners' records hold it.
    std::weak_ptr<const void> Life() const { return life_; }

private:
    std::shared_ptr<const void> life_ = std::make_shared<int>(0);
};

// Registered message names give one number per name for the process, from 0xC000 up: the same
// number for the same name (compared without case); 0 for an empty name or when the range is
// used up.
UINT RegisterWindowMessage(std::u16string_view name);

// Calls the receiver's window procedure now; 0 for no receiver.
LRESULT SendMessage(CMsgTarget* receiver, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the call; false for no receiver. A receiver gone when it runs receives nothing.
bool PostMessage(CMsgTarget* receiver, UINT message, WPARAM wParam, LPARAM lParam);

// Runs queued work on the loop of the user-interface thread.
using Poster = std::function<void(std::function<void()>)>;
// Installs the poster every later post goes through; an empty one returns to the queue.
void SetPoster(Poster poster);
// Runs the posts queued while no poster was installed, in order, also those they post;
// returns how many ran (dropped ones included).
int DispatchPostedMessages();

}  // namespace platform::ui

// A message as a message loop hands it on: its window, the message with its arguments, when it
// was queued and where the cursor was.
struct tagMSG {
    void* hwnd;
    UINT message;
    platform::ui::WPARAM wParam;
    platform::ui::LPARAM lParam;
    DWORD time;
    POINT pt;
};
using MSG = tagMSG;
