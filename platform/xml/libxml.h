#pragma once
// Internal: libxml2 is initialised once per process before any thread uses it.

namespace platform::xml {

void InitLibxml();

}  // namespace platform::xml
