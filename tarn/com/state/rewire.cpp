/*
 * Drives ReWire devices from the audio client's buffer switches and keeps their transport, tempo,
 * signature and loop in step with the host. Open starts the client, OpenReWire then loads the
 * library, opens its devices and starts a housekeeping thread, which sizes the buffers before any
 * sound is mixed. Each buffer switch hands the current song state to the open devices, adds their
 * audio to the output half and notes their requests in atomics. OnSyncInterrupt later carries
 * those requests to the host and the tempo source, and brings the host's own changes back. The
 * frame gate keeps the drive out while devices or buffers change; lock_ guards the studio
 * interfaces and tempoLock_ the tempo source.
 */
#include "tarn/com/state/rewire.h"

#include <log4cxx/logger.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/sync/priority.h"
#include "platform/sync/wait.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {

namespace rw = platform::rewire;
using kivo::virtualasio::CRTXVNASIOBridgeEngineClient;
using kivo::virtualasio::CWin32VNASIOBridgeEngineClient;

namespace {

// Enough for values that stand alone. The flags that publish other data, reconfigure_ and open_,
// use acquire and release instead.
constexpr auto kRelaxed = std::memory_order_relaxed;

log4cxx::LoggerPtr Logger() {
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Manager");
    return logger;
}

// Copies the bytes rather than casting the pointer, so the offset need not be aligned. The offset
// is not checked: four bytes from it must still lie within the event.
std::uint32_t ReadWord(const rw::Event& event, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const BYTE*>(&event) + offset, sizeof(value));
    return value;
}

BYTE ReadByte(const rw::Event& event, std::size_t offset) {
    return reinterpret_cast<const BYTE*>(&event)[offset];
}

// A tempo from a device or the host is used only when it can divide.
bool UsableTempo(double tempo) {
    // Tempos here are in thousandths of a beat per minute, so 120 BPM is 120000. The upper bound
    // lets an accepted tempo fit in a LONG.
    return std::isfinite(tempo) && tempo >= 1.0 && tempo < std::numeric_limits<LONG>::max();
}

// Drops the fraction and clamps to the range of LONG, because casting an out-of-range double to an
// integer is undefined behaviour. NaN and the infinities give 0.
LONG Truncate(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<LONG>::max()))
        return std::numeric_limits<LONG>::max();
    if (value <= static_cast<double>(std::numeric_limits<LONG>::min()))
        return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(value);
}

}  // namespace

// Until the first housekeeping pass reads the client's real rate, time conversions use the time
// code type for 48000 Hz.
CRewire::CRewire(Settings settings) : settings_(settings), rateType_(HzToTimeCodeType(48000)) {
    // Sized once, here, because the drive record keeps a raw pointer to this storage; a later
    // resize could leave that pointer dangling.
    inputEvents_.resize(kInputEvents);
}

// The client is stopped first so that no buffer switch can arrive while the devices and the
// library are taken down. lock_ is taken before tempoLock_, the same order as in OnSyncInterrupt.
CRewire::~CRewire() {
    Close();
    CloseReWire();
    std::lock_guard hold(lock_);
    ReleaseStudioSet();
    std::lock_guard tempoHold(tempoLock_);
    tempoSource_.Reset();
}

// ---- the conversions ----

LONG CRewire::PpqFromSamples(LONGLONG samples, double tempo, DWORD rate) {
    // An unusable rate or tempo gives position 0 instead of a division by zero.
    if (rate == 0 || !UsableTempo(tempo)) return 0;
    // The 60000 is 60 seconds times the thousandths in the tempo. At 48000 Hz and tempo 120000,
    // 48000 samples are one second, or two quarters, so the result is 2 * kPpqPerQuarter.
    return Truncate(static_cast<double>(samples) * tempo * rw::kPpqPerQuarter /
                    (static_cast<double>(rate) * 60000.0));
}

// The inverse of PpqFromSamples: 2 * kPpqPerQuarter at tempo 120000 and 48000 Hz gives 48000
// samples. Both directions drop the fraction, so a round trip can come back slightly nearer zero.
LONGLONG CRewire::SamplesFromPpq(LONG ppq, double tempo, DWORD rate) {
    if (rate == 0 || !UsableTempo(tempo)) return 0;
    return static_cast<LONGLONG>(static_cast<double>(ppq) * rate * 60000.0 /
                                 (tempo * rw::kPpqPerQuarter));
}

// The loop end itself counts as inside the loop, and a position before the loop start is left
// alone. An empty or reversed loop folds nothing.
LONGLONG CRewire::FoldIntoLoop(LONGLONG position, bool loopOn, LONGLONG start, LONGLONG end) {
    if (!loopOn || end <= start || position <= end) return position;
    // As many whole loop lengths as bring the position back to the loop end or before it.
    const LONGLONG length = end - start;
    // Division rounded up. With a loop from 100 to 200, position 450 gives (250 + 99) / 100 = 3
    // turns and lands on 150; position 400 gives 2 turns and lands on 200, the end.
    const LONGLONG turns = (position - end + length - 1) / length;
    return position - turns * length;
}

// ---- the client ----

HRESULT CRewire::Open(LONG platformType) {
    // As an unsigned value a negative type becomes far larger than 0x2FFFF, so it is refused with
    // the other unknown types.
    const auto type = static_cast<ULONG>(platformType);
    std::unique_ptr<kivo::virtualasio::CVirtualASIOEngineClient> client;
    if (type == 1)
        client = std::make_unique<CWin32VNASIOBridgeEngineClient>();
    else if (type >= 0x20000u && type <= 0x2FFFFu)
        client = std::make_unique<CRTXVNASIOBridgeEngineClient>();
    else
        return E_INVALIDARG;
    // The old client goes only after the type has been accepted, so a bad argument leaves a
    // running client untouched.
    Close();
    client_ = std::move(client);
    HRESULT hr = client_->Open();
    if (SUCCEEDED(hr)) {
        // Set before Start so that the first buffer switch already finds its handler. The client
        // holds a raw pointer to this object until Close takes it back.
        client_->SetBufferSwitchCallback(this, &CRewire::Drive);
        hr = client_->Start();
    }
    // A client that opened but did not start is torn down as well, so client_ is null after a
    // failure.
    if (FAILED(hr)) Close();
    return hr;
}

HRESULT CRewire::Close() {
    if (client_) {
        // Stop comes before the callback is removed, and both before the client is destroyed,
        // since DriveBuffer uses client_ throughout.
        client_->Stop();
        client_->SetBufferSwitchCallback(nullptr, nullptr);
        client_->Close();
        client_.reset();
    }
    return S_OK;
}

// ---- the library and its devices ----

HRESULT CRewire::OpenReWire() {
    // Opening twice is harmless. A client must already be open, because the rate, buffer size and
    // channels come from it.
    if (IsReWireOpen()) return S_OK;
    if (!client_) return E_FAIL;
    std::string error;
    auto library = rw::MixerLibrary::Load(&error);
    if (!library) {
        LOG4CXX_WARN(Logger(), "ReWire cannot be loaded: " << error);
        return E_FAIL;
    }
    try {
        const std::int32_t answer = library->Open(kOpenRate, kOpenMaxBuffer);
        if (answer != rw::kResultSuccess) {
            if (answer == rw::kResultNotInstalled)
                throw std::runtime_error("Unable to open ReWire subsystem: it is not installed");
            throw std::runtime_error("Unable to open ReWire subsystem, error: " +
                                     std::to_string(answer));
        }
        {
            // The library is moved into the member only once it has opened, so a null library_ in
            // the handler below means that nothing needs closing.
            kivo::BridgeFrameGate::Change change(gate_);
            library_ = std::move(library);
            open_.store(answer, std::memory_order_release);
        }

        std::int32_t count = 0;
        if (library_->DeviceCount(&count) != rw::kResultSuccess || count < 0)
            throw std::runtime_error("the ReWire devices cannot be counted");
        {
            // The drive walks these arrays by deviceCount_, so they are replaced together while it
            // is shut out.
            kivo::BridgeFrameGate::Change change(gate_);
            deviceCount_ = 0;
            deviceInfo_.assign(static_cast<std::size_t>(count), rw::DeviceInfo{});
            // Handle 0 marks a device that is not open. If a later device fails, CloseDevices
            // skips the entries still at 0 and closes the ones already opened.
            deviceHandles_.assign(static_cast<std::size_t>(count), 0);
            // Every device starts with its channels wanted; DriveBuffer requests none from a
            // device whose entry is 0.
            wanted_.assign(static_cast<std::size_t>(count), 1);
            maxEventBuffer_ = 0;
            deviceCount_ = count;
            for (std::int32_t d = 0; d < count; ++d) {
                const auto i = static_cast<std::size_t>(d);
                if (library_->GetDeviceInfo(d, &deviceInfo_[i]) != rw::kResultSuccess)
                    throw std::runtime_error("a ReWire device cannot be described");
                if (library_->OpenDevice(d, &deviceHandles_[i]) != rw::kResultSuccess)
                    throw std::runtime_error("a ReWire device cannot be opened");
                // The devices are driven one after another into a single event buffer, so it has
                // to hold the largest output that one of them declares.
                maxEventBuffer_ =
                    std::max<DWORD>(maxEventBuffer_, deviceInfo_[i].maxEventOutputBufferSize);
            }
            outputEvents_.assign(maxEventBuffer_, rw::Event{});
            rw::MixerLibrary::PrepareDriveInput(driveInput_, inputEvents_.data(), kInputEvents);
            rw::MixerLibrary::PrepareDriveOutput(driveOutput_, outputEvents_.data(),
                                                 maxEventBuffer_);
            // The buffers are sized by the next housekeeping pass.
            reconfigure_.store(1, std::memory_order_release);
        }
        // Manual reset keeps the event set once it is signalled, so the stop holds even if the
        // thread is busy in Housekeep at that moment.
        housekeepingStop_ = std::make_unique<platform::Event>(platform::ResetMode::Manual);
        housekeeping_ = platform::Thread::Start(
            [this] {
                // The wait serves as the timer: a timeout means that a period has passed and a
                // pass is due, and any other result ends the thread.
                const auto period = std::chrono::milliseconds(settings_.housekeepingMilliseconds);
                while (platform::WaitOne(*housekeepingStop_, period).status ==
                       platform::WaitStatus::Timeout)
                    Housekeep();
                return DWORD{0};
            },
            platform::ThreadOptions().Name("ReWire"));
        if (!housekeeping_) throw std::runtime_error("the housekeeping thread cannot start");
        housekeeping_->SetPriority(THREAD_PRIORITY_BELOW_NORMAL);

    } catch (const std::exception& e) {
        LOG4CXX_WARN(Logger(), e.what());
        if (library && !library_) {
            // The library never opened: nothing else was started.
            return E_UNEXPECTED;
        }
        // Unwinding has already ended the gate change of the block that threw, so CloseReWire can
        // begin its own. It also copes with a partly opened set of devices and with a thread that
        // never started.
        CloseReWire();
        return E_UNEXPECTED;
    }
    return S_OK;
}

void CRewire::CloseDevices() {
    kivo::BridgeFrameGate::Change change(gate_);
    for (std::size_t i = 0; i < deviceHandles_.size(); ++i) {
        if (deviceHandles_[i] == 0) continue;
        bool closeOK = false;
        library_->IsCloseDeviceOK(deviceHandles_[i], &closeOK);
        library_->CloseDevice(deviceHandles_[i]);
        deviceHandles_[i] = 0;
    }
    deviceCount_ = 0;
    deviceInfo_.clear();
    deviceHandles_.clear();
    wanted_.clear();
}

// Does nothing if the thread is not running. The event is destroyed only after the join, because
// the thread waits on it. No gate change may be held here, since Housekeep makes one itself.
void CRewire::StopHousekeeping() {
    if (housekeeping_) {
        housekeepingStop_->Set();
        housekeeping_->Join();
        housekeeping_.reset();
    }
    housekeepingStop_.reset();
}

HRESULT CRewire::CloseReWire() {
    if (IsReWireOpen() && library_) {
        CloseDevices();
        bool closeOK = false;
        library_->IsCloseOK(&closeOK);
        // The thread must be gone before the library is, because each pass calls into library_.
        StopHousekeeping();
        if (closeOK) {
            kivo::BridgeFrameGate::Change change(gate_);
            open_.store(0, std::memory_order_release);
            library_->Close();
            library_.reset();
        }
    } else {
        StopHousekeeping();
    }
    kivo::BridgeFrameGate::Change change(gate_);
    outputEvents_.clear();
    maxEventBuffer_ = 0;
    // The drive record would otherwise go on pointing at the storage of the emptied event vector.
    rw::MixerLibrary::PrepareDriveOutput(driveOutput_, nullptr, 0);
    return S_OK;
}

// With nothing open there is nothing to object, so the answer is 1. A question that fails counts
// as a refusal.
LONG CRewire::IsCloseOK() {
    if (!IsReWireOpen() || !library_) return 1;
    bool closeOK = false;
    return library_->IsCloseOK(&closeOK) == rw::kResultSuccess && closeOK ? 1 : 0;
}

// Runs on the housekeeping thread. Idle is called on every pass, while the rest runs only when a
// re-size has been asked for.
void CRewire::Housekeep() {
    if (!IsReWireOpen() || !library_ || !client_) return;
    library_->Idle();
    if (reconfigure_.load(std::memory_order_acquire) == 0) return;
    DWORD rate = 0;
    DWORD size = 0;
    DWORD inputs = 0;
    DWORD outputs = 0;
    // Leaving here keeps reconfigure_ set, so the next pass tries again. Until one succeeds the
    // drive plays silence.
    if (FAILED(client_->GetSamplingRate(&rate)) || FAILED(client_->GetBufferSize(&size)) ||
        FAILED(client_->GetChannelCounts(&inputs, &outputs)) || rate == 0 || size == 0)
        return;
    // The drive record names at most this many channels.
    const DWORD channels = std::min<DWORD>(outputs, rw::kMaxChannels);
    library_->SetAudioInfo(rate, size);
    kivo::BridgeFrameGate::Change change(gate_);
    // One block holds all channels end to end: with 512 frames, channel 1 starts at sample 512.
    // assign may move the storage, so the channel pointers are all cleared and set again.
    scratch_.assign(std::size_t{channels} * size, 0.0f);
    std::fill(std::begin(driveInput_.channels), std::end(driveInput_.channels), nullptr);
    for (DWORD c = 0; c < channels; ++c) driveInput_.channels[c] = scratch_.data() + c * size;
    channelCount_.store(channels, kRelaxed);
    rate_.store(rate, kRelaxed);
    bufferSize_.store(size, kRelaxed);
    rateType_.store(HzToTimeCodeType(static_cast<LONG>(rate)), kRelaxed);
    // Cleared last, with release, so a drive that reads 0 also sees the new buffers and sizes.
    reconfigure_.store(0, std::memory_order_release);
}

// ---- the drive ----

void CRewire::Drive(void* context, DWORD toggle, ULONGLONG position) {
    static_cast<CRewire*>(context)->DriveBuffer(toggle, position);
}

// Silences one half of the client's double buffer, chosen by toggle. A channel whose buffer cannot
// be had is skipped.
void CRewire::ZeroHalf(DWORD toggle, DWORD channels, DWORD frames) {
    for (DWORD c = 0; c < channels; ++c) {
        float* out = nullptr;
        if (SUCCEEDED(client_->GetOutputBuffer(c, toggle, &out)) && out != nullptr)
            std::fill_n(out, frames, 0.0f);
    }
}

// Returns a counted reference, so the source stays alive for the caller after the lock is
// released, even if SetTempoSource replaces it meanwhile.
platform::com::ComPtr<IReWireTempoSource> CRewire::TakeTempoSource(bool tryOnly) {
    std::unique_lock hold(tempoLock_, std::defer_lock);
    if (tryOnly) {
        // The audio path never waits for a COM caller: without the lock the stored tempo holds.
        if (!hold.try_lock()) return nullptr;
    } else {
        hold.lock();
    }
    return tempoSource_;
}

// Prefers the source's conversion tempo for this position, scaled from BPM to thousandths. With no
// source, a failed call or an unusable answer, the stored tempo_ is used.
LONG CRewire::PpqAt(LONGLONG samples, IReWireTempoSource* source) const {
    double tempo = tempo_.load(kRelaxed);
    double bpm = 0;
    if (source != nullptr && SUCCEEDED(source->GetConversionTempo(samples, &bpm)) &&
        UsableTempo(bpm * 1000.0))
        tempo = bpm * 1000.0;
    return PpqFromSamples(samples, tempo, rate_.load(kRelaxed));
}

void CRewire::DriveBuffer(DWORD toggle, ULONGLONG position) {
    const bool entered = gate_.Enter();
    // Leaves the gate on every return path below, including the one where Enter answered false.
    struct Frame {
        kivo::BridgeFrameGate& gate;
        ~Frame() { gate.Leave(); }
    } frame{gate_};
    DWORD inputs = 0;
    DWORD outputs = 0;
    DWORD size = 0;
    DWORD rate = 0;
    if (FAILED(client_->GetChannelCounts(&inputs, &outputs)) ||
        FAILED(client_->GetBufferSize(&size)) || FAILED(client_->GetSamplingRate(&rate)))
        return;
    if (!entered) {
        // The devices or the buffers are being changed: this buffer is silence.
        ZeroHalf(toggle, outputs, size);
        return;
    }
    if (deviceCount_ == 0) return;
    bool anyOpen = false;
    for (std::int32_t d = 0; d < deviceCount_; ++d) anyOpen |= deviceHandles_[d] != 0;
    if (!anyOpen) return;
    const DWORD channels = channelCount_.load(kRelaxed);
    const DWORD frames = bufferSize_.load(kRelaxed);
    // A change of rate, buffer size or channel count waits for the housekeeping thread to
    // re-size; the half it would have filled is silence rather than the last buffer again.
    if (reconfigure_.load(std::memory_order_acquire) != 0 || rate != rate_.load(kRelaxed) ||
        size != frames || std::min<DWORD>(outputs, rw::kMaxChannels) != channels) {
        reconfigure_.store(1, std::memory_order_release);
        suspended_.fetch_add(1, kRelaxed);
        ZeroHalf(toggle, outputs, size);
        return;
    }
    // The devices are mixed by addition, so the half must start from silence.
    ZeroHalf(toggle, channels, frames);

    auto tempoSource = TakeTempoSource(true);
    IReWireTempoSource* source = tempoSource.Get();
    LONGLONG current = currentPosition_.load(kRelaxed);
    if (hostPlaying_.load(kRelaxed) != 0) {
        // The engine's position counts from its own origin. With a transport start of 96000,
        // engine position 144000 is sample 48000 of the song. While the host is stopped, the
        // position that OnSyncInterrupt stored is kept.
        current = static_cast<LONGLONG>(position) - transportStart_.load(kRelaxed);
        current = FoldIntoLoop(current, loopOn_.load(kRelaxed) != 0, loopStart_.load(kRelaxed),
                               loopEnd_.load(kRelaxed));
        currentPosition_.store(current, kRelaxed);
        songPosition_.store(PpqAt(current, source), kRelaxed);
    }
    if (source != nullptr) {
        double bpm = 0;
        // A tempo or signature that a device has asked for takes precedence until OnSyncInterrupt
        // has dealt with the request; reading the source before then would overwrite it.
        if (tempoRequest_.load(kRelaxed) == 0 && SUCCEEDED(source->GetTempo(current, &bpm)) &&
            UsableTempo(bpm * 1000.0))
            tempo_.store(Truncate(bpm * 1000.0), kRelaxed);
        LONG numerator = 0;
        LONG denominator = 0;
        if (signatureRequest_.load(kRelaxed) == 0 &&
            SUCCEEDED(source->GetSignature(current, &numerator, &denominator)) && numerator > 0 &&
            denominator > 0) {
            numerator_.store(numerator, kRelaxed);
            denominator_.store(denominator, kRelaxed);
        }
    }

    const LONG song = songPosition_.load(kRelaxed);
    const bool playing = hostPlaying_.load(kRelaxed) != 0 && song > 0;
    const LONG tempo = tempo_.load(kRelaxed);
    // Song changes asked for by devices are collected here and applied after the loop, so every
    // device in this buffer is driven with the same state. If two devices ask for the same thing,
    // the later one wins.
    bool repositionCame = false;
    LONG newPosition = 0;
    bool tempoCame = false;
    LONG newTempo = 0;
    bool signatureCame = false;
    LONG newNumerator = 0;
    LONG newDenominator = 0;
    bool loopCame = false;
    LONG newLoopOn = 0;

    for (std::int32_t d = 0; d < deviceCount_; ++d) {
        const std::uint32_t handle = deviceHandles_[d];
        if (handle == 0) continue;
        // A device may have more channels than the client, or fewer; only those that both have are
        // used.
        const DWORD used = std::min<DWORD>(deviceInfo_[d].channelCount, channels);
        rw::DriveInput& in = driveInput_;
        in.frames = frames;
        in.songPosition = song;
        in.playMode = !playing                            ? rw::kPlayStopped
                      : repositioned_.load(kRelaxed) != 0 ? rw::kPlayPlayingAfterJump
                                                          : rw::kPlayPlaying;
        in.tempo = static_cast<std::uint32_t>(tempo);
        in.signatureNumerator = static_cast<std::uint32_t>(numerator_.load(kRelaxed));
        in.signatureDenominator = static_cast<std::uint32_t>(denominator_.load(kRelaxed));
        in.loopStart = PpqAt(loopStart_.load(kRelaxed), source);
        in.loopEnd = PpqAt(loopEnd_.load(kRelaxed), source);
        in.loopOn = static_cast<std::uint32_t>(loopOn_.load(kRelaxed));
        std::memset(in.requestedChannels, 0, sizeof(in.requestedChannels));
        if (wanted_[d] != 0)
            for (DWORD c = 0; c < used; ++c) rw::SetChannelBit(in.requestedChannels, c);
        // The records are shared by all devices, so counts and served bits are reset each time.
        // Otherwise a device that writes nothing would seem to repeat the answer of the one before
        // it.
        in.events.count = 0;
        driveOutput_.events.count = 0;
        std::memset(driveOutput_.servedChannels, 0, sizeof(driveOutput_.servedChannels));
        // A device that fails this call adds neither audio nor events; the others are still
        // driven.
        if (library_->DriveAudio(handle, &in, &driveOutput_) != rw::kResultSuccess) continue;

        // Only channels that were asked for and that the half has: a device's word for any
        // other is not trusted.
        for (DWORD c = 0; c < used; ++c) {
            if (!rw::ChannelBit(in.requestedChannels, c) ||
                !rw::ChannelBit(driveOutput_.servedChannels, c))
                continue;
            float* out = nullptr;
            if (FAILED(client_->GetOutputBuffer(c, toggle, &out)) || out == nullptr) continue;
            const float* scratch = scratch_.data() + std::size_t{c} * frames;
            for (DWORD i = 0; i < frames; ++i)
                out[i] = static_cast<float>(static_cast<double>(out[i]) +
                                            static_cast<double>(scratch[i]));
        }

        // The count is the device's own figure, so it is limited to the events the buffer can
        // really hold.
        const DWORD count =
            std::min<DWORD>(driveOutput_.events.count, static_cast<DWORD>(outputEvents_.size()));
        for (DWORD e = 0; e < count; ++e) {
            const rw::Event& event = outputEvents_[e];
            switch (event.type) {
                case rw::kEventReposition:
                    repositionCame = true;
                    newPosition = static_cast<LONG>(ReadWord(event, rw::kEventValueOffset));
                    // Left in PPQ. OnSyncInterrupt converts it to samples when it moves the host.
                    requestedPosition_.store(newPosition, kRelaxed);
                    repositionRequest_.store(1, kRelaxed);
                    break;
                case rw::kEventSignature: {
                    const BYTE numerator = ReadByte(event, rw::kEventValueOffset);
                    const BYTE denominator = ReadByte(event, rw::kEventDenominatorOffset);
                    // This break leaves the switch only, so a zero in either byte drops this event
                    // and the following ones are still read.
                    if (numerator == 0 || denominator == 0) break;
                    signatureCame = true;
                    newNumerator = numerator;
                    newDenominator = denominator;
                    signatureRequest_.store(1, kRelaxed);
                    break;
                }
                case rw::kEventTempo: {
                    const std::uint32_t value = ReadWord(event, rw::kEventValueOffset);
                    // A tempo of 0 would divide by zero in every conversion.
                    if (!UsableTempo(value)) break;
                    tempoCame = true;
                    newTempo = static_cast<LONG>(value);
                    tempoRequest_.store(1, kRelaxed);
                    break;
                }
                case rw::kEventLoop: {
                    const auto start = static_cast<LONG>(ReadWord(event, rw::kEventValueOffset));
                    const auto end = static_cast<LONG>(ReadWord(event, rw::kEventLoopEndOffset));
                    // A loop that ends where it starts, or before, is no loop.
                    if (end <= start) break;
                    loopCame = true;
                    newLoopOn = ReadByte(event, rw::kEventLoopOnOffset) != 0 ? 1 : 0;
                    requestedLoopStart_.store(start, kRelaxed);
                    requestedLoopEnd_.store(end, kRelaxed);
                    loopRequest_.store(1, kRelaxed);
                    break;
                }
                case rw::kEventPlay:
                    requestedPlay_.store(1, kRelaxed);
                    transportRequest_.store(1, kRelaxed);
                    break;
                case rw::kEventStop:
                    requestedPlay_.store(0, kRelaxed);
                    transportRequest_.store(1, kRelaxed);
                    break;
                default:
                    break;
            }
        }
    }

    // Cleared after the loop rather than inside it, so that each device driven in this buffer is
    // told of the same jump.
    repositioned_.store(0, kRelaxed);
    if (repositionCame) songPosition_.store(newPosition, kRelaxed);
    if (tempoCame) tempo_.store(newTempo, kRelaxed);
    if (signatureCame) {
        numerator_.store(newNumerator, kRelaxed);
        denominator_.store(newDenominator, kRelaxed);
    }
    if (loopCame) loopOn_.store(newLoopOn, kRelaxed);
    driven_.fetch_add(1, kRelaxed);
}

// ---- the host's side ----

void CRewire::ReleaseStudioSet() {
    transport_.Reset();
    playback_.Reset();
    synchro_.Reset();
    studio_.Reset();
}

HRESULT CRewire::SetStudio(IUnknown* studio) {
    std::lock_guard hold(lock_);
    // Setting the same studio again changes nothing, while null simply lets go of the present one.
    if (studio == studio_.Get()) return S_OK;
    ReleaseStudioSet();
    if (studio == nullptr) return S_OK;
    studio_ = platform::com::ComPtr<IUnknown>(studio);
    // The synchro and playback interfaces are both required: if either is missing, the studio is
    // dropped and the error returned.
    HRESULT hr = studio_.As(&synchro_);
    if (SUCCEEDED(hr)) hr = studio_.As(&playback_);
    if (FAILED(hr)) {
        ReleaseStudioSet();
        return hr;
    }
    platform::com::ComPtr<ITarnSynchroAdviseSink> sink;
    if (FAILED(synchro_->GetSynchroAdviseSink(sink.ReleaseAndGetAddressOf())) || !sink ||
        FAILED(sink.As(&transport_)) || !transport_) {
        // Without the host's transport requests the studio cannot be followed.
        ReleaseStudioSet();
    }
    return S_OK;
}

HRESULT CRewire::SetTempoSource(IUnknown* source) {
    platform::com::ComPtr<IReWireTempoSource> previous;
    {
        std::lock_guard hold(tempoLock_);
        if (static_cast<IUnknown*>(tempoSource_.Get()) == source) return S_OK;
        previous = std::move(tempoSource_);
        // A plain cast, not a query: the caller must pass the IReWireTempoSource pointer itself,
        // or null to clear it.
        tempoSource_ =
            platform::com::ComPtr<IReWireTempoSource>(static_cast<IReWireTempoSource*>(source));
    }
    // The last reference may go here, on this thread, never inside the drive's lock.
    previous.Reset();
    return S_OK;
}

// start is the engine position at which the song's sample 0 lies; DriveBuffer subtracts it. A stop
// leaves the old start in place.
void CRewire::UpdateTransport(LONG stopped, LONG, LONG, LONGLONG start) {
    if (stopped != 0) {
        hostPlaying_.store(0, kRelaxed);
        return;
    }
    transportStart_.store(start, kRelaxed);
    hostPlaying_.store(1, kRelaxed);
}

void CRewire::OnSyncInterrupt(LONG, LONG) {
    std::lock_guard hold(lock_);
    // Waits for the lock, unlike the drive, because this is not the audio path.
    auto tempoSource = TakeTempoSource(false);
    const DWORD rate = rate_.load(kRelaxed);
    if (synchro_ && transport_) {
        tagTarnSyncMode mode = TarnSM_STOP;
        LONGLONG ticks = 0;
        synchro_->GetMode(&mode);
        synchro_->GetNanotics(&ticks);
        const LONG modeValue = static_cast<LONG>(mode);
        if (modeValue == 1 || modeValue == 2 || modeValue == 3) {
            // In these modes the host is only asked to stop. repositionRequest_ stays set, so a
            // later call that finds another mode makes the move.
            if (repositionRequest_.load(kRelaxed) != 0) transport_->RequestTransport(0, 0.0f);
            if (transportRequest_.load(kRelaxed) != 0 &&
                requestedPlay_.load(kRelaxed) != hostPlaying_.load(kRelaxed)) {
                transport_->RequestTransport(0, 0.0f);
                transportRequest_.store(0, kRelaxed);
            }
        } else {
            if (modeValue == 32 || modeValue == 33) synchro_->GetSpeedRatio(&speedRatio_);
            const bool reposition = repositionRequest_.load(kRelaxed) != 0;
            if (reposition) {
                const LONGLONG samples =
                    SamplesFromPpq(requestedPosition_.load(kRelaxed), tempo_.load(kRelaxed), rate);
                CTimeValue at;
                // SetUnits takes the sign and the magnitude separately, so -480 samples go in as
                // true and 480.
                at.SetUnits(samples < 0, samples < 0 ? -samples : samples, 0,
                            rateType_.load(kRelaxed));
                synchro_->SetNanotics(at.GetTicks());
                currentPosition_.store(samples, kRelaxed);
                // hostPlaying_ is cleared only further down, so if it is still set, playback was
                // running before the stop that the move needed, and it is started again.
                if (hostPlaying_.load(kRelaxed) != 0) transport_->RequestTransport(1, 1.0f);
            }
            if (transportRequest_.load(kRelaxed) != 0 && requestedPlay_.load(kRelaxed) == 1) {
                transport_->RequestTransport(1, 1.0f);
                transportRequest_.store(0, kRelaxed);
            }
            hostPlaying_.store(0, kRelaxed);
            const LONGLONG samples = CTimeValue(ticks).GetUnits(rateType_.load(kRelaxed));
            const LONG song = PpqAt(samples, tempoSource.Get());
            // ticks was read before the host was moved, so after a reposition it holds the old
            // place and must not replace the new one. Without one, a difference means that the
            // host itself has moved.
            if (song != songPosition_.load(kRelaxed) && !reposition) {
                songPosition_.store(song, kRelaxed);
                currentPosition_.store(samples, kRelaxed);
                repositioned_.store(1, kRelaxed);
            }
            repositionRequest_.store(0, kRelaxed);
        }

        const bool loopRequest = loopRequest_.load(kRelaxed) != 0;
        LONG hostLoop = 0;
        if (SUCCEEDED(synchro_->IsLoopOn(&hostLoop)) &&
            (hostLoop != 0) != (loopOn_.load(kRelaxed) != 0)) {
            // When the two loop switches differ, a pending device request decides and is pushed to
            // the host; without one the host's switch is taken over.
            if (loopRequest)
                synchro_->SetLoop(loopOn_.load(kRelaxed));
            else
                loopOn_.store(hostLoop != 0 ? 1 : 0, kRelaxed);
        }
        const double tempo = tempo_.load(kRelaxed);
        if (loopRequest) {
            // The requested points are in PPQ, while the stored ones and the host's are in
            // samples, so they are converted at the current tempo and rate.
            const LONGLONG start = SamplesFromPpq(requestedLoopStart_.load(kRelaxed), tempo, rate);
            const LONGLONG end = SamplesFromPpq(requestedLoopEnd_.load(kRelaxed), tempo, rate);
            loopStart_.store(start, kRelaxed);
            synchro_->SetLoopIn(start);
            transport_->OnLoopStartChanged(start);
            loopEnd_.store(end, kRelaxed);
            synchro_->SetLoopOut(end);
            transport_->OnLoopEndChanged(end);
        } else {
            LONGLONG in = 0;
            LONGLONG out = 0;
            // A failed query leaves the stored loop point as it was.
            if (SUCCEEDED(synchro_->GetLoopIn(&in)) && in != loopStart_.load(kRelaxed))
                loopStart_.store(in, kRelaxed);
            if (SUCCEEDED(synchro_->GetLoopOut(&out)) && out != loopEnd_.load(kRelaxed))
                loopEnd_.store(out, kRelaxed);
        }
        loopRequest_.store(0, kRelaxed);
    }

    if (tempoSource) {
        if (tempoRequest_.load(kRelaxed) != 0) {
            LONG locked = 0;
            // A lock query that fails counts as unlocked, so the device's tempo is still passed
            // on.
            if (FAILED(tempoSource->IsTempoLocked(&locked)) || locked == 0)
                tempoSource->SetTempo(static_cast<double>(tempo_.load(kRelaxed) / 1000));
        }
        if (signatureRequest_.load(kRelaxed) != 0) {
            LONG locked = 0;
            if (FAILED(tempoSource->IsSignatureLocked(&locked)) || locked == 0)
                tempoSource->SetSignature(numerator_.load(kRelaxed), denominator_.load(kRelaxed));
        }
        // The requests end here even if a lock refused them; from then on DriveBuffer takes tempo
        // and signature from the source again. With no tempo source they stay pending.
        tempoRequest_.store(0, kRelaxed);
        signatureRequest_.store(0, kRelaxed);
    }
}

}  // namespace tarn::com
