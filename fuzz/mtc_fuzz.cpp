// MIDI timecode as a peer sends it: quarter frames and full-frame SysEx with their time stamps
// into the codec of a timecode port, and LTC words the host writes for it to send.
// Input: [op: 1 byte][length: 1 byte][bytes] repeated.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ravenna/applemidi/midi_mtc.h"

namespace {

class NullSink final : public CMIDI_TimeCodeEventSink {
public:
    void OnTimeCodeEvent(BYTE, ULONGLONG, DWORD, DWORD) override {}
};

class NullTransport final : public CMTC_transport_callback {
public:
    bool AddMIDI(const BYTE*, BYTE, DWORD) override { return true; }
    bool AddMIDI(const BYTE*, DWORD, DWORD) override { return true; }
    bool BeginRTPMIDIListBurst() override { return true; }
    bool EndRTPMIDIListBurst(DWORD) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    NullSink sink;
    NullTransport transport;
    CMIDI_MTC mtc(&sink, &transport);
    DWORD stamp = 0;
    for (int i = 0; i < 64 && in.size() > 0; ++i) {
        const uint8_t op = in.Take<uint8_t>();
        stamp += in.Take<uint16_t>();
        const BYTE port = (op >> 2) % 3;
        const ULONGLONG units = (op & 0x80) ? 10'000 : 1'000'000'000;
        if ((op & 3) == 3) {
            const DWORD low = in.Take<uint32_t>(), high = in.Take<uint32_t>();
            mtc.Generate(low, high, stamp, in.Take<uint8_t>());
            continue;
        }
        const std::vector<BYTE> bytes = in.Bytes(in.Take<uint8_t>());
        const auto length = static_cast<DWORD>(bytes.size());
        if (op & 1)
            mtc.ReceiveSysEx(port, bytes.data(), length, stamp, units);
        else
            mtc.ReceiveRTPMIDIPacket(port, bytes.data(), length, stamp, units);
    }
    mtc.MeasuredFrameRate();
    return 0;
}
