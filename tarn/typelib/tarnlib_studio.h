#pragma once
// Studio-side interfaces of the type library TarnLib, declared from their descriptions in
// tarnlib_studio.inc: abstract classes with no virtual destructor, each method's declared place
// its slot in the interface's table, counting IUnknown's three methods as slots 0 to 2.

#include "platform/com/unknown.h"
#include "tarn/typelib/component_base.h"
#include "tarn/typelib/interface_description.h"
#include "tarn/typelib/tarnlib_ids.h"
#include "tarn/typelib/tarnlib_types.h"

#define TARN_INTERFACE TARN_TYPELIB_CLASS_BEGIN
#define TARN_METHOD TARN_TYPELIB_CLASS_METHOD
#define TARN_METHOD_HELP TARN_TYPELIB_CLASS_METHOD_HELP
#define TARN_END_INTERFACE TARN_TYPELIB_CLASS_END
#include "tarn/typelib/tarnlib_studio.inc"
#undef TARN_INTERFACE
#undef TARN_METHOD
#undef TARN_METHOD_HELP
#undef TARN_END_INTERFACE
