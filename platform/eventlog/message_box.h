#pragma once
// Message boxes. The user interface installs a sink that shows them; without a desktop (no sink
// installed, or a sink that needs a display and no DISPLAY or WAYLAND_DISPLAY) a box is written
// to standard error and syslog and answered at once with its default button, so that a caller
// never waits for a window nobody can see.

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace platform {

// Buttons.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
inline constexpr UINT MB_TYPEMASK = 0xF;
// Icons.
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
// Default button.
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFBUTTON4 = 0x300;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr UINT MB_TOPMOST = 0x40000;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

struct MessageBoxRequest {
    const void* owner = nullptr;  // the owner window, or null
    std::u16string text;
    std::u16string caption;
    UINT style = MB_OK;
};

// Shows the box and answers the button chosen, or 0 when it cannot show it here (no application
// window system, another thread): the box is then answered as without a desktop.
using MessageBoxSink = std::function<int(const MessageBoxRequest&)>;

// requiresDesktop: the sink opens real windows and is asked only while a display is named.
// Returns the previous sink; an empty one removes it.
MessageBoxSink SetMessageBoxSink(MessageBoxSink sink, bool requiresDesktop = true);

// DISPLAY or WAYLAND_DISPLAY is set.
bool HasDesktop();

// The answer of the style's default button (MB_DEFBUTTONn; one past the buttons means the
// first, as the system does).
int DefaultButton(UINT style);

// The system's message box call: modal for the caller only when a sink shows it.
int ShowMessageBox(const void* owner, std::u16string_view text, std::u16string_view caption,
                   UINT style);

}  // namespace platform
