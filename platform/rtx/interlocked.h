/*
 * Gives Win32-style interlocked calls on top of the compiler's __atomic builtins. The templates do
 * the work for a word of either size, and the named LONG and LONGLONG functions forward to them.
 * Increment and decrement return the new value; the other operations return the value found before
 * the change.
 */
#pragma once
// Interlocked operations on 32-bit and 64-bit words, including words in memory shared with
// other processes (lock-free, sequentially consistent). Each word must be naturally aligned.

#include "platform/core/types.h"

namespace platform::rtx {

// Lock-freedom is required at compile time because a lock kept inside one process could not
// protect a word shared with another.
template <class T>
concept InterlockedWord = (sizeof(T) == 4 || sizeof(T) == 8) && __atomic_always_lock_free(sizeof(T), 0);

// Each returns what the Win32 function of the same name returns.
template <InterlockedWord T>
inline T InterlockedIncrementT(volatile T* word) {
    return __atomic_add_fetch(word, T{1}, __ATOMIC_SEQ_CST);
}
template <InterlockedWord T>
inline T InterlockedDecrementT(volatile T* word) {
    // Returns the value after the change, so going from 1 to 0 returns 0 to exactly one caller.
    return __atomic_sub_fetch(word, T{1}, __ATOMIC_SEQ_CST);
}
template <InterlockedWord T>
inline T InterlockedExchangeT(volatile T* word, T value) {
    return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}
template <InterlockedWord T>
inline T InterlockedExchangeAddT(volatile T* word, T value) {
    // Adding 5 to 10 returns 10 and leaves 15.
    return __atomic_fetch_add(word, value, __ATOMIC_SEQ_CST);
}
template <InterlockedWord T>
inline T InterlockedCompareExchangeT(volatile T* word, T exchange, T comparand) {
    // On a mismatch the builtin stores the value found into comparand; on a match comparand
    // already equals it. The false asks for the strong form, which does not fail spuriously, so a
    // result equal to the caller's comparand means the exchange happened. With 7 in the word,
    // comparand 7 and exchange 9 return 7 and leave 9; comparand 3 returns 7 and changes nothing.
    __atomic_compare_exchange_n(word, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;  // the value found, whether or not it was replaced
}
template <InterlockedWord T>
inline T InterlockedOrT(volatile T* word, T value) {
    // Or-ing 0x4 into 0x1 returns 0x1 and leaves 0x5, so the caller can tell whether the bit was
    // already set.
    return __atomic_fetch_or(word, value, __ATOMIC_SEQ_CST);
}
template <InterlockedWord T>
inline T InterlockedAndT(volatile T* word, T value) {
    return __atomic_fetch_and(word, value, __ATOMIC_SEQ_CST);
}

inline LONG InterlockedIncrement(volatile LONG* w) { return InterlockedIncrementT(w); }
inline LONG InterlockedDecrement(volatile LONG* w) { return InterlockedDecrementT(w); }
inline LONG InterlockedExchange(volatile LONG* w, LONG v) { return InterlockedExchangeT(w, v); }
inline LONG InterlockedExchangeAdd(volatile LONG* w, LONG v) { return InterlockedExchangeAddT(w, v); }
// The new value comes before the expected one; both have the same type, so swapped arguments would
// still compile.
inline LONG InterlockedCompareExchange(volatile LONG* w, LONG exchange, LONG comparand) {
    return InterlockedCompareExchangeT(w, exchange, comparand);
}
inline LONG InterlockedOr(volatile LONG* w, LONG v) { return InterlockedOrT(w, v); }
inline LONG InterlockedAnd(volatile LONG* w, LONG v) { return InterlockedAndT(w, v); }

inline LONGLONG InterlockedIncrement64(volatile LONGLONG* w) { return InterlockedIncrementT(w); }
inline LONGLONG InterlockedDecrement64(volatile LONGLONG* w) { return InterlockedDecrementT(w); }
inline LONGLONG InterlockedExchange64(volatile LONGLONG* w, LONGLONG v) {
    return InterlockedExchangeT(w, v);
}
inline LONGLONG InterlockedExchangeAdd64(volatile LONGLONG* w, LONGLONG v) {
    return InterlockedExchangeAddT(w, v);
}
inline LONGLONG InterlockedCompareExchange64(volatile LONGLONG* w, LONGLONG exchange,
                                             LONGLONG comparand) {
    return InterlockedCompareExchangeT(w, exchange, comparand);
}
inline LONGLONG InterlockedOr64(volatile LONGLONG* w, LONGLONG v) { return InterlockedOrT(w, v); }
inline LONGLONG InterlockedAnd64(volatile LONGLONG* w, LONGLONG v) { return InterlockedAndT(w, v); }

}  // namespace platform::rtx
