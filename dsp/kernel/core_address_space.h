#pragma once
// Core addresses: the 32-bit addresses that records shared between processes hold in place of
// pointers. Only the process that owns the blocks knows where they are mapped, so every use of a
// core address read from a shared record goes through one checked conversion.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace dsp {

class CoreAddressSpace {
public:
    // The native address of `bytes` bytes starting at core address `address`, or null when any of
    // them lies outside the registered blocks. Address 0 is never valid.
    virtual void* ResolveBytes(std::uint32_t address, std::size_t bytes) const = 0;

    // `count` objects of type T at `address`: null for a null or misaligned address, for
    // count 0, for a size that overflows and for a range outside the registered blocks.
    template <class T>
    T* Resolve(std::uint32_t address, std::size_t count) const {
        if (address == 0 || count == 0 || address % alignof(T) != 0 ||
            count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            return nullptr;
        }
        return static_cast<T*>(ResolveBytes(address, count * sizeof(T)));
    }

protected:
    ~CoreAddressSpace() = default;
};

// Core address `base` moved by `deltaBytes` (signed), or 0 when the result falls outside the
// 32-bit space or onto 0.
inline std::uint32_t OffsetCoreAddress(std::uint32_t base, std::int64_t deltaBytes) {
    const std::int64_t result = static_cast<std::int64_t>(base) + deltaBytes;
    if (result <= 0 || result > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return 0;
    }
    return static_cast<std::uint32_t>(result);
}

}  // namespace dsp
