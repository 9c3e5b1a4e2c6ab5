#pragma once
// The event-log reporter: errors the user must see go to the event log under the source
// "Tarn" with a code of the message table and their inserts, and may also be shown at once in
// a message box captioned "Tarn error".
//
// Reporting never depends on the source's registration for the log's readers, and never
// waits for the user: boxes are shown one after the other by the reporter's own box thread
// (started on the first box), so a thread of the audio or streaming path may report and go on.

#include <chrono>
#include <cstddef>
#include <array>
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/types.h"
#include "platform/eventlog/eventlog.h"
#include "vncommon/messages/message_table.h"

namespace tarn_messages_detail {
inline std::u16string_view InsertText(const char16_t* text) { return text ? text : u""; }
inline std::u16string_view InsertText(std::nullptr_t) { return u""; }
inline std::u16string_view InsertText(std::u16string_view text) { return text; }
inline std::u16string_view InsertText(const std::u16string& text) { return text; }
}  // namespace tarn_messages_detail

class CMessage {
public:
    // Boxes waiting beyond this many are not shown (their reports are in the log all the same).
    static constexpr std::size_t kMaxPendingBoxes = 32;

    CMessage();
    // A name the event log cannot take leaves the reporter on the source "Tarn".
    explicit CMessage(std::u16string_view sourceName);
    virtual ~CMessage();
    CMessage(const CMessage&) = delete;
    CMessage& operator=(const CMessage&) = delete;

    // The library's one reporter, made on first use.
    static CMessage& Instance();

    // Writes the event (type EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE or
    // EVENTLOG_INFORMATION_TYPE, category 0, the code, the inserts) and, when `show` is set,
    // queues a box with the code's text. TRUE once the event is written.
    BOOL Report(const void* owner, WORD type, DWORD code, BOOL show,
                std::span<const std::u16string_view> inserts = {});
    // The insert count as callers give it: more than the inserts passed is clamped to them, so
    // a wrong count never reads what was not passed; a text's unfilled %n stays as written.
    // Inserts are wide C strings (null reads as empty) or wide strings.
    template <class... Inserts>
    BOOL Report(const void* owner, WORD type, DWORD code, BOOL show, int count,
                const Inserts&... inserts) {
        const std::array<std::u16string_view, sizeof...(Inserts)> views{
            tarn_messages_detail::InsertText(inserts)...};
        const std::size_t n = std::min<std::size_t>(count < 0 ? 0 : count, views.size());
        return Report(owner, type, code, show, std::span(views.data(), n));
    }

    // The code's text with its inserts filled in; empty for a code without text. The default
    // language is the process's (French or English).
    std::u16string FormatMessage(DWORD code, std::span<const std::u16string_view> inserts = {},
                                 platform::LANGID language = platform::LANG_NEUTRAL_DEFAULT) const;

    // Queues a top-most box with the caption "Tarn error" and the icon of the event type.
    void ShowMessage(const void* owner, WORD type, std::u16string_view text);
    // The icon of an event type (0 and 4 information, 1 error, 2 warning, others none) with
    // MB_TOPMOST.
    static UINT MessageBoxStyle(WORD type);
    // Until every box queued so far has been handed over; false on time-out.
    bool WaitForMessageBoxes(std::chrono::milliseconds timeout);

    const std::u16string& SourceName() const { return source_.Name(); }

    // Registers the source "Tarn" for the log's readers with `messageFile` as its message file
    // and the error, warning and information types. A Win32 error code.
    static DWORD InstallEventSource(std::u16string_view messageFile);

private:
    struct BoxQueue;

    platform::EventSource source_;
    std::unique_ptr<BoxQueue> boxes_;
};

// The text of a code of the library's message table with its inserts; empty without text.
std::u16string FormatModuleMessage(DWORD code, std::span<const std::u16string_view> inserts);
template <class... Inserts>
std::u16string FormatModuleMessage(DWORD code, const Inserts&... inserts) {
    const std::array<std::u16string_view, sizeof...(Inserts)> views{
        tarn_messages_detail::InsertText(inserts)...};
    return FormatModuleMessage(code, std::span<const std::u16string_view>(views.data(), views.size()));
}
