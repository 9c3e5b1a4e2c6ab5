// "SM_HostInsert" while the host writes into it: whatever the host leaves in the header's words
// between frames, the engine's frames go on without reading or writing outside the block.
// The block is made once (384 channels, frames of 32); each input sets a rate and a buffer size
// as the host's commands do. Input: [buffer size: 2][rate: 1] then per frame
// [header word: 1][value: 4].
#include <array>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/rtx/console.h"
#include "vorak/host_insert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::ScopeNamedObjects("host_insert");
        platform::rtx::SetConsoleSink([](std::string_view) {});
        return true;
    }();
    (void)ready;
    static std::array<std::int32_t, dsp::kOffsetTableSize> offsets{};
    static vorak::CRTXHostInsert insert{vorak::EngineOffsetTable(offsets)};
    static const HRESULT made = insert.Init(0, 0, vorak::kHostInsertChannels, 32);
    if (FAILED(made)) return 0;
    fuzz::Input in(data, size);
    const DWORD bufferSize = in.Take<uint16_t>();
    static constexpr DWORD kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 12345};
    const DWORD rate = kRates[in.Take<uint8_t>() % std::size(kRates)];
    insert.SetSamplingRate(rate, 0);
    insert.SetBufferSize(bufferSize);
    auto* words = reinterpret_cast<uint8_t*>(insert.Header());
    ULONGLONG time = 0;
    for (int i = 0; i < 64 && in.size() > 0; ++i) {
        const uint8_t which = in.Take<uint8_t>();
        const uint32_t value = in.Take<uint32_t>();
        if (which < sizeof(vorak::HostInsertHeader) / 4) std::memcpy(words + which * 4, &value, 4);
        insert.ProcessFrame(time);
        insert.EndFrame();
        time += insert.FrameSize() * insert.RateFactor();
        insert.ReadDropStatus(true);
    }
    return 0;
}
