#pragma once
// The kernel-handler operations a studio's mixer, dither, levels and running state reach
// through the manager, and the board each one is sent to.

#include "platform/core/types.h"
#include "tarn/com/dispatch_rules.h"
#include "tarn/typelib/tarnlib.h"

namespace tarn::kernel {
class CKernelHandler;
class CStudioKernel;
}  // namespace tarn::kernel

namespace tarn::com {

enum class StudioOp {
    SetDelay, GetDelay, GetMaxDelay,
    SetMasterGain, GetMasterGain, SetOutputSlotGain, GetOutputSlotGain,
    EnableDither, IsDitherEnabled,
    SetMixingMode, GetMixingMode, SetRoutingMixing, GetRoutingMixing,
    PurgeSilentCrosspoints, UpdateActiveCrosspoint, IsCrosspointActive,
    SetBusPartition, SetStripGroup, GetStripGroup,
    SetBusDither, SetDither, GetBusDither, GetDither,
    SetBusDitherMode, SetDitherMode, GetBusDitherMode, GetDitherMode,
    SetBusNoiseType, SetNoiseType, GetBusNoiseType, GetNoiseType,
    SetBusFilterType, SetFilterType, GetBusFilterType, GetFilterType,
    SetBusDitherOption, SetDitherOption, GetBusDitherOption, GetDitherOption,
    GetDitherBusCount,
    SetStudioPriority, IsStudioRunning,
    SetGain, GetGain, SynchronizeLevels, GetLevel,
    AddEffect, RemoveEffect,
    Count
};

// An operation's arguments after the studio kernel, in its own order: up to three integers
// (strip, bus, slot, mode, ...), a gain, a ramp length, one out pointer and the effect.
struct StudioOpArgs {
    LONG a = 0;
    LONG b = 0;
    LONG c = 0;
    FLOAT gain = 0.0f;
    ULONG ramp = 0;
    void* out = nullptr;
    ITarnEffect* effect = nullptr;
    bool operator==(const StudioOpArgs&) const = default;
};

// Sends one operation to a handler with the studio's kernel on its board.
using StudioOpForwarder = HRESULT (*)(kernel::CKernelHandler& handler,
                                      kernel::CStudioKernel* kernel, StudioOp op,
                                      const StudioOpArgs& args);

// Where an operation goes; Each-less operations reach one board.
struct StudioOpRoute {
    StudioOp op;
    KernelRule rule;
    ModeSet set;
    bool entry;
};

// The route of every operation that takes one board's kernel; gains and levels walk the
// studio's boards themselves and are not here.
const StudioOpRoute* FindStudioOpRoute(StudioOp op);

// The manager's forwarder: calls the handler's operation of the same name with the arguments in
// their order; `out` is read as the operation's out type.
HRESULT ForwardStudioOp(kernel::CKernelHandler& handler, kernel::CStudioKernel* kernel,
                        StudioOp op, const StudioOpArgs& args);

}  // namespace tarn::com
