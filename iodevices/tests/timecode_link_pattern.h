#pragma once
// What the writer of the two-process tests publishes at publication n, and the check that a
// copy of the block comes whole from one publication. Events are stored before every
// frame-boundary publication (odd n), so the records of publication n hold event e: n - 1 for
// even n, n - 2 for odd n.

#include <cstdio>
#include <cstring>
#include <string>

#include "iodevices/rtx_timecode.h"

namespace link_test {

inline std::string NameOf(DWORD n) {
    return "ref" + std::to_string(n);
}

inline void PublishPattern(CRTXTimeCode& link, DWORD n) {
    if (n & 1) {
        const ULONGLONG ltc = n, vli = 3ull * n;
        link.StoreLtcEvent(n * 7, 0, reinterpret_cast<const BYTE*>(&ltc));
        link.StoreVliEvent(n * 11, 0, reinterpret_cast<const BYTE*>(&vli));
    }
    link.SetInternalReference(n & 1);
    link.SetReferenceSourcePresent((n >> 1) & 1);
    link.SetReferenceSignalPresent((n >> 2) & 1);
    link.SetReferenceRateMismatch((n >> 3) & 1);
    link.SetReferenceSelection((n >> 4) & 1, NameOf(n).c_str());
    link.Publish(n & 1, n, 3 * n, n);
}

// True when every field agrees with publication `frameNumber` of the pattern.
inline bool IsWhole(const channel::TimeCodeSharedBlock& b) {
    const DWORD n = b.ui32FrameNumber;
    const auto& h = b.header;
    if (n == 0) return false;
    if (b.ui64TickSamplePosition != ((3ull * n) << 32 | n) || b.ui32FrameTick != (n & 1))
        return false;
    if (h.bInternalReference != (n & 1) || h.bRefSourcePresent != ((n >> 1) & 1) ||
        h.bRefSignalPresent != ((n >> 2) & 1) || h.bRefRateMismatch != ((n >> 3) & 1) ||
        h.bExternalReferenceSelected != ((n >> 4) & 1)) {
        return false;
    }
    if (std::strncmp(h.szReferenceName, NameOf(n).c_str(), sizeof h.szReferenceName) != 0)
        return false;
    if (n < 2) return true;
    const ULONGLONG e = (n & 1) ? n - 2 : n - 1;
    const channel::TimeCodeEventRecord ltc = b.LtcRecord, vli = b.VliRecord;
    return ltc.ui64LtcWord == e && ltc.ui64SamplePosition == e * 7 &&
           ltc.ui32Sequence == (e - 1) / 2 && vli.ui64LtcWord == 3 * e &&
           vli.ui64SamplePosition == e * 11 && vli.ui32Sequence == (e - 1) / 2;
}

constexpr ULONGLONG Word(unsigned h, unsigned m, unsigned s, unsigned f) {
    return static_cast<ULONGLONG>(f % 10) | static_cast<ULONGLONG>(f / 10) << 8 |
           static_cast<ULONGLONG>(s % 10) << 16 | static_cast<ULONGLONG>(s / 10) << 24 |
           static_cast<ULONGLONG>(m % 10) << 32 | static_cast<ULONGLONG>(m / 10) << 40 |
           static_cast<ULONGLONG>(h % 10) << 48 | static_cast<ULONGLONG>(h / 10) << 56;
}

// The output words Tarn writes, in turn: frames across a minute, an hour and a day rollover.
// Half of one and half of its neighbour is none of them.
inline constexpr ULONGLONG kOutputWords[] = {
    Word(0, 0, 59, 28),   Word(0, 0, 59, 29),   Word(0, 1, 0, 0), Word(0, 1, 0, 1),
    Word(0, 59, 59, 28),  Word(0, 59, 59, 29),  Word(1, 0, 0, 0), Word(1, 0, 0, 1),
    Word(23, 59, 59, 28), Word(23, 59, 59, 29), Word(0, 0, 0, 1), Word(0, 0, 0, 2),
};
inline constexpr ULONGLONG kEndWord = ~0ull;

inline bool IsOutputWord(ULONGLONG w) {
    for (const ULONGLONG k : kOutputWords) {
        if (w == k) return true;
    }
    return false;
}

}  // namespace link_test
