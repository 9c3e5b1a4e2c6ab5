// DSD from the engine written by both bit orders and checked against an independent decoder:
// the least-significant-bit-first bytes are stored as a DSF file (that format's bit order), the
// most-significant-bit-first bytes as a DFF file, and ffmpeg must decode both to the same PCM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kivo/livehost/asio_samples.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

struct Bytes {
    std::vector<std::uint8_t> data;
    void Tag(const char* t) { data.insert(data.end(), t, t + 4); }
    void Le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Be(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Append(const std::vector<std::uint8_t>& more) {
        data.insert(data.end(), more.begin(), more.end());
    }
};

// Mono, one block of 4096 bytes at a time (the stream is a whole number of blocks).
std::vector<std::uint8_t> Dsf(const std::vector<std::uint8_t>& lsbFirst, std::uint32_t rate) {
    Bytes b;
    const std::uint64_t total = 28 + 52 + 12 + lsbFirst.size();
    b.Tag("DSD ");
    b.Le(28, 8);
    b.Le(total, 8);
    b.Le(0, 8);
    b.Tag("fmt ");
    b.Le(52, 8);
    b.Le(1, 4);  // version
    b.Le(0, 4);  // raw DSD
    b.Le(1, 4);  // mono
    b.Le(1, 4);  // channels
    b.Le(rate, 4);
    b.Le(1, 4);  // one bit a sample, least significant bit first
    b.Le(lsbFirst.size() * 8, 8);
    b.Le(4096, 4);
    b.Le(0, 4);
    b.Tag("data");
    b.Le(12 + lsbFirst.size(), 8);
    b.Append(lsbFirst);
    return b.data;
}

std::vector<std::uint8_t> Dff(const std::vector<std::uint8_t>& msbFirst, std::uint32_t rate) {
    Bytes prop;
    prop.Tag("SND ");
    prop.Tag("FS  ");
    prop.Be(4, 8);
    prop.Be(rate, 4);
    prop.Tag("CHNL");
    prop.Be(6, 8);
    prop.Be(1, 2);
    prop.Tag("C   ");
    prop.Tag("CMPR");
    prop.Be(8, 8);
    prop.Tag("DSD ");
    prop.Be(3, 1);
    prop.data.insert(prop.data.end(), {'r', 'a', 'w'});
    Bytes body;
    body.Tag("DSD ");
    body.Tag("FVER");
    body.Be(4, 8);
    body.Be(0x01050000, 4);
    body.Tag("PROP");
    body.Be(prop.data.size(), 8);
    body.Append(prop.data);
    body.Tag("DSD ");
    body.Be(msbFirst.size(), 8);
    body.Append(msbFirst);
    Bytes file;
    file.Tag("FRM8");
    file.Be(body.data.size(), 8);
    file.Append(body.data);
    return file.data;
}

void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> Decode(const fs::path& in, const fs::path& out) {
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + in.string() +
                                "' -f f32le -acodec pcm_f32le '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(out, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), {});
}

TEST(AsioDsdFilesTest, FfmpegDecodesBothBitOrdersToTheSamePcm) {
    const fs::path dir = fs::temp_directory_path() / ("livehost-dsd-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { if (std::getenv("KEEP_DSD") == nullptr) fs::remove_all(dir); }
    } cleanup{dir};

    struct Mode {
        LONG mode;
        std::uint32_t rate;
    };
    for (const Mode m : {Mode{2, 2822400}, Mode{3, 5644800}, Mode{4, 11289600}}) {
        SCOPED_TRACE(m.mode);
        // A first-order modulator of a slow ramp: a plausible one-bit signal.
        const ULONG bytes = AsioDeviceSampleBytes(32, m.mode);
        const std::size_t streamBytes = 4096 * 4;
        std::vector<std::uint32_t> engine(streamBytes / bytes);
        double integrator = 0;
        std::size_t bit = 0;
        for (auto& word : engine) {
            word = 0;
            for (ULONG b = 0; b < 8 * bytes; ++b, ++bit) {
                const double input = 0.5 * static_cast<double>(bit % 20000) / 20000.0 - 0.25;
                const bool one = integrator >= 0;
                integrator += input - (one ? 1.0 : -1.0);
                // Within each byte the first sample is the most significant bit of the engine
                // byte as the decoders of the most-significant-bit-first order read it.
                if (one) word |= 1U << (8 * (b / 8) + (7 - b % 8));
            }
        }
        std::vector<std::uint8_t> lsb(streamBytes), msb(streamBytes);
        AsioEngineToDevice(32, m.mode, engine.data(), lsb.data(), engine.size());
        AsioEngineToDevice(33, m.mode, engine.data(), msb.data(), engine.size());
        ASSERT_NE(lsb, msb);
        const std::string stem = "m" + std::to_string(m.mode);
        Write(dir / (stem + ".dsf"), Dsf(lsb, m.rate));
        Write(dir / (stem + ".dff"), Dff(msb, m.rate));
        const std::vector<char> fromDsf = Decode(dir / (stem + ".dsf"), dir / (stem + "-dsf.raw"));
        const std::vector<char> fromDff = Decode(dir / (stem + ".dff"), dir / (stem + "-dff.raw"));
        ASSERT_FALSE(fromDsf.empty());
        ASSERT_EQ(fromDsf.size(), fromDff.size());
        // The two decoders start their filters from different idle states: compare once those
        // have left the filter.
        constexpr std::size_t kSettle = 64 * 4;
        ASSERT_GT(fromDsf.size(), kSettle);
        EXPECT_TRUE(std::equal(fromDsf.begin() + kSettle, fromDsf.end(), fromDff.begin() + kSettle));
        // Not silence: the decoders saw the same non-trivial signal.
        const auto* pcm = reinterpret_cast<const float*>(fromDsf.data());
        float peak = 0;
        for (std::size_t i = 0; i < fromDsf.size() / 4; ++i) peak = std::max(peak, std::abs(pcm[i]));
        EXPECT_GT(peak, 0.05F);
    }
}

}  // namespace
}  // namespace kivo
