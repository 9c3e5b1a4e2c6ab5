#include "dsp/pellix/pellix_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp::pellix {
namespace {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

Float4 Load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

Float4 Splat(float x) { return Float4{x, x, x, x}; }

constexpr int kMaxLaneSections = 8;  // what a meter's cascade may hold

bool Usable(const BiquadState* f) {
    return f != nullptr && f->identifier == kBiquadIdentifier && f->sections >= 1 &&
           f->delay != nullptr && f->taps != nullptr;
}

// Up to N channels with the same number of sections, one a lane; unused lanes repeat lane 0
// and are thrown away. Each lane's arithmetic is the one-channel routine's, in its order, and
// its energy is summed in double on its own: every width gives the same results.
template <int N>
struct LaneVectors;
template <>
struct LaneVectors<4> {
    using Float = float __attribute__((vector_size(16)));
    using Double = double __attribute__((vector_size(32)));
};
template <>
struct LaneVectors<8> {
    using Float = float __attribute__((vector_size(32)));
    using Double = double __attribute__((vector_size(64)));
};

template <int N>
[[gnu::always_inline]] inline void FilterLanes(const float* const* in, BiquadState* const* f,
                                               int lanes, int sections, std::uint32_t count,
                                               double* energies) {
    using FloatN = typename LaneVectors<N>::Float;
    using DoubleN = typename LaneVectors<N>::Double;
    FloatN b0[kMaxLaneSections], b1[kMaxLaneSections], b2[kMaxLaneSections];
    FloatN a1[kMaxLaneSections], a2[kMaxLaneSections];
    FloatN d1[kMaxLaneSections], d2[kMaxLaneSections];
    for (int s = 0; s < sections; ++s) {
        for (int l = 0; l < N; ++l) {
            const BiquadState& st = *f[l < lanes ? l : 0];
            const float* t = st.taps + 5 * s;
            b0[s][l] = t[0];
            b1[s][l] = t[1];
            b2[s][l] = t[2];
            a1[s][l] = t[3];
            a2[s][l] = t[4];
            d1[s][l] = st.delay[2 * s];
            d2[s][l] = st.delay[2 * s + 1];
        }
    }
    const float* p[N];
    for (int l = 0; l < N; ++l) p[l] = in[l < lanes ? l : 0];
    DoubleN energy = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        FloatN x;
        for (int l = 0; l < N; ++l) x[l] = p[l][i];
        for (int s = 0; s < sections; ++s) {
            const FloatN y = b0[s] * x + d1[s];
            d1[s] = b1[s] * x + d2[s] - a1[s] * y;
            d2[s] = b2[s] * x - a2[s] * y;
            x = y;
        }
        const DoubleN wide = __builtin_convertvector(x, DoubleN);
        energy += wide * wide;
    }
    for (int l = 0; l < lanes; ++l) {
        for (int s = 0; s < sections; ++s) {
            f[l]->delay[2 * s] = d1[s][l];
            f[l]->delay[2 * s + 1] = d2[s][l];
        }
        energies[l] = energy[l];
    }
}

// The lanes for the baseline processor, eight-lane vectors and AVX-512 (the file is built
// without contraction into fused multiply-adds, so their sums stay the portable ones). A meter
// has at most six channels: AVX-512 takes them in one group too, with its larger register file.
using LanesRoutine = void (*)(const float* const*, BiquadState* const*, int, int, std::uint32_t,
                              double*);
void FilterLanesPortable(const float* const* in, BiquadState* const* f, int lanes, int sections,
                         std::uint32_t count, double* energies) {
    FilterLanes<4>(in, f, lanes, sections, count, energies);
}
__attribute__((target("avx2"))) void FilterLanesAvx2(const float* const* in,
                                                     BiquadState* const* f, int lanes,
                                                     int sections, std::uint32_t count,
                                                     double* energies) {
    FilterLanes<8>(in, f, lanes, sections, count, energies);
}
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void FilterLanesAvx512(
    const float* const* in, BiquadState* const* f, int lanes, int sections, std::uint32_t count,
    double* energies) {
    FilterLanes<8>(in, f, lanes, sections, count, energies);
}

// In the order of VectorKernels.
struct FilterVersion {
    LanesRoutine lanes;
    int width;
};
constexpr FilterVersion kFilterVersions[] = {
    {&FilterLanesPortable, 4},
    {&FilterLanesAvx2, 8},
    {&FilterLanesAvx512, 8},
};
VersionChoice<FilterVersion> g_filterVersion{kFilterVersions};

}  // namespace

bool SelectFilterKernels(FilterKernels kernels) { return g_filterVersion.Select(kernels); }

FilterKernels SelectFilterKernels() { return g_filterVersion.Select(); }

bool KWeightedEnergies(const PellixInputs& inputs, BiquadState* const* filters,
                       std::uint32_t channels, std::uint32_t count, double* energies) {
    if (count < 1 || channels > kPellixMaxChannels) return false;
    for (std::uint32_t ch = 0; ch < channels; ++ch) {
        if (inputs[ch] == nullptr || !Usable(filters[ch])) return false;
    }
    // Channels in order, a vector's width at a time, a group ending where the section count
    // changes.
    const FilterVersion& version = g_filterVersion.Chosen();
    std::uint32_t ch = 0;
    while (ch < channels) {
        const int sections = filters[ch]->sections;
        int lanes = 1;
        while (lanes < version.width && ch + lanes < channels &&
               filters[ch + lanes]->sections == sections)
            ++lanes;
        if (sections <= kMaxLaneSections) {
            version.lanes(&inputs[ch], &filters[ch], lanes, sections, count, energies + ch);
        } else {
            // Longer cascades than a meter lays out: one channel at a time.
            for (int l = 0; l < lanes; ++l) {
                BiquadState& f = *filters[ch + l];
                const float* x = inputs[ch + l];
                double energy = 0.0;
                for (std::uint32_t k = 0; k < count; ++k) {
                    float y = x[k];
                    for (int s = 0; s < f.sections; ++s) {
                        const float* t = f.taps + 5 * s;
                        float& s1 = f.delay[2 * s];
                        float& s2 = f.delay[2 * s + 1];
                        const float out = t[0] * y + s1;
                        s1 = t[1] * y + s2 - t[3] * out;
                        s2 = t[2] * y - t[4] * out;
                        y = out;
                    }
                    energy += double{y} * y;
                }
                energies[ch + l] = energy;
            }
        }
        ch += static_cast<std::uint32_t>(lanes);
    }
    return true;
}

void Oversample(std::uint32_t phases, std::uint32_t taps, const float* coefficients, float* delay,
                std::uint32_t count, const float* input, float* output) {
    constexpr std::uint32_t kMaxTaps = 256;
    constexpr std::uint32_t kChunk = 256;
    if (phases != 4 || taps < 1 || taps > kMaxTaps) {
        PolyphaseFirStep(phases, taps, coefficients, delay, count, input, output, nullptr);
        return;
    }
    // The four phases of tap k sit together at coefficients[4k]: one vector a tap.
    // `window` holds the taps - 1 samples before the chunk, oldest first, then the chunk; only
    // the history moves, once a chunk.
    const std::uint32_t history = taps - 1;
    float window[kMaxTaps - 1 + kChunk];
    for (std::uint32_t j = 0; j < history; ++j) window[j] = delay[history - 1 - j];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t n = std::min(kChunk, count - done);
        std::memcpy(window + history, input + done, n * sizeof(float));
        // Input i's tap k reads window[i + history - k].
        std::uint32_t i = 0;
        for (; i + 2 <= n; i += 2) {
            Float4 s0 = {}, s1 = {};
            for (std::uint32_t k = 0; k < taps; ++k) {
                const Float4 c = Load4(coefficients + 4 * k);
                s0 += Splat(window[i + history - k]) * c;
                s1 += Splat(window[i + 1 + history - k]) * c;
            }
            Store4(output + 4 * (done + i), s0);
            Store4(output + 4 * (done + i + 1), s1);
        }
        for (; i < n; ++i) {
            Float4 s0 = {};
            for (std::uint32_t k = 0; k < taps; ++k)
                s0 += Splat(window[i + history - k]) * Load4(coefficients + 4 * k);
            Store4(output + 4 * (done + i), s0);
        }
        done += n;
        // The delay line as PolyphaseFirStep leaves it: the newest taps samples, newest first.
        if (done == count) {
            const float* last = window + history + n - 1;
            for (std::uint32_t k = 0; k < taps; ++k) delay[k] = last[-static_cast<std::ptrdiff_t>(k)];
        } else {
            std::memmove(window, window + n, history * sizeof(float));
        }
    }
}

void PeakAndPosition(const float* x, std::uint32_t count, float& peak, std::uint32_t& at) {
    peak = 0.0f;
    at = 0;
    if (count == 0) return;
    // The largest magnitude four lanes at a time; a NaN anywhere leaves it to the plain scan,
    // whose answer then depends on where the NaN sits.
    const Int4 magnitude = Int4{} + 0x7fffffff;
    Float4 best = {};
    Int4 nan = {};
    std::uint32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        Float4 v = Load4(x + k);
        v = reinterpret_cast<Float4>(reinterpret_cast<Int4>(v) & magnitude);
        nan |= v != v;
        best = v > best ? v : best;
    }
    float top = std::fmax(std::fmax(best[0], best[1]), std::fmax(best[2], best[3]));
    bool clean = (nan[0] | nan[1] | nan[2] | nan[3]) == 0;
    for (; k < count; ++k) {
        const float v = std::fabs(x[k]);
        clean = clean && v == v;
        top = std::fmax(top, v);
    }
    if (clean) {
        std::uint32_t first = 0;
        while (std::fabs(x[first]) != top) ++first;
        peak = top;
        at = first;
        return;
    }
    peak = std::fabs(x[0]);
    for (std::uint32_t j = 1; j < count; ++j) {
        const float v = std::fabs(x[j]);
        if (v > peak) {
            peak = v;
            at = j;
        }
    }
}

}  // namespace dsp::pellix
