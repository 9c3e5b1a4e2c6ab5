#pragma once
// A diagnostic signal for bit-exact loopback tests: an N-bit counter (1 to 24 bits, 16 by
// default) that rises by one per sample and wraps to 0. One object generates the counter into
// output blocks and checks input blocks against it at the same time. A path is bit-exact when
// the checker locks (2^N - 1 consecutive samples that continue the sequence) and counts no
// errors afterwards; for float streams it also measures the loop delay in samples.
//
// Sample formats:
//  - float: the counter in the top N bits of an unsigned 32-bit word w, the sample being
//    w * 2^-31 (values in [0, 2));
//  - 16: a 16-bit sample holding the counter in its low N bits (generation needs N <= 16);
//  - 24: packed little-endian 3-byte samples holding the counter in their top N bits.
// The integer operations take the format as its sample width in bits; any other width is
// ignored.
//
// One object per stream, called from that stream's thread; a single pass over each block with
// no allocation, fit for the audio period.

#include <cstddef>

#include "platform/core/types.h"

class CCountingTestPattern {
public:
    static constexpr BYTE kDefaultBits = 16;
    static constexpr BYTE kMaxBits = 24;

    // Clears good run, lock, error count and offset.
    void Reset();
    // Refuses widths outside 1..24 (false, width kept); a new width resets the statistics.
    bool SetBits(unsigned bits);

    // value + 1, or 0 when that exceeds the mask 2^N - 1.
    DWORD Next(DWORD value) const;

    void GenerateFloat(float* samples, std::size_t count);
    void GenerateInt(int format, void* samples, std::size_t count);

    // Follows the received stream: each sample is expected to continue the previous one, so
    // the checker locks onto any starting point. lockChanged is set (never cleared) when the
    // lock differs after the block from before it. A sample that is not a finite number never
    // matches.
    void CheckFloat(const float* samples, std::size_t count, bool& lockChanged);
    void CheckInt(int format, const void* samples, std::size_t count, bool& lockChanged);

    // Checks input (when given), measures the loop delay (input and output given, good run
    // above 0), then generates output (when given). lockChanged, when given, tells whether the
    // lock changed in this block.
    void ProcessFloat(const float* input, float* output, std::size_t count, bool* lockChanged);
    // Formats 16 and 24 only; generates only when the format has at least N bits. No delay is
    // measured.
    void ProcessInt(int format, const void* input, void* output, std::size_t count,
                    bool* lockChanged);

    // Restart both directions so that the first value generated and the first value expected
    // is start (masked to N bits), then process the block.
    void StartFloat(DWORD start, const float* input, float* output, std::size_t count,
                    bool* lockChanged);
    void StartInt(DWORD start, int format, const void* input, void* output, std::size_t count,
                  bool* lockChanged);

    BYTE Bits() const { return m_bits; }
    // Consecutive samples that continued the sequence, saturating at 2^N - 1.
    DWORD GoodRun() const { return m_goodRun; }
    bool Locked() const { return m_locked != 0; }
    // Mismatches seen while locked (saturating).
    DWORD ErrorCount() const { return m_errorCount; }
    // The loop delay in samples measured by ProcessFloat, 0 when not measured.
    LONG Offset() const { return m_offset; }
    // All samples checked (wraps modulo 2^32).
    DWORD SamplesChecked() const { return m_samplesChecked; }

private:
    DWORD Mask() const { return (DWORD{1} << m_bits) - 1; }
    void CheckValue(DWORD received, bool valid);
    void Restart(DWORD start);

    BYTE m_bits = kDefaultBits;
    DWORD m_goodRun = 0;
    BYTE m_locked = 0;
    DWORD m_errorCount = 0;
    LONG m_offset = 0;
    DWORD m_generator = 0;
    DWORD m_checker = 0;
    DWORD m_samplesChecked = 0;
};
