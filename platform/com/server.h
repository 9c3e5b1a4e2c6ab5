#pragma once
// The four entry points of an in-process server, exported by these names. The runtime finds a
// server's DllGetClassObject and DllCanUnloadNow with dlsym; a registration tool calls the other
// two. A server defines them with TARN_COM_SERVER_EXPORT and is linked with tarn_com_server()
// (platform/com/CMakeLists.txt), so that they are all it exports.

#include "platform/com/runtime.h"
#include "platform/com/server_entry_points.h"

#define TARN_COM_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

TARN_COM_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// S_OK when nothing of the server is in use, S_FALSE otherwise.
TARN_COM_SERVER_EXPORT HRESULT DllCanUnloadNow();
TARN_COM_SERVER_EXPORT HRESULT DllRegisterServer();
TARN_COM_SERVER_EXPORT HRESULT DllUnregisterServer();
