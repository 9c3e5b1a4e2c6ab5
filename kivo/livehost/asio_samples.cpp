/*
 * Picks a conversion by the driver's sample type, with one switch for each direction and a size
 * lookup that has to agree with both. PCM types go to the dsp converters, 32-bit floats are
 * copied, and DSD words are taken apart into bytes or put together from them. The audio mode
 * decides how many bytes a DSD word holds, while PCM conversions do not look at it. Callers step
 * through device buffers by AsioDeviceSampleBytes, so a type added to one switch needs its size
 * there as well.
 */
#include "kivo/livehost/asio_samples.h"

#include <cstring>

#include "dsp/sample_converters.h"
#include "platform/devices/asio/asio_driver.h"
#include "vncommon/time/audio_format.h"

namespace kivo {

namespace asio = platform::asio;

namespace {

// The engine runs DSD at 352800 words a second, so a word of 1, 2 or 4 bytes carries 8, 16 or 32
// bits: 352800 * 8 = 2822400 for mode 2. The 0 of the other modes makes the byte loops write
// nothing.
ULONG DsdBytes(LONG mode) {
    switch (mode) {
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
            return 4;
        default:
            return 0;
    }
}

// Types the module knows but does not convert.
ULONG UnconvertedBytes(std::int32_t type) {
    // These sizes matter although the samples are not converted: with them the zero fill covers
    // the whole device buffer, 3840 bytes for 480 samples of eight bytes.
    switch (type) {
        case 0:  // Int16MSB
            return 2;
        case 1:  // Int24MSB
            return 3;
        case 2:  // Int32MSB
        case 3:  // Float32MSB
        case 8:
        case 9:
        case 10:
        case 11:  // Int32MSB16..24
        case 24:
        case 25:
        case 26:  // Int32LSB16..20
            return 4;
        case 4:  // Float64MSB
        case asio::kAsioFloat64:
            return 8;
        default:
            return 0;
    }
}

// The one type of its family with a converter; 24 to 26 are in the table above and come out as
// zeros.
constexpr std::int32_t kInt32Lsb24 = 27;

}  // namespace

ULONG AsioDeviceSampleBytes(std::int32_t type, LONG audioMode) {
    switch (type) {
        case asio::kAsioInt16:
            return 2;
        case asio::kAsioInt24:
            return 3;
        case asio::kAsioInt32:
        case asio::kAsioFloat32:
        case kInt32Lsb24:
            return 4;
        case asio::kAsioDsdInt8Lsb1:
        case asio::kAsioDsdInt8Msb1:
        case asio::kAsioDsdInt8Ner8:
            return DsdBytes(audioMode);
        default:
            return UnconvertedBytes(type);
    }
}

// Goes by the mode and not by the sample type, so stores and device halves get the same fill. The
// bits of 0x55 are ones and zeros in turn, equal in number, which a DSD stream plays as silence.
std::uint8_t AsioSilenceByte(LONG audioMode) {
    return vncommon::SilenceByteOf(static_cast<std::uint32_t>(audioMode));
}

// The device buffer must have room for count samples of the size AsioDeviceSampleBytes gives. In
// the PCM modes the engine words are read as floats through the cast.
void AsioEngineToDevice(std::int32_t type, LONG audioMode, const std::uint32_t* engine,
                        void* device, std::size_t count) {
    const auto* floats = reinterpret_cast<const float*>(engine);
    auto* out = static_cast<std::uint8_t*>(device);
    switch (type) {
        case asio::kAsioInt16:
            dsp::FloatToInt16(floats, reinterpret_cast<std::int16_t*>(out), count);
            return;
        case asio::kAsioInt24:
            dsp::FloatToInt24(floats, out, count);
            return;
        case asio::kAsioInt32:
            dsp::FloatToInt32(floats, reinterpret_cast<std::int32_t*>(out), count);
            return;
        case kInt32Lsb24:
            dsp::FloatToInt24In32(floats, reinterpret_cast<std::int32_t*>(out), count);
            return;
        case asio::kAsioFloat32:
            std::memcpy(out, engine, count * 4);
            return;
        // The low byte is the earliest, so it is written first. In mode 4 the word 0x44332211
        // becomes the bytes 11 22 33 44; in mode 3 the bytes 11 22 are written and the upper half
        // of the word is not used.
        case asio::kAsioDsdInt8Msb1: {
            const ULONG bytes = DsdBytes(audioMode);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t word = engine[i];
                for (ULONG b = 0; b < bytes; ++b) *out++ = static_cast<std::uint8_t>(word >> (8 * b));
            }
            return;
        }
        // Same byte order, but the bits inside a byte are turned round: 0x01 goes out as 0x80.
        case asio::kAsioDsdInt8Lsb1: {
            const auto& rev = dsp::BuildBitReverseTable();
            const ULONG bytes = DsdBytes(audioMode);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t word = engine[i];
                for (ULONG b = 0; b < bytes; ++b) {
                    *out++ = rev[static_cast<std::uint8_t>(word >> (8 * b))];
                }
            }
            return;
        }
        case asio::kAsioDsdInt8Ner8:
            return;  // 8-bit DSD samples are not produced: the device half stays as it was
        default:
            // All-zero bytes mean zero in either byte order and for integers and floats alike, so
            // one fill does for these types. An unknown type has size 0 and nothing is written.
            std::memset(out, 0, count * UnconvertedBytes(type));
            return;
    }
}

// Writes count engine words whatever the type, so a store or FIFO does not keep old samples when a
// channel cannot be converted.
void AsioDeviceToEngine(std::int32_t type, LONG audioMode, const void* device,
                        std::uint32_t* engine, std::size_t count) {
    auto* floats = reinterpret_cast<float*>(engine);
    const auto* in = static_cast<const std::uint8_t*>(device);
    switch (type) {
        case asio::kAsioInt16:
            dsp::Int16ToFloat(reinterpret_cast<const std::int16_t*>(in), floats, count);
            return;
        case asio::kAsioInt24:
            dsp::Int24ToFloat(in, floats, count);
            return;
        case asio::kAsioInt32:
            dsp::Int32ToFloat(reinterpret_cast<const std::int32_t*>(in), floats, count);
            return;
        case kInt32Lsb24:
            dsp::Int24In32ToFloat(reinterpret_cast<const std::int32_t*>(in), floats, count);
            return;
        case asio::kAsioFloat32:
            std::memcpy(engine, in, count * 4);
            return;
        case asio::kAsioDsdInt8Msb1:
        case asio::kAsioDsdInt8Lsb1: {
            const ULONG bytes = DsdBytes(audioMode);
            // A DSD type outside the DSD modes has no bytes to read and takes the silence fill at
            // the end.
            if (bytes == 0) break;
            const bool reverse = type == asio::kAsioDsdInt8Lsb1;
            const auto& rev = dsp::BuildBitReverseTable();
            for (std::size_t i = 0; i < count; ++i) {
                // The word starts at zero, so bytes a mode does not use stay zero: in mode 3 the
                // bytes 11 22 give 0x00002211.
                std::uint32_t word = 0;
                for (ULONG b = 0; b < bytes; ++b) {
                    const std::uint8_t byte = reverse ? rev[*in] : *in;
                    word |= std::uint32_t{byte} << (8 * b);
                    ++in;
                }
                engine[i] = word;
            }
            return;
        }
        default:
            break;
    }
    std::memset(engine, AsioSilenceByte(audioMode), count * 4);
}

}  // namespace kivo
