#pragma once
// A Pellix meter block laid out in fake shared memory as the host lays it out, with the host's
// way of publishing parameters, and the test signals the meters are checked with.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/pellix/pellix.h"
#include "dsp/pellix/pellix_loudness.h"
#include "dsp/pellix/pellix_setup.h"
#include "dsp/tests/fake_core_memory.h"

namespace dsp::test {

inline float FromDb(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }
inline double ToDb(double linear) { return 20.0 * std::log10(linear); }

// One channel per entry, equal lengths.
using Signal = std::vector<std::vector<float>>;

// A sine of `amplitude` at `frequency` Hz, starting at `phase` radians.
inline std::vector<float> Sine(double seconds, std::uint32_t rate, double frequency,
                               double amplitude, double phase = 0.0) {
    std::vector<float> x(static_cast<std::size_t>(std::llround(seconds * rate)));
    for (std::size_t k = 0; k < x.size(); ++k) {
        x[k] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * k / rate + phase));
    }
    return x;
}

// Stretches of a 1 kHz tone with a level per channel (nullopt-like: below -200 dBFS is silence),
// the phase running on across the stretches.
struct Stretch {
    double seconds;
    std::array<double, 6> dbfs;
};
inline Signal SteppedTone(const std::vector<Stretch>& stretches, std::uint32_t channels,
                          std::uint32_t rate, double frequency = 1000.0) {
    Signal signal(channels);
    std::size_t at = 0;
    for (const Stretch& s : stretches) {
        const std::size_t n = static_cast<std::size_t>(std::llround(s.seconds * rate));
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            const double a = s.dbfs[ch] < -200.0 ? 0.0 : FromDb(s.dbfs[ch]);
            for (std::size_t k = 0; k < n; ++k) {
                signal[ch].push_back(static_cast<float>(a * std::sin(2.0 * M_PI * frequency * (at + k) / rate)));
            }
        }
        at += n;
    }
    return signal;
}

class PellixMeter {
public:
    PellixMeter(std::uint32_t rate, std::uint32_t period, std::uint32_t channels)
        : memory_(std::make_unique<FakeCoreMemory>(std::size_t{24} << 20)),
          rate_(rate),
          period_(period),
          channels_(channels) {
        address_ = memory_->New<PellixMeterBlock>();
        EXPECT_TRUE(SetUpPellixMeter(*memory_, address_, rate, period, channels));
        block_ = memory_->At<PellixMeterBlock>(address_);
    }
    // A block already laid out in `memory`.
    PellixMeter(std::unique_ptr<FakeCoreMemory> memory, std::uint32_t address, std::uint32_t rate,
                std::uint32_t period, std::uint32_t channels)
        : memory_(std::move(memory)), rate_(rate), period_(period), channels_(channels) {
        address_ = address;
        block_ = memory_->At<PellixMeterBlock>(address_);
    }

    PellixMeterBlock& block() { return *block_; }
    FakeCoreMemory& memory() { return *memory_; }
    const CoreAddressSpace& space() const { return *memory_; }
    std::uint32_t address() const { return address_; }
    std::uint32_t rate() const { return rate_; }
    std::uint32_t period() const { return period_; }
    std::uint32_t channels() const { return channels_; }

    template <class T>
    T* Array(std::uint32_t address, std::size_t count) {
        return memory_->At<T>(address, count);
    }
    float* Floats(std::uint32_t address) { return Array<float>(address, channels_ + 1); }

    // The host's loudness set-up: every window, integration and maximum on, BS.1770 gates.
    void EnableLoudness(bool paused = false) {
        PellixMeterBlock& b = *block_;
        b.momentaryEnable = b.shortTermEnable = b.thirdEnable = 1;
        b.momentaryIntegrationEnable = b.shortTermIntegrationEnable = 1;
        b.momentaryMaximumEnable = b.shortTermMaximumEnable = 1;
        b.relativeGateFactor = 0.1f;  // -10 LU
        b.loudnessHoldSamples = -1;
        b.thirdWindowPeriods = 1;
        b.paused = paused ? 1 : 0;
        ++b.integrationReset;
        ++b.momentaryMaximumReset;
        ++b.shortTermMaximumReset;
        ++b.loudnessChange;
    }
    void EnableTruePeak() {
        PellixMeterBlock& b = *block_;
        b.tpEnable = 1;
        b.tpMaximumEnable = 1;
        b.tpRelease = 0.0f;
        b.tpHoldSamples = -1;
        b.paused = 0;
        ++b.tpMaximumReset;
        ++b.tpChange;
    }

    // Feeds the signal period by period into `meter` (one of the meter routines), calling
    // `after` (when given) after each period with the samples fed so far.
    using Meter = std::int32_t (*)(const CoreAddressSpace&, PellixMeterBlock&, const PellixInputs&,
                                   std::uint32_t);
    void Feed(const Signal& signal, std::initializer_list<Meter> meters,
              const std::function<void(std::size_t)>& after = nullptr) {
        ASSERT_EQ(signal.size(), channels_);
        const std::size_t length = signal[0].size();
        for (std::size_t at = 0; at + period_ <= length; at += period_) {
            PellixInputs inputs{};
            for (std::uint32_t ch = 0; ch < channels_; ++ch) inputs[ch] = signal[ch].data() + at;
            for (Meter meter : meters) ASSERT_EQ(meter(*memory_, *block_, inputs, period_), kPellixOk);
            if (after) after(at + period_);
        }
    }

    // Readings as the host makes them.
    float Momentary(std::uint32_t entry) {
        return PowerToLoudness(Floats(block_->momentarySums)[entry] / (period_ * block_->momentaryPeriods));
    }
    float ShortTerm(std::uint32_t entry) {
        return PowerToLoudness(Floats(block_->shortTermSums)[entry] / (period_ * block_->shortTermPeriods));
    }
    IntegratedLoudness Integrated(float relativeGateDb = -10.0f) {
        return IntegratedLoudnessFromHistogram(block_->momentaryHistogram, block_->momentaryGatedEnergy,
                                               block_->momentaryGatedCount, period_, relativeGateDb);
    }
    LoudnessRange Range() {
        return LoudnessRangeFromHistogram(block_->shortTermHistogram, block_->shortTermGatedEnergy,
                                          block_->shortTermGatedCount, period_);
    }
    std::uint32_t MomentaryCounts() const { return Total(block_->momentaryHistogram); }
    std::uint32_t ShortTermCounts() const { return Total(block_->shortTermHistogram); }

private:
    static std::uint32_t Total(const std::uint32_t* bins) {
        std::uint32_t total = 0;
        for (std::uint32_t k = 0; k < kPellixHistogramBins; ++k) total += bins[k];
        return total;
    }

    std::unique_ptr<FakeCoreMemory> memory_;
    std::uint32_t rate_;
    std::uint32_t period_;
    std::uint32_t channels_;
    std::uint32_t address_ = 0;
    PellixMeterBlock* block_ = nullptr;
};

}  // namespace dsp::test
