#pragma once
// Internal to the RTP payload converters: what the portable and the vector versions share,
// and the vector versions that rtp_payload.cpp chooses from the processor's features.

#include <cstddef>
#include <cstdint>

namespace dsp::detail {

// As many as a stream has channels (kRtpMaxChannels).
inline constexpr std::uint32_t kMaxRings = 64;

// The rings that take part, in channel order. At most 64: the ring table holds no more.
class ActiveRings {
public:
    explicit ActiveRings(void* const* rings, std::uint32_t channels) {
        if (channels > kMaxRings) channels = kMaxRings;
        // Mostly every channel has its ring: then the caller's table serves as it is.
        bool gaps = false;
        for (std::uint32_t c = 0; c < channels; ++c) gaps |= rings[c] == nullptr;
        if (!gaps) {
            table_ = rings;
            count = channels;
            return;
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            if (rings[c] != nullptr) compact_[count++] = rings[c];
        }
        table_ = compact_;
    }
    ActiveRings(const ActiveRings&) = delete;
    ActiveRings& operator=(const ActiveRings&) = delete;

    unsigned char* Ring(std::uint32_t i) const { return static_cast<unsigned char*>(table_[i]); }

    std::uint32_t count = 0;

private:
    void* const* table_ = nullptr;
    void* compact_[kMaxRings];
};

// The portable float converters, which the names in rtp_payload.h run where the processor
// has no vector versions.
std::size_t PackFloatToL16Portable(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                                   std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackL16ToFloatPortable(const std::uint8_t* payload, void* const* rings,
                                     std::uint32_t first, std::uint32_t channels,
                                     std::uint32_t samples);
std::size_t PackFloatToL24Portable(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                                   std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackL24ToFloatPortable(const std::uint8_t* payload, void* const* rings,
                                     std::uint32_t first, std::uint32_t channels,
                                     std::uint32_t samples);

// Built for AVX2 alone: call only where the processor has it. Same results, bit for bit, as
// the portable routines of the same names.
std::size_t PackFloatToL16Avx2(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                               std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackL16ToFloatAvx2(const std::uint8_t* payload, void* const* rings,
                                 std::uint32_t first, std::uint32_t channels,
                                 std::uint32_t samples);
std::size_t PackFloatToL24Avx2(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                               std::uint32_t channels, std::uint32_t samples);
std::size_t UnpackL24ToFloatAvx2(const std::uint8_t* payload, void* const* rings,
                                 std::uint32_t first, std::uint32_t channels,
                                 std::uint32_t samples);

}  // namespace dsp::detail
