#pragma once
// The dither enumerations of the type library. They live here, below every back-end, so that
// the dither module and the library's interfaces read one definition.

#include "platform/core/types.h"

// The two dither enumerations share the prefix TarnDT_.
enum __tagTarnMTrDitherNoiseType : LONG {
    TarnDT_NONE = 0,
    TarnDT_RPDF = 1,
    TarnDT_TPDF = 2,
};

enum __tagTarnMTrDitherFilterType : LONG {
    TarnDT_NOFILTER = 0,
    TarnDT_HIGHPASS = 1,
    TarnDT_NOISESHAPING = 2,
};
