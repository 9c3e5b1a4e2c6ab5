/*
 * Moves audio words between per-channel rings and a frame-interleaved packet payload, and picks
 * the pair of routines that fits a ring format and a codec. Two templates hold the loops; the
 * routines for the individual formats supply a ring word size, a wire word size and a small
 * function that converts one word. The float L16 and L24 routines come in a portable and an AVX2
 * version, chosen at run time from the processor's features. A caller looks up a pair once by
 * format and codec name, then calls it per stretch of samples; the routines keep no state between
 * calls.
 */
#include "dsp/rtp_payload.h"

#include <cstring>

#include "dsp/rtp_payload_avx2.h"
#include "dsp/sample_converters.h"
#include "platform/core/cpu_features.h"
#include "vncommon/channel/rtp_codecs.h"
#include "vncommon/time/audio_format.h"

namespace dsp {

namespace {

using detail::ActiveRings;
// The vector routines size their stack tables by kMaxRings, while callers are told kRtpMaxChannels
// in the public header; if one changed without the other, a permitted channel count could overrun
// those tables.
static_assert(detail::kMaxRings == kRtpMaxChannels);

// One wire word per active channel per sample; `convert(ringWord, wireWord)` moves one word.
template <std::size_t RingBytes, std::size_t WireBytes, class Convert>
inline std::size_t Pack(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                        std::uint32_t channels, std::uint32_t samples, Convert convert) {
    // The ring table is resolved once, before the loops, so the inner loop runs over active
    // channels alone and needs no null test per sample. Here c counts active channels, not stream
    // channels: with channel 1 of three null, c = 1 is stream channel 2.
    const ActiveRings active(rings, channels);
    std::uint8_t* out = payload;
    for (std::uint32_t s = 0; s < samples; ++s) {
        // Widening `first` before the addition keeps the sum and the product from wrapping at 32
        // bits. With three-byte ring words, first = 480 and s = 3 give byte offset 483 x 3 = 1449.
        // Nothing wraps at the ring's end here, so the stretch must already be contiguous.
        const std::size_t at = (std::size_t{first} + s) * RingBytes;
        for (std::uint32_t c = 0; c < active.count; ++c, out += WireBytes)
            convert(active.Ring(c) + at, out);
    }
    // Equals samples x active channels x WireBytes: 48 samples of two active channels as L24 give
    // 288. The payload must have that much room, as no size is passed in to check against. With no
    // samples or no active ring the result is 0 and the payload is untouched.
    return static_cast<std::size_t>(out - payload);
}

// The mirror of Pack, with the same traversal order, so a payload unpacked with the same set of
// active channels lands in the channels it came from. `convert` takes its source first here too,
// which makes the wire word the first argument.
template <std::size_t RingBytes, std::size_t WireBytes, class Convert>
inline std::size_t Unpack(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                          std::uint32_t channels, std::uint32_t samples, Convert convert) {
    const ActiveRings active(rings, channels);
    const std::uint8_t* in = payload;
    for (std::uint32_t s = 0; s < samples; ++s) {
        const std::size_t at = (std::size_t{first} + s) * RingBytes;
        for (std::uint32_t c = 0; c < active.count; ++c, in += WireBytes)
            convert(in, active.Ring(c) + at);
    }
    return static_cast<std::size_t>(in - payload);
}

// Ring words are addressed as bytes, so the float is copied out with memcpy rather than read
// through a cast pointer; that avoids breaking the aliasing and alignment rules.
inline float LoadFloat(const unsigned char* p) {
    float x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

inline void StoreFloat(unsigned char* p, float x) {
    std::memcpy(p, &x, sizeof x);
}

}  // namespace

std::size_t detail::PackFloatToL16Portable(void* const* rings, std::uint32_t first,
                                           std::uint8_t* payload, std::uint32_t channels,
                                           std::uint32_t samples) {
    return Pack<4, 2>(
        rings, first, payload, channels, samples, [](const unsigned char* r, std::uint8_t* w) {
            // The upper limit is one below the scale because 32768 has no 16-bit form: 1.0 scales
            // to 32768, is clipped to 32767 and goes out as 7F FF, while -1.0 gives -32768 and
            // goes out as 80 00. 0.5 becomes 16384, bytes 40 00.
            const std::int32_t v = ScaleToIntRange(LoadFloat(r), 32768.0f, -32768.0f, 32767.0f);
            w[0] = static_cast<std::uint8_t>(v >> 8);
            w[1] = static_cast<std::uint8_t>(v);
        });
}

std::size_t detail::UnpackL16ToFloatPortable(const std::uint8_t* payload, void* const* rings,
                                             std::uint32_t first, std::uint32_t channels,
                                             std::uint32_t samples) {
    return Unpack<4, 2>(
        payload, rings, first, channels, samples, [](const std::uint8_t* w, unsigned char* r) {
            // The two bytes join as a non-negative int, so the cast to int16_t is what restores
            // the sign: 80 00 is 32768 before the cast, -32768 after it, and -1.0 once scaled.
            // Without it the negative half would come out as values from 1.0 up.
            StoreFloat(
                r, static_cast<float>(static_cast<std::int16_t>((w[0] << 8) | w[1])) * 0x1.0p-15f);
        });
}

std::size_t detail::PackFloatToL24Portable(void* const* rings, std::uint32_t first,
                                           std::uint8_t* payload, std::uint32_t channels,
                                           std::uint32_t samples) {
    return Pack<4, 3>(rings, first, payload, channels, samples,
                      [](const unsigned char* r, std::uint8_t* w) {
                          // Both limits are exactly representable as floats, so clipping can't
                          // round up past the 24-bit range. 1.0 becomes 8388607, bytes 7F FF FF;
                          // 0.5 becomes 4194304, bytes 40 00 00.
                          const std::int32_t v =
                              ScaleToIntRange(LoadFloat(r), 8388608.0f, -8388608.0f, 8388607.0f);
                          w[0] = static_cast<std::uint8_t>(v >> 16);
                          w[1] = static_cast<std::uint8_t>(v >> 8);
                          w[2] = static_cast<std::uint8_t>(v);
                      });
}

std::size_t detail::UnpackL24ToFloatPortable(const std::uint8_t* payload, void* const* rings,
                                             std::uint32_t first, std::uint32_t channels,
                                             std::uint32_t samples) {
    return Unpack<4, 3>(
        payload, rings, first, channels, samples, [](const std::uint8_t* w, unsigned char* r) {
            // The three bytes are placed at the top of a 32-bit word so that the wire's sign bit
            // becomes the word's sign bit; the signed shift right by 8 then extends it. FF FF FF
            // becomes FFFFFF00, which is -256, then -1, and is stored as -2^-23. A 24-bit integer
            // fits a float's significand, so the conversion loses nothing.
            const std::uint32_t u = (std::uint32_t{w[0]} << 24) | (std::uint32_t{w[1]} << 16) |
                                    (std::uint32_t{w[2]} << 8);
            StoreFloat(r, static_cast<float>(static_cast<std::int32_t>(u) >> 8) * 0x1.0p-23f);
        });
}

// The containers' bytes in memory order.
template <std::size_t WireBytes>
inline std::size_t PackContainers(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                                  std::uint32_t channels, std::uint32_t samples) {
    // The ring stride stays at four bytes whatever WireBytes is; the container's bytes past
    // WireBytes are dropped and no byte order is changed, unlike the PCM routines.
    return Pack<4, WireBytes>(
        rings, first, payload, channels, samples,
        [](const unsigned char* r, std::uint8_t* w) { std::memcpy(w, r, WireBytes); });
}

template <std::size_t WireBytes>
inline std::size_t UnpackContainers(const std::uint8_t* payload, void* const* rings,
                                    std::uint32_t first, std::uint32_t channels,
                                    std::uint32_t samples) {
    return Unpack<4, WireBytes>(payload, rings, first, channels, samples,
                                [](const std::uint8_t* w, unsigned char* r) {
                                    // Starting from zeros clears the container's remaining bytes,
                                    // which would otherwise keep what an earlier pass round the
                                    // ring left there. With two wire bytes 12 34 the ring receives
                                    // 12 34 00 00.
                                    unsigned char word[4] = {0, 0, 0, 0};
                                    std::memcpy(word, w, WireBytes);
                                    std::memcpy(r, word, 4);
                                });
}

std::size_t PackDsd8(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                     std::uint32_t channels, std::uint32_t samples) {
    return PackContainers<1>(rings, first, payload, channels, samples);
}
std::size_t UnpackDsd8(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                       std::uint32_t channels, std::uint32_t samples) {
    return UnpackContainers<1>(payload, rings, first, channels, samples);
}
std::size_t PackDsd16(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                      std::uint32_t channels, std::uint32_t samples) {
    return PackContainers<2>(rings, first, payload, channels, samples);
}
std::size_t UnpackDsd16(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                        std::uint32_t channels, std::uint32_t samples) {
    return UnpackContainers<2>(payload, rings, first, channels, samples);
}
std::size_t PackDsd32(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                      std::uint32_t channels, std::uint32_t samples) {
    return PackContainers<4>(rings, first, payload, channels, samples);
}
std::size_t UnpackDsd32(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                        std::uint32_t channels, std::uint32_t samples) {
    return UnpackContainers<4>(payload, rings, first, channels, samples);
}

// A 24-bit ring word is low, middle, high byte.
std::size_t PackInt24ToL16(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                           std::uint32_t channels, std::uint32_t samples) {
    return Pack<3, 2>(rings, first, payload, channels, samples,
                      [](const unsigned char* r, std::uint8_t* w) {
                          // The ring is little-endian and the wire big-endian, so the bytes go out
                          // in reverse. The low byte r[0] is dropped without rounding: the ring
                          // bytes 56 34 12 (0x123456) go out as 12 34.
                          w[0] = r[2];
                          w[1] = r[1];
                      });
}
std::size_t UnpackL16ToInt24(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                             std::uint32_t channels, std::uint32_t samples) {
    return Unpack<3, 2>(payload, rings, first, channels, samples,
                        [](const std::uint8_t* w, unsigned char* r) {
                            // The low byte has to be written even though the wire has none, or the
                            // new sample would keep the old one's low byte. 12 34 on the wire
                            // becomes 00 34 12 in the ring.
                            r[0] = 0;
                            r[1] = w[1];
                            r[2] = w[0];
                        });
}
std::size_t PackInt24ToL24(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                           std::uint32_t channels, std::uint32_t samples) {
    return Pack<3, 3>(rings, first, payload, channels, samples,
                      [](const unsigned char* r, std::uint8_t* w) {
                          // A plain byte reversal, so a word packed here and unpacked by
                          // UnpackL24ToInt24 comes back bit for bit.
                          w[0] = r[2];
                          w[1] = r[1];
                          w[2] = r[0];
                      });
}
std::size_t UnpackL24ToInt24(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                             std::uint32_t channels, std::uint32_t samples) {
    return Unpack<3, 3>(payload, rings, first, channels, samples,
                        [](const std::uint8_t* w, unsigned char* r) {
                            r[0] = w[2];
                            r[1] = w[1];
                            r[2] = w[0];
                        });
}

std::size_t PackDsd8ToDsd32(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                            std::uint32_t channels, std::uint32_t samples) {
    // The ring advances one byte per sample and the payload four per word, so the returned count
    // is four times the number of ring bytes read.
    return Pack<1, 4>(rings, first, payload, channels, samples,
                      [](const unsigned char* r, std::uint8_t* w) { w[0] = r[0]; });
}
std::size_t UnpackDsd32ToDsd8(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                              std::uint32_t channels, std::uint32_t samples) {
    // Only the first of the four wire bytes is read, matching where PackDsd8ToDsd32 puts it; the
    // other three are skipped but still counted as consumed.
    return Unpack<1, 4>(payload, rings, first, channels, samples,
                        [](const std::uint8_t* w, unsigned char* r) { r[0] = w[0]; });
}
std::size_t PackDsd16ToDsd32(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                             std::uint32_t channels, std::uint32_t samples) {
    return Pack<2, 4>(rings, first, payload, channels, samples,
                      [](const unsigned char* r, std::uint8_t* w) {
                          w[0] = r[0];
                          w[1] = r[1];
                      });
}
std::size_t UnpackDsd32ToDsd16(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                               std::uint32_t channels, std::uint32_t samples) {
    return Unpack<2, 4>(payload, rings, first, channels, samples,
                        [](const std::uint8_t* w, unsigned char* r) {
                            r[0] = w[0];
                            r[1] = w[1];
                        });
}

// Called by name, the float converters run the version FindRtpPayloadConverters would choose.
std::size_t PackFloatToL16(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                           std::uint32_t channels, std::uint32_t samples) {
    // The feature test runs on each call and must come before the vector version is entered, since
    // a processor without AVX2 can't execute its instructions.
    return (platform::cpu::Active().avx2
                ? &detail::PackFloatToL16Avx2
                : &detail::PackFloatToL16Portable)(rings, first, payload, channels, samples);
}
std::size_t UnpackL16ToFloat(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                             std::uint32_t channels, std::uint32_t samples) {
    return (platform::cpu::Active().avx2
                ? &detail::UnpackL16ToFloatAvx2
                : &detail::UnpackL16ToFloatPortable)(payload, rings, first, channels, samples);
}
std::size_t PackFloatToL24(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                           std::uint32_t channels, std::uint32_t samples) {
    return (platform::cpu::Active().avx2
                ? &detail::PackFloatToL24Avx2
                : &detail::PackFloatToL24Portable)(rings, first, payload, channels, samples);
}
std::size_t UnpackL24ToFloat(const std::uint8_t* payload, void* const* rings, std::uint32_t first,
                             std::uint32_t channels, std::uint32_t samples) {
    return (platform::cpu::Active().avx2
                ? &detail::UnpackL24ToFloatAvx2
                : &detail::UnpackL24ToFloatPortable)(payload, rings, first, channels, samples);
}

// Looks up the codec by name, then narrows by ring format, mode and word length. A returned pair
// has both pointers set or both null, so testing one is enough, and a caller must test before
// calling.
RtpPayloadConverters FindRtpPayloadConverters(std::uint32_t ringFormat, std::string_view name) {
    using vncommon::AudioMode;
    const channel::RtpCodec* codec = channel::FindEngineCodec(name);
    if (codec == nullptr) return {};
    // Read once so that both halves of a returned pair come from the same version.
    const bool avx2 = platform::cpu::Active().avx2;
    const bool pcm = codec->mode == AudioMode::Pcm;
    // A DSD ring holds one mode's words; only that mode's 32-bit container goes to and from it.
    const auto container = [&](AudioMode mode, RtpPayloadConverters converters) {
        // A codec of the right mode that isn't a container type gets nulls as well: the pairs
        // passed in here use four-byte wire words, which would misread a payload of narrower ones.
        return codec->container && codec->mode == mode ? converters : RtpPayloadConverters{};
    };
    switch (ringFormat) {
        case kRtpRingFloat:
            if (pcm && codec->wordLength == 2)
                return avx2 ? RtpPayloadConverters{&detail::PackFloatToL16Avx2,
                                                   &detail::UnpackL16ToFloatAvx2}
                            : RtpPayloadConverters{&detail::PackFloatToL16Portable,
                                                   &detail::UnpackL16ToFloatPortable};
            if (pcm && codec->wordLength == 3)
                return avx2 ? RtpPayloadConverters{&detail::PackFloatToL24Avx2,
                                                   &detail::UnpackL24ToFloatAvx2}
                            : RtpPayloadConverters{&detail::PackFloatToL24Portable,
                                                   &detail::UnpackL24ToFloatPortable};
            // Keeps PCM codecs of other word lengths away from the switch below, which looks at
            // the length alone; a four-byte PCM codec would otherwise be given the raw DSD copy.
            if (pcm) return {};
            // DSD words travel in the low bytes of the ring's 32-bit containers.
            switch (codec->wordLength) {
                case 1:
                    return {&PackDsd8, &UnpackDsd8};
                case 2:
                    return {&PackDsd16, &UnpackDsd16};
                case 4:
                    return {&PackDsd32, &UnpackDsd32};
                default:
                    return {};
            }
        case kRtpRingInt24:
            // The word length is in bytes: 2 selects L16 and 3 selects L24. Since both tests
            // require PCM, a DSD codec gets no converters for a 24-bit ring.
            if (pcm && codec->wordLength == 2) return {&PackInt24ToL16, &UnpackL16ToInt24};
            if (pcm && codec->wordLength == 3) return {&PackInt24ToL24, &UnpackL24ToInt24};
            return {};
        case kRtpRingDsd8:
            return container(AudioMode::Dsd64, {&PackDsd8ToDsd32, &UnpackDsd32ToDsd8});
        case kRtpRingDsd16:
            return container(AudioMode::Dsd128, {&PackDsd16ToDsd32, &UnpackDsd32ToDsd16});
        case kRtpRingDsd32:
            // Ring and wire words are both four bytes here, so the float ring's container copy
            // serves unchanged.
            return container(AudioMode::Dsd256, {&PackDsd32, &UnpackDsd32});
        // Reached by any value the enum does not define, such as 1, which it skips; the caller
        // gets nulls rather than a routine with the wrong stride.
        default:
            return {};
    }
}

}  // namespace dsp
