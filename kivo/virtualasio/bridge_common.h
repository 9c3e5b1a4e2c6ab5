#pragma once
// What the engine's block bridges share: host insert and the VirtualASIO server both hand a
// block of channels to another process through a header, two halves and a switch counter.
//
// The header is written by one process while the other reads it. A writer stores the data of a
// hand-over first and the counter that hands it over last, with release; a reader loads the
// counter with acquire before it reads the data, so a 64-bit time or a length is never seen
// older than the counter that announced it.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "platform/core/types.h"

namespace kivo {

template <class T>
inline T LoadShared(const T& word, std::memory_order order = std::memory_order_acquire) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(order);
}

template <class T>
inline void StoreShared(T& word, std::type_identity_t<T> value,
                        std::memory_order order = std::memory_order_release) {
    std::atomic_ref<T>(word).store(value, order);
}

// The rate family of a rate in Hz: 1, 2, 4 or 8; 0 for a rate outside the table.
inline DWORD RateFactorOfHz(DWORD hz) {
    switch (hz) {
        case 32000:
        case 44100:
        case 48000:
            return 1;
        case 64000:
        case 88200:
        case 96000:
            return 2;
        case 128000:
        case 176400:
        case 192000:
            return 4;
        case 256000:
        case 352800:
        case 384000:
            return 8;
        default:
            return 0;
    }
}

// Audio modes 2 to 4 carry DSD, whose silence is the idle pattern 0x55 in every byte.
inline constexpr DWORD kAudioModeFirstDsd = 2;
inline constexpr DWORD kAudioModeLastDsd = 4;

inline void FillSilence(float* samples, std::size_t count, DWORD audioMode) {
    const bool dsd = audioMode >= kAudioModeFirstDsd && audioMode <= kAudioModeLastDsd;
    std::memset(samples, dsd ? 0x55 : 0, count * sizeof(float));
}

}  // namespace kivo
