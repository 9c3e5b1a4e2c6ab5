// LTC and VITC bytes as a board's frame interrupt delivers them, with their stamps and read
// counters, through a board's timecode trackers at the frame rate and sampling rate the
// manager would give them (its frame rates and sampling rates), for each reader variant.
// Each frame of the input is [frame rate: 1][sampling rate: 1][variant: 1][value E: 4]
// [LTC stamp: 8][LTC count: 4][LTC bytes: 8][VITC stamp: 8][VITC count: 4][VITC bytes: 8].
#include <cstdint>
#include <iterator>
#include <span>

#include "fuzz/fuzz_support.h"
#include "tarn/com/timecode/timecode_tracker.h"
#include "vncommon/time/rate_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    tarn::com::CBoardTimeCodeTracker tracker;
    for (int i = 0; i < 64 && in.size() > 0; ++i) {
        static constexpr LONG kRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000,
                                          352800, 384000};
        const TimeCodeType frameType = FrameRateToTimeCodeType(in.Take<uint8_t>() % 8);
        const TimeCodeType sampleType =
            SamplingRateToTimeCodeType(kRates[in.Take<uint8_t>() % std::size(kRates)]);
        const LONG variant = in.Take<uint8_t>() % 6;
        const LONG valueE = in.Take<int32_t>();
        LONGLONG ltcStamp = in.Take<int64_t>();
        ULONG ltcCount = in.Take<uint32_t>();
        BYTE ltc[8];
        for (auto& b : ltc) b = in.Take<uint8_t>();
        LONGLONG vitcStamp = in.Take<int64_t>();
        ULONG vitcCount = in.Take<uint32_t>();
        BYTE vitc[8];
        for (auto& b : vitc) b = in.Take<uint8_t>();
        tracker.TrackLTC(frameType, sampleType, ltcStamp, ltcCount, std::span<BYTE, 8>(ltc),
                         variant, valueE);
        tracker.TrackVITC(frameType, sampleType, vitcStamp, vitcCount, std::span<BYTE, 8>(vitc));
    }
    return 0;
}
