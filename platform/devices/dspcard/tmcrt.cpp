// The simulated C-runtime server library: every entry point goes to the machine attached to the
// process.
#include "platform/devices/dspcard/trimedia_abi.h"

// C linkage keeps the names unmangled and default visibility exports them, so a host can look them
// up by name.
#define TM_EXPORT extern "C" __attribute__((visibility("default")))

// Here 0 means failure, the reverse of the manager library's status codes, so a missing machine
// answers 0.
TM_EXPORT std::int32_t cruntimeInit(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                    std::uint32_t d) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->cruntimeInit(a, b, c, d) : 0;
}
TM_EXPORT void cruntimeExit(void) {
    if (const auto* m = TarnTriMediaMachine(); m != nullptr) m->cruntimeExit();
}
TM_EXPORT std::int32_t cruntimeCreate(tmmanHandle dsp, std::int32_t argc, char** argv,
                                      tmcrtParameters* parameters, tmmanHandle* server) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->cruntimeCreate(dsp, argc, argv, parameters, server) : 0;
}
// With no machine attached, status is left unwritten.
TM_EXPORT std::int32_t cruntimeDestroy(tmmanHandle server, std::uint32_t* status) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->cruntimeDestroy(server, status) : 0;
}
