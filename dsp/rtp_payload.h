#pragma once
// RTP audio payloads packed from and unpacked into a stream's per-channel rings. The payload
// is frame-interleaved: for each sample from the first ring index upward, one wire word per
// channel in channel order. Each call covers one contiguous stretch of the rings; a stretch
// that crosses a ring's end is two calls (the second at ring index 0, the payload advanced by
// what the first produced or consumed).
//
// The ring table holds up to 64 ring pointers, one per stream channel; a null pointer skips
// its channel: no payload bytes are produced or consumed for it. Each routine returns the
// payload bytes it produced or consumed. Safe on the real-time threads.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dsp {

inline constexpr std::uint32_t kRtpMaxChannels = 64;

// The node's live audio data formats: the word a ring holds.
enum RtpRingFormat : std::uint32_t {
    kRtpRingFloat = 0,  // 32-bit float samples, or DSD words in 32-bit containers
    kRtpRingInt24 = 2,  // 24-bit little-endian words, three bytes each
    kRtpRingDsd8 = 3,   // 8-bit DSD words
    kRtpRingDsd16 = 4,  // 16-bit DSD words
    kRtpRingDsd32 = 5,  // 32-bit DSD containers
};

using RtpPackRoutine = std::size_t (*)(void* const* rings, std::uint32_t first,
                                       std::uint8_t* payload, std::uint32_t channels,
                                       std::uint32_t samples);
using RtpUnpackRoutine = std::size_t (*)(const std::uint8_t* payload, void* const* rings,
                                         std::uint32_t first, std::uint32_t channels,
                                         std::uint32_t samples);

// Ring format 0 (and 5 for the 32-bit DSD words).
// L16 / L24: float x 2^15 or x 2^23, clipped to the integer range, truncated, big-endian; a NaN
// goes out as 0. These four run the vector versions where the processor has them.
std::size_t PackFloatToL16(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                           std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackL16ToFloat(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                             std::uint32_t channels, std::uint32_t samples);
std::size_t PackFloatToL24(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                           std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackL24ToFloat(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                             std::uint32_t channels, std::uint32_t samples);
// DSD64 (1 byte), DSD128 (2 bytes) and the 32-bit codecs (4 bytes): the low bytes of each
// container in memory order; unpacking zero-extends into the container.
std::size_t PackDsd8(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                     std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackDsd8(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                       std::uint32_t channels, std::uint32_t samples);
std::size_t PackDsd16(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                      std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackDsd16(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                        std::uint32_t channels, std::uint32_t samples);
std::size_t PackDsd32(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                      std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackDsd32(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                        std::uint32_t channels, std::uint32_t samples);

// Ring format 2 (24-bit words): L16 carries the upper 16 bits (unpacking clears the low byte),
// L24 all three bytes.
std::size_t PackInt24ToL16(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                           std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackL16ToInt24(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                             std::uint32_t channels, std::uint32_t samples);
std::size_t PackInt24ToL24(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                           std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackL24ToInt24(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                             std::uint32_t channels, std::uint32_t samples);

// Ring formats 3 and 4 into 4-byte wire words: the ring word goes into the first byte(s) of
// each wire word (low byte first); the rest of the wire word is not written.
std::size_t PackDsd8ToDsd32(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                            std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackDsd32ToDsd8(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                              std::uint32_t channels, std::uint32_t samples);
std::size_t PackDsd16ToDsd32(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                             std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackDsd32ToDsd16(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                               std::uint32_t channels, std::uint32_t samples);

struct RtpPayloadConverters {
    RtpPackRoutine pack = nullptr;
    RtpUnpackRoutine unpack = nullptr;
};

// The converters of a ring format and a codec name of the node's codec table (by its word
// shape); both null where the pair has none, and for a codec the engine does not convert.
// Where the processor has them (platform::cpu::Active()), the vector versions of the float
// L16 and L24 converters, which give the same bytes and samples.
RtpPayloadConverters FindRtpPayloadConverters(std::uint32_t ringFormat, std::string_view codec);

}  // namespace dsp
