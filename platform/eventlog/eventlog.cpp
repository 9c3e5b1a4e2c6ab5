/*
 * Turns each report into an EventRecord, offers it to the installed sink and writes it to syslog
 * as one line. Report finds the code's text through the source's message table, fills in the
 * inserts, and uses the same record for both outputs. The sink is shared by the whole process
 * under g_sinkMutex, while a message table is held read-only by its sources. InstallEventSource
 * stands apart: it only writes registry values, and Report works without it.
 */
#include "platform/eventlog/eventlog.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/eventlog/system_log.h"
#include "platform/registry/registry.h"

namespace platform {
namespace {

std::mutex g_sinkMutex;
// Null when no sink is installed; read and replaced only under g_sinkMutex.
std::shared_ptr<const EventSink> g_sink;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsValidSourceName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxKeyNameLength || name == u"." || name == u"..")
        return false;
    // A backslash would split the name into nested keys when InstallEventSource appends it to the
    // path.
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7F || c == u'\\') return false;
    return true;
}

int Priority(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE:
            return LOG_ERR;
        case EVENTLOG_WARNING_TYPE:
        case EVENTLOG_AUDIT_FAILURE:
            return LOG_WARNING;
        default:
            return LOG_INFO;
    }
}

std::string TypeName(WORD type) {
    switch (type) {
        case EVENTLOG_SUCCESS:
            return "success";
        case EVENTLOG_ERROR_TYPE:
            return "error";
        case EVENTLOG_WARNING_TYPE:
            return "warning";
        case EVENTLOG_INFORMATION_TYPE:
            return "information";
        case EVENTLOG_AUDIT_SUCCESS:
            return "audit success";
        case EVENTLOG_AUDIT_FAILURE:
            return "audit failure";
        default:
            return "type " + std::to_string(type);
    }
}

// "error 0xC0020210: <text>", or the inserts when the table has no text for the code.
std::string LogLine(const EventRecord& r) {
    // Without a text, code 0xC0020210 in category 3 gives: error 0xC0020210 (category 3): no
    // message text for this code; inserts: "a", "b".
    std::string line = TypeName(r.type) + Format(" 0x%08X", r.code);
    if (r.category != 0) line += Format(" (category %u)", r.category);
    line += ": ";
    if (!r.message.empty()) return line + eventlog_detail::OneLine(r.message);
    line += "no message text for this code";
    for (std::size_t i = 0; i < r.inserts.size(); ++i) {
        line += i == 0 ? "; inserts: \"" : ", \"";
        line += eventlog_detail::OneLine(r.inserts[i]) + "\"";
    }
    return line;
}

}  // namespace

void MessageTable::Add(DWORD code, LANGID language, std::u16string text) {
    // A second text for the same code and language replaces the first.
    texts_[{code, language}] = std::move(text);
}

const std::u16string* MessageTable::Find(DWORD code, LANGID language) const {
    if (language != LANG_NEUTRAL_DEFAULT) {
        const auto it = texts_.find({code, language});
        return it == texts_.end() ? nullptr : &it->second;
    }
    // Keys sort by code and then by language, so these two bounds enclose every language of this
    // code and nothing else.
    const auto first = texts_.lower_bound({code, 0});
    const auto last = texts_.upper_bound({code, 0xFFFF});
    if (first == last) return nullptr;
    const LANGID preferred = DefaultLanguage();
    auto search = [&](auto matches) -> const std::u16string* {
        for (auto it = first; it != last; ++it)
            if (matches(it->first.second)) return &it->second;
        return nullptr;
    };
    const std::u16string* text = search([&](LANGID l) { return l == preferred; });
    // The low ten bits are the primary language: with French (0x040C) preferred, a text stored
    // under 0x080C matches here, since both give 0x0C.
    if (!text)
        text = search([&](LANGID l) { return PRIMARYLANGID(l) == PRIMARYLANGID(preferred); });
    if (!text) text = search([](LANGID l) { return l == LANGID_ENGLISH_US; });
    if (!text)
        text =
            search([](LANGID l) { return PRIMARYLANGID(l) == PRIMARYLANGID(LANGID_ENGLISH_US); });
    // The map's order makes this the lowest language number stored for the code.
    return text ? text : &first->second;
}

LANGID DefaultLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C
        // gives US English even when LANG starts with "fr".
        if (value == nullptr || *value == 0) continue;
        const std::string_view v(value);
        return v.substr(0, 2) == "fr" ? LANGID_FRENCH : LANGID_ENGLISH_US;
    }
    return LANGID_ENGLISH_US;
}

std::u16string FormatMessageText(std::u16string_view text,
                                 std::span<const std::u16string_view> inserts) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        // A percent sign at the very end has nothing to introduce and is copied as it is.
        if (c != u'%' || i + 1 == text.size()) {
            out += c;
            ++i;
            continue;
        }
        const char16_t d = text[i + 1];
        if (d >= u'1' && d <= u'9') {
            std::size_t number = d - u'0';
            std::size_t end = i + 2;
            // At most two digits are read, so "%123" means insert 12 followed by a plain "3".
            if (end < text.size() && IsDigit(text[end]))
                number = number * 10 + (text[end++] - u'0');
            if (end < text.size() && text[end] == u'!') {
                // For "%1!s!" the closing mark is at 4, so end becomes 5 and the format is
                // skipped. Without a closing mark the "!" stays as ordinary text.
                const std::size_t close = text.find(u'!', end + 1);
                if (close != std::u16string_view::npos) end = close + 1;
            }
            if (number <= inserts.size()) {
                out += inserts[number - 1];
            } else {
                out += text.substr(i, end - i);
            }
            i = end;
            continue;
        }
        switch (d) {
            case u'0':
                return out;
            case u'n':
                out += u"\r\n";
                break;
            case u'r':
                out += u'\r';
                break;
            case u't':
                out += u'\t';
                break;
            case u'%':
            case u'.':
            case u'!':
            case u' ':
                out += d;
                break;
            default:
                out += c;
                out += d;
                break;
        }
        i += 2;
    }
    return out;
}

EventSink SetEventSink(EventSink sink) {
    // An empty sink is stored as null, so Report has only the pointer to test.
    auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(g_sinkMutex);
    // next now holds the old sink. It was declared before the lock, so it is released after the
    // mutex is unlocked.
    std::swap(g_sink, next);
    return next ? *next : EventSink{};
}

EventSource::EventSource(std::u16string_view name, std::shared_ptr<const MessageTable> messages)
    : messages_(std::move(messages)) {
    if (IsValidSourceName(name)) name_ = name;
}

std::u16string EventSource::FormatMessage(DWORD code,
                                          std::span<const std::u16string_view> inserts,
                                          LANGID language) const {
    const std::u16string* text = messages_ ? messages_->Find(code, language) : nullptr;
    return text ? FormatMessageText(*text, inserts) : std::u16string{};
}

BOOL EventSource::Report(WORD type, WORD category, DWORD code,
                         std::span<const std::u16string_view> inserts) const {
    if (!IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    EventRecord record;
    record.source = name_;
    record.type = type;
    record.category = category;
    record.code = code;
    record.inserts.assign(inserts.begin(), inserts.end());
    record.message = FormatMessage(code, inserts);
    record.time = std::chrono::system_clock::now();

    std::shared_ptr<const EventSink> sink;
    {
        std::lock_guard lock(g_sinkMutex);
        // Only the pointer is copied under the lock. The sink then runs unlocked, so it may call
        // SetEventSink or Report without deadlock, and a sink replaced meanwhile stays alive until
        // its call ends.
        sink = g_sink;
    }
    bool delivered = false;
    if (sink) {
        try {
            (*sink)(record);
            // Reached only when the sink returns normally; one that throws counts as not
            // delivered, and its exception does not reach the reporter.
            delivered = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "event sink failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "event sink failed\n");
        }
    }
    const std::string ident = Utf16ToUtf8(name_);
    const std::string line = LogLine(record);
    // The syslog write comes first in the condition so that it is tried even after the sink took
    // the record. Standard error is used only when both failed.
    if (!eventlog_detail::WriteSystemLog(ident, Priority(type), line) && !delivered)
        std::fprintf(stderr, "%s: %s\n", ident.c_str(), line.c_str());
    return TRUE;
}

DWORD InstallEventSource(std::u16string_view name, std::u16string_view messageFile,
                         DWORD typesSupported) {
    if (!IsValidSourceName(name)) return ERROR_INVALID_PARAMETER;
    std::u16string path(kEventLogApplicationKey);
    path += u'\\';
    path += name;
    const auto key = RegistryKey::LocalMachine().Create(path, KEY_SET_VALUE);
    if (!key) return key.error;
    // Failures are returned as error codes. A failed write here leaves the key created above in
    // place.
    if (const DWORD r = key.value.SetExpandString(u"EventMessageFile", messageFile);
        r != ERROR_SUCCESS)
        return r;
    return key.value.SetDword(u"TypesSupported", typesSupported);
}

}  // namespace platform
