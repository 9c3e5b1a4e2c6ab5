#include "ravenna/audio_streamer/int128.h"

#include "vncommon/vnal/vnal_print.h"

namespace ravenna {

namespace {

// Lines the assertions have always reported; readers of old logs look for them.
constexpr int kGetBitLine = 656;
constexpr int kSetBitLine = 674;
constexpr int kUInt32HighLine = 871;
constexpr int kUInt32NegativeLine = 872;
constexpr int kUInt64HighLine = 893;
constexpr int kUInt64NegativeLine = 894;
constexpr int kDivideByZeroLine = 940;

// The shift that reaches bit `index` (0 = most significant) from the least significant end.
// Out of range, the index is taken modulo 32 inside the outermost word on its side.
int BitShift(int index, int assertLine) {
    if (index >= 0 && index < 128) return 127 - index;
    VNAL_PrintAssert(__FILE__, assertLine);
    const int inWord = ((index % 32) + 32) % 32;
    return index < 0 ? 96 + (31 - inWord) : 31 - inWord;
}

}  // namespace

bool Int128::GetBit(int index) const {
    return ((v_ >> BitShift(index, kGetBitLine)) & 1u) != 0;
}

void Int128::SetBit(int index, bool value) {
    const Bits mask = Bits{1} << BitShift(index, kSetBitLine);
    v_ = value ? (v_ | mask) : (v_ & ~mask);
}

void Int128::Divide(const Int128& a, const Int128& b, Int128& quotient, Int128& remainder) {
    // The media clock can meet a zero interval: say so and go on rather than trap.
    if (b.IsZero()) {
        VNAL_PrintAssert(__FILE__, kDivideByZeroLine);
        quotient = Int128();
        remainder = Int128();
        return;
    }
    const Bits ma = a.Sign() ? ~a.v_ + 1 : a.v_;
    const Bits mb = b.Sign() ? ~b.v_ + 1 : b.v_;
    const Bits q = ma / mb;
    remainder = FromBits(ma - q * mb);
    quotient = FromBits(a.Sign() != b.Sign() ? ~q + 1 : q);
}

std::uint32_t Int128::ToUInt32() const {
    if ((v_ >> 32) != 0) VNAL_PrintAssert(__FILE__, kUInt32HighLine);
    if (Sign()) VNAL_PrintAssert(__FILE__, kUInt32NegativeLine);
    return static_cast<std::uint32_t>(v_);
}

std::uint64_t Int128::ToUInt64() const {
    if ((v_ >> 64) != 0) VNAL_PrintAssert(__FILE__, kUInt64HighLine);
    if (Sign()) VNAL_PrintAssert(__FILE__, kUInt64NegativeLine);
    return static_cast<std::uint64_t>(v_);
}

}  // namespace ravenna
