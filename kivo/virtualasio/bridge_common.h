#pragma once
// What the engine's block bridges share: host insert and the VirtualASIO server both hand a
// block of channels to another process through a header, two halves and a switch counter.
//
// The header is written by one process while the other reads it. A writer stores the data of a
// hand-over first and the counter that hands it over last, with release; a reader loads the
// counter with acquire before it reads the data, so a 64-bit time or a length is never seen
// older than the counter that announced it.

#include <atomic>
#include <type_traits>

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

}  // namespace kivo
