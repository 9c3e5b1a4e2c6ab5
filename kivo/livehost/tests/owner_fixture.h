/*
 * Supplies a live module with an owner that does nothing: the frame size goes to the
 * CHostBaseControl base, and the overridden calls return 0.
 */
#pragma once
// The owner control a live module reads its frame sizes and flags from, and nothing else.
#include "kivo/tmcontrol/host_base_control.h"

namespace kivo::asio_test {

class Owner final : public CHostBaseControl {
public:
    explicit Owner(ULONG frame = 64) : CHostBaseControl(frame) {}
    LONG Attach(HostAttachCallback, void*, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG,
                LONG) override {
        return 0;
    }
    // The output pointer is left unwritten here, as in GetLoad and GetCoreCount, so a test must
    // not read a value from it.
    LONG GetEntryPoint(ULONG, ULONG*) override { return 0; }
    LONG AddModule(ULONG, ULONG) override { return 0; }
    LONG RemoveModule(ULONG) override { return 0; }
    LONG ReplaceModule(ULONG, ULONG) override { return 0; }
    LONG ConnectPatch(ULONG, ULONG, LONG, ULONG) override { return 0; }
    LONG DisconnectPatch(ULONG, ULONG, LONG) override { return 0; }
    LONG ReconnectPatch(ULONG, ULONG, LONG, ULONG) override { return 0; }
    LONG GetLoad(ULONG, FLOAT*, FLOAT*) override { return 0; }
    LONG GetCoreCount(ULONG*) override { return 0; }
};

}  // namespace kivo::asio_test
