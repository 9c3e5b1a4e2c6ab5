#pragma once
// What a board computes of a studio: the pre-mix part (playback, pre-mix levels), the mixer,
// the post-mix part (record, post-mix levels), or a combination. Stored in the board's settings
// as these numbers.

#include "platform/core/types.h"

namespace tarn::kernel {

enum ProcessingMode : LONG {
    kProcessingPreMix = 1,
    kProcessingPostMix = 2,
    kProcessingMix = 3,
    kProcessingMixAndPreMix = 4,
    kProcessingMixAndPostMix = 5,
    kProcessingFull = 6,  // a single board, or the Tessel engine
};

}  // namespace tarn::kernel
