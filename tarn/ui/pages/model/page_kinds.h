#pragma once
// What each page answers to GetPageId: {00000001-00KK-0000-0000-000000000000}, KK its kind. Two
// pairs of pages share a kind (master board and ASIO; real-time core and preamp recall), so a
// kind tells what a page is, never which page: frames and the manager keep pages apart by their
// place in the page set.

#include "platform/core/guid.h"

namespace tarn::ui::pages {

constexpr GUID PageKindId(WORD kind) {
    return GUID{1, kind, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

inline constexpr WORD kKindFormatsAndSync = 0x01;
inline constexpr WORD kKindTDIF = 0x02;
inline constexpr WORD kKindADAT = 0x03;
inline constexpr WORD kKindMADI = 0x04;
inline constexpr WORD kKindDUAL = 0x05;
inline constexpr WORD kKindAESEBU = 0x06;
inline constexpr WORD kKindSDIF = 0x07;
inline constexpr WORD kKindUnused08 = 0x08;
inline constexpr WORD kKindMasterBoard = 0x09;
inline constexpr WORD kKindASIO = 0x09;
inline constexpr WORD kKindUnused0A = 0x0A;
inline constexpr WORD kKindUnused0B = 0x0B;
inline constexpr WORD kKindTessel = 0x0C;
inline constexpr WORD kKindMicPreRemote = 0x0C;
inline constexpr WORD kKindDCDebug = 0x20;
inline constexpr WORD kKindTimeCode = 0x21;
inline constexpr WORD kKindPcmRouting = 0x30;
inline constexpr WORD kKindPcm2FSRouting = 0x31;
inline constexpr WORD kKindPcm4FSRouting = 0x32;
inline constexpr WORD kKindPcm8FSRouting = 0x33;
inline constexpr WORD kKindDsdRouting = 0x34;
inline constexpr WORD kKindDxdRouting = 0x35;
inline constexpr WORD kKindRtxPcmRouting = 0x36;
inline constexpr WORD kKindRtxPcm2FSRouting = 0x37;
inline constexpr WORD kKindRtxPcm4FSRouting = 0x38;
inline constexpr WORD kKindRtxPcm8FSRouting = 0x39;
inline constexpr WORD kKindRtxDsdRouting = 0x40;
inline constexpr WORD kKindRtxDxdRouting = 0x41;

}  // namespace tarn::ui::pages
