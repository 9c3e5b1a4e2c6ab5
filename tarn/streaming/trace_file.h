#pragma once
// The studio's playback and record trace files: tab-separated timing lines that the streaming
// threads write while a host has opened one.

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/core/guid.h"
#include "platform/core/types.h"

namespace tarn::studio {

class CTraceFile {
public:
    CTraceFile() = default;
    ~CTraceFile() { Close(); }
    CTraceFile(const CTraceFile&) = delete;
    CTraceFile& operator=(const CTraceFile&) = delete;

    // Creates the file, or empties an existing one; false when it cannot be opened.
    bool Open(const std::string& path);
    void Close();
    void Write(const std::string& line);

    // "name\t<ms> ms = <counter>\t<frequency>\t{0...0}\tstream\tstart\tlength\tsequence\n"
    static std::string RequestLine(const char* name, LONG stream, LONGLONG start, LONG length,
                                   LONG sequence);
    // As above with the ticket in registry form.
    static std::string TicketLine(const char* name, const GUID& ticket, LONG stream, LONGLONG start,
                                  LONG length, LONG sequence);
    // "name\t<counter>\t<frequency>\tticket\tstream\tstart\tsamples\t-1\n"
    static std::string RecordLine(const char* name, const GUID& ticket, LONG stream, LONGLONG start,
                                  LONG samples);

private:
    std::mutex lock_;
    std::FILE* file_ = nullptr;  // lock_
};

}  // namespace tarn::studio
