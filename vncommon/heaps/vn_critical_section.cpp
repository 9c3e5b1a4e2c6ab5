#include "vncommon/heaps/vn_critical_section.h"

// Out of line so that the library gives modules that build their own sections one destructor.
CVNCriticalSection::~CVNCriticalSection() = default;
