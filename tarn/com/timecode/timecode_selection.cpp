/*
 * Decodes the LTC, VITC and external timecode of one sync interrupt, decides which of them is in
 * use and stores the values for readers on other threads. A stamp that differs from the previous
 * interrupt's counts as activity, and the counters built from that drive the automatic choice,
 * while a source fixed by the host is kept. The new stamps are stored last, because the tests
 * before them compare with the old ones. Separate helpers write time digits into an LTC frame and
 * turn a generator level into the board's byte.
 */
#include "tarn/com/timecode/timecode_selection.h"

#include <algorithm>
#include <span>

#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

LONG DropBit(const BYTE* bytes) {
    // The flag is bit 10 of the timecode word, so it sits in the second byte beside the frame
    // tens.
    return bytes != nullptr && (bytes[1] & 0x04) != 0 ? 1 : 0;
}

// One source's activity: up while its stamp moves (to kActive + 1), down while it stands.
bool Tick(bool moved, ULONG& counter) {
    if (moved) {
        // The cap of 11 bounds the way down as well: a source that stops is ineligible after one
        // interrupt and at 0 after eleven.
        if (counter <= CTimeCodeSelection::kActive) ++counter;
    } else if (counter != 0) {
        --counter;
    }
    // The callers test this first in their conditions, so the counter moves even when the choice
    // is fixed.
    return moved;
}

}  // namespace

LONGLONG CTimeCodeSelection::StampOf(LONG which, LONGLONG lri, LONGLONG vli,
                                     LONGLONG externalStamp) const {
    switch (which) {
        case TarnTCS_VITC:
            return vli;
        case TarnTCS_EXTERNAL:
            return externalStamp;
        default:
            return lri;
    }
}

void CTimeCodeSelection::Update(LONG frameRate, LONGLONG lri, LONGLONG vli, const BYTE* ltcBytes,
                                const BYTE* vitcBytes, const ExternalTimeCode& ext,
                                LONGLONG externalStamp) {
    const TimeCodeType type = FrameRateToTimeCodeType(frameRate);
    const LONGLONG invalid = CTimeValue::Invalid.GetTicks();

    LONGLONG ltcTics = invalid;
    if (ltcBytes != nullptr) {
        CTimeValue v;
        v.FromLTCBytes(std::span<const BYTE, 8>(ltcBytes, 8), type);
        ltcTics = v.GetTicks();
    }
    LONGLONG vitcTics = invalid;
    if (vitcBytes != nullptr) {
        CTimeValue v;
        v.FromTimeCodeBytes(std::span<const BYTE, 8>(vitcBytes, 8), type);
        vitcTics = v.GetTicks();
    }
    LONGLONG extTics = ext.present ? ext.tics : invalid;
    const LONG extDrop = ext.present ? ext.dropFrame : 0;

    const bool automatic = source.load() == TarnTCS_AUTO;
    LONG chosen = realSource.load();

    // VITC
    if (Tick(vli != lastVli_, activityVitc_) && automatic && chosen == TarnTCS_EXTERNAL &&
        activityVitc_ > kActive)
        chosen = TarnTCS_VITC;
    // In automatic mode a silent source loses its value here; with a fixed choice, whatever its
    // bytes decode to is still shown.
    if (automatic && activityVitc_ == 0) vitcTics = invalid;
    // External: chosen on its own activity, whatever VITC does.
    if (Tick(externalStamp != lastExternal_, activityExternal_) && automatic &&
        chosen != TarnTCS_EXTERNAL && activityExternal_ > kActive)
        chosen = TarnTCS_EXTERNAL;
    if (automatic && activityExternal_ == 0) extTics = invalid;
    // LTC
    if (Tick(lri != lastLri_, activityLtc_) && automatic && chosen != TarnTCS_LTC &&
        activityLtc_ > kActive)
        chosen = TarnTCS_LTC;
    if (automatic && activityLtc_ == 0) ltcTics = invalid;

    ltc.Assign(ltcTics, frameRate, DropBit(ltcBytes));
    vitc.Assign(vitcTics, frameRate, DropBit(vitcBytes));
    external.Assign(extTics, frameRate, extDrop);

    // The stall test looks at the source chosen above; a move it makes shows from the next
    // interrupt on.
    const LONGLONG stamp = StampOf(chosen, lri, vli, externalStamp);
    const TimeCodeReading& inUse = chosen == TarnTCS_VITC       ? vitc
                                   : chosen == TarnTCS_EXTERNAL ? external
                                                                : ltc;
    real.Assign(inUse.tics.load(std::memory_order_relaxed),
                inUse.frameRate.load(std::memory_order_relaxed),
                inUse.dropFrame.load(std::memory_order_relaxed));

    if (stamp == lastReal_) {
        ULONG stall = stallCount_.load(std::memory_order_relaxed);
        // Counting stops at 11, enough for IsRunning to turn false and for the move below.
        if (stall <= kActive) stallCount_.store(++stall, std::memory_order_relaxed);
        if (automatic && stall > kActive) {
            if (chosen == TarnTCS_LTC) {
                if (activityVitc_ > kActive)
                    chosen = TarnTCS_VITC;
                else if (activityExternal_ > kActive)
                    chosen = TarnTCS_EXTERNAL;
            } else if (chosen == TarnTCS_VITC && activityExternal_ > kActive) {
                chosen = TarnTCS_EXTERNAL;
            }
        }
    } else {
        stallCount_.store(0, std::memory_order_relaxed);
    }
    realSource.store(chosen);

    lastLri_ = lri;
    lastVli_ = vli;
    lastExternal_ = externalStamp;
    lastReal_ = stamp;
}

void WriteLTCDigits(TimeCodeType type, const CTimeValue& value, BYTE* bytes) {
    if (bytes == nullptr || value == CTimeValue::Invalid) return;
    // Units go to the low nibble of one byte and tens to the low bits of the next. Writing 29
    // frames over 0xA0 0xB4 gives 0xA9 0xB6: the mask 0x03 leaves the drop-frame bit 0x04 alone.
    const auto put = [bytes](int unitsByte, LONG field, BYTE tensMask) {
        const BYTE units = static_cast<BYTE>(field % 10);
        const BYTE tens = static_cast<BYTE>(field / 10);
        bytes[unitsByte] = static_cast<BYTE>((bytes[unitsByte] & 0xF0) | units);
        bytes[unitsByte + 1] =
            static_cast<BYTE>((bytes[unitsByte + 1] & ~tensMask) | (tens & tensMask));
    };
    put(0, value.GetFrames(type), 0x03);
    put(2, value.GetSeconds(type), 0x07);
    put(4, value.GetMinutes(type), 0x07);
    put(6, value.GetHours(type), 0x03);
}

BYTE GeneratorLevelByte(LONG level, BYTE stored) {
    if (level > 12) return stored;
    if (level < -24) return 0;
    // Integer division drops the fraction toward zero: -5 gives -1 + 12 = 11, 0 gives 12, -24
    // gives 4, and 10 to 12 are clamped to 9 and give 15.
    return static_cast<BYTE>(std::min<LONG>(level, 9) / 3 + 12);
}

}  // namespace tarn::com
