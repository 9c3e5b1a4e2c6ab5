/*
 * Routes a printf-style print routine into the capture's messages, formatting the arguments before
 * the text is stored; removal sets the routine to null, not to an earlier one.
 */
#include <cstdarg>

#include "platform/core/format.h"
#include "vncommon/vnal/tests/vnal_test_support.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace vnal_test {
namespace {
// Stands in for the network driver's print routine.
int CaptureRoutine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = platform::VFormat(format, args);
    va_end(args);
    PrintCapture::AddMessage(text);
    // Like printf, the routine answers with the number of characters.
    return static_cast<int>(text.size());
}
}  // namespace

void InstallCaptureSinks() { VNAL_SetPrintRoutine(&CaptureRoutine); }

void RemoveCaptureSinks() { VNAL_SetPrintRoutine(nullptr); }

}  // namespace vnal_test
