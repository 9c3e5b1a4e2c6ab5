#pragma once
// The real-time network driver's process as the host side meets it. It is started with its
// argument vector (debug flag, then an address and a size for each memory region it is given),
// serves command channel 0 as its target (half duplex: the host asks, it answers), announces
// itself on "EVT_TESSEL_NIC_DRIVER_READY" once it serves, and sets
// "EVT_TESSEL_NIC_DRIVER_EXITED" when it ends (quit command, SIGTERM or SIGINT).
//
// For tests: TARN_NIC_DRIVER_LOG names a file that gets one line per start ("start" and the
// arguments) and per command ("command <type> <sub>"); TARN_NIC_DRIVER_SILENT=1 makes it serve
// without ever announcing itself.

#include <cstddef>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace platform::devices::nic {

inline constexpr const char16_t* kDriverReadyEvent = u"EVT_TESSEL_NIC_DRIVER_READY";
inline constexpr const char16_t* kDriverExitedEvent = u"EVT_TESSEL_NIC_DRIVER_EXITED";
inline constexpr const char* kDriverLogVariable = "TARN_NIC_DRIVER_LOG";
inline constexpr const char* kDriverSilentVariable = "TARN_NIC_DRIVER_SILENT";

// The mailbox of the command channel, as its host writes it: the driver is built apart from
// the host's libraries and keeps its own copy of the layout.
inline constexpr DWORD kDriverMailboxPayload = 2048;
struct DriverMailbox {
    DWORD type;
    DWORD subType;
    DWORD arg1;
    DWORD arg2;
    DWORD arg3;
    HRESULT result;
    BYTE payload[kDriverMailboxPayload];
};
static_assert(sizeof(DriverMailbox) == 2072);
static_assert(offsetof(DriverMailbox, result) == 20);
static_assert(offsetof(DriverMailbox, payload) == 24);

// The driver's whole run; its exit code.
int RunDriverProcess(int argc, char** argv);

}  // namespace platform::devices::nic
