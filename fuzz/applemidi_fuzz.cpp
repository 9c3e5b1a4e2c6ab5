// UDP frames to an AppleMIDI timecode port over the network card, as the node hands them:
// session commands, clock synchronisation and RTP-MIDI to the control and data ports, the MTC
// they carry decoded by the port's codec; between frames the port's service time passes.
// Each packet of the input is [port: 1 byte][length: 2 bytes][payload].
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ravenna/applemidi/rtx_applemidi_port.h"
#include "ravenna/applemidi/tests/applemidi_test_support.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace {

class NullSink final : public CMIDI_TimeCodeEventSink {
public:
    void OnTimeCodeEvent(BYTE, ULONGLONG, DWORD, DWORD) override {}
};

int Quiet(const char*, ...) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::ScopeNamedObjects("applemidi");
        VNAL_SetPrintRoutine(&Quiet);
        return true;
    }();
    (void)ready;
    fuzz::Input in(data, size);
    applemidi_test::FakeNIC nic;
    applemidi_test::FakeTime time;
    NullSink sink;
    const BYTE type = in.Take<uint8_t>() % 3;
    CRTX_AppleMIDIPort_MTC unit(&nic, type, &sink, &time);
    if (unit.Port().Init(46, applemidi_test::kPortIP, applemidi_test::kPortControl, "tarn-fuzz") != 1)
        return 0;
    for (int i = 0; i < 16 && in.size() > 0; ++i) {
        const uint8_t which = in.Take<uint8_t>();
        const std::vector<BYTE> payload = in.Bytes(in.Take<uint16_t>() % 1500);
        const WORD to = applemidi_test::kPortControl + (which & 1);
        const WORD from = applemidi_test::kPeerControl + ((which >> 1) & 1);
        const auto frame = applemidi_test::Frame(from, to, payload);
        unit.Port().ProcessPacket(frame.data(), static_cast<DWORD>(frame.size()));
        time.now += (which >> 2) * 1'000'000ull;
        unit.Port().Service(time.now / 1'000'000);
    }
    unit.Port().Destroy();
    return 0;
}
