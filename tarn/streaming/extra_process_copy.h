#pragma once
// An extra-process entry as a playback request carries it.

#include <vector>

#include "tarn/typelib/tarnlib_studio.h"

namespace tarn::studio {

// The streams and a reference on each process.
struct ExtraProcessCopy {
    LONG first = -1;
    LONG second = -1;
    std::vector<ITarnExtraProcess*> processes;
    bool IsPair() const { return second != -1; }
    void Release();
};

}  // namespace tarn::studio
