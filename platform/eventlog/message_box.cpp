/*
 * Answers message boxes through an installed sink, or with the style's default button when nobody
 * can see them. ShowMessageBox takes a snapshot of the installed sink and asks it; a missing sink,
 * a missing display, an answer of 0 or an exception all lead to AnswerUnseen, which logs the box
 * and picks the answer. The installed sink is process-wide state guarded by g_boxMutex.
 */
#include "platform/eventlog/message_box.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/eventlog/system_log.h"

namespace platform {
namespace {

// The sink and its flag are swapped as one object, so a caller never sees a mixed pair.
struct Installed {
    MessageBoxSink sink;
    bool requiresDesktop = true;
};

std::mutex g_boxMutex;
std::shared_ptr<const Installed> g_box;

// The order matters: DefaultButton uses the position in this list. An unknown type gets a single
// OK.
std::vector<int> Buttons(UINT style) {
    switch (style & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        case MB_CANCELTRYCONTINUE:
            return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
        default:
            return {IDOK};
    }
}

const char* AnswerName(int answer) {
    switch (answer) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "Abort";
        case IDRETRY:
            return "Retry";
        case IDIGNORE:
            return "Ignore";
        case IDYES:
            return "Yes";
        case IDNO:
            return "No";
        case IDTRYAGAIN:
            return "Try Again";
        case IDCONTINUE:
            return "Continue";
        default:
            return "?";
    }
}

int Priority(UINT style) {
    switch (style & MB_ICONMASK) {
        case MB_ICONERROR:
            return LOG_ERR;
        case MB_ICONWARNING:
            return LOG_WARNING;
        default:
            return LOG_INFO;
    }
}

// Unseen boxes still leave their text where someone can read it later.
int AnswerUnseen(const MessageBoxRequest& request, const char* why) {
    const int answer = DefaultButton(request.style);
    const std::string line = "message box \"" + eventlog_detail::OneLine(request.caption) +
                             "\" (" + why + "): " + eventlog_detail::OneLine(request.text) +
                             " -> " + AnswerName(answer);
    std::fprintf(stderr, "%s\n", line.c_str());
    eventlog_detail::WriteSystemLog({}, Priority(request.style), line);
    return answer;
}

}  // namespace

MessageBoxSink SetMessageBoxSink(MessageBoxSink sink, bool requiresDesktop) {
    std::shared_ptr<const Installed> next;
    if (sink) next = std::make_shared<const Installed>(Installed{std::move(sink), requiresDesktop});
    std::lock_guard lock(g_boxMutex);
    std::swap(g_box, next);
    // Only the sink comes back, not its requiresDesktop flag, so whoever restores it must pass the
    // flag again.
    return next ? next->sink : MessageBoxSink{};
}

bool HasDesktop() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0) return true;
    }
    return false;
}

int DefaultButton(UINT style) {
    const auto buttons = Buttons(style);
    // The default button's number sits in bits 8 to 11. MB_YESNOCANCEL with MB_DEFBUTTON2 is
    // 0x103, index 1, so IDNO; MB_OKCANCEL with MB_DEFBUTTON3 is past the end and gives IDOK.
    const std::size_t index = (style & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons[index] : buttons.front();
}

int ShowMessageBox(const void* owner, std::u16string_view text, std::u16string_view caption,
                   UINT style) {
    MessageBoxRequest request{owner, std::u16string(text), std::u16string(caption), style};
    std::shared_ptr<const Installed> installed;
    {
        std::lock_guard lock(g_boxMutex);
        installed = g_box;
    }
    if (!installed) return AnswerUnseen(request, "no user interface");
    if (installed->requiresDesktop && !HasDesktop()) return AnswerUnseen(request, "no desktop");
    try {
        // Called without the lock, so an open box does not block other threads' boxes or a change
        // of sink.
        const int answer = installed->sink(request);
        if (answer != 0) return answer;
        return AnswerUnseen(request, "no desktop");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "message box sink failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "message box sink failed\n");
    }
    // Reached only after the sink threw, so the caller still gets a valid button.
    return AnswerUnseen(request, "the user interface failed");
}

}  // namespace platform
