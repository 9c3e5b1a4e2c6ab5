/*
 * Ties each delay, gain, mixer, dither and running-state operation of a studio to a constant row
 * that holds its name, the rule for choosing a board, the board set for that rule and an entry
 * flag. The rows are plain data, so changing where an operation goes means editing its row. For
 * observation, one operation is packed as a StudioOpSent, with its arguments held in a vector of
 * variants, and passed to a StudioOpObserver, whose HRESULT takes the place of the handler's
 * answer.
 */
#pragma once
// The board each of a studio's mixer, dither and running-state operations is sent to, and what
// an observer of those operations sees.

#include <functional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/types.h"
#include "tarn/com/state/dispatch_rules.h"
#include "tarn/typelib/tarnlib.h"

namespace tarn::kernel {
// Forward declarations are enough because StudioOpSent only points at these two classes; code that
// calls through the pointers needs the full definitions.
class CKernelHandler;
class CStudioKernel;
}  // namespace tarn::kernel

namespace tarn::com {

// Where an operation that takes one board's kernel goes; Each-less operations reach one board.
struct StudioRoute {
    // The rows fill this aggregate by position, so a moved or inserted field shifts the meaning of
    // every row below. The view owns no characters; it points at a string literal, which lives as
    // long as the program.
    std::string_view name;
    KernelRule rule;
    // Filled in by the rows with KernelRule::List; rows with another rule leave it as {}.
    ModeSet set;
    // False in two rows, SetStudioPriority and IsStudioRunning, whose rules Each and One appear in
    // no other row.
    bool entry;
};

inline constexpr StudioRoute kRouteSetDelay{"SetDelay", KernelRule::Mix, {}, true};
inline constexpr StudioRoute kRouteGetDelay{"GetDelay", KernelRule::Mix, {}, true};
inline constexpr StudioRoute kRouteGetMaxDelay{"GetMaxDelay", KernelRule::Mix, {}, true};
inline constexpr StudioRoute kRouteSetMasterGain{"SetMasterGain", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteGetMasterGain{"GetMasterGain", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteSetOutputSlotGain{"SetOutputSlotGain", KernelRule::Post, {},
                                                     true};
// The getter carries PostWidened while SetOutputSlotGain carries plain Post, so a change to one
// rule does not carry over to the other.
inline constexpr StudioRoute kRouteGetOutputSlotGain{"GetOutputSlotGain",
                                                     KernelRule::PostWidened, {}, true};
inline constexpr StudioRoute kRouteEnableDither{"EnableDither", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteIsDitherEnabled{"IsDitherEnabled", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteSetMixingMode{"SetMixingMode", KernelRule::First, {}, true};
inline constexpr StudioRoute kRouteGetMixingMode{"GetMixingMode", KernelRule::First, {}, true};
// Setter and getter name the same rule and set. Changing one row alone could make a value be read
// from a board other than the one it was written to.
inline constexpr StudioRoute kRouteSetRoutingMixing{"SetRoutingMixing", KernelRule::List,
                                                    kMixerBoards, true};
inline constexpr StudioRoute kRouteGetRoutingMixing{"GetRoutingMixing", KernelRule::List,
                                                    kMixerBoards, true};
inline constexpr StudioRoute kRoutePurgeSilentCrosspoints{"PurgeSilentCrosspoints",
                                                          KernelRule::First, {}, true};
inline constexpr StudioRoute kRouteUpdateActiveCrosspoint{"UpdateActiveCrosspoint",
                                                          KernelRule::First, {}, true};
inline constexpr StudioRoute kRouteIsCrosspointActive{"IsCrosspointActive", KernelRule::First,
                                                      {}, true};
// The one List row that takes kPartitionBoards; the other four take kMixerBoards.
inline constexpr StudioRoute kRouteSetBusPartition{"SetBusPartition", KernelRule::List,
                                                   kPartitionBoards, true};
inline constexpr StudioRoute kRouteSetStripGroup{"SetStripGroup", KernelRule::List, kMixerBoards,
                                                 true};
inline constexpr StudioRoute kRouteGetStripGroup{"GetStripGroup", KernelRule::List, kMixerBoards,
                                                 true};
// The dither settings all reach the post-mix board.
inline constexpr StudioRoute kRouteSetBusDither{"SetBusDither", KernelRule::Post, {}, true};
// The bus form and the plain form differ here in name alone: rule, set and flag are equal, so both
// are routed alike.
inline constexpr StudioRoute kRouteSetDither{"SetDither", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteGetBusDither{"GetBusDither", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteGetDither{"GetDither", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteSetBusDitherMode{"SetBusDitherMode", KernelRule::Post, {},
                                                    true};
inline constexpr StudioRoute kRouteSetDitherMode{"SetDitherMode", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteGetBusDitherMode{"GetBusDitherMode", KernelRule::Post, {},
                                                    true};
inline constexpr StudioRoute kRouteGetDitherMode{"GetDitherMode", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteSetBusNoiseType{"SetBusNoiseType", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteSetNoiseType{"SetNoiseType", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteGetBusNoiseType{"GetBusNoiseType", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteGetNoiseType{"GetNoiseType", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteSetBusFilterType{"SetBusFilterType", KernelRule::Post, {},
                                                    true};
inline constexpr StudioRoute kRouteSetFilterType{"SetFilterType", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteGetBusFilterType{"GetBusFilterType", KernelRule::Post, {},
                                                    true};
inline constexpr StudioRoute kRouteGetFilterType{"GetFilterType", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteSetBusDitherOption{"SetBusDitherOption", KernelRule::Post, {},
                                                      true};
inline constexpr StudioRoute kRouteSetDitherOption{"SetDitherOption", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteGetBusDitherOption{"GetBusDitherOption", KernelRule::Post, {},
                                                      true};
inline constexpr StudioRoute kRouteGetDitherOption{"GetDitherOption", KernelRule::Post, {}, true};
inline constexpr StudioRoute kRouteGetDitherBusCount{"GetDitherBusCount", KernelRule::Post, {},
                                                     true};
inline constexpr StudioRoute kRouteSetStudioPriority{"SetStudioPriority", KernelRule::Each, {},
                                                     false};
inline constexpr StudioRoute kRouteIsStudioRunning{"IsStudioRunning", KernelRule::One, {}, false};

// One argument of an operation as the handler receives it.
using StudioOpArg =
    std::variant<LONG, ULONG, FLOAT, LONG*, ULONG*, FLOAT*, __tagTarnMTrDitherNoiseType,
                 __tagTarnMTrDitherNoiseType*, __tagTarnMTrDitherFilterType,
                 __tagTarnMTrDitherFilterType*, ITarnEffect*>;

// An operation on its way to a handler: the board's handler and kernel, the operation's name
// and its arguments after the kernel.
struct StudioOpSent {
    // Both pointers are borrowed: destroying the struct releases neither object.
    kernel::CKernelHandler* handler = nullptr;
    kernel::CStudioKernel* kernel = nullptr;
    // A view, so the text must outlive the struct; the literals in the rows above do.
    std::string_view name;
    // Pointer arguments are kept as addresses, so an observer can write a result through a FLOAT*
    // even though it receives the struct as const. An ITarnEffect* held here adds no reference.
    // Reading with std::get needs the exact alternative: asking for LONG where a ULONG is stored
    // throws std::bad_variant_access.
    std::vector<StudioOpArg> args;
};

// Answers for the handler when set; tests see with it where each operation goes.
using StudioOpObserver = std::function<HRESULT(const StudioOpSent&)>;

}  // namespace tarn::com
