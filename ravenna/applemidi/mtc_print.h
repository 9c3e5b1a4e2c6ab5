#pragma once
// The codec's messages go through VNAL's print routine (the real-time process installs the
// network driver's), each after "In <source file>, line <n>: ".

#include "vncommon/vnal/vnal_print.h"

namespace applemidi_detail {
constexpr const char* BaseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}
}  // namespace applemidi_detail

#define MTC_PRINT(format, ...)                                                        \
    VNAL_DebugPrintf("In %s, line %i: " format, applemidi_detail::BaseName(__FILE__), \
                     __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The AppleMIDI port's and its participants' messages, the same way.
#define APPLEMIDI_PRINT(format, ...) MTC_PRINT(format __VA_OPT__(, ) __VA_ARGS__)
