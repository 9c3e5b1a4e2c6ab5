#pragma once
// Internal: access to fields that another thread or the host may change at any time, and
// 64-bit arithmetic on values the host supplies, which must never overflow into undefined
// behaviour.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

namespace kivo::detail {

// One read or write of the field, never split or repeated by the compiler.
template <class T>
T Load(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <class T>
void Store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
// The queued-sample counts: host and engine both add to them.
inline void AtomicAdd(std::int32_t& field, std::int64_t delta) {
    std::atomic_ref<std::int32_t>(field).fetch_add(static_cast<std::int32_t>(delta),
                                                   std::memory_order_acq_rel);
}
inline std::int32_t AtomicLoad(std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(field).load(std::memory_order_acquire);
}

// Modular arithmetic: positions and times wrap as the host's do.
inline std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t WrapSub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Saturating arithmetic: distances and counts.
inline std::int64_t SatSub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return r;
}
inline std::int64_t SatAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return r;
}
// A 32-bit count moved by `delta`, held within its range.
inline std::int32_t SatAdd32(std::int32_t a, std::int64_t delta) {
    const std::int64_t wide = std::int64_t{a} + std::clamp<std::int64_t>(delta, INT32_MIN, INT32_MAX);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(wide, INT32_MIN, INT32_MAX));
}
inline std::int64_t SatAbs(std::int64_t a) {
    return a == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                         : (a < 0 ? -a : a);
}
inline std::int64_t SatNeg(std::int64_t a) {
    return a == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                         : -a;
}
// A double to int64, truncated toward zero and saturated; NaN gives 0.
inline std::int64_t SatFromDouble(double value) {
    if (!(value == value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace kivo::detail
