/*
 * Fills the input check window's reading from two board parameters and the handler's sampling
 * rate.
 */
#include "tarn/kernel/windows/input_check_source.h"

#include <cstring>

#include "tarn/kernel/kernel_handler.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::kernel {

namespace {

constexpr ULONG kDeviationParameter = 48;
constexpr ULONG kJitterParameter = 49;

}  // namespace

monitoring::InputCheckReading CHandlerInputCheckSource::Read() {
    monitoring::InputCheckReading reading;
    LONG word = 0;
    // The deviation is taken as a number, unlike the jitter below. Any answer but S_OK leaves the
    // field at its default, and the rate is still filled in.
    if (handler_.GetBoardParameter(kDeviationParameter, &word) == S_OK) reading.deviation = word;
    word = 0;
    // The jitter comes as a float's bits in the answer word.
    if (handler_.GetBoardParameter(kJitterParameter, &word) == S_OK)
        std::memcpy(&reading.jitter, &word, sizeof reading.jitter);
    reading.rateHz = SamplingRateToHz(handler_.SamplingRate());
    return reading;
}

}  // namespace tarn::kernel
