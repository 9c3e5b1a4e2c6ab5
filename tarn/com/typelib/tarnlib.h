#pragma once
// Everything the type library TarnLib declares: identifiers, enumerations, records and
// interfaces.

#include "tarn/com/typelib/manager_interfaces.h"
#include "tarn/com/typelib/studio_interfaces.h"
#include "tarn/com/typelib/tarnlib_ids.h"
#include "tarn/com/typelib/tarnlib_types.h"
