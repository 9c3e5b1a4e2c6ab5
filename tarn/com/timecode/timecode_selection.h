#pragma once
// The manager's timecode values and the choice of the source in use, as the sync interrupt of
// board 0 updates them. One thread writes (the board-0 timecode thread); any host thread reads,
// so every value is one atomic word and a 64-bit value is never seen half written.

#include <atomic>

#include "platform/core/types.h"
#include "tarn/typelib/tarnlib.h"
#include "vncommon/time/time_value.h"

namespace tarn::com {

// One source's last value with the frame rate it was decoded with and its drop-frame flag.
struct TimeCodeReading {
    std::atomic<LONGLONG> tics{CTimeValue::Invalid.GetTicks()};
    std::atomic<LONG> frameRate{TarnFR_PAL};
    std::atomic<LONG> dropFrame{0};

    void Assign(LONGLONG value, LONG rate, LONG drop) {
        tics.store(value, std::memory_order_relaxed);
        frameRate.store(rate, std::memory_order_relaxed);
        dropFrame.store(drop, std::memory_order_relaxed);
    }
};

// What the host's sink answered for external timecode: a decoded value, or nothing.
struct ExternalTimeCode {
    bool present = false;
    LONGLONG tics = CTimeValue::Invalid.GetTicks();
    LONG dropFrame = 0;
};

class CTimeCodeSelection {
public:
    // Activity above this many interrupts makes a source eligible; a stall this long moves on.
    static constexpr ULONG kActive = 10;

    // The host's choice (AUTO after construction) and the source in use (LTC).
    std::atomic<LONG> source{TarnTCS_AUTO};
    std::atomic<LONG> realSource{TarnTCS_LTC};
    TimeCodeReading ltc;
    TimeCodeReading vitc;
    TimeCodeReading external;
    TimeCodeReading real;

    // The host picks a source: AUTO starts from LTC again.
    void Choose(LONG chosen) {
        source.store(chosen);
        realSource.store(chosen == TarnTCS_AUTO ? TarnTCS_LTC : chosen);
    }

    // One board-0 sync interrupt. `frameRate` is the rate the values are decoded with; `ltcBytes`
    // and `vitcBytes` are 8-byte words or null; `externalStamp` is 0 without external timecode.
    void Update(LONG frameRate, LONGLONG lri, LONGLONG vli, const BYTE* ltcBytes,
                const BYTE* vitcBytes, const ExternalTimeCode& ext, LONGLONG externalStamp);

    // True while the source in use has delivered within the last kActive interrupts.
    bool IsRunning() const { return stallCount_.load(std::memory_order_relaxed) <= kActive; }

    ULONG ActivityLTC() const { return activityLtc_; }
    ULONG ActivityVITC() const { return activityVitc_; }
    ULONG ActivityExternal() const { return activityExternal_; }

private:
    // The stamp of the source in use.
    LONGLONG StampOf(LONG which, LONGLONG lri, LONGLONG vli, LONGLONG externalStamp) const;

    LONGLONG lastLri_ = 0;
    LONGLONG lastVli_ = 0;
    LONGLONG lastExternal_ = 0;
    LONGLONG lastReal_ = 0;
    ULONG activityLtc_ = 0;
    ULONG activityVitc_ = 0;
    ULONG activityExternal_ = 0;
    std::atomic<ULONG> stallCount_{0};
};

// Writes a value's frames, seconds, minutes and hours digits into an 8-byte LTC frame, keeping
// every other bit; an Invalid value writes nothing.
void WriteLTCDigits(TimeCodeType type, const CTimeValue& value, BYTE* bytes);

// The byte the board receives for a generator level in dB: above 12 the stored level; below
// -24 silence (0); otherwise level / 3 + 12 with the level clamped to 9, toward zero.
BYTE GeneratorLevelByte(LONG level, BYTE stored);

}  // namespace tarn::com
