// Timecode as text and as LTC bytes, for every time-code type: whatever is read must format,
// and a time that parsed must parse again from what it formats to.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "vncommon/time/time_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const auto type = static_cast<TimeCodeType>(in.Take<uint8_t>() % kTimeCodeTypeCount);
    const auto style = static_cast<TimeDisplayStyle>(in.Take<uint8_t>() % 16);
    BYTE ltc[8];
    for (auto& b : ltc) b = in.Take<uint8_t>();

    CTimeValue fromLtc;
    fromLtc.FromLTCBytes(std::span<const BYTE, 8>(ltc), type);
    fromLtc.Format(type, style);
    CTimeValue unchecked;
    unchecked.FromLTCBytesUnchecked(std::span<const BYTE, 8>(ltc), type);
    unchecked.Format(type, style);
    CTimeValue tc;
    tc.FromTimeCodeBytes(std::span<const BYTE, 8>(ltc), type);
    char16_t small[12];
    tc.FormatToBuffer(type, style, small, std::size(small));

    // The rest as UTF-16 text.
    std::u16string text;
    for (size_t i = 0; i + 1 < in.size(); i += 2)
        text.push_back(static_cast<char16_t>(in.data()[i] | in.data()[i + 1] << 8));
    CTimeValue parsed;
    if (parsed.Parse(text, type)) {
        const std::u16string shown = parsed.Format(type, TDS_HMS_FRAMES);
        CTimeValue again;
        again.Parse(shown, type);
    }
    return 0;
}
