#pragma once
// One line to syslog, and the shape of a line: the only code here that talks to syslog.

#include <string>
#include <string_view>

namespace platform::eventlog_detail {

// Writes under ident (empty: the program's name) at priority. False when there is no
// syslog socket to write to, so the caller can fall back to standard error.
bool WriteSystemLog(std::string_view ident, int priority, const std::string& line);

// One line: line breaks and tabs become one space, other control characters '?', no
// trailing blanks; what an insert holds cannot forge a second log line.
std::string OneLine(std::u16string_view text);

}  // namespace platform::eventlog_detail
