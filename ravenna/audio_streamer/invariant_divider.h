#pragma once
// Division of 64-bit numbers by a divisor that stays the same for many divisions (a ring's
// size, a period's, a stream's frame on the wire), by a multiplication and shifts instead of
// the processor's divide, which costs tens of cycles a packet. Exact for every dividend: the
// multiplier rounds up and the shift corrects it (Granlund and Montgomery's method for full
// 64-bit dividends).

#include <cstdint>

namespace ravenna {

class InvariantDivider {
public:
    InvariantDivider() : InvariantDivider(1) {}
    // `divisor` at least 1.
    explicit InvariantDivider(std::uint32_t divisor) { Set(divisor); }

    void Set(std::uint32_t divisor) {
        if (divisor == 0) divisor = 1;
        divisor_ = divisor;
        // The smallest power of two at or above the divisor: 2^shift.
        unsigned shift = 0;
        while ((std::uint64_t{1} << shift) < divisor) ++shift;
        using U128 = unsigned __int128;
        multiplier_ = static_cast<std::uint64_t>(
            (static_cast<U128>((std::uint64_t{1} << shift) - divisor) << 64) / divisor + 1);
        first_ = shift > 0 ? 1 : 0;
        second_ = shift > 0 ? shift - 1 : 0;
    }

    std::uint32_t Divisor() const { return divisor_; }

    std::uint64_t Quotient(std::uint64_t n) const {
        const auto high =
            static_cast<std::uint64_t>((static_cast<unsigned __int128>(multiplier_) * n) >> 64);
        return (high + ((n - high) >> first_)) >> second_;
    }
    std::uint64_t Remainder(std::uint64_t n) const { return n - Quotient(n) * divisor_; }
    // Truncated toward zero, as the built-in division.
    std::int64_t SignedQuotient(std::int64_t n) const {
        return n < 0 ? -static_cast<std::int64_t>(Quotient(0 - static_cast<std::uint64_t>(n)))
                     : static_cast<std::int64_t>(Quotient(static_cast<std::uint64_t>(n)));
    }

private:
    std::uint64_t multiplier_ = 1;
    std::uint32_t divisor_ = 1;
    unsigned first_ = 0;
    unsigned second_ = 0;
};

}  // namespace ravenna
