#pragma once
// The few names of the component world that the library's declarations pass but do not define.
// They belong to the component runtime; until it declares them, these stand in. Each is only
// ever passed by address here, so an incomplete type is all the declarations need.

#include "platform/core/types.h"

// Structured storage that a studio saves its routing and state into.
class IStorage;

// A window message that the host lets the manager look at before it is dispatched.
struct tagMSG;

// Address of a null-terminated UTF-16 string.
using LPWSTR = WCHAR*;
