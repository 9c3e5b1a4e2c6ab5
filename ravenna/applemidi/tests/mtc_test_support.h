#pragma once
// What the codec's tests share: the codec's messages captured from VNAL's print routine, a sink
// that records timecode events and a transport that records what the codec sends.

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/core/format.h"
#include "ravenna/applemidi/midi_callbacks.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace mtc_test {

inline std::vector<std::string>& Printed() {
    static std::vector<std::string> lines;
    return lines;
}

inline int CapturePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = platform::VFormat(format, args);
    va_end(args);
    Printed().push_back(text);
    return static_cast<int>(text.size());
}

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        Printed().clear();
        VNAL_SetPrintRoutine(&CapturePrint);
    }
    void TearDown() override { VNAL_SetPrintRoutine(nullptr); }

    static std::size_t CountPrinted(const std::string& part) {
        std::size_t n = 0;
        for (const std::string& line : Printed()) n += line.find(part) != std::string::npos;
        return n;
    }
};

struct Event {
    BYTE portType;
    ULONGLONG ltcWord;
    DWORD timeStamp;
    DWORD fromQuarterFrames;
};

class RecordingSink final : public CMIDI_TimeCodeEventSink {
public:
    void OnTimeCodeEvent(BYTE portType, ULONGLONG ltcWord, DWORD timeStamp,
                         DWORD fromQuarterFrames) override {
        events.push_back({portType, ltcWord, timeStamp, fromQuarterFrames});
    }
    std::vector<Event> events;
};

// One entry per AddMIDI: the bytes and which of the two calls carried them.
struct Sent {
    std::vector<BYTE> bytes;
    bool longForm;
    DWORD timeStamp;
};

class RecordingTransport final : public CMTC_transport_callback {
public:
    bool AddMIDI(const BYTE* bytes, BYTE length, DWORD timeStamp) override {
        sent.push_back({std::vector<BYTE>(bytes, bytes + length), false, timeStamp});
        return true;
    }
    bool AddMIDI(const BYTE* bytes, DWORD length, DWORD timeStamp) override {
        sent.push_back({std::vector<BYTE>(bytes, bytes + length), true, timeStamp});
        return true;
    }
    bool BeginRTPMIDIListBurst() override { return true; }
    bool EndRTPMIDIListBurst(DWORD) override { return true; }
    std::vector<Sent> sent;
};

// The LTC word of a time: digits at their LTC bit positions.
constexpr ULONGLONG Word(unsigned h, unsigned m, unsigned s, unsigned f, bool drop = false) {
    return static_cast<ULONGLONG>(f % 10) | static_cast<ULONGLONG>(f / 10) << 8 |
           (drop ? 1ull << 10 : 0) | static_cast<ULONGLONG>(s % 10) << 16 |
           static_cast<ULONGLONG>(s / 10) << 24 | static_cast<ULONGLONG>(m % 10) << 32 |
           static_cast<ULONGLONG>(m / 10) << 40 | static_cast<ULONGLONG>(h % 10) << 48 |
           static_cast<ULONGLONG>(h / 10) << 56;
}

}  // namespace mtc_test
