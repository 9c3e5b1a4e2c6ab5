#pragma once
// The manager's private opener of the debug windows that no public interface reaches: the core
// load window of a board's handler or of the real-time core, and the host-insert workers' load
// window.

#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/monitoring_interfaces.h"

// {7B174526-BF0D-4902-97A0-1858A48B9EE8}
inline constexpr IID IID_ITarnDebugWindows{
    0x7B174526, 0xBF0D, 0x4902, {0x97, 0xA0, 0x18, 0x58, 0xA4, 0x8B, 0x9E, 0xE8}};

// Show takes a show flag (0 closes) and the parent window; an Is method writes 1 while its
// window is open. Board -1 is the real-time core.
class ITarnDebugWindows : public IUnknown {
public:
    // E_INVALIDARG for a board the manager does not have.
    virtual HRESULT ShowCoreLoadWindow(LONG board, LONG show, HWND parent) = 0;
    virtual HRESULT IsCoreLoadWindowShown(LONG board, LONG* shown) = 0;
    // E_FAIL without the host-insert pool.
    virtual HRESULT ShowHostInsertLoadWindow(LONG show, HWND parent) = 0;
    virtual HRESULT IsHostInsertLoadWindowShown(LONG* shown) = 0;
    // The "Event Logger" window over the library's and Vorak's event logs; E_FAIL while the
    // manager has no event log (its user event log was not switched on at the engine's start);
    // E_NOT_VALID_STATE when the window cannot be made here.
    virtual HRESULT ShowEventLoggerWindow(LONG show, HWND parent) = 0;
    virtual HRESULT IsEventLoggerWindowShown(LONG* shown) = 0;

protected:
    ~ITarnDebugWindows() = default;
};
TARN_DECLARE_IID(ITarnDebugWindows, IID_ITarnDebugWindows);

namespace tarn::kernel {
class CKernelHandler;
}

namespace tarn::com {

class CManagerDebugWindows : public ManagerFacet<ITarnDebugWindows> {
public:
    using ManagerFacet::ManagerFacet;

    HRESULT ShowCoreLoadWindow(LONG board, LONG show, HWND parent) override;
    HRESULT IsCoreLoadWindowShown(LONG board, LONG* shown) override;
    HRESULT ShowHostInsertLoadWindow(LONG show, HWND parent) override;
    HRESULT IsHostInsertLoadWindowShown(LONG* shown) override;
    HRESULT ShowEventLoggerWindow(LONG show, HWND parent) override;
    HRESULT IsEventLoggerWindowShown(LONG* shown) override;

private:
    // The board's handler, the real-time core's for -1; null when there is none.
    kernel::CKernelHandler* Handler(LONG board) const;
};

}  // namespace tarn::com
