#pragma once
// The lock count of the module (the executable or the shared library) that this code is linked
// into: every live object of the helpers in object.h, every class object held outside its class
// table and every LockServer(TRUE) holds one lock. A server's DllCanUnloadNow answers from it.
//
// The count is private to each module even when several link platform_com: the functions are
// hidden, so a server's calls never reach a copy in the host or in another server.

#include "platform/core/hresult.h"
#include "platform/core/types.h"

#define TARN_COM_MODULE_LOCAL __attribute__((visibility("hidden")))

namespace platform::com {

// Both answer the count after the change.
TARN_COM_MODULE_LOCAL LONG LockModule();
TARN_COM_MODULE_LOCAL LONG UnlockModule();
TARN_COM_MODULE_LOCAL LONG ModuleLockCount();

// S_OK when the module holds no lock, S_FALSE otherwise.
TARN_COM_MODULE_LOCAL HRESULT ModuleCanUnloadNow();

}  // namespace platform::com
