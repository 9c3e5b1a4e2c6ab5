/*
 * Generates an N-bit counter as audio samples and checks received samples against the same
 * sequence. The generator and the checker each keep the last value they handled, so a stream
 * continues across blocks of any size. The Process methods check the input before they generate
 * the output, and the Start methods first set both directions just before the wanted value. Each
 * received sample, whatever its format, is reduced to a counter value and passed to CheckValue,
 * which alone decides on run, lock and errors.
 */
#include "vncommon/testpattern/counting_test_pattern.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Scaling by a power of two changes only the exponent, so the counter bits pass through unrounded.
constexpr double kTwoTo31 = 2147483648.0;

// The float sample as the unsigned 32-bit word it carries: sample * 2^31 truncated toward zero,
// low 32 bits. Samples of 1.0 and above (the upper half of the counter) come out right too.
// False for a value no integer holds (NaN, infinity, beyond 2^63).
bool FloatWord(float sample, DWORD& word) {
    const double x = static_cast<double>(sample) * kTwoTo31;
    // Negated so that NaN, for which each comparison is false, is refused too; converting a value
    // outside the 64-bit range would be undefined.
    if (!(std::fabs(x) < 9223372036854775808.0)) return false;
    // Going through a signed integer gives negative samples a defined word: -0.5 becomes
    // 0xC0000000, the same word as 1.5.
    word = static_cast<DWORD>(static_cast<std::uint64_t>(static_cast<std::int64_t>(x)));
    return true;
}

// Copied bytewise because the packed buffer need not be aligned for 16-bit access.
std::int16_t Load16(const BYTE* p) {
    std::int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

DWORD Load24(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16;
}

}  // namespace

// The generator, the checker's last value and the number of samples checked are kept, so the
// sequence goes on without a jump.
void CCountingTestPattern::Reset() {
    m_goodRun = 0;
    m_locked = 0;
    m_errorCount = 0;
    m_offset = 0;
}

bool CCountingTestPattern::SetBits(unsigned bits) {
    // A zero width would leave no counter and shift words by their full size.
    if (bits == 0 || bits > kMaxBits) return false;
    // Setting the current width again keeps the statistics. After a change to a smaller width the
    // old generator value may exceed the new mask; Next then returns 0.
    if (bits != m_bits) {
        m_bits = static_cast<BYTE>(bits);
        Reset();
    }
    return true;
}

DWORD CCountingTestPattern::Next(DWORD value) const {
    const DWORD next = value + 1;
    return next > Mask() ? 0 : next;
}

void CCountingTestPattern::GenerateFloat(float* samples, std::size_t count) {
    if (samples == nullptr) return;
    const unsigned shift = 32u - m_bits;
    for (std::size_t i = 0; i < count; ++i) {
        m_generator = Next(m_generator);
        // With 16 bits the shift is 16: counter 0x8000 becomes 0x80000000, which is the sample
        // 1.0.
        const DWORD word = m_generator << shift;
        // At most 24 significant bits: exact in a float.
        samples[i] = static_cast<float>(static_cast<double>(word) / kTwoTo31);
    }
}

void CCountingTestPattern::GenerateInt(int format, void* samples, std::size_t count) {
    if (samples == nullptr || (format != 16 && format != 24)) return;
    auto* out = static_cast<BYTE*>(samples);
    if (format == 16) {
        for (std::size_t i = 0; i < count; ++i) {
            m_generator = Next(m_generator);
            const auto v = static_cast<std::uint16_t>(m_generator);
            std::memcpy(out + 2 * i, &v, sizeof v);
        }
        return;
    }
    // With 16 bits the shift is 8: counter 0x1234 becomes 0x123400, stored as the bytes 00 34 12.
    const unsigned shift = 24u - m_bits;
    for (std::size_t i = 0; i < count; ++i) {
        m_generator = Next(m_generator);
        const DWORD word = m_generator << shift;
        out[3 * i] = static_cast<BYTE>(word);
        out[3 * i + 1] = static_cast<BYTE>(word >> 8);
        out[3 * i + 2] = static_cast<BYTE>(word >> 16);
    }
}

// Example with 2 bits (mask 3): after 0, the values 1, 2, 3 make a run of 3 and lock; 0 continues
// it; a 2 instead of 1 adds one error and drops the lock; a following 3 starts a new run.
void CCountingTestPattern::CheckValue(DWORD received, bool valid) {
    if (valid && received == Next(m_checker)) {
        if (m_goodRun != Mask()) ++m_goodRun;
    } else {
        // The lock is dropped with the first mismatch, so further ones are not counted until a
        // full run has locked again.
        if (m_locked && m_errorCount != std::numeric_limits<DWORD>::max()) ++m_errorCount;
        m_goodRun = 0;
        m_locked = 0;
    }
    if (m_goodRun == Mask()) m_locked = 1;
    // Taken over even after a mismatch, which is how the checker follows a stream that jumped.
    m_checker = received;
}

void CCountingTestPattern::CheckFloat(const float* samples, std::size_t count, bool& lockChanged) {
    if (samples == nullptr) return;
    // Only the states before and after the block are compared; a lock lost and regained within it
    // shows in the error count alone.
    const BYTE lockedBefore = m_locked;
    const unsigned shift = 32u - m_bits;
    for (std::size_t i = 0; i < count; ++i) {
        // Stays 0 for a sample FloatWord refuses, so the checker then expects 1 next.
        DWORD word = 0;
        const bool valid = FloatWord(samples[i], word);
        CheckValue((word >> shift) & Mask(), valid);
    }
    m_samplesChecked += static_cast<DWORD>(count);
    if (m_locked != lockedBefore) lockChanged = true;
}

void CCountingTestPattern::CheckInt(int format, const void* samples, std::size_t count,
                                    bool& lockChanged) {
    if (samples == nullptr || (format != 16 && format != 24)) return;
    const BYTE lockedBefore = m_locked;
    const auto* in = static_cast<const BYTE*>(samples);
    if (format == 16) {
        for (std::size_t i = 0; i < count; ++i) {
            // Sign extension fills the bits above 16 and the mask cuts them to N: 0x8000 becomes
            // 0xFFFF8000 and, with 16 bits, 0x8000 again.
            const auto extended = static_cast<DWORD>(static_cast<std::int32_t>(Load16(in + 2 * i)));
            CheckValue(extended & Mask(), true);
        }
    } else {
        const unsigned shift = 24u - m_bits;
        for (std::size_t i = 0; i < count; ++i)
            CheckValue((Load24(in + 3 * i) >> shift) & Mask(), true);
    }
    m_samplesChecked += static_cast<DWORD>(count);
    if (m_locked != lockedBefore) lockChanged = true;
}

void CCountingTestPattern::ProcessFloat(const float* input, float* output, std::size_t count,
                                        bool* lockChanged) {
    bool changed = false;
    // Checking and measuring must precede GenerateFloat, which advances m_generator and would
    // overwrite the input if both buffers are the same.
    if (input != nullptr) CheckFloat(input, count, changed);

    if (input != nullptr && output != nullptr && m_goodRun > 0 && count > 0) {
        // The value about to be sent against the value just received.
        DWORD word = 0;
        if (FloatWord(input[0], word)) {
            const auto received = static_cast<LONGLONG>((word >> (32u - m_bits)) & Mask());
            LONGLONG d = static_cast<LONGLONG>(Next(m_generator)) - received;
            // The counter may have wrapped in between: with 16 bits, 5 to be sent and 65534
            // received give -65529, and adding 65536 gives a delay of 7. Delays are thus known
            // modulo 2^N.
            if (d < 0) d += LONGLONG{1} << m_bits;
            m_offset = static_cast<LONG>(d);
        } else {
            m_offset = 0;
        }
    } else {
        m_offset = 0;
    }

    if (output != nullptr) GenerateFloat(output, count);
    if (lockChanged != nullptr) *lockChanged = changed;
}

void CCountingTestPattern::ProcessInt(int format, const void* input, void* output,
                                      std::size_t count, bool* lockChanged) {
    bool changed = false;
    if (format != 16 && format != 24) {
        if (lockChanged != nullptr) *lockChanged = false;
        return;
    }
    if (input != nullptr) CheckInt(format, input, count, changed);
    // A counter too wide for the format leaves the output and the generator untouched, although
    // the input has still been checked.
    if (output != nullptr && format >= m_bits) GenerateInt(format, output, count);
    if (lockChanged != nullptr) *lockChanged = changed;
}

void CCountingTestPattern::Restart(DWORD start) {
    // Both directions store the previous value, hence start - 1; with start 0 and 16 bits the mask
    // gives 0xFFFF, from which Next wraps to 0.
    const DWORD before = (start - 1) & Mask();
    m_generator = before;
    m_checker = before;
}

void CCountingTestPattern::StartFloat(DWORD start, const float* input, float* output,
                                      std::size_t count, bool* lockChanged) {
    Restart(start);
    ProcessFloat(input, output, count, lockChanged);
}

void CCountingTestPattern::StartInt(DWORD start, int format, const void* input, void* output,
                                    std::size_t count, bool* lockChanged) {
    Restart(start);
    ProcessInt(format, input, output, count, lockChanged);
}
