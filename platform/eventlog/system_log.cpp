/*
 * Flattens UTF-16 text into a single UTF-8 line and sends finished lines to syslog under a chosen
 * ident, or answers false when no syslog socket exists. One mutex covers the openlog and syslog
 * calls together, because the ident is state of the whole process and another thread could
 * otherwise switch it in between.
 */
#include "platform/eventlog/system_log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <mutex>
#include <set>

#include "platform/core/wstring.h"

namespace platform::eventlog_detail {
namespace {

std::mutex g_syslogMutex;

bool HaveSyslogSocket() {
    struct stat st{};
    return ::stat(_PATH_LOG, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool WriteSystemLog(std::string_view ident, int priority, const std::string& line) {
    if (!HaveSyslogSocket()) return false;
    std::lock_guard lock(g_syslogMutex);
    // openlog keeps the pointer, so every ident stays alive for the life of the process.
    static auto* idents = new std::set<std::string, std::less<>>();
    if (ident.empty()) {
        ::closelog();
    } else {
        // Nodes of a set never move, so earlier pointers survive later insertions, and a repeated
        // ident reuses its stored string.
        const auto it = idents->emplace(ident).first;
        ::openlog(it->c_str(), LOG_PID, LOG_USER);
    }
    ::syslog(priority, "%s", line.c_str());
    return true;
}

std::string OneLine(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n' || c == u'\t') {
            // A run adds one space and a leading run none: "a\r\n\tb" gives "a b".
            if (!out.empty() && out.back() != u' ') out += u' ';
        } else if (c < 0x20 || c == 0x7F) {
            out += u'?';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == u' ') out.pop_back();
    return Utf16ToUtf8(out);
}

}  // namespace platform::eventlog_detail
