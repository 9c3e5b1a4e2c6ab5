#pragma once
// Back-end operations that only the manager asks for: the board's sources and targets, their
// patches, and the start of the Tessel engine's network side. The handler forwards each one to
// its factory unchanged (E_FAIL without a factory); the factory's own bodies work on its
// resource list and the handler's studio records (tarn/kernel/routing.h).
//
// X(base, Name, (parameters), (arguments)), with base as in factory_operations.h.

#include <cstddef>

#include "platform/core/types.h"
#include "tarn/typelib/tarnlib.h"

namespace tarn::kernel {

class CKernelHandler;
// A studio's kernel object on one board; the manager only hands it back to its handler.
class CStudioKernel;

// Receive each entry that a listing selects; a failure stops the listing and is its answer.
using SourceAdder = HRESULT (*)(void* resources, const tagTarnSOURCE* source);
using TargetAdder = HRESULT (*)(void* resources, const tagTarnTARGET* target);

// The record that the network side of the Tessel engine receives with its I/O devices.
inline constexpr ULONG kIODevicesSettingsSize = 48;
inline constexpr ULONG kMaxIODevicesNodes = 4;

enum class IODevicesMode : ULONG {
    None = 0,     // no I/O devices (the configuration manager)
    Nodes = 1,    // the I/O devices nodes listed in the platform's settings
    Ravenna = 2,  // the RAVENNA node on the adapter named by its MAC address
};

struct IODevicesSettings {
    BYTE enabled = 0;
    BYTE reserved1[3] = {};
    IODevicesMode mode = IODevicesMode::None;
    // The node count, or 1 for the RAVENNA node.
    BYTE count = 0;
    BYTE reserved9[7] = {};
    union {
        ULONGLONG nodeIds[kMaxIODevicesNodes];
        BYTE macAddress[6];
    };
};
static_assert(sizeof(IODevicesSettings) == kIODevicesSettingsSize);
static_assert(offsetof(IODevicesSettings, enabled) == 0);
static_assert(offsetof(IODevicesSettings, mode) == 4);
static_assert(offsetof(IODevicesSettings, count) == 8);
static_assert(offsetof(IODevicesSettings, nodeIds) == 16);
static_assert(offsetof(IODevicesSettings, macAddress) == 16);

// Studio-level handles carry this bit: they name an entry of the studio kernel's own table.
inline constexpr ULONG kStudioResourceBit = 0x80000000u;

}  // namespace tarn::kernel

// clang-format off
#define TARN_FACTORY_MANAGER_OPERATIONS(X) \
    /* sources and targets of the board */ \
    X(OWN, AcquireSource, (const tagTarnSOURCE* source, LONG* handle), (source, handle)) \
    X(OWN, AcquireTarget, (const tagTarnTARGET* target, LONG* handle), (target, handle)) \
    X(OWN, ReleaseResource, (LONG handle), (handle)) \
    X(OWN, ListResources, (void* resources, SourceAdder onSource, TargetAdder onTarget, LONG listFree, LONG listUsed), (resources, onSource, onTarget, listFree, listUsed)) \
    X(OWN, ListResourcesFiltered, (void* resources, SourceAdder onSource, TargetAdder onTarget, LONG listFree, LONG listUsed, LONG sourceType), (resources, onSource, onTarget, listFree, listUsed, sourceType)) \
    /* sources and targets of a studio kernel, and their patches */ \
    X(OWN, AcquireStudioSource, (CStudioKernel* kernel, const tagTarnSOURCE* source, LONG* handle), (kernel, source, handle)) \
    X(OWN, AcquireStudioTarget, (CStudioKernel* kernel, const tagTarnTARGET* target, LONG* handle), (kernel, target, handle)) \
    X(OWN, ReleaseStudioResource, (CStudioKernel* kernel, LONG handle), (kernel, handle)) \
    X(OWN, GetResourceState, (CStudioKernel* kernel, LONG handle, ULONG* state), (kernel, handle, state)) \
    X(OWN, GetResourceState2, (CStudioKernel* kernel, ULONG* state, LONG handle), (kernel, state, handle)) \
    X(OWN, Patch, (CStudioKernel* sourceKernel, CStudioKernel* targetKernel, LONG sourceHandle, LONG targetHandle), (sourceKernel, targetKernel, sourceHandle, targetHandle)) \
    X(OWN, UnPatch, (CStudioKernel* sourceKernel, CStudioKernel* targetKernel, LONG sourceHandle, LONG targetHandle), (sourceKernel, targetKernel, sourceHandle, targetHandle)) \
    X(OWN, IsResourcePatched, (CStudioKernel* kernel, LONG handle, LONG* patched), (kernel, handle, patched)) \
    /* the Tessel engine's network side; 1 (S_FALSE) means nothing was started */ \
    X(FAIL, StartCoreNetwork, (ULONG virtualAsioChannels, const WCHAR* applicationName, const BYTE* ioDevicesSettings, CKernelHandler* const* boards, ULONG boardCount), (virtualAsioChannels, applicationName, ioDevicesSettings, boards, boardCount))
// clang-format on
