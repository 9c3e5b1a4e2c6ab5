// "SM_TimeCode" as either process may have left it: the whole block from the input, read by
// Tarn's side (a whole copy, the reference status and name from it) while Vorak's side keeps
// publishing and takes the LTC output word Tarn wrote.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "iodevices/rtx_timecode.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/channel/timecode_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ScopeNamedObjects("timecode_link");
    CRTXTimeCode tarn(2);
    CRTXTimeCode vorak(2);
    if (FAILED(tarn.Create()) || FAILED(vorak.Create())) return 0;
    auto memory = platform::SharedMemory::Open(channel::kTimeCodeMemoryName);
    if (!memory) return 0;
    fuzz::Input in(data, size);
    const std::size_t n = std::min(sizeof(channel::TimeCodeSharedBlock), in.size());
    std::memcpy(memory->Data(), in.data(), n);
    in = fuzz::Input(in.data() + n, in.size() - n);

    channel::TimeCodeSharedBlock copy;
    if (tarn.ReadBlock(&copy)) {
        const auto status = ReadReferenceStatus(copy);
        const std::string name(status.nameInUse);
        const std::string text(status.statusText);
    }
    ULONGLONG word = 0;
    vorak.TakeLtcOutputWord(&word);
    // Vorak goes on with what the rest of the input says.
    BYTE ltc[8];
    for (auto& b : ltc) b = in.Take<uint8_t>();
    char name[40] = {};
    std::memcpy(name, in.data(), std::min<std::size_t>(in.size(), sizeof name - 1));
    vorak.SetReferenceSelection(ltc[0], name);
    DWORD words[7];
    for (auto& w : words) w = in.Take<uint32_t>();
    vorak.StoreLtcEvent(words[0], words[1], ltc);
    vorak.StoreVliEvent(words[2], words[3], ltc);
    vorak.Publish(ltc[1] & 1, words[4], words[5], words[6]);
    if (tarn.ReadBlock(&copy)) ReadReferenceStatus(copy);
    tarn.WriteLtcOutputWord(word + 1);
    vorak.TakeLtcOutputWord(&word);
    vorak.Close();
    tarn.Close();
    return 0;
}
