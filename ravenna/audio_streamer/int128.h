#pragma once
// A signed 128-bit integer for times and sample counts multiplied by a rate before they are
// divided again (PTP time x sampling rate, frame arithmetic of the network timecode). A plain
// value: it runs on the real-time threads and allocates nothing.
//
// Two's complement over four 32-bit words, most significant first. Bit indexes count from the
// most significant bit: bit 0 is the sign, bit 127 the least significant bit. Misuse (a bit
// index outside 0..127, a conversion that loses bits, a division by zero) prints VNAL's
// "Assert in %s line %i\n" and goes on; the image links its own build of VNAL.

#include <cstdint>

namespace ravenna {

class Int128 {
public:
    constexpr Int128() = default;
    constexpr Int128(std::uint16_t value) : v_(value) {}
    constexpr Int128(std::uint32_t value) : v_(value) {}
    constexpr Int128(std::uint64_t value) : v_(value) {}
    // Negative values are sign-extended.
    constexpr Int128(std::int16_t value) : v_(static_cast<Bits>(static_cast<__int128>(value))) {}
    constexpr Int128(std::int32_t value) : v_(static_cast<Bits>(static_cast<__int128>(value))) {}

    friend constexpr bool operator==(const Int128&, const Int128&) = default;

    constexpr bool IsZero() const { return v_ == 0; }
    // 1 when negative, else 0.
    constexpr int Sign() const { return static_cast<int>(v_ >> 127); }
    constexpr bool IsNonNegative() const { return Sign() == 0; }

    // Index 0 is the sign bit. An index below 0 acts on the most significant word and one of
    // 128 or more on the least significant word, at the index modulo 32 within that word.
    bool GetBit(int index) const;
    void SetBit(int index, bool value);

    constexpr Int128 operator~() const { return FromBits(~v_); }
    constexpr Int128 operator-() const { return FromBits(~v_ + 1); }
    constexpr Int128& operator&=(const Int128& o) {
        v_ &= o.v_;
        return *this;
    }
    constexpr Int128& operator|=(const Int128& o) {
        v_ |= o.v_;
        return *this;
    }
    constexpr Int128& operator^=(const Int128& o) {
        v_ ^= o.v_;
        return *this;
    }
    constexpr Int128& operator+=(const Int128& o) {
        v_ += o.v_;
        return *this;
    }
    constexpr Int128& operator-=(const Int128& o) {
        v_ -= o.v_;
        return *this;
    }
    // The signed product modulo 2^128.
    constexpr Int128& operator*=(const Int128& o) {
        v_ *= o.v_;
        return *this;
    }
    Int128& operator/=(const Int128& o) { return *this = *this / o; }
    Int128& operator%=(const Int128& o) { return *this = *this % o; }
    // Logical shifts: zeros come in from either side. A count of 128 or more gives 0, a
    // negative count shifts the other way.
    constexpr Int128& operator<<=(int n) { return *this = *this << n; }
    constexpr Int128& operator>>=(int n) { return *this = *this >> n; }

    constexpr Int128& operator++() {
        ++v_;
        return *this;
    }
    constexpr Int128& operator--() {
        --v_;
        return *this;
    }
    constexpr Int128 operator++(int) {
        Int128 old = *this;
        ++v_;
        return old;
    }
    constexpr Int128 operator--(int) {
        Int128 old = *this;
        --v_;
        return old;
    }

    friend constexpr Int128 operator&(Int128 a, const Int128& b) { return a &= b; }
    friend constexpr Int128 operator|(Int128 a, const Int128& b) { return a |= b; }
    friend constexpr Int128 operator^(Int128 a, const Int128& b) { return a ^= b; }
    friend constexpr Int128 operator+(Int128 a, const Int128& b) { return a += b; }
    friend constexpr Int128 operator-(Int128 a, const Int128& b) { return a -= b; }
    friend constexpr Int128 operator*(Int128 a, const Int128& b) { return a *= b; }

    friend constexpr Int128 operator<<(const Int128& a, int n) {
        if (n < 0) return n <= -128 ? Int128() : FromBits(a.v_ >> -n);
        return n >= 128 ? Int128() : FromBits(a.v_ << n);
    }
    friend constexpr Int128 operator>>(const Int128& a, int n) {
        if (n < 0) return n <= -128 ? Int128() : FromBits(a.v_ << -n);
        return n >= 128 ? Int128() : FromBits(a.v_ >> n);
    }

    friend constexpr bool operator<(const Int128& a, const Int128& b) {
        return a.Signed() < b.Signed();
    }
    friend constexpr bool operator<=(const Int128& a, const Int128& b) {
        return a.Signed() <= b.Signed();
    }
    friend constexpr bool operator>(const Int128& a, const Int128& b) {
        return a.Signed() > b.Signed();
    }
    friend constexpr bool operator>=(const Int128& a, const Int128& b) {
        return a.Signed() >= b.Signed();
    }

    // Quotient rounded toward zero and the remainder of the magnitudes (never negative), in
    // one pass. A zero divisor prints the assertion and gives 0 for both.
    static void Divide(const Int128& a, const Int128& b, Int128& quotient, Int128& remainder);
    friend Int128 operator/(const Int128& a, const Int128& b) {
        Int128 q, r;
        Divide(a, b, q, r);
        return q;
    }
    friend Int128 operator%(const Int128& a, const Int128& b) {
        Int128 q, r;
        Divide(a, b, q, r);
        return r;
    }

    // The least significant word(s); bits lost above them, or a negative value, print the
    // assertion.
    std::uint32_t ToUInt32() const;
    std::uint64_t ToUInt64() const;
    explicit operator std::uint32_t() const { return ToUInt32(); }
    explicit operator std::uint64_t() const { return ToUInt64(); }

private:
    using Bits = unsigned __int128;
    static constexpr Int128 FromBits(Bits bits) {
        Int128 r;
        r.v_ = bits;
        return r;
    }
    constexpr __int128 Signed() const { return static_cast<__int128>(v_); }

    Bits v_ = 0;
};

}  // namespace ravenna
