/*
 * Routes debug output into the capture's messages; removal leaves an empty sink, not an earlier
 * one.
 */
#include "platform/sync/debug_output.h"
#include "vncommon/vnal/tests/vnal_test_support.h"

namespace vnal_test {

void InstallCaptureSinks() {
    platform::SetDebugOutputSink([](std::string_view text) { PrintCapture::AddMessage(text); });
}

void RemoveCaptureSinks() { platform::SetDebugOutputSink({}); }

}  // namespace vnal_test
