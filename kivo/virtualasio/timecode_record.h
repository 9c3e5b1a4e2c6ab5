#pragma once
// The timecode records of the block's header: what a timecode writer (the host's server, or the
// Tessel back-end through its client) stores before it signals the timecode or mid-frame event,
// and what a client's timecode thread reads back.

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/core/types.h"
#include "vncommon/channel/virtualasio_layout.h"

namespace kivo::virtualasio {

struct TimeCodeRecord {
    DWORD syncMode = 0;
    ULONGLONG counterLXI = 0;
    ULONGLONG counterLRI = 0;
    ULONGLONG counterVLI = 0;
    DWORD ltcWord = 0;
    std::array<BYTE, 8> ltcBytes{};
    DWORD vitcWord = 0;
    std::array<BYTE, 8> vitcBytes{};
    DWORD interruptCount = 0;
};

struct MidTimeCodeRecord {
    ULONGLONG counterLXI = 0;
    DWORD interruptCount = 0;
};

// The controls' twelve values of a timecode interrupt: the sync mode (frame rate), the three
// counter stamps as low and high words, the LTC word and its 8-byte area, the VITC word and its
// 8-byte area, the interrupt count. A byte area travels by its address and arrives whole; a
// null one reads as zeros.
inline TimeCodeRecord TimeCodeRecordFromWords(ULONG syncMode, ULONG lxiLow, ULONG lxiHigh,
                                              ULONG lriLow, ULONG lriHigh, ULONG vliLow,
                                              ULONG vliHigh, ULONG ltcWord, const BYTE* ltcBytes,
                                              ULONG vitcWord, const BYTE* vitcBytes, ULONG count) {
    const auto wide = [](ULONG low, ULONG high) { return ULONGLONG{high} << 32 | low; };
    TimeCodeRecord record;
    record.syncMode = syncMode;
    record.counterLXI = wide(lxiLow, lxiHigh);
    record.counterLRI = wide(lriLow, lriHigh);
    record.counterVLI = wide(vliLow, vliHigh);
    record.ltcWord = ltcWord;
    if (ltcBytes != nullptr) std::memcpy(record.ltcBytes.data(), ltcBytes, record.ltcBytes.size());
    record.vitcWord = vitcWord;
    if (vitcBytes != nullptr)
        std::memcpy(record.vitcBytes.data(), vitcBytes, record.vitcBytes.size());
    record.interruptCount = count;
    return record;
}

// The mid-frame interrupt's three words: the stamp as low and high words, the count.
inline MidTimeCodeRecord MidTimeCodeRecordFromWords(ULONG lxiLow, ULONG lxiHigh, ULONG count) {
    return {ULONGLONG{lxiHigh} << 32 | lxiLow, count};
}

namespace detail {
template <class T>
inline void Put(channel::VirtualASIOHeader& header, std::size_t offset, const T& value) {
    std::memcpy(reinterpret_cast<BYTE*>(&header) + offset, &value, sizeof(T));
}
template <class T>
inline T Get(const channel::VirtualASIOHeader& header, std::size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const BYTE*>(&header) + offset, sizeof(T));
    return value;
}
}  // namespace detail

inline void WriteTimeCodeRecord(channel::VirtualASIOHeader& header, const TimeCodeRecord& r) {
    detail::Put(header, 608, r.syncMode);
    detail::Put(header, 616, r.counterLXI);
    detail::Put(header, 624, r.counterLRI);
    detail::Put(header, 632, r.counterVLI);
    detail::Put(header, 640, r.ltcWord);
    detail::Put(header, 644, r.ltcBytes);
    detail::Put(header, 652, r.vitcWord);
    detail::Put(header, 656, r.vitcBytes);
    detail::Put(header, 664, r.interruptCount);
}

inline TimeCodeRecord ReadTimeCodeRecord(const channel::VirtualASIOHeader& header) {
    TimeCodeRecord r;
    r.syncMode = detail::Get<DWORD>(header, 608);
    r.counterLXI = detail::Get<ULONGLONG>(header, 616);
    r.counterLRI = detail::Get<ULONGLONG>(header, 624);
    r.counterVLI = detail::Get<ULONGLONG>(header, 632);
    r.ltcWord = detail::Get<DWORD>(header, 640);
    r.ltcBytes = detail::Get<std::array<BYTE, 8>>(header, 644);
    r.vitcWord = detail::Get<DWORD>(header, 652);
    r.vitcBytes = detail::Get<std::array<BYTE, 8>>(header, 656);
    r.interruptCount = detail::Get<DWORD>(header, 664);
    return r;
}

inline void WriteMidTimeCodeRecord(channel::VirtualASIOHeader& header, const MidTimeCodeRecord& r) {
    detail::Put(header, 672, r.counterLXI);
    detail::Put(header, 680, r.interruptCount);
}

inline MidTimeCodeRecord ReadMidTimeCodeRecord(const channel::VirtualASIOHeader& header) {
    return {detail::Get<ULONGLONG>(header, 672), detail::Get<DWORD>(header, 680)};
}

}  // namespace kivo::virtualasio
