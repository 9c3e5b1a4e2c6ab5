#pragma once
// Pellix metering: per stem (the stereo pair and the six-channel surround stem of a studio's
// outgoing buses) sample peak, true peak, RMS, quasi-peak, pair correlations, loudness and a
// logger of them per interval, on the records of dsp/pellix_records.h.
//
// Period path rules: nothing here allocates, locks or blocks; every core address read from a
// shared record goes through the CoreAddressSpace, and every length, count and index the host
// wrote is checked before it is used. Each stem is measured on the one core whose output slice
// holds it (KeepPellixStemsTogether makes the distribution keep it there).

#include <array>
#include <cstdint>

#include "dsp/kernel/core_address_space.h"
#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_stages.h"
#include "dsp/pellix/pellix_records.h"
#include "platform/core/hresult.h"

namespace dsp {

// Results of the meter routines.
inline constexpr std::int32_t kPellixOk = 0;
inline constexpr std::int32_t kPellixFailed = -1;      // a record or parameter is unusable
inline constexpr std::int32_t kPellixSplitStem = -2;   // a stem spans two cores

// One period of each channel of a stem; entries past the block's channel count are not read.
using PellixInputs = std::array<const float*, kPellixMaxChannels>;

// ---- the meters, one period of `count` samples on one meter block ---------------------------
// Each answers kPellixOk, ERROR_BAD_ARGUMENTS (nothing touched) or kPellixFailed.

std::int32_t TruePeakMeter(const CoreAddressSpace& space, PellixMeterBlock& block,
                           const PellixInputs& inputs, std::uint32_t count);
std::int32_t RmsMeter(const CoreAddressSpace& space, PellixMeterBlock& block,
                      const PellixInputs& inputs, std::uint32_t count);
std::int32_t QuasiPeakMeter(const CoreAddressSpace& space, PellixMeterBlock& block,
                            const PellixInputs& inputs, std::uint32_t count);
// kPellixFailed unless the block has 2 channels.
std::int32_t StereoPeakMeter(const CoreAddressSpace& space, PellixMeterBlock& block,
                             const PellixInputs& inputs, std::uint32_t count);
// kPellixFailed unless the block has 6 channels.
std::int32_t SurroundPeakMeter(const CoreAddressSpace& space, PellixMeterBlock& block,
                               const PellixInputs& inputs, std::uint32_t count);
std::int32_t CorrelationMeter(const CoreAddressSpace& space, PellixMeterBlock& block,
                              const PellixInputs& inputs, std::uint32_t count);
// Loudness after ITU-R BS.1770 (dsp/pellix_loudness.h has its conversions).
std::int32_t LoudnessMeter(const CoreAddressSpace& space, PellixMeterBlock& block,
                           const PellixInputs& inputs, std::uint32_t count);

// Condenses one period of the block's results into the logger's current interval and publishes
// the interval at its end once the host acknowledged the previous one. kPellixOk (also when the
// logger is disabled), or kPellixFailed for a null logger or block, a count of 0, a block without
// channels or an interval length below 1.
std::int32_t PellixLoggerStep(const CoreAddressSpace& space, PellixLogger* logger,
                              const PellixMeterBlock* block, std::uint32_t count,
                              std::uint64_t sampleTime);

// Mixes the six surround inputs (null: silent) into the record's two fold-down buffers with the
// active coefficients, taking the pending ones first when their change counter moved. The count,
// or kPellixFailed when the record or a fold-down buffer is missing.
std::int32_t FoldDownSixToTwo(const CoreAddressSpace& space, PellixRecord* record,
                              const PellixInputs& surround, std::uint32_t count);

// ---- per period -----------------------------------------------------------------------------

// PellixProcess, the metering's stage, is declared with the kernel's stage table
// (dsp/kernel/kernel_stages.h) that holds it.

// ---- distribution ---------------------------------------------------------------------------

// Moves the cuts between the output slices of the state at core address `state` so that the
// buses of each stem of its Pellix record lie in one slice: a cut inside a stem's bus range goes
// to whichever edge of that range moves fewer buses. Stems whose ranges overlap are kept
// together. Run by the distribution after it split the channels (not on the period path).
// False when the state can't be read; true otherwise, also when it has no Pellix record.
bool KeepPellixStemsTogether(const CoreAddressSpace& space, std::uint32_t state);

}  // namespace dsp
