#pragma once
// Everything the type library TarnLib declares: identifiers, enumerations, records and
// interfaces.

#include "tarn/com/typelib/tarnlib_ids.h"
#include "tarn/com/typelib/tarnlib_manager.h"
#include "tarn/com/typelib/tarnlib_studio.h"
#include "tarn/com/typelib/tarnlib_types.h"
