// The RTP L16 and L24 payload converters the streams use (the vector versions where the
// processor has them) beside a plain C packer doing the same conversion, built with the same
// flags, for 2 channels x 48, 8 x 48 and 64 x 6 samples. Each prints its ratio to the plain
// one as "vs_plain" (goal <= 1.0). The L24 pack, called by name, also runs beside GStreamer's
// rtpL24pay making a packet of the same samples already in L24 (no conversion) and prints how
// many times faster it is as "x_rtpL24pay" (goal >= 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "dsp/rtp_payload.h"
#include "platform/core/cpu_features.h"

namespace {

// One packet's form: the sample width, the channels, and the samples of each channel it carries.
struct Shape {
    bool l24;
    std::uint32_t channels;
    std::uint32_t samples;
};
// The benchmarks' argument is an index into this table, so its order matters: entry 0 is the one
// L16 shape, and the L24-only benchmark starts at 1. The payloads are 192, 288, 1152 and 1152
// bytes.
constexpr Shape kShapes[] = {{false, 2, 48}, {true, 2, 48}, {true, 8, 48}, {true, 64, 6}};

// The plain packer: one sample of every ring after the other, scaled, clipped, big-endian.
std::size_t PlainPack(float* const* rings, std::uint32_t first, std::uint8_t* out,
                      std::uint32_t channels, std::uint32_t samples, bool l24) {
    // Full scale is 2^23 or 2^15, but the largest positive integer is one less, so the two ends
    // are clipped at different values: 1.0 in L24 scales to 8388608 and goes out as 7F FF FF,
    // while -1.0 fits as 80 00 00.
    const float scale = l24 ? 8388608.0f : 32768.0f;
    const float high = l24 ? 8388607.0f : 32767.0f;
    std::uint8_t* at = out;
    for (std::uint32_t s = 0; s < samples; ++s) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            float x = rings[c][first + s];
            // NaN is the one value not equal to itself; it becomes silence. Without this it would
            // pass both comparisons below and reach the integer cast, where its result is
            // undefined.
            x = x == x ? x * scale : 0.0f;
            x = x < -scale ? -scale : x;
            x = x > high ? high : x;
            // The cast drops the fraction towards zero, and the clipping before it keeps the value
            // in range. Pack compares payloads byte for byte, so a different rounding here would
            // make its check fail.
            const std::int32_t v = static_cast<std::int32_t>(x);
            if (l24) *at++ = static_cast<std::uint8_t>(v >> 16);
            *at++ = static_cast<std::uint8_t>(v >> 8);
            *at++ = static_cast<std::uint8_t>(v);
        }
    }
    return static_cast<std::size_t>(at - out);
}

// The way back from PlainPack, writing each channel's samples to its ring from position first.
// Returns the bytes read; the caller makes sure that many are there and that first + samples stays
// inside the ring.
std::size_t PlainUnpack(const std::uint8_t* in, float* const* rings, std::uint32_t first,
                        std::uint32_t channels, std::uint32_t samples, bool l24) {
    const std::uint8_t* at = in;
    for (std::uint32_t s = 0; s < samples; ++s) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            if (l24) {
                // The three bytes go to the top of the word so that the arithmetic shift back by 8
                // spreads the sign: FF FF FF becomes 0xFFFFFF00, then -1, then -2^-23.
                const std::uint32_t u = (std::uint32_t{at[0]} << 24) |
                                        (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8);
                rings[c][first + s] =
                    static_cast<float>(static_cast<std::int32_t>(u) >> 8) * 0x1.0p-23f;
                at += 3;
            } else {
                // The cast to 16 bits gives the sign, so 80 00 becomes -32768 and then -1.0.
                rings[c][first + s] =
                    static_cast<float>(static_cast<std::int16_t>((at[0] << 8) | at[1])) *
                    0x1.0p-15f;
                at += 2;
            }
        }
    }
    return static_cast<std::size_t>(at - in);
}

// The rings, their pointer tables and a packet buffer for one shape. table and floats hold the
// same addresses, as void* for the converters and float* for the plain routines. They point into
// rings, so the vectors must not be resized, and a copied Fixture would still point at the first
// one's samples.
struct Fixture {
    explicit Fixture(const Shape& shape)
        : shape(shape),
          rings(shape.channels, std::vector<float>(kRing)),
          wire(std::size_t{shape.samples} * shape.channels * 3) {
        // A fixed seed, so each run packs the same samples.
        std::mt19937 random(7);
        // Within full scale, as a mix bus delivers it: no sample takes either side's clip.
        std::uniform_real_distribution<float> level(-0.999f, 0.999f);
        for (auto& ring : rings) {
            for (float& x : ring) x = level(random);
            table.push_back(ring.data());
            floats.push_back(ring.data());
        }
    }
    static constexpr std::uint32_t kRing = 1024;
    Shape shape;
    std::vector<std::vector<float>> rings;
    std::vector<void*> table;
    std::vector<float*> floats;
    // Sized for 3 bytes a sample even when the shape is L16, which then fills two thirds of it.
    std::vector<std::uint8_t> wire;
};

// Names the shape, and says from the processor features in force, AVX2 or not, which kind of
// converter the figures stand for.
std::string Label(const Shape& shape) {
    return std::string(shape.l24 ? "L24 " : "L16 ") + std::to_string(shape.channels) + "ch x " +
           std::to_string(shape.samples) +
           (platform::cpu::Active().avx2 ? " (vector)" : " (portable)");
}

// Times `own` in the benchmark's loop and `plain` as often right after, each at ring
// positions walking round the rings, and reports the one over the other.
template <class Own, class Plain>
void RunBeside(benchmark::State& state, const Shape& shape, Own own, Plain plain) {
    // The remainder keeps first below span, so first + samples stays inside the ring and no call
    // has to wrap. With 48 samples span is 976: first climbs to 960, and the next step, 1008,
    // becomes 32, so later rounds use other positions.
    const std::uint32_t span = Fixture::kRing - shape.samples;
    std::uint32_t first = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Using the result, and telling the compiler on the next line that memory may have been
        // read, keeps it from dropping a call whose output nobody looks at.
        benchmark::DoNotOptimize(own(first));
        benchmark::ClobberMemory();
        first = (first + shape.samples) % span;
    }
    const double ownSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The second loop starts at the same position and walks the same path, so both sides see the
    // same ring offsets.
    first = 0;
    start = std::chrono::steady_clock::now();
    // Once the state's loop has ended, iterations() is the number of rounds it made. This loop
    // runs outside the library's timing, so the time it reports is that of own alone.
    for (std::int64_t i = 0; i < state.iterations(); ++i) {
        benchmark::DoNotOptimize(plain(first));
        benchmark::ClobberMemory();
        first = (first + shape.samples) % span;
    }
    const double plainSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Both times cover the same number of calls, so their ratio is the cost per call: 0.25 means
    // own takes a quarter of the other's time.
    state.counters["vs_plain"] = ownSeconds / plainSeconds;
    state.SetLabel(Label(shape));
}

// The bytes a pack of the rings' first samples makes.
template <class Packer>
std::vector<std::uint8_t> PackedBy(Fixture& f, Packer packer) {
    // Filled first so that bytes a packer leaves out show as 0xEE and cannot pass as left over
    // from the packer before it.
    std::fill(f.wire.begin(), f.wire.end(), 0xEE);
    const std::size_t bytes = packer(0);
    return {f.wire.begin(), f.wire.begin() + static_cast<std::ptrdiff_t>(bytes)};
}

// The rings' first samples after an unpack.
template <class Unpacker>
std::vector<float> UnpackedBy(Fixture& f, Unpacker unpacker) {
    // 2.0 lies outside what either width can decode to, -1 up to just under 1, so a sample the
    // unpacker did not write stands out and is not mistaken for the old one.
    for (auto& ring : f.rings) std::fill(ring.begin(), ring.begin() + f.shape.samples, 2.0f);
    unpacker(0);
    std::vector<float> samples;
    // Laid out channel after channel, so two results can be compared as plain vectors.
    for (const auto& ring : f.rings)
        samples.insert(samples.end(), ring.begin(), ring.begin() + f.shape.samples);
    return samples;
}

void Pack(benchmark::State& state) {
    Fixture f(kShapes[state.range(0)]);
    const Shape& shape = f.shape;
    // Looked up once, outside the timed loop, so the search is not part of the figure.
    const dsp::RtpPackRoutine pack =
        dsp::FindRtpPayloadConverters(dsp::kRtpRingFloat, shape.l24 ? "L24" : "L16").pack;
    const auto own = [&](std::uint32_t first) {
        return pack(f.table.data(), first, f.wire.data(), shape.channels, shape.samples);
    };
    const auto plain = [&](std::uint32_t first) {
        return PlainPack(f.floats.data(), first, f.wire.data(), shape.channels, shape.samples,
                         shape.l24);
    };
    const std::vector<std::uint8_t> packed = PackedBy(f, own);
    // Checked before any timing, since a ratio means little if the two do different work. For L24
    // with 2 channels of 48 samples the size must be 288 bytes; if it is wrong, the second pack is
    // not made.
    if (packed.size() != std::size_t{shape.samples} * shape.channels * (shape.l24 ? 3 : 2) ||
        packed != PackedBy(f, plain)) {
        state.SkipWithError("the converter's payload is not the plain packer's");
        return;
    }
    RunBeside(
        state, shape,
        [&](std::uint32_t first) {
            return pack(f.table.data(), first, f.wire.data(), shape.channels, shape.samples);
        },
        [&](std::uint32_t first) {
            return PlainPack(f.floats.data(), first, f.wire.data(), shape.channels, shape.samples,
                             shape.l24);
        });
}

void Unpack(benchmark::State& state) {
    Fixture f(kShapes[state.range(0)]);
    const Shape& shape = f.shape;
    const dsp::RtpPayloadConverters converters =
        dsp::FindRtpPayloadConverters(dsp::kRtpRingFloat, shape.l24 ? "L24" : "L16");
    // Gives the unpackers a real payload to read. They write to the rings and not to the wire, so
    // both work from the same bytes.
    converters.pack(f.table.data(), 0, f.wire.data(), shape.channels, shape.samples);
    const std::vector<float> own = UnpackedBy(f, [&](std::uint32_t first) {
        return converters.unpack(f.wire.data(), f.table.data(), first, shape.channels,
                                 shape.samples);
    });
    // An exact comparison of floats: every step on the plain side is a whole number of at most 24
    // bits times a power of two, which a float holds without rounding.
    if (own != UnpackedBy(f, [&](std::uint32_t first) {
            return PlainUnpack(f.wire.data(), f.floats.data(), first, shape.channels, shape.samples,
                               shape.l24);
        })) {
        state.SkipWithError("the converter's samples are not the plain unpacker's");
        return;
    }
    RunBeside(
        state, shape,
        [&](std::uint32_t first) {
            return converters.unpack(f.wire.data(), f.table.data(), first, shape.channels,
                                     shape.samples);
        },
        [&](std::uint32_t first) {
            return PlainUnpack(f.wire.data(), f.floats.data(), first, shape.channels, shape.samples,
                               shape.l24);
        });
}

// rtpL24pay between two pads of our own: raw S24BE buffers in, RTP buffers out and dropped.
class L24Payloader {
public:
    L24Payloader(std::uint32_t channels, std::uint32_t samples) {
        // A static local is initialised once, so GStreamer starts with the first payloader and
        // later ones skip it.
        static const bool initialised = [] {
            gst_init(nullptr, nullptr);
            return true;
        }();
        (void)initialised;
        element_ = gst_element_factory_make("rtpL24pay", nullptr);
        // Without the plugin the other members stay null, Ready() is false, and the destructor has
        // nothing to undo. Push must not be called then.
        if (element_ == nullptr) return;
        // Well above the largest payload here, 1152 bytes plus the RTP header, so one push makes
        // one packet.
        g_object_set(element_, "mtu", 9000u, nullptr);
        GstPadTemplate* srcTemplate =
            gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_new_any());
        GstPadTemplate* sinkTemplate =
            gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_new_any());
        feed_ = gst_pad_new_from_template(srcTemplate, "feed");
        drain_ = gst_pad_new_from_template(sinkTemplate, "drain");
        gst_object_unref(srcTemplate);
        gst_object_unref(sinkTemplate);
        // A chain function owns the buffer it is given, so it has to release it; otherwise every
        // packet made would stay in memory.
        gst_pad_set_chain_function(drain_, [](GstPad*, GstObject*, GstBuffer* buffer) {
            gst_buffer_unref(buffer);
            return GST_FLOW_OK;
        });
        GstPad* in = gst_element_get_static_pad(element_, "sink");
        GstPad* out = gst_element_get_static_pad(element_, "src");
        gst_pad_link(feed_, in);
        gst_pad_link(out, drain_);
        gst_object_unref(in);
        gst_object_unref(out);
        // Both pads have to be active before anything is pushed, since an inactive pad refuses
        // data.
        gst_pad_set_active(feed_, TRUE);
        gst_pad_set_active(drain_, TRUE);
        gst_element_set_state(element_, GST_STATE_PLAYING);
        // GStreamer expects stream-start, caps and segment in this order ahead of the first
        // buffer. The caps tell the payloader the rate and channel count.
        gst_pad_push_event(feed_, gst_event_new_stream_start("l24"));
        // A mask of 0 marks the channels as having no speaker positions, which raw audio caps must
        // say when there are more than two channels.
        GstCaps* caps = gst_caps_new_simple(
            "audio/x-raw", "format", G_TYPE_STRING, "S24BE", "layout", G_TYPE_STRING, "interleaved",
            "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, static_cast<int>(channels),
            "channel-mask", GST_TYPE_BITMASK, guint64{0}, nullptr);
        gst_pad_push_event(feed_, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(feed_, gst_event_new_segment(&segment));
        buffer_ = gst_buffer_new_allocate(nullptr, std::size_t{samples} * channels * 3, nullptr);
        // Any filler will do, as the samples are already big-endian L24 and are not converted.
        gst_buffer_memset(buffer_, 0, 0x12, std::size_t{samples} * channels * 3);
        // The packet's length in nanoseconds: 1,000,000 for 48 samples and 125,000 for 6.
        duration_ = gst_util_uint64_scale(samples, GST_SECOND, 48000);
    }
    ~L24Payloader() {
        if (element_ == nullptr) return;
        // An element must be back in the NULL state before its last reference goes.
        gst_element_set_state(element_, GST_STATE_NULL);
        gst_buffer_unref(buffer_);
        gst_object_unref(feed_);
        gst_object_unref(drain_);
        gst_object_unref(element_);
    }
    bool Ready() const { return element_ != nullptr; }
    // One packet of the buffer's samples, stamped as the next stretch of the stream.
    bool Push() {
        // The same buffer each time, once the payloader has let the last push go: no copy or
        // allocation on our side of the element.
        GstBuffer* buffer = gst_buffer_is_writable(buffer_) ? buffer_ : gst_buffer_copy(buffer_);
        // Stamping needs a writable buffer, one with no other holder. If something downstream
        // still has the last push, the stamp goes on a copy and leaves that packet's time as it
        // was.
        GST_BUFFER_PTS(buffer) = time_;
        GST_BUFFER_DURATION(buffer) = duration_;
        time_ += duration_;
        // gst_pad_push takes over one reference. The extra one keeps buffer_ for the next call,
        // while a copy is simply given away.
        if (buffer == buffer_) gst_buffer_ref(buffer);
        return gst_pad_push(feed_, buffer) == GST_FLOW_OK;
    }

private:
    GstElement* element_ = nullptr;
    GstPad* feed_ = nullptr;
    GstPad* drain_ = nullptr;
    GstBuffer* buffer_ = nullptr;
    GstClockTime time_ = 0;
    GstClockTime duration_ = 0;
};

void PackBesideRtpL24pay(benchmark::State& state) {
    Fixture f(kShapes[state.range(0)]);
    const Shape& shape = f.shape;
    L24Payloader payloader(shape.channels, shape.samples);
    if (!payloader.Ready()) {
        state.SkipWithError("GStreamer has no rtpL24pay here");
        return;
    }
    // An untimed first push, which settles the format and shows that the element accepts it before
    // the loop starts.
    if (!payloader.Push()) {
        state.SkipWithError("rtpL24pay refused the samples");
        return;
    }
    RunBeside(
        state, shape,
        [&](std::uint32_t first) {
            // Called directly and not through the lookup that Pack uses, so this stays the same
            // routine whatever the lookup would choose.
            return dsp::PackFloatToL24(f.table.data(), first, f.wire.data(), shape.channels,
                                       shape.samples);
        },
        [&](std::uint32_t) { return payloader.Push() ? std::size_t{1} : std::size_t{0}; });
    // RunBeside has put the payloader in the plain packer's place, so the inverse says how many
    // times faster the pack is: 0.25 becomes 4. The old name is then removed, as it would claim a
    // comparison with the plain packer.
    state.counters["x_rtpL24pay"] = 1.0 / state.counters["vs_plain"];
    state.counters.erase("vs_plain");
}

BENCHMARK(Pack)->DenseRange(0, 3);
// Starts at 1 because shape 0 is L16, which neither side of this comparison handles.
BENCHMARK(PackBesideRtpL24pay)->DenseRange(1, 3);
BENCHMARK(Unpack)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
