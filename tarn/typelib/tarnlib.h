#pragma once
// Everything the type library TarnLib declares: identifiers, enumerations, records and
// interfaces.

#include "tarn/typelib/tarnlib_ids.h"
#include "tarn/typelib/tarnlib_manager.h"
#include "tarn/typelib/tarnlib_studio.h"
#include "tarn/typelib/tarnlib_types.h"
