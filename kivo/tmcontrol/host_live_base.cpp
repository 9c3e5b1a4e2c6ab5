/*
 * Supplies the default behaviour that concrete live modules inherit: channel tables, buffer
 * bookkeeping, fixed answers to device queries and 16-bit sample conversion. Create stores rate
 * and mode, then builds one core block per side holding the entries followed by the samples they
 * point to. EnumerateLives hands the entry addresses to a callback, and IdentifyEntry turns such
 * an address back into a side and index. EndPeriod copies the output samples period by period into
 * outputStore_ and calls the module's Flush once that buffer is full. Channel counts, buffer
 * lengths and stores stay zero or empty here, so a module must set them before these paths do
 * anything.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo/tmcontrol/host_live_base.h"
#include "platform/core/hresult.h"
#include "vncommon/time/audio_format.h"

namespace kivo {

namespace {
constexpr ULONG kInputSelector = 0;
constexpr ULONG kOutputSelector = 1;
constexpr ULONG kInputLiveKind = 0;
constexpr ULONG kOutputLiveKind = 9;
constexpr ULONG kLiveDirection = 2;
// IdentifyEntry reports outputs with this kind, whereas EnumerateLives reports them with
// kOutputLiveKind (9). The two numberings must not be mixed.
constexpr ULONG kOutputEntryKind = 1;
constexpr LONG kOutOfMemory = 8;
constexpr LONG kEnumerationStopped = 63;
}  // namespace

CHostLiveBase::~CHostLiveBase() {
    // Virtual dispatch no longer reaches a derived override once the base destructor runs. The
    // qualified name makes it plain that this class's own version is the one called.
    CHostLiveBase::FreeRouterEntries();
}

ULONG CHostLiveBase::PeriodLength() const {
    return owner_ != nullptr ? owner_->ScaledFrameSize() : 0;
}

LONG CHostLiveBase::Create(ULONG rateHz, LONG audioMode, const platform::RegistryKey*) {
    // Rate and mode go in first because the allocation fills the sample buffers with the silence
    // byte of audioMode_. In the other order, the buffers would get the silence of the previous
    // mode.
    SetSamplingRate(rateHz, audioMode);
    return AllocateRouterEntries();
}

LONG CHostLiveBase::Close() {
    return 0;
}
BYTE CHostLiveBase::IsSelfClocked() {
    return 0;
}
LONG CHostLiveBase::SetProcessCallback(HostLiveProcessCallback, void*) {
    return 0;
}

LONG CHostLiveBase::GetChannelCounts(ULONG* inputs, ULONG* outputs) {
    if (inputs != nullptr) *inputs = inputCount_;
    if (outputs != nullptr) *outputs = outputCount_;
    return 0;
}

LONG CHostLiveBase::SetSamplingRate(ULONG rateHz, LONG audioMode) {
    const ULONG period = PeriodLength();
    // Holds the number of whole periods in the input buffer, one past the last period index: a
    // buffer of 1024 with a period of 256 gives 4. A zero period, as when there is no owner, gives
    // 0 instead of a division by zero.
    inputPeriodIndex_ = period != 0 ? inputBufferLength_ / period : 0;
    // Output restarts at the beginning of the buffer, since an old count multiplied by a new
    // period length would give a wrong offset.
    outputPeriodCount_ = 0;
    audioMode_ = audioMode;
    rate_ = rateHz;
    return 0;
}

ULONG CHostLiveBase::GetSamplingRate() {
    return rate_;
}

LONG CHostLiveBase::IsSamplingRateSupported(ULONG rateHz, BYTE* supported) {
    // The verdict goes into `supported`, and the return value is 0 either way: 48000 yields 1 and
    // 48001 yields 0.
    if (supported != nullptr) *supported = rateHz < 48001 ? 1 : 0;
    return 0;
}

LONG CHostLiveBase::IsAudioModeSupported(LONG mode, BYTE* supported, std::u16string* reason) {
    // Three outcomes follow: mode 0 is supported, modes 1 to 3 are valid but unsupported and still
    // return 0, and other values return E_INVALIDARG with a reason text. `supported` is written in
    // each of these cases, but must not be null.
    if (supported == nullptr) return E_INVALIDARG;
    *supported = mode == 0 ? 1 : 0;
    if (mode >= 0 && mode <= 3) return 0;
    if (reason != nullptr) *reason = u"BAD ARGUMENT\n";
    return E_INVALIDARG;
}

LONG CHostLiveBase::GetDeviceSamplingRate(ULONG*, LONG*) {
    return E_NOTIMPL;
}

LONG CHostLiveBase::EndPeriod() {
    const ULONG period = PeriodLength();
    if (period == 0 || outputBufferLength_ == 0) return 0;
    // outputPeriodCount_ is the index of the period being finished. The product is taken in 64
    // bits so that it cannot wrap before being compared with the buffer length. With a buffer of
    // 1000 and a period of 300 the offsets are 0, 300, 600 and 900, and the last copy is cut to
    // 100 samples.
    const std::uint64_t offset = std::uint64_t{outputPeriodCount_} * period;
    if (outputs_.entries != nullptr && offset < outputBufferLength_) {
        // Never past the store: a period longer than the room left is cut at the buffer's end.
        const std::uint64_t samples = std::min<std::uint64_t>(period, outputBufferLength_ - offset);
        for (ULONG c = 0; c < outputCount_ && c < outputStore_.size(); ++c) {
            auto& store = outputStore_[c];
            // The modules size the stores themselves, so a channel whose store is too short is
            // skipped rather than written past its end.
            if (store.size() < offset + samples) continue;
            // Samples are 4 bytes wide, and channel c starts c channel buffers into the block.
            // This stride has to match the one used at allocation, so the entries must be
            // reallocated if the owner's frame size or scale flag changes.
            std::memcpy(store.data() + offset,
                        outputs_.samples + std::size_t{c} * GetChannelBufferSize() * 4,
                        samples * 4);
        }
    }
    // The count advances even when nothing was copied, which keeps the flush rhythm. In the 1000
    // by 300 example, the fourth call reaches 1200, resets the count and flushes. The reset comes
    // before Flush, so the module already sees the count at 0.
    ++outputPeriodCount_;
    if (std::uint64_t{outputPeriodCount_} * period >= outputBufferLength_) {
        outputPeriodCount_ = 0;
        Flush();
    }
    return 0;
}

LONG CHostLiveBase::GetInputLatency(ULONG* samples) {
    if (samples != nullptr) *samples = inputBufferLength_;
    return 0;
}
LONG CHostLiveBase::GetProcessingLatency(ULONG* samples) {
    if (samples != nullptr) *samples = 0;
    return 0;
}
LONG CHostLiveBase::GetOutputLatency(ULONG* samples) {
    if (samples != nullptr) *samples = outputBufferLength_;
    return 0;
}
LONG CHostLiveBase::GetDeviceLabel(std::u16string* label) {
    if (label != nullptr) *label = u"Native Audio";
    return 0;
}
LONG CHostLiveBase::GetSampleFormat(std::u16string* text, ULONG* bits) {
    if (text != nullptr) *text = u"16 bits";
    if (bits != nullptr) *bits = 16;
    return 0;
}

ULONG CHostLiveBase::GetInputCount() {
    return inputCount_;
}
ULONG CHostLiveBase::GetOutputCount() {
    return outputCount_;
}

namespace {
std::u16string Widen(const std::string& text) {
    // Copies char by char without decoding, which is enough for the ASCII digits passed here.
    return std::u16string(text.begin(), text.end());
}

LONG BaseChannelName(ULONG index, std::u16string* name, ULONG* group, BYTE* active) {
    if (name != nullptr) *name = Widen(std::to_string(static_cast<LONG>(index)));
    if (group != nullptr) *group = 0;
    if (active != nullptr) *active = 1;
    return 0;
}
}  // namespace

LONG CHostLiveBase::GetInputName(ULONG index, std::u16string* name, ULONG* group, BYTE* active) {
    return BaseChannelName(index, name, group, active);
}
LONG CHostLiveBase::GetOutputName(ULONG index, std::u16string* name, ULONG* group, BYTE* active) {
    return BaseChannelName(index, name, group, active);
}
std::u16string CHostLiveBase::GetInputBankName(ULONG index) {
    return u"Bank " + Widen(std::to_string(static_cast<LONG>(index)));
}
std::u16string CHostLiveBase::GetOutputBankName(ULONG index) {
    // Goes through the virtual input version, so a module that overrides GetInputBankName changes
    // the output bank names as well.
    return GetInputBankName(index);
}

LONG CHostLiveBase::SetOption(ULONG, ULONG) {
    return E_NOTIMPL;
}
LONG CHostLiveBase::GetOption(ULONG, ULONG*) {
    return E_NOTIMPL;
}
LONG CHostLiveBase::GetHardwareStatus(ULONG* bits) {
    if (bits != nullptr) *bits = 0;
    return 0;
}
LONG CHostLiveBase::Reserved29() {
    return E_NOTIMPL;
}
LONG CHostLiveBase::IsClockSourceAvailable(ULONG first, ULONG source, BYTE* available) {
    // Source 0 is the sole clock source offered, in agreement with GetClockSourceName and
    // GetClockSources.
    if (available != nullptr) *available = first == 0 && source == 0 ? 1 : 0;
    return 0;
}
LONG CHostLiveBase::SetClockSource(ULONG) {
    return E_NOTIMPL;
}
LONG CHostLiveBase::GetClockSource(ULONG*) {
    return E_NOTIMPL;
}
LONG CHostLiveBase::Reserved33() {
    return E_NOTIMPL;
}
LONG CHostLiveBase::GetClockSourceName(ULONG source, std::u16string* name) {
    if (name == nullptr) return E_INVALIDARG;
    if (source != 0) return E_FAIL;
    *name = u"Internal";
    return 0;
}
LONG CHostLiveBase::GetClockSources(std::vector<ULONG>* sources, ULONG* count) {
    if (sources == nullptr || count == nullptr) return E_INVALIDARG;
    *sources = {0};
    *count = 1;
    return 0;
}
LONG CHostLiveBase::GetPeakLoad(void*, FLOAT* load, FLOAT* second) {
    if (load == nullptr || second == nullptr) return E_INVALIDARG;
    *load = 0.0F;
    *second = 0.0F;
    return 0;
}
LONG CHostLiveBase::Reserved37() {
    return E_FAIL;
}
LONG CHostLiveBase::Reserved38() {
    return E_FAIL;
}
LONG CHostLiveBase::Reserved39() {
    return E_FAIL;
}
LONG CHostLiveBase::HasControlPanel(BYTE* present) {
    if (present != nullptr) *present = 0;
    return 0;
}
LONG CHostLiveBase::ShowControlPanel(ULONG, ULONG) {
    return E_FAIL;
}
LONG CHostLiveBase::GetTimeCodePosition(LONGLONG*, ULONG*, LONGLONG*) {
    return E_FAIL;
}
LONG CHostLiveBase::GetTimeInfo(LONGLONG*, LONGLONG*) {
    return E_FAIL;
}
LONG CHostLiveBase::GetPreampInterface(void**) {
    return E_FAIL;
}
LONG CHostLiveBase::LockTimeCodeSource(void**) {
    return E_FAIL;
}
LONG CHostLiveBase::UnlockTimeCodeSource(void*) {
    return E_FAIL;
}

LONG CHostLiveBase::AllocateSide(LiveSide& side, ULONG count, ULONG channelSamples, LONG audioMode,
                                 ULONG selector) {
    // Assigning an empty side releases its previous block. A count of 0 then succeeds with null
    // entries, which EndPeriod, EnumerateLives and IdentifyEntry test for.
    side = LiveSide{};
    if (count == 0) return 0;
    const std::size_t entryBytes = std::size_t{count} * sizeof(LiveRouterEntry);
    // Rounds the end of the entry table up to a multiple of 16, so 40 bytes of entries would put
    // the samples at offset 48.
    const std::size_t samplesOffset = (entryBytes + 15) & ~std::size_t{15};
    const std::size_t sampleBytes = std::size_t{count} * channelSamples * 4;
    // With no owner channelSamples is 0. The minimum of 4 bytes keeps `samples` pointing inside
    // the block even then.
    side.block = dsp::CCoreBlock::Allocate(samplesOffset + std::max<std::size_t>(sampleBytes, 4));
    if (!side.block) return kOutOfMemory;
    auto* base = static_cast<std::uint8_t*>(side.block->Data());
    side.entries = reinterpret_cast<LiveRouterEntry*>(base);
    side.entriesAddress = side.block->Address();
    side.samples = base + samplesOffset;
    std::memset(side.samples, vncommon::SilenceByteOf(static_cast<std::uint32_t>(audioMode)),
                sampleBytes);
    for (ULONG i = 0; i < count; ++i) {
        // Entries carry core addresses, not host pointers. With 256 samples per channel, channel 1
        // starts 1024 bytes after channel 0.
        const std::uint32_t buffer = static_cast<std::uint32_t>(
            side.entriesAddress + samplesOffset + std::size_t{i} * channelSamples * 4);
        side.entries[i] = LiveRouterEntry{buffer, 0, 0, 0, 0, selector, i};
    }
    return 0;
}

LONG CHostLiveBase::AllocateRouterEntries() {
    // Both sides are rebuilt together, and a failure on either one frees both, so callers never
    // meet a half-built pair. Entry addresses given out earlier are no longer valid after this
    // call.
    FreeRouterEntries();
    const ULONG channel = GetChannelBufferSize();
    LONG result = AllocateSide(inputs_, inputCount_, channel, audioMode_, kInputSelector);
    if (result == 0) {
        result = AllocateSide(outputs_, outputCount_, channel, audioMode_, kOutputSelector);
    }
    if (result != 0) FreeRouterEntries();
    return result;
}

LONG CHostLiveBase::FreeRouterEntries() {
    inputs_ = LiveSide{};
    outputs_ = LiveSide{};
    return 0;
}

ULONG CHostLiveBase::GetChannelBufferSize() {
    if (owner_ == nullptr) return 0;
    // Samples per channel, used both as the allocation size and as the stride in EndPeriod. A
    // frame size of 256 gives 2048 when the scale flag is set.
    return owner_->ScaleFlag() ? 8 * owner_->FrameSize() : owner_->FrameSize();
}

ULONG CHostLiveBase::GetChannelMaxRate(ULONG) {
    return maxRate_;
}

LONG CHostLiveBase::EnumerateLives(HostAttachCallback callback, void* context) {
    if (callback == nullptr) return 0;
    const auto report = [&](const LiveSide& side, ULONG count, ULONG kind) {
        for (ULONG i = 0; i < count && side.entries != nullptr; ++i) {
            const ULONG address =
                side.entriesAddress + i * static_cast<ULONG>(sizeof(LiveRouterEntry));
            // A nonzero answer from the callback ends the whole enumeration, so stopping among the
            // inputs means the outputs are not reported.
            if (callback(context, kind, kLiveDirection, i, address, 0,
                         static_cast<LONG>(GetChannelMaxRate(i))) != 0) {
                return false;
            }
        }
        return true;
    };
    if (!report(inputs_, inputCount_, kInputLiveKind)) return kEnumerationStopped;
    if (!report(outputs_, outputCount_, kOutputLiveKind)) return kEnumerationStopped;
    return 0;
}

LONG CHostLiveBase::IdentifyEntry(ULONG address, ULONG* kind, ULONG* index) {
    ULONG k = kLiveUnknownEntry;
    ULONG i = 0;
    const auto match = [&](const LiveSide& side, ULONG count, ULONG sideKind) {
        if (side.entries == nullptr || address < side.entriesAddress) return false;
        const std::uint64_t delta = std::uint64_t{address} - side.entriesAddress;
        // The address must be the exact start of an entry within the table. If entries were 32
        // bytes, a delta of 64 would be index 2, while 70 would match nothing.
        if (delta % sizeof(LiveRouterEntry) != 0 || delta / sizeof(LiveRouterEntry) >= count) {
            return false;
        }
        k = sideKind;
        i = static_cast<ULONG>(delta / sizeof(LiveRouterEntry));
        return true;
    };
    // An address found on neither side still returns 0, so callers have to check the kind rather
    // than the result.
    if (!match(inputs_, inputCount_, 0)) match(outputs_, outputCount_, kOutputEntryKind);
    if (kind != nullptr) *kind = k;
    if (index != nullptr) *index = i;
    return 0;
}

// ---- 16-bit stereo ---------------------------------------------------------------------------

void LiveStereo16ToFloat(const std::int16_t* interleaved, float* left, float* right,
                         std::size_t frames) {
    // Maps the 16-bit range onto -1 up to just below 1: -32768 becomes -1.0 and 16384 becomes 0.5.
    constexpr float kScale = 1.0F / 32768.0F;
    for (std::size_t n = 0; n < frames; ++n) {
        left[n] = static_cast<float>(interleaved[2 * n]) * kScale;
        right[n] = static_cast<float>(interleaved[2 * n + 1]) * kScale;
    }
}

std::int16_t LiveFloatToInt16(float& sample) {
    // Full scale has to stop at 32767, because 1.0 times 32768 would not fit in 16 bits.
    if (sample > 32767.0F / 32768.0F) {
        sample = 0.9999695F;
    } else if (!(sample > -1.0F)) {
        sample = -1.0F;
    }
    // The cast drops the fraction toward zero, so scaled values of 1.6 and -1.6 become 1 and -1.
    return static_cast<std::int16_t>(sample * 32768.0F);
}

void LiveFloatToStereo16(float* left, float* right, std::int16_t* interleaved, std::size_t frames) {
    for (std::size_t n = 0; n < frames; ++n) {
        // The channel buffers are modified too: after the call they hold the clamped values, not
        // the originals.
        interleaved[2 * n] = LiveFloatToInt16(left[n]);
        interleaved[2 * n + 1] = LiveFloatToInt16(right[n]);
    }
}

}  // namespace kivo
