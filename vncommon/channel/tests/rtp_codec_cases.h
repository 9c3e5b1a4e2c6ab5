#pragma once
// The node's RTP formats as the parts that read the codec table must treat them, one row each.
// Each part's tests walk these rows, and the table's own test holds it to exactly these names,
// so a format added to the table without its row here fails.

#include <cstdint>

namespace rtp_codec_cases {

// Audio modes as bits: 0 PCM, 1 DXD, 2 DSD64, 3 DSD128, 4 DSD256 (bit 5, a mode of none).
inline constexpr unsigned kPcm = 1u << 0;
inline constexpr unsigned kDxd = 1u << 1;
inline constexpr unsigned kDsd64 = 1u << 2;
inline constexpr unsigned kDsd128 = 1u << 3;
inline constexpr unsigned kDsd256 = 1u << 4;

// Ring formats as bits: 0 float, 2 24-bit, 3 DSD8, 4 DSD16, 5 DSD32.
inline constexpr unsigned kRingFloat = 1u << 0;
inline constexpr unsigned kRingInt24 = 1u << 2;
inline constexpr unsigned kRingDsd8 = 1u << 3;
inline constexpr unsigned kRingDsd16 = 1u << 4;
inline constexpr unsigned kRingDsd32 = 1u << 5;

struct RtpCodecCase {
    const char* name;
    std::uint8_t wireBytes;
    unsigned rings;   // the ring formats it has converters for
    int inputInPcm;   // the audio data format a sink gives its inputs on a PCM node; -1 refused
    int inputInDxd;   // the same on a DXD node
    bool advertised;  // in the node's list of source codecs
    unsigned plays;   // the modes in which a sink at 352.8 kHz plays it (kPcm: at any rate)
    unsigned sends;   // the modes in which a source at 352.8 kHz sends it as set
    int sentInMode;   // the DSD mode whose sources send it whatever they are set to; -1 none
    bool settable;    // a source takes it as its setting
};

inline constexpr RtpCodecCase kRtpCodecCases[] = {
    {"L16", 2, kRingFloat | kRingInt24, 0, 1, true, kPcm | kDxd, kPcm | kDxd, -1, true},
    {"L24", 3, kRingFloat | kRingInt24, 0, 1, true, kPcm | kDxd, kPcm | kDxd, -1, true},
    {"L2432", 4, 0, -1, -1, false, 0, kDxd, -1, true},
    {"DSD64", 1, kRingFloat, 2, 2, true, kDxd | kDsd64, kDxd | kDsd64, -1, false},
    {"DSD64_32", 4, kRingFloat | kRingDsd8, 2, 2, true, kDxd | kDsd64, kDxd | kDsd64, 2, false},
    {"DSD128", 2, kRingFloat, 3, 3, true, kDxd | kDsd128, kDxd | kDsd128, -1, false},
    {"DSD128_32", 4, kRingFloat | kRingDsd16, 3, 3, true, kDxd | kDsd128, kDxd | kDsd128, 3, false},
    {"DSD256", 4, kRingFloat | kRingDsd32, 4, 4, true, kDxd | kDsd256, kDxd | kDsd256, 4, false},
};

// Names no part may take for one of the table's.
inline constexpr const char* kUnknownCodecNames[] = {"l24", "L20", "", "L24 ", "DSD512"};

}  // namespace rtp_codec_cases
