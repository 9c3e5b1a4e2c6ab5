#pragma once
// The event log: named sources report typed events with a message-table code and insert
// strings. Each report goes to syslog (the source name as ident, the type as priority) and to
// the event sink when one is installed; with neither a sink nor a syslog socket it goes to
// standard error, so that no report is ever dropped without a trace.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace platform {

using LANGID = WORD;
inline constexpr LANGID LANG_NEUTRAL_DEFAULT = 0;  // search in the default order
inline constexpr LANGID LANGID_ENGLISH_US = 0x0409;
inline constexpr LANGID LANGID_FRENCH = 0x040C;
constexpr WORD PRIMARYLANGID(LANGID language) { return language & 0x3FF; }

// Event types.
inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Where sources are registered, under HKEY_LOCAL_MACHINE.
inline constexpr std::u16string_view kEventLogApplicationKey =
    u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// The texts of a message table, by code and language, as the caller registers them.
class MessageTable {
public:
    void Add(DWORD code, LANGID language, std::u16string text);
    // An explicit language must match exactly. LANG_NEUTRAL_DEFAULT searches the process's
    // language (DefaultLanguage), then any text of the same primary language, then US English,
    // then any English, then the code's first language. Null when the code has no text.
    const std::u16string* Find(DWORD code, LANGID language = LANG_NEUTRAL_DEFAULT) const;

private:
    std::map<std::pair<DWORD, LANGID>, std::u16string> texts_;
};

// The language the environment asks for (LC_ALL, LC_MESSAGES, LANG): French for "fr...",
// US English otherwise.
LANGID DefaultLanguage();

// Fills a message text as the system's message formatter does: %1..%99 take the inserts (an
// optional !format! after the number is dropped, the insert is text); %0 ends the message;
// %% %n %r %t %. %! and "% " give % CRLF CR TAB . ! and a space. A reference past the inserts
// stays as its literal text ("%3"), so a missing insert never reads beyond the array and shows
// in the log. Inserts are not expanded again.
std::u16string FormatMessageText(std::u16string_view text,
                                 std::span<const std::u16string_view> inserts);

struct EventRecord {
    std::u16string source;
    WORD type = EVENTLOG_INFORMATION_TYPE;
    WORD category = 0;
    DWORD code = 0;
    std::vector<std::u16string> inserts;
    std::u16string message;  // the formatted text; empty when the table has none for the code
    std::chrono::system_clock::time_point time;
};

// Receives every report of every source in the process, on the reporting thread. Returns the
// previous sink; an empty one removes it.
using EventSink = std::function<void(const EventRecord&)>;
EventSink SetEventSink(EventSink sink);

// An open event source (the handle of the system's register call). Copies share the table.
class EventSource {
public:
    EventSource() = default;
    // A name that cannot be a registry key name (empty, a backslash, control characters,
    // longer than 255) leaves the source closed.
    EventSource(std::u16string_view name, std::shared_ptr<const MessageTable> messages);

    bool IsOpen() const { return !name_.empty(); }
    const std::u16string& Name() const { return name_; }

    // TRUE once written; FALSE (last error ERROR_INVALID_HANDLE) only for a closed source.
    // Codes without text are written with their inserts.
    BOOL Report(WORD type, WORD category, DWORD code,
                std::span<const std::u16string_view> inserts = {}) const;
    BOOL Report(WORD type, WORD category, DWORD code,
                std::initializer_list<std::u16string_view> inserts) const {
        return Report(type, category, code, std::span(inserts.begin(), inserts.size()));
    }

    // The code's text with its inserts; empty when the table has none.
    std::u16string FormatMessage(DWORD code, std::span<const std::u16string_view> inserts = {},
                                 LANGID language = LANG_NEUTRAL_DEFAULT) const;

private:
    std::u16string name_;
    std::shared_ptr<const MessageTable> messages_;
};

// Registers a source for the log's readers: HKLM\<kEventLogApplicationKey>\<name> with
// "EventMessageFile" (REG_EXPAND_SZ) and then "TypesSupported" (REG_DWORD), the latter only
// when the former was written. Reporting never depends on it.
DWORD InstallEventSource(std::u16string_view name, std::u16string_view messageFile,
                         DWORD typesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE |
                                                EVENTLOG_INFORMATION_TYPE);

}  // namespace platform
