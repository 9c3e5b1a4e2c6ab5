/*
 * Builds tab-separated timing lines and appends them to a file that can be opened, replaced or
 * closed while other threads write. The static builders stamp the current counter and format the
 * text without touching the file or its lock. Write then appends the line, or drops it when no
 * file is open. One mutex guards the handle, so each line goes whole into a single file.
 */
#include "tarn/streaming/trace_file.h"

#include <chrono>
#include <cinttypes>

namespace tarn::studio {

namespace {

// The performance counter in nanoseconds.
constexpr LONGLONG kFrequency = 1000000000;

// The cast to nanoseconds has to match kFrequency, since both go into the line and a reader
// divides one by the other.
LONGLONG Counter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string GuidText(const GUID& g) {
    // The text takes 38 characters, 32 hex digits, four hyphens and two braces, so with the
    // terminator it needs 39 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string TimedLine(const char* name, const std::string& ticket, LONG stream, LONGLONG start,
                      LONG length, LONG sequence) {
    // Read once, so the milliseconds and the raw count describe the same instant: a counter of
    // 1500000000 prints as 1500.000000 ms.
    const LONGLONG counter = Counter();
    const double ms = static_cast<double>(counter) / static_cast<double>(kFrequency) * 1000.0;
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s\t%f ms = %" PRId64 "\t%" PRId64 "\t%s\t%d\t%" PRId64 "\t%d\t%d\n", name, ms,
                  static_cast<std::int64_t>(counter), static_cast<std::int64_t>(kFrequency),
                  ticket.c_str(), static_cast<int>(stream), static_cast<std::int64_t>(start),
                  static_cast<int>(length), static_cast<int>(sequence));
    return line;
}

}  // namespace

bool CTraceFile::Open(const std::string& path) {
    // Opened before the lock is taken, so writers do not wait for it and a failed open leaves the
    // current file in use.
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) return false;
    std::lock_guard lock(lock_);
    if (file_ != nullptr) std::fclose(file_);
    file_ = file;
    return true;
}

void CTraceFile::Close() {
    std::lock_guard lock(lock_);
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void CTraceFile::Write(const std::string& line) {
    std::lock_guard lock(lock_);
    if (file_ == nullptr) return;
    std::fputs(line.c_str(), file_);
    // Flushed after each line, so lines already written survive if the process dies.
    std::fflush(file_);
}

std::string CTraceFile::RequestLine(const char* name, LONG stream, LONGLONG start, LONG length,
                                    LONG sequence) {
    return TimedLine(name, GuidText(GUID{}), stream, start, length, sequence);
}

std::string CTraceFile::TicketLine(const char* name, const GUID& ticket, LONG stream,
                                   LONGLONG start, LONG length, LONG sequence) {
    return TimedLine(name, GuidText(ticket), stream, start, length, sequence);
}

std::string CTraceFile::RecordLine(const char* name, const GUID& ticket, LONG stream,
                                   LONGLONG start, LONG samples) {
    char line[256];
    std::snprintf(line, sizeof line, "%s\t%" PRId64 "\t%" PRId64 "\t%s\t%d\t%" PRId64 "\t%d\t-1\n",
                  name, static_cast<std::int64_t>(Counter()), static_cast<std::int64_t>(kFrequency),
                  GuidText(ticket).c_str(), static_cast<int>(stream),
                  static_cast<std::int64_t>(start), static_cast<int>(samples));
    return line;
}

}  // namespace tarn::studio
