// The simulated manager library: every entry point goes to the machine attached to the process.
#include "platform/devices/dspcard/trimedia_abi.h"

using platform::devices::dspcard::kTmNoMachine;

// C linkage and default visibility let a host find these functions by their plain names.
#define TM_EXPORT extern "C" __attribute__((visibility("default")))

// Every function below follows this pattern: the table pointer is read once, tested and then used,
// so a detach between the test and the call cannot turn it null. Without a machine the output
// parameters stay untouched.
TM_EXPORT tmmanStatus tmmanDSPOpen(std::uint32_t dspNumber, tmmanHandle* dsp) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->dspOpen(dspNumber, dsp) : kTmNoMachine;
}
TM_EXPORT tmmanStatus tmmanDSPClose(tmmanHandle dsp) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->dspClose(dsp) : kTmNoMachine;
}
TM_EXPORT tmmanStatus tmmanDSPLoad(tmmanHandle dsp, std::uint32_t address, const char* path) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->dspLoad(dsp, address, path) : kTmNoMachine;
}
TM_EXPORT tmmanStatus tmmanDSPGetInfo(tmmanHandle dsp, tmmanDSPInfo* info) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->dspGetInfo(dsp, info) : kTmNoMachine;
}
// The result is a yes or no, not a status. Without a machine it must be 0, because the nonzero
// kTmNoMachine would read as a valid range.
TM_EXPORT std::uint32_t tmmanValidateAddressAndLength(const tmmanDSPInfo* info,
                                                      std::uint32_t address,
                                                      std::uint32_t length) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->validateAddressAndLength(info, address, length) : 0;
}
TM_EXPORT tmmanStatus tmmanDSPGetStatus(tmmanHandle dsp, std::uint32_t* status) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->dspGetStatus(dsp, status) : kTmNoMachine;
}
TM_EXPORT tmmanStatus tmmanDSPStart(tmmanHandle dsp) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->dspStart(dsp) : kTmNoMachine;
}
TM_EXPORT tmmanStatus tmmanDSPStop(tmmanHandle dsp) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->dspStop(dsp) : kTmNoMachine;
}
// A count has no room for an error code: kTmNoMachine would read as 256 DSPs, so no machine means
// none.
TM_EXPORT std::uint32_t tmmanDSPGetNum(void) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->dspGetNum() : 0;
}
// On success host receives a pointer straight into the block's memory, usable until the block is
// destroyed.
TM_EXPORT tmmanStatus tmmanSharedMemoryCreate(tmmanHandle dsp, const char* name,
                                              std::uint32_t size, void** host,
                                              tmmanHandle* block) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->sharedMemoryCreate(dsp, name, size, host, block) : kTmNoMachine;
}
TM_EXPORT tmmanStatus tmmanSharedMemoryDestroy(tmmanHandle block) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->sharedMemoryDestroy(block) : kTmNoMachine;
}
// The machine treats hostEvent as a platform::Event, so no other kind of object may be passed
// through this untyped pointer.
TM_EXPORT tmmanStatus tmmanEventCreate(tmmanHandle dsp, const char* name, void* hostEvent,
                                       std::uint32_t flags, tmmanHandle* event) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->eventCreate(dsp, name, hostEvent, flags, event) : kTmNoMachine;
}
TM_EXPORT tmmanStatus tmmanEventDestroy(tmmanHandle event) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->eventDestroy(event) : kTmNoMachine;
}
#ifndef TRIMEDIA_WITHOUT_EVENT_SIGNAL
// Defining TRIMEDIA_WITHOUT_EVENT_SIGNAL builds a library that lacks this export, so a lookup of
// the name fails.
TM_EXPORT tmmanStatus tmmanEventSignal(tmmanHandle event) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->eventSignal(event) : kTmNoMachine;
}
#endif
// Takes the DSP's number counted from 0, not a handle, so the DSP need not be open.
TM_EXPORT tmmanStatus tmmanDSPGetTMOndDriverName(std::uint32_t dspNumber, char* path,
                                                 std::uint32_t size) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->dspGetTMOndDriverName(dspNumber, path, size) : kTmNoMachine;
}
TM_EXPORT tmmanStatus tmmanDisableDialogBox(std::uint32_t value) {
    const auto* m = TarnTriMediaMachine();
    return m != nullptr ? m->disableDialogBox(value) : kTmNoMachine;
}
