/*
 * Drives an ASIO device as the clock of the live engine. Create loads the configured driver,
 * settles format, rate and block size with it and hands it static callbacks; Start then lets the
 * driver's thread call in, and those calls reach the object through one global pointer. Requests
 * the driver sends are mostly noted as flags and counters, which GetHardwareStatus passes on and
 * clears. Stopping is a handshake: WaitForStop raises stopping_ and waits until a buffer call
 * acknowledges it. Buffers, interfaces and driver are given up after that, in this order of
 * dependence.
 */
#include "kivo/livehost/host_asio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/com/runtime.h"
#include "platform/core/hresult.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"
#include "vncommon/time/audio_format.h"

namespace kivo {

namespace asio = platform::asio;

namespace {

// ASIO callbacks carry no context pointer, so the static functions find their object here. The
// object built last is the one they reach. It is atomic because the driver calls from its own
// threads.
std::atomic<CHostASIO*> g_live{nullptr};

// Create's results: -6 to -9 come back without a message box, each for one reason, while
// InitFailure shows a box and gives kFailed.
constexpr LONG kFailed = -1;
constexpr LONG kRateUnreadable = -6;
constexpr LONG kPcmRefused = -7;
constexpr LONG kUnknownMode = -8;
constexpr LONG kNoFormatExtension = -9;
constexpr ULONG kMaxChannels = 256;
constexpr ULONG kDropOption = 256;
// Counted in sleeps of one millisecond, so the real wait can be somewhat longer.
constexpr ULONG kStopWaitMs = 1000;
constexpr ULONG kStartRetryMs = 1000;
constexpr UINT kErrorBox = platform::MB_ICONERROR | platform::MB_TOPMOST;
constexpr UINT kInfoBox = platform::MB_ICONINFORMATION | platform::MB_TOPMOST;

// Each byte becomes one character of the same value. The cast to unsigned keeps a byte such as
// 0xE9 at U+00E9; a signed char would be extended to 0xFFE9.
std::u16string Widen(const char* text) {
    std::u16string out;
    for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<unsigned char>(*p));
    return out;
}

std::u16string Widen(const std::string& text) {
    return Widen(text.c_str());
}

struct FormatName {
    std::int32_t type;
    const char16_t* text;
    ULONG bits;
};
// Looked up by Create for the first active output. A type missing here leaves the text "unknown"
// and 0 bits.
constexpr FormatName kFormats[] = {
    {asio::kAsioInt16, u"16 bit (reported by ASIO driver)", 16},
    {asio::kAsioInt24, u"24 bit (reported by ASIO driver)", 24},
    {asio::kAsioInt32, u"32 bit (reported by ASIO driver)", 32},
    {asio::kAsioFloat32, u"32 bit float (reported by ASIO driver)", 32},
    {asio::kAsioFloat64, u"64 bit double (reported by ASIO driver)", 64},
    {asio::kAsioDsdInt8Lsb1,
     u"DSD 1 bit data, 8 samples per byte. First sample in Least significant bit. (reported by "
     u"ASIO driver)",
     8},
    {asio::kAsioDsdInt8Msb1,
     u"DSD 1 bit data, 8 samples per byte. First sample in Most significant bit. (reported by "
     u"ASIO driver)",
     8},
    {asio::kAsioDsdInt8Ner8,
     u"DSD 8 bit data, 1 sample per byte. No Endianness required. (reported by ASIO driver)", 8},
};

// The reference returned belongs to the caller; ReleaseDriver gives it back.
asio::IAsioDriver* LoadThroughRuntime(const CLSID& clsid) {
    void* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, asio::IID_IAsioDriver,
                                &object))) {
        return nullptr;
    }
    return static_cast<asio::IAsioDriver*>(object);
}

}  // namespace

// DSD has one engine rate, 352800, and the device runs at 8, 16 or 32 times that for modes 2, 3
// and 4. Another engine rate in a DSD mode gives 0, which stands for no device rate.
double AsioEngineToDeviceRate(ULONG rateHz, LONG mode) {
    if (!vncommon::IsDsdMode(mode)) return rateHz;
    if (rateHz != 352800) return 0;
    return mode == 2 ? 2822400.0 : mode == 3 ? 5644800.0 : 11289600.0;
}

// The way back. A PCM rate loses its fraction, and a DSD rate must match its mode exactly: 2822400
// in mode 2 gives 352800, but in mode 3 it gives 0.
ULONG AsioDeviceToEngineRate(double rate, LONG mode) {
    if (!vncommon::IsDsdMode(mode)) return rate > 0 ? static_cast<ULONG>(rate) : 0;
    return rate == AsioEngineToDeviceRate(352800, mode) ? 352800 : 0;
}

// There are two success codes: the Future calls are checked against ASE_SUCCESS and the others
// against ASE_OK. The two are not interchangeable in the tests below.
const char* AsioErrorText(asio::AsioError error) {
    switch (error) {
        case asio::ASE_OK:
        case asio::ASE_SUCCESS:
            return "Error Success";
        case asio::ASE_NotPresent:
            return "hardware input or output is not present or available";
        case asio::ASE_HWMalfunction:
            return "hardware is malfunctioning (can be returned by any ASIO function)";
        case asio::ASE_InvalidParameter:
            return "input parameter invalid";
        case asio::ASE_InvalidMode:
            return "hardware is in a bad mode or used in a bad mode";
        case asio::ASE_SPNotAdvancing:
            return "hardware is not running when sample position is inquired";
        case asio::ASE_NoClock:
            return "sample clock or rate cannot be determined or is not present";
        case asio::ASE_NoMemory:
            return "not enough memory for completing the request";
        default:
            return "Error unknown";
    }
}

// Hooks left empty get a default here, so later code calls them without a test. playbackPosition
// and setPlaybackPosition get none and are tested where they are used. The defaults must be in
// place before the first Log call at the end.
CHostASIO::CHostASIO(CHostBaseControl* owner, Hooks hooks)
    : CHostLiveBase(owner), hooks_(std::move(hooks)) {
    if (!hooks_.load) hooks_.load = &LoadThroughRuntime;
    if (!hooks_.report) {
        hooks_.report = [this](DWORD code) {
            CMessage::Instance().Report(this, platform::EVENTLOG_ERROR_TYPE, code, FALSE);
        };
    }
    if (!hooks_.box) {
        hooks_.box = [](const std::u16string& text, const std::u16string& caption, UINT style) {
            platform::ShowMessageBox(nullptr, text, caption, style);
        };
    }
    if (!hooks_.log) hooks_.log = [](bool, const std::string&) {};
    if (!hooks_.ticks) {
        hooks_.ticks = [] {
            return static_cast<LONGLONG>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
        };
    }
    // This must be the unit of the ticks hook, or the load figures are out of scale. A missing
    // hook or a value of zero or less leaves the member's initial value.
    if (hooks_.ticksPerSecond && hooks_.ticksPerSecond() > 0) {
        ticksPerSecond_ = hooks_.ticksPerSecond();
    }
    if (!hooks_.sleep) {
        hooks_.sleep = [](ULONG ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    }
    // These switches are read once, at construction, and need the value 1 exactly. A missing key
    // leaves both members at their initial values.
    const auto debug =
        platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Debug");
    if (debug) {
        const auto noProcessing = debug.value.QueryDword(u"NoASIOProcessing");
        noProcessing_ = noProcessing && noProcessing.value == 1;
        const auto log = debug.value.QueryDword(u"ASIOLog");
        asioLog_ = log && log.value == 1;
    }
    // Set after the hooks are complete, because a driver callback may use them as soon as it finds
    // the object.
    g_live = this;
    Log("CHostASIO: ctor\n");
}

// Close stops the driver while the callbacks can still find the object, which the stop handshake
// needs. The exchange clears the pointer if it still names this object, so a newer one stays
// registered.
CHostASIO::~CHostASIO() {
    Close();
    CHostASIO* self = this;
    g_live.compare_exchange_strong(self, nullptr);
    Log("CHostASIO: dtor\n");
}

void CHostASIO::Log(const std::string& line) const {
    hooks_.log(false, line);
}

void CHostASIO::LogCall(const std::string& call, asio::AsioError result) const {
    if (asioLog_) Log("CHostASIO: " + call + " return " + AsioErrorText(result) + "\n");
}

// ---- driver calls ------------------------------------------------------------------------------

std::string CHostASIO::CallText(const char* format, ...) {
    // A longer text is cut at 255 characters and still ends in a zero.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Init answers with a truth value where the other calls give an error code, so it is turned into
// one for the log. The wrappers from here to AsioOutputReady use driver_ without a test, except
// AsioExit and AsioGetChannelInfo: callers make sure it is loaded.
bool CHostASIO::AsioInit() {
    const bool initialised = driver_->Init(nullptr) != 0;
    LogCall("ASIOInit", initialised ? asio::ASE_OK : asio::ASE_NotPresent);
    return initialised;
}

void CHostASIO::AsioExit() {
    if (driver_ == nullptr) return;
    ReleaseDriver();
    LogCall("ASIOExit", asio::ASE_OK);
}

asio::AsioError CHostASIO::AsioStart() {
    const asio::AsioError result = driver_->Start();
    LogCall("ASIOStart", result);
    return result;
}

asio::AsioError CHostASIO::AsioStop() {
    const asio::AsioError result = driver_->Stop();
    LogCall("ASIOStop", result);
    return result;
}

asio::AsioError CHostASIO::AsioGetChannels() {
    const asio::AsioError result = driver_->GetChannels(&deviceInputs_, &deviceOutputs_);
    if (asioLog_)
        LogCall(CallText("ASIOGetChannels Inputs = %d Outputs = %d", deviceInputs_, deviceOutputs_),
                result);
    return result;
}

// Both pointers must be valid, since the log line reads them.
asio::AsioError CHostASIO::AsioGetLatencies(std::int32_t* input, std::int32_t* output) {
    const asio::AsioError result = driver_->GetLatencies(input, output);
    if (asioLog_)
        LogCall(CallText("ASIOGetLatencies InLatency = %d OutLatency = %d", *input, *output),
                result);
    return result;
}

// The four sizes arrive in the driver's own unit, which for DSD can be bits. Create turns them
// into engine words.
asio::AsioError CHostASIO::AsioGetBufferSize() {
    const asio::AsioError result =
        driver_->GetBufferSize(&minSize_, &maxSize_, &preferredSize_, &granularity_);
    if (asioLog_) {
        LogCall(CallText("ASIOGetBufferSize minSize = %d maxSize = %d preferredSize = %d "
                         "granularity = %d",
                         minSize_, maxSize_, preferredSize_, granularity_),
                result);
    }
    return result;
}

asio::AsioError CHostASIO::AsioCanSampleRate(double rate) {
    const asio::AsioError result = driver_->CanSampleRate(rate);
    if (asioLog_) LogCall(CallText("ASIOCanSampleRate sampleRate = %f", rate), result);
    return result;
}

asio::AsioError CHostASIO::AsioGetSampleRate(double* rate) {
    const asio::AsioError result = driver_->GetSampleRate(rate);
    if (asioLog_) LogCall(CallText("ASIOGetSampleRate sampleRate = %f", *rate), result);
    return result;
}

asio::AsioError CHostASIO::AsioSetSampleRate(double rate) {
    const asio::AsioError result = driver_->SetSampleRate(rate);
    if (asioLog_) LogCall(CallText("ASIOSetSampleRate sampleRate = %f", rate), result);
    return result;
}

asio::AsioError CHostASIO::AsioGetClockSources(asio::AsioClockSource* sources,
                                               std::int32_t* count) {
    const asio::AsioError result = driver_->GetClockSources(sources, count);
    if (asioLog_) LogCall(CallText("ASIOGetClockSources numSources = %d", *count), result);
    return result;
}

asio::AsioError CHostASIO::AsioSetClockSource(std::int32_t index) {
    const asio::AsioError result = driver_->SetClockSource(index);
    if (asioLog_) LogCall(CallText("ASIOSetClockSource index = %d", index), result);
    return result;
}

// While a reset is pending the call fails with ASE_NotPresent but still fills in a name, type and
// group, so the log line reads defined values. ChannelName reports E_FAIL for that time.
asio::AsioError CHostASIO::AsioGetChannelInfo(asio::AsioChannelInfo* info) {
    asio::AsioError result = asio::ASE_NotPresent;
    if (resetPending_) {
        // The driver is to be made again: its channels are not asked.
        info->channelGroup = -1;
        info->type = 0;
        std::strcpy(info->name, "None");
    } else if (driver_ != nullptr) {
        result = driver_->GetChannelInfo(info);
        // A driver may use up all 32 bytes, and the name is read as a terminated string from here
        // on.
        info->name[31] = '\0';
    }
    if (asioLog_) {
        LogCall(CallText("ASIOGetChannelInfo channel = %d IsInput = %d isActive = %d "
                         "channelGroup = %d type = %d name = %s",
                         info->channel, info->isInput, info->isActive, info->channelGroup,
                         info->type, info->name),
                result);
    }
    return result;
}

// The driver writes the addresses of both buffer halves into bufferInfos_, so the list must be
// complete beforehand. The callbacks struct has to outlive the buffers, because the driver keeps
// the pointer.
asio::AsioError CHostASIO::AsioCreateBuffers(std::int32_t size,
                                             const asio::AsioCallbacks* callbacks) {
    const auto channels = static_cast<std::int32_t>(bufferInfos_.size());
    const asio::AsioError result =
        driver_->CreateBuffers(bufferInfos_.data(), channels, size, callbacks);
    if (asioLog_)
        LogCall(CallText("ASIOCreateBuffers numChannels = %d bufferSize = %d", channels, size),
                result);
    return result;
}

asio::AsioError CHostASIO::AsioDisposeBuffers() {
    const asio::AsioError result = driver_->DisposeBuffers();
    LogCall("ASIODisposeBuffers", result);
    return result;
}

asio::AsioError CHostASIO::AsioControlPanel() {
    const asio::AsioError result = driver_->ControlPanel();
    LogCall("ASIOControlPanel", result);
    return result;
}

asio::AsioError CHostASIO::AsioFuture(std::int32_t selector, void* params) {
    const asio::AsioError result = driver_->Future(selector, params);
    if (asioLog_) {
        LogCall(CallText("ASIOFuture selector = %d params = 0x%x", selector,
                         static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(params))),
                result);
    }
    return result;
}

asio::AsioError CHostASIO::AsioOutputReady() {
    const asio::AsioError result = driver_->OutputReady();
    LogCall("ASIOOutputReady", result);
    return result;
}

// The driver stays loaded after a failure; Close or the next Create releases it.
LONG CHostASIO::InitFailure() {
    hooks_.box(u"CHostASIO: Error: Unable to init ASIO driver \"" + Widen(driverName_) + u"\"",
               u"ASIO", kErrorBox);
    return kFailed;
}

void CHostASIO::ReleaseDriver() {
    if (driver_ != nullptr) {
        driver_->Release();
        driver_ = nullptr;
    }
}

// Goes through the numbered steps in order and returns at the first that fails, leaving in place
// what has been made so far. The rate and mode asked for are wishes: the device may hold the
// engine at another rate, and a refused DSD format turns the mode into 0. Later steps use these
// settled values.
LONG CHostASIO::Create(ULONG rateHz, LONG audioMode, const platform::RegistryKey* deviceKey) {
    stopSignalled_ = false;
    // While this is false, SetSamplingRate goes to the base class. The base Create further down
    // calls it with the driver already loaded, and ChangeRate would be wrong there.
    selfClocked_ = false;
    blockSize_ = 0;
    // 2: the configured driver.
    if (deviceKey == nullptr) return kFailed;
    const auto sub = deviceKey->Open(u"ASIO");
    if (!sub) return kFailed;
    const auto realtime = sub.value.QueryDword(u"Realtime priority");
    realtimePriority_ = realtime && realtime.value == 1;
    const auto clsidBytes = sub.value.QueryBinary(u"ASIO Driver CLSID");
    // The CLSID is stored as its 16 raw bytes, and a value of another length cannot be copied into
    // the struct.
    if (!clsidBytes || clsidBytes.value.size() != sizeof(CLSID)) {
        hooks_.report(tarn::messages::kAsioConfigurationError);
        return kFailed;
    }
    CLSID wanted{};
    std::memcpy(&wanted, clsidBytes.value.data(), sizeof wanted);
    // 3: its name in the machine's driver list.
    driverName_.clear();
    const auto list = platform::RegistryKey::LocalMachine().Open(u"software\\asio");
    if (list) {
        const auto names = list.value.EnumKeys();
        for (const std::u16string& name : names ? names.value : std::vector<std::u16string>{}) {
            const auto entry = list.value.Open(name);
            if (!entry) continue;
            const auto text = entry.value.QueryString(u"CLSID");
            if (!text) continue;
            const auto clsid = platform::ParseGuid(std::u16string_view(text.value));
            // The configured driver is known by its CLSID, and the list supplies the name. Only
            // the first match counts. The name is cut to 31 characters and narrowed to single
            // bytes.
            if (clsid && *clsid == wanted) {
                for (char16_t c : name.substr(0, 31)) driverName_.push_back(static_cast<char>(c));
                break;
            }
        }
    }
    if (driverName_.empty()) {
        hooks_.report(tarn::messages::kAsioConfigurationError);
        return kFailed;
    }
    // 4: load.
    ReleaseDriver();
    driver_ = hooks_.load(wanted);
    if (driver_ == nullptr) return InitFailure();
    // 5: sizes in bits for DSD unless the driver's key says otherwise.
    dsdInBits_ = true;
    const auto driverKey =
        platform::RegistryKey::LocalMachine().Open(u"Software\\ASIO\\" + Widen(driverName_));
    if (driverKey) {
        const auto bits = driverKey.value.QueryDword(u"DSDBufferSizeExpressedInBits");
        // Without this value sizes are taken as bits, with 1 they are bits too, and with another
        // number they are bytes.
        if (bits) dsdInBits_ = bits.value == 1;
        if (bits && bits.value == 1) Log("CHostASIO: DSDBufferSizeExpressedInBits: true\n");
    }
    // 6: init.
    info_ = asio::AsioDriverInfo{};
    info_.asioVersion = 2;
    if (!AsioInit()) return InitFailure();
    info_.driverVersion = driver_->GetDriverVersion();
    driver_->GetDriverName(info_.name);
    info_.name[31] = '\0';
    if (driverName_.rfind("Corvane Ravenna ASIO", 0) == 0 && info_.driverVersion <= 1) {
        hooks_.box(
            u"Wrong \"Corvane RAVENNA ASIO\" driver version!\n Please upgrade to version "
            u"9.1.6 or above.",
            u"ASIO", kErrorBox);
        return kFailed;
    }
    // 7: extra interfaces.
    resetPending_ = false;
    {
        // The old interface is released and the new one fetched under one lock, so
        // GetPreampInterface cannot hand out a pointer in between. A driver without the interface
        // leaves it null.
        std::lock_guard<std::mutex> hold(preampLock_);
        if (preamp_ != nullptr) preamp_->Release();
        preamp_ = nullptr;
        driver_->QueryInterface(asio::IID_IPreampControl, reinterpret_cast<void**>(&preamp_));
    }
    {
        // A thread between LockTimeCodeSource and UnlockTimeCodeSource holds this lock, so the
        // release waits until that thread has finished with the pointer.
        std::lock_guard<std::recursive_mutex> hold(timeCodeLock_);
        if (timeCodeSource_ != nullptr) timeCodeSource_->Release();
        timeCodeSource_ = nullptr;
        driver_->QueryInterface(asio::IID_ITimeCodeSource,
                                reinterpret_cast<void**>(&timeCodeSource_));
    }
    label_ = Widen(driverName_);
    // 8: format.
    asio::AsioIoFormat format{};
    format.formatType = asio::kAsioFormatInvalid;
    // A success shows that the driver knows the format extension and tells the format it is in. It
    // is switched only when it differs from the wanted one. Without the extension, mode 0 is the
    // one mode that goes on.
    if (AsioFuture(asio::kAsioGetIoFormat, &format) == asio::ASE_SUCCESS) {
        if (audioMode < 0 || audioMode > 4) return kUnknownMode;
        if (!vncommon::IsDsdMode(audioMode)) {
            if (format.formatType != asio::kAsioPcmFormat) {
                asio::AsioIoFormat pcm{};
                pcm.formatType = asio::kAsioPcmFormat;
                // The driver can refuse in two ways, by its result or by writing the invalid type
                // back into the struct, so both are looked at.
                if (AsioFuture(asio::kAsioSetIoFormat, &pcm) != asio::ASE_SUCCESS ||
                    pcm.formatType == asio::kAsioFormatInvalid) {
                    return kPcmRefused;
                }
            }
        } else if (format.formatType != asio::kAsioDsdFormat) {
            asio::AsioIoFormat dsd{};
            dsd.formatType = asio::kAsioDsdFormat;
            if (AsioFuture(asio::kAsioSetIoFormat, &dsd) != asio::ASE_SUCCESS ||
                dsd.formatType == asio::kAsioFormatInvalid) {
                audioMode = 0;  // the device runs PCM instead
            }
        }
    } else if (audioMode != 0) {
        return kNoFormatExtension;
    }
    audioMode_ = audioMode;
    // 9: rate.
    if (AsioGetSampleRate(&deviceRate_) != asio::ASE_OK) return InitFailure();
    ULONG engineRate = rateHz;
    const double wantedRate = AsioEngineToDeviceRate(rateHz, audioMode);
    // The engine follows the device when the wanted rate cannot be had. If 96000 is asked of a
    // device at 48000 that refuses it, the engine runs at 48000. After an attempt to set the rate
    // it is read back, since the device's own figure is what counts.
    if (deviceRate_ != wantedRate) {
        if (AsioCanSampleRate(wantedRate) != asio::ASE_OK) {
            engineRate = AsioDeviceToEngineRate(deviceRate_, audioMode);
        } else {
            const bool set = AsioSetSampleRate(wantedRate) == asio::ASE_OK;
            if (AsioGetSampleRate(&deviceRate_) != asio::ASE_OK) return kRateUnreadable;
            if (!set) engineRate = AsioDeviceToEngineRate(deviceRate_, audioMode);
        }
    }
    // 10: limits.
    minRate_ = 100000;
    maxRate_ = 0;
    if (!vncommon::IsDsdMode(audioMode)) {
        // Each accepted rate widens the range: a device taking 44100 to 96000 ends with these two
        // as its limits.
        for (ULONG r : {44100U, 48000U, 88200U, 96000U, 176400U, 192000U, 352800U, 384000U}) {
            if (AsioCanSampleRate(r) == asio::ASE_OK) {
                minRate_ = std::min(minRate_, r);
                maxRate_ = std::max(maxRate_, r);
            }
        }
    } else {
        maxRate_ = 352800;
    }
    // 11: channels and clock sources.
    if (AsioGetChannels() != asio::ASE_OK) return InitFailure();
    // A negative count would become a huge number in the unsigned casts below, and the upper limit
    // bounds the lists built from it.
    deviceInputs_ = std::clamp<std::int32_t>(deviceInputs_, 0, kMaxChannels);
    deviceOutputs_ = std::clamp<std::int32_t>(deviceOutputs_, 0, kMaxChannels);
    ReadClockSources();
    inputCount_ = static_cast<ULONG>(deviceInputs_);
    outputCount_ = static_cast<ULONG>(deviceOutputs_);
    // 12: block size. A driver that cannot tell its sizes has no block to run on.
    if (AsioGetBufferSize() != asio::ASE_OK) return InitFailure();
    // The sizes are brought to engine words. In mode 3, 4096 bits are 512 bytes and then 256 words
    // of two bytes. Step 16 multiplies the block back by the same factors.
    if (vncommon::IsDsdMode(audioMode) && dsdInBits_) {
        for (std::int32_t* v : {&minSize_, &maxSize_, &preferredSize_, &granularity_}) *v /= 8;
    }
    if (audioMode == 3 || audioMode == 4) {
        const std::int32_t divisor = audioMode == 3 ? 2 : 4;
        for (std::int32_t* v : {&minSize_, &maxSize_, &preferredSize_, &granularity_}) {
            *v /= divisor;
        }
    }
    // Clearing the low four bits rounds down to a multiple of 16, 1000 to 992, so that mode 3 runs
    // on the largest block needing no FIFOs. If that falls below the minimum, the preferred size
    // stands.
    if (audioMode == 3 && (maxSize_ & ~15) >= minSize_) preferredSize_ = maxSize_ & ~15;
    std::int32_t block = preferredSize_;
    // Looks for the next multiple of 16 that the driver's steps can reach. From 441 with a step of
    // 1 it finds 448, if the maximum allows it. With a step of 10 the sizes are 441, 451 and so
    // on, 448 is passed over, and the block stays 441 and is re-blocked. A granularity of -1 means
    // powers of two in ASIO and offers no such steps.
    if (block % 16 != 0 && granularity_ != 0 && granularity_ != -1 && granularity_ > 0) {
        const std::int32_t target = (preferredSize_ + 15) & ~15;
        for (std::int32_t size = preferredSize_; size <= maxSize_; size += granularity_) {
            if (size == target) {
                block = size;
                break;
            }
        }
    }
    // This also catches a zero or negative size from the driver, before the cast to unsigned.
    if (block < 16) {
        hooks_.report(tarn::messages::kAsioBufferSizeError);
        return kFailed;
    }
    blockSize_ = static_cast<ULONG>(block);
    // 13: the owner's frame.
    if (owner_ != nullptr) {
        // A multiple of 16 becomes the owner's frame itself, matching SetupReblocking, which then
        // passes buffers straight through. For other sizes the owner keeps its frame and the FIFOs
        // bridge the difference.
        if (blockSize_ % 16 == 0) {
            owner_->SetScaleFlag(false);
            owner_->SetFixedBlock(true);
            owner_->SetFrameSize(blockSize_, -1);
        } else {
            owner_->SetFrameSize(owner_->FrameSize(), static_cast<LONG>(engineRate));
        }
    }
    // 14: stores, rate state, entries, re-blocking.
    CHostLiveBase::SetSamplingRate(AsioDeviceToEngineRate(deviceRate_, audioMode), audioMode);
    const LONG entries = CHostLiveBase::Create(engineRate, audioMode, deviceKey);
    if (entries != 0) return entries;
    // This follows the base Create because AllocateStores writes the store addresses into entries
    // that already exist and skips a missing list.
    if (!SetupReblocking()) return kFailed;
    // 15: callbacks.
    outputReady_ = AsioOutputReady() == asio::ASE_OK;
    selfClocked_ = true;
    // These flags are set before the driver gets its callbacks, so a buffer that comes early does
    // not find the state of the last stop.
    stopping_ = false;
    stopAcknowledged_ = false;
    processing_ = true;
    // 16: buffers.
    bufferInfos_.clear();
    // Inputs come first and in channel order. The lists filled further down are split from this
    // one, so their index equals the channel number and the store index.
    for (std::int32_t i = 0; i < deviceInputs_; ++i) bufferInfos_.push_back({1, i, {}});
    for (std::int32_t i = 0; i < deviceOutputs_; ++i) bufferInfos_.push_back({0, i, {}});
    // Back to the driver's unit: in mode 4 a block of 64 words is 256 bytes, or 2048 when the
    // driver counts in bits.
    std::int32_t size = block;
    if (audioMode == 3) size *= 2;
    if (audioMode == 4) size *= 4;
    if (vncommon::IsDsdMode(audioMode) && dsdInBits_) size *= 8;
    // Static, so the pointer stays valid for as long as the driver keeps it.
    static const asio::AsioCallbacks kCallbacks{&CHostASIO::OnBufferSwitch,
                                                &CHostASIO::OnRateChange, &CHostASIO::OnMessage,
                                                &CHostASIO::OnBufferSwitchTimeInfo};
    if (AsioCreateBuffers(size, &kCallbacks) != asio::ASE_OK) return InitFailure();
    channelInfos_.assign(bufferInfos_.size(), asio::AsioChannelInfo{});
    for (std::size_t i = 0; i < bufferInfos_.size(); ++i) {
        channelInfos_[i].channel = bufferInfos_[i].channelNum;
        channelInfos_[i].isInput = bufferInfos_[i].isInput;
        // Asked after the buffers are made, so that isActive tells which channels are in use.
        if (AsioGetChannelInfo(&channelInfos_[i]) != asio::ASE_OK) return InitFailure();
    }
    inputTypes_.clear();
    outputTypes_.clear();
    for (auto& halves : {&inputHalves_[0], &inputHalves_[1], &outputHalves_[0], &outputHalves_[1]})
        halves->clear();
    for (std::size_t i = 0; i < bufferInfos_.size(); ++i) {
        const bool input = bufferInfos_[i].isInput != 0;
        (input ? inputTypes_ : outputTypes_).push_back(channelInfos_[i].type);
        for (int half = 0; half < 2; ++half) {
            (input ? inputHalves_ : outputHalves_)[half].push_back(bufferInfos_[i].buffers[half]);
        }
    }
    firstBuffer_ = true;
    // The latencies depend on the block size, so they are read once the buffers exist.
    if (AsioGetLatencies(&inputLatency_, &outputLatency_) != asio::ASE_OK) {
        return InitFailure();
    }
    formatText_ = u"unknown";
    formatBits_ = 0;
    for (const auto& info : channelInfos_) {
        // The first active output speaks for the device; the search ends with it even if its type
        // is not in the table.
        if (info.isInput != 0 || info.isActive == 0) continue;
        for (const FormatName& f : kFormats) {
            if (f.type == info.type) {
                formatText_ = f.text;
                formatBits_ = f.bits;
            }
        }
        break;
    }
    // 17: timecode.
    if (timeCodeWanted_ != 0 && timeCodeSupported_ != 0) {
        AsioFuture(asio::kAsioEnableTimeCodeRead, nullptr);
    }
    return 0;
}


// The count goes in as the room available and comes back as the number filled in. It is clamped
// before the resize, and a failed query leaves an empty list, so old sources do not linger.
LONG CHostASIO::ReadClockSources() {
    clockSources_.assign(kMaxChannels, asio::AsioClockSource{});
    std::int32_t count = kMaxChannels;
    if (driver_ == nullptr ||
        AsioGetClockSources(clockSources_.data(), &count) != asio::ASE_OK) {
        count = 0;
    }
    clockSources_.resize(
        static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, kMaxChannels)));
    return 0;
}


// From the moment stopping_ is set, a buffer call just acknowledges and returns, so after the
// acknowledgement the stores are no longer touched. The wait is skipped when no stream is running,
// and it gives up after about a second if the driver has gone quiet. stopping_ stays set until
// Create or ChangeRate clears it.
void CHostASIO::WaitForStop() {
    stopping_ = true;
    for (ULONG waited = 0; waited < kStopWaitMs && started_ && processing_ && !stopAcknowledged_;
         ++waited) {
        hooks_.sleep(1);
    }
}

// The order follows who depends on whom: buffers stop coming, the interfaces obtained from the
// driver are released, then its buffers and at last the driver itself. Without a driver it does
// nothing, so a second call is harmless.
LONG CHostASIO::Close() {
    if (driver_ == nullptr) return 0;
    WaitForStop();
    Stop();
    stopSignalled_ = true;
    {
        std::lock_guard<std::mutex> hold(preampLock_);
        if (preamp_ != nullptr) preamp_->Release();
        preamp_ = nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(timeCodeLock_);
        if (timeCodeSource_ != nullptr) timeCodeSource_->Release();
        timeCodeSource_ = nullptr;
    }
    AsioDisposeBuffers();
    AsioExit();
    selfClocked_ = false;
    return 0;
}

LONG CHostASIO::Start() {
    if (driver_ == nullptr) return kFailed;
    if (AsioStart() != asio::ASE_OK) {
        // A device may need a moment after a change of format or rate, so a failed start is tried
        // once more after a second.
        hooks_.sleep(kStartRetryMs);
        if (AsioStart() != asio::ASE_OK) return kFailed;
    }
    started_ = true;
    return 0;
}

LONG CHostASIO::Stop() {
    if (driver_ != nullptr) AsioStop();
    started_ = false;
    return 0;
}

// RunPeriods reads both values on the driver's thread, so they are to be set while the stream is
// stopped.
LONG CHostASIO::SetProcessCallback(HostLiveProcessCallback callback, void* context) {
    callback_ = callback;
    context_ = context;
    return 0;
}

LONG CHostASIO::SetSamplingRate(ULONG rateHz, LONG audioMode) {
    // Before Create the base state is all there is (the base Create's own call lands here).
    if (driver_ == nullptr || !selfClocked_)
        return CHostLiveBase::SetSamplingRate(rateHz, audioMode);
    return ChangeRate(rateHz, audioMode, false);
}

// Returns 0 when the change is done, already true or handed on as a reset, and 1 when it was
// refused. A new rate is set in place with the stream stopped for it. A new mode needs another
// device format, so it ends in a reset request and takes effect with the next Create. With force
// set, the test for nothing to do is skipped.
LONG CHostASIO::ChangeRate(ULONG rateHz, LONG audioMode, bool force) {
    if (driver_ == nullptr) return 1;
    if (!force) {
        double rate = 0;
        asio::AsioIoFormat format{};
        format.formatType = asio::kAsioPcmFormat;
        // A driver without the format extension can run PCM alone. The type is written again
        // because the failed call may have changed it.
        if (AsioFuture(asio::kAsioGetIoFormat, &format) != asio::ASE_SUCCESS) {
            format.formatType = asio::kAsioPcmFormat;
        }
        const bool formatMatches =
            format.formatType ==
            (vncommon::IsDsdMode(audioMode) ? asio::kAsioDsdFormat : asio::kAsioPcmFormat);
        // Device rate, engine rate, format and mode must all agree; if one differs, the change
        // goes ahead.
        if (AsioGetSampleRate(&rate) == asio::ASE_OK &&
            rate == AsioEngineToDeviceRate(rateHz, audioMode) && rate_ == rateHz && formatMatches &&
            audioMode == audioMode_) {
            return 0;
        }
    }
    if (audioMode != audioMode_) {
        BYTE supported = 0;
        if (IsAudioModeSupported(audioMode, &supported, nullptr) != 0 || supported == 0) return 1;
        if (started_) {
            WaitForStop();
            Stop();
        }
        ResetRequest();
        return 0;
    }
    const double wanted = AsioEngineToDeviceRate(rateHz, audioMode);
    // Asked before the stream is stopped, so a refusal does not interrupt it.
    if (AsioCanSampleRate(wanted) != asio::ASE_OK) return 1;
    const bool wasStarted = started_;
    if (wasStarted) {
        WaitForStop();
        Stop();
    }
    // The block size stays, but expectedTicks_ depends on the rate and the FIFOs hold samples of
    // the old one, so re-blocking is set up again while no buffers come in.
    CHostLiveBase::SetSamplingRate(rateHz, audioMode);
    if (!SetupReblocking()) return 1;
    const bool set = AsioSetSampleRate(wanted) == asio::ASE_OK;
    if (set) deviceRate_ = wanted;
    if (!set) {
        if (!wasStarted) return 1;
        // The engine goes back to the rate the device really has, so the stream can run on. The
        // result is still 1, which tells the caller that the wanted rate was not taken.
        if (AsioGetSampleRate(&deviceRate_) != asio::ASE_OK) return 1;
        CHostLiveBase::SetSamplingRate(AsioDeviceToEngineRate(deviceRate_, audioMode), audioMode);
        if (!SetupReblocking()) return 1;
    }
    // WaitForStop left the handshake flags set; with stopping_ still up, the restarted stream
    // would process nothing.
    stopping_ = false;
    stopAcknowledged_ = false;
    processing_ = true;
    if (wasStarted && resetCount_ == 0) {
        if (AsioStart() != asio::ASE_OK) return 1;
        started_ = true;
    }
    return set ? 0 : 1;
}

LONG CHostASIO::IsSamplingRateSupported(ULONG rateHz, BYTE* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 0;
    if (driver_ == nullptr) return 0;
    ULONG source = 0;
    if (GetClockSource(&source) != 0) source = 0;
    // On an outside clock the device cannot choose its rate, so the rate it runs at now is the one
    // supported. On source 0, also assumed when no source is marked current, the driver is asked.
    if (source != 0) {
        double rate = 0;
        *supported = AsioGetSampleRate(&rate) == asio::ASE_OK && rate == rateHz ? 1 : 0;
    } else {
        *supported = AsioCanSampleRate(rateHz) == asio::ASE_OK ? 1 : 0;
    }
    return 0;
}

// A mode the device lacks is not an error: the result is 0, the flag stays 0 and the reason is
// filled in when asked for. A mode outside 0 to 4 gives E_INVALIDARG. Mode 0 needs no driver.
LONG CHostASIO::IsAudioModeSupported(LONG mode, BYTE* supported, std::u16string* reason) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 0;
    const auto refuse = [&](const char16_t* text) {
        if (reason != nullptr) *reason = text;
        return 0;
    };
    if (mode == 0) {
        *supported = 1;
        return 0;
    }
    if (mode < 0 || mode > 4) {
        if (reason != nullptr) *reason = u"BAD ARGUMENT\n";
        return E_INVALIDARG;
    }
    if (driver_ == nullptr) return 0;
    if (mode == 1) {
        if (AsioCanSampleRate(352800) == asio::ASE_OK) {
            *supported = 1;
            return 0;
        }
        return refuse(u"DXD not supported by the ASIO device\n");
    }
    asio::AsioIoFormat format{};
    format.formatType = asio::kAsioDsdFormat;
    // DSD needs both the rate and the format. For mode 2 the driver is asked for 2822400 and then
    // whether it can do DSD, where it may refuse by writing the invalid type back.
    if (AsioCanSampleRate(AsioEngineToDeviceRate(352800, mode)) == asio::ASE_OK &&
        AsioFuture(asio::kAsioCanDoIoFormat, &format) == asio::ASE_SUCCESS &&
        format.formatType != asio::kAsioFormatInvalid) {
        *supported = 1;
        return 0;
    }
    return refuse(mode == 2   ? u"DSD64 not supported by the ASIO device\n"
                  : mode == 3 ? u"DSD128 not supported by the ASIO device\n"
                              : u"DSD256 not supported by the ASIO device\n");
}

LONG CHostASIO::GetDeviceSamplingRate(ULONG* rateHz, LONG* audioMode) {
    double rate = 0;
    if (driver_ == nullptr || AsioGetSampleRate(&rate) != asio::ASE_OK) return E_FAIL;
    asio::AsioIoFormat format{};
    // The mode passed in is kept when the device is in DSD at a rate not listed here. The engine
    // rate then comes out as 0, because the device rate does not match a DSD mode.
    LONG mode = audioMode != nullptr ? *audioMode : 0;
    if (AsioFuture(asio::kAsioGetIoFormat, &format) != asio::ASE_SUCCESS ||
        format.formatType == asio::kAsioPcmFormat) {
        mode = 0;
    } else if (format.formatType == asio::kAsioDsdFormat) {
        if (rate == 2822400) mode = 2;
        if (rate == 5644800) mode = 3;
        if (rate == 11289600) mode = 4;
    }
    if (audioMode != nullptr) *audioMode = mode;
    if (rateHz != nullptr) *rateHz = AsioDeviceToEngineRate(rate, mode);
    return 0;
}

LONG CHostASIO::EndPeriod() {
    ++periodSlice_;
    return 0;
}

// Does not wait, because the driver's buffers set the pace. Close makes it return kLiveStopping
// until the next Create.
LONG CHostASIO::WaitForPeriod() {
    return stopSignalled_ ? kLiveStopping : 0;
}

// The driver knows nothing of the FIFOs, so their share is added here and in GetOutputLatency: 36
// and 27 samples for a block of 100 and a period of 64.
LONG CHostASIO::GetInputLatency(ULONG* samples) {
    if (samples != nullptr) *samples = static_cast<ULONG>(inputLatency_) + extraInputLatency_;
    return 0;
}
LONG CHostASIO::GetProcessingLatency(ULONG* samples) {
    if (samples != nullptr) *samples = 0;
    return 0;
}
LONG CHostASIO::GetOutputLatency(ULONG* samples) {
    if (samples != nullptr) *samples = static_cast<ULONG>(outputLatency_) + extraOutputLatency_;
    return 0;
}
LONG CHostASIO::GetDeviceLabel(std::u16string* label) {
    if (label != nullptr) *label = label_;
    return 0;
}
LONG CHostASIO::GetSampleFormat(std::u16string* text, ULONG* bits) {
    if (text != nullptr) *text = formatText_;
    if (bits != nullptr) *bits = formatBits_;
    return 0;
}

LONG CHostASIO::ChannelName(ULONG index, bool input, std::u16string* name, ULONG* group,
                            BYTE* active) {
    asio::AsioChannelInfo info{};
    info.channel = static_cast<std::int32_t>(index);
    info.isInput = input ? 1 : 0;
    if (AsioGetChannelInfo(&info) != asio::ASE_OK) return E_FAIL;
    std::u16string text = Widen(info.name);
    // Menus take "&" for a shortcut mark; the first one is doubled so it shows.
    const auto amp = text.find(u'&');
    // "Line & Mic" becomes "Line && Mic"; a second mark later in the name stays single.
    if (amp != std::u16string::npos) text.insert(amp, 1, u'&');
    if (name != nullptr) *name = text;
    if (group != nullptr) *group = static_cast<ULONG>(info.channelGroup);
    if (active != nullptr) *active = info.isActive != 0 ? 1 : 0;
    return 0;
}

LONG CHostASIO::GetInputName(ULONG index, std::u16string* name, ULONG* group, BYTE* active) {
    return ChannelName(index, true, name, group, active);
}
LONG CHostASIO::GetOutputName(ULONG index, std::u16string* name, ULONG* group, BYTE* active) {
    return ChannelName(index, false, name, group, active);
}
std::u16string CHostASIO::GetInputBankName(ULONG index) {
    return label_ + u" Bank " + Widen(std::to_string(static_cast<LONG>(index)));
}
std::u16string CHostASIO::GetOutputBankName(ULONG index) {
    return GetInputBankName(index);
}

LONG CHostASIO::SetOption(ULONG option, ULONG value) {
    if (option != kDropOption) return E_INVALIDARG;
    dropReport_ = value != 0;
    return 0;
}
LONG CHostASIO::GetOption(ULONG option, ULONG* value) {
    if (option != kDropOption || value == nullptr) return E_INVALIDARG;
    *value = dropReport_ ? 1 : 0;
    return 0;
}

// Most conditions are reported once, since reading them clears them, even when bits is null. Two
// callers polling side by side would therefore take events from each other.
LONG CHostASIO::GetHardwareStatus(ULONG* bits) {
    ULONG status = 0;
    // Drops are taken off the counter only while the option is on; otherwise they stay there and
    // show up once it is switched on.
    if (dropReport_ && drops_.load() != 0 && drops_.exchange(0) != 0)
        status |= kAsioStatusDropFrame;
    // Resets are compared with the number last reported, so several between two calls show as one
    // and the counter itself is kept.
    const ULONG resets = resetCount_.load();
    if (resets != resetReported_) {
        resetReported_ = resets;
        status |= kAsioStatusReset;
    }
    if (resync_.exchange(false)) status |= kAsioStatusResync;
    if (rateChanged_.exchange(false)) status |= kAsioStatusRateChanged;
    if (latenciesChanged_.exchange(false)) status |= kAsioStatusLatenciesChanged;
    if (bits != nullptr) *bits = status;
    return 0;
}

LONG CHostASIO::IsClockSourceAvailable(ULONG, ULONG source, BYTE* available) {
    if (available == nullptr) return E_FAIL;
    *available = 0;
    for (const auto& s : clockSources_) {
        if (static_cast<ULONG>(s.index) == source) *available = 1;
    }
    return 0;
}

LONG CHostASIO::SetClockSource(ULONG source) {
    BYTE available = 0;
    IsClockSourceAvailable(0, source, &available);
    if (available == 0 || driver_ == nullptr) return E_FAIL;
    ULONG current = 0;
    if (GetClockSource(&current) != 0 || current != source) {
        AsioSetClockSource(static_cast<std::int32_t>(source));
        // In ASIO a rate of 0 asks the device to follow the outside clock.
        if (source != 0) AsioSetSampleRate(0.0);
    }
    return 0;
}

LONG CHostASIO::GetClockSource(ULONG* source) {
    // The mark of the current source lives in the driver and may change there, so the list is read
    // anew. This refreshes clockSources_ for the lookups by name and index too.
    ReadClockSources();
    for (const auto& s : clockSources_) {
        if (s.isCurrentSource != 0) {
            if (source != nullptr) *source = static_cast<ULONG>(s.index);
            return 0;
        }
    }
    return E_FAIL;
}

LONG CHostASIO::GetClockSourceName(ULONG source, std::u16string* name) {
    for (const auto& s : clockSources_) {
        if (static_cast<ULONG>(s.index) != source) continue;
        if (name == nullptr) return E_INVALIDARG;
        // One byte longer than the driver's field, so a name that fills all 32 bytes still ends in
        // a zero.
        char text[33] = {};
        std::memcpy(text, s.name, 32);
        *name = Widen(text);
        return 0;
    }
    return E_FAIL;
}

LONG CHostASIO::GetClockSources(std::vector<ULONG>* sources, ULONG* count) {
    if (sources == nullptr || count == nullptr) return E_INVALIDARG;
    sources->clear();
    for (const auto& s : clockSources_) sources->push_back(static_cast<ULONG>(s.index));
    *count = static_cast<ULONG>(sources->size());
    return 0;
}

LONG CHostASIO::GetPeakLoad(void*, FLOAT* load, FLOAT* second) {
    if (load == nullptr || second == nullptr) return E_INVALIDARG;
    *load = peakLoad_.load();
    *second = 0.0F;
    // The next buffer starts the peak again: the driver's thread alone writes the peak.
    peakResetRequests_.fetch_add(1);
    return 0;
}

// Says yes without asking, because ASIO shows whether there is a panel only when it is opened;
// ShowControlPanel then tells the user if there is none.
LONG CHostASIO::HasControlPanel(BYTE* present) {
    if (present != nullptr) *present = 1;
    return 0;
}

LONG CHostASIO::ShowControlPanel(ULONG, ULONG) {
    if (driver_ != nullptr && AsioControlPanel() == asio::ASE_NotPresent) {
        hooks_.box(u"No Control Panel available for this device.", u"ASIO", kInfoBox);
    }
    return 0;
}

LONG CHostASIO::GetTimeInfo(LONGLONG* samplePosition, LONGLONG* systemTime) {
    // The times count once the driver has asked about time info, and not during a stop, when
    // buffers no longer update them.
    if (timeInfoSupported_ == 0 || stopping_) return E_FAIL;
    std::lock_guard<std::mutex> hold(timeLock_);
    if (samplePosition != nullptr) *samplePosition = lastSamplePosition_;
    if (systemTime != nullptr) *systemTime = lastSystemTime_;
    return 0;
}

LONG CHostASIO::GetPreampInterface(void** preamp) {
    if (preamp == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(preampLock_);
    *preamp = preamp_;
    if (preamp_ == nullptr) return E_FAIL;
    // The caller releases what it is given; the driver's own reference stays the module's.
    preamp_->AddRef();
    return 0;
}

// On success the lock stays held when the call returns, and the same thread must give it back
// through UnlockTimeCodeSource. The pointer carries no reference of its own and is good until
// then, as Create and Close need this lock to release it. Nested calls are allowed and counted.
LONG CHostASIO::LockTimeCodeSource(void** source) {
    if (source == nullptr) return E_INVALIDARG;
    timeCodeLock_.lock();
    if (timeCodeSource_ == nullptr) {
        timeCodeLock_.unlock();
        *source = nullptr;
        return E_FAIL;
    }
    *source = timeCodeSource_;
    ++timeCodeHolds_;
    return 0;
}

LONG CHostASIO::UnlockTimeCodeSource(void*) {
    // Only a held lock is given back: unlocking a mutex this thread does not own is undefined.
    if (!timeCodeLock_.try_lock()) return E_FAIL;
    // The try succeeds for the owning thread, which then holds the lock once more, and also when
    // nobody holds it; the count tells these apart. With one hold the level is 2 here, and the two
    // unlocks below bring it to 0.
    if (timeCodeHolds_.load() == 0) {
        timeCodeLock_.unlock();
        return E_FAIL;
    }
    --timeCodeHolds_;
    timeCodeLock_.unlock();
    timeCodeLock_.unlock();
    return 0;
}

LONG CHostASIO::FreeRouterEntries() {
    return CHostLiveBase::FreeRouterEntries();
}

// ---- driver callbacks --------------------------------------------------------------------------

void CHostASIO::OnBufferSwitch(std::int32_t index, std::int32_t direct) {
    // The plain callback brings no time, so one is put together from the driver's sample position.
    // The struct starts zeroed: a failed query leaves the flags at 0, and the timecode flags stay
    // 0, so StoreTime keeps its last frame.
    asio::AsioTime time{};
    CHostASIO* live = g_live.load();
    if (live != nullptr && live->driver_ != nullptr &&
        live->driver_->GetSamplePosition(&time.timeInfo.samplePosition,
                                         &time.timeInfo.systemTime) == asio::ASE_OK) {
        time.timeInfo.flags = asio::kSystemTimeValid | asio::kSamplePositionValid;
    }
    OnBufferSwitchTimeInfo(&time, index, direct);
}

asio::AsioTime* CHostASIO::OnBufferSwitchTimeInfo(asio::AsioTime* time, std::int32_t index,
                                                  std::int32_t) {
    CHostASIO* live = g_live.load();
    if (live != nullptr && time != nullptr) live->BufferSwitch(*time, index);
    return nullptr;
}

void CHostASIO::BufferSwitch(const asio::AsioTime& time, std::int32_t index) {
    ProcessBuffer(time, index);
}

void CHostASIO::OnRateChange(double rate) {
    CHostASIO* live = g_live.load();
    if (live == nullptr || live->driver_ == nullptr) return;
    double current = 0;
    live->AsioGetSampleRate(&current);
    // Nothing is done if the device already reports the announced rate. Otherwise the change is
    // forced, and the flag for GetHardwareStatus is raised whatever ChangeRate returns.
    if (current == rate) return;
    live->ChangeRate(AsioDeviceToEngineRate(rate, live->audioMode_), live->audioMode_, true);
    live->rateChanged_ = true;
}

// Without a live object the driver gets fixed answers, and requests are accepted without effect.
std::int32_t CHostASIO::OnMessage(std::int32_t selector, std::int32_t value, void*, double*) {
    CHostASIO* live = g_live.load();
    if (live != nullptr) return live->Message(selector, value);
    switch (selector) {
        case asio::kAsioSelectorSupported:
            return value == 2 || value == 3 || value == 5 || value == 6 || value == 7 || value == 10
                       ? 1
                       : 0;
        case asio::kAsioEngineVersion:
            return 2;
        case asio::kAsioSupportsTimeCode:
            return 1;
        case asio::kAsioResetRequest:
        case asio::kAsioBufferSizeChange:
        case asio::kAsioResyncRequest:
        case asio::kAsioLatenciesChanged:
        case asio::kAsioSupportsTimeInfo:
            return 1;
        default:
            return 0;
    }
}

// Runs in the driver's call, so a request for a reset or a new buffer size is just noted: taking
// the driver down from inside its own callback could hang it. A result of 0 tells the driver that
// the selector is not handled.
std::int32_t CHostASIO::Message(std::int32_t selector, std::int32_t value) {
    switch (selector) {
        case asio::kAsioSelectorSupported:
            if (value == 8) return timeCodeWanted_;
            return value == 2 || value == 3 || value == 5 || value == 6 || value == 7 || value == 10
                       ? 1
                       : 0;
        case asio::kAsioEngineVersion:
            return 2;
        case asio::kAsioResetRequest:
        case asio::kAsioBufferSizeChange:
            ResetRequest();
            return 1;
        case asio::kAsioResyncRequest:
            resync_ = true;
            return 1;
        case asio::kAsioLatenciesChanged:
            UpdateLatencies();
            return 1;
        case asio::kAsioSupportsTimeInfo:
            // The driver's question is the sign that it delivers time info, and it opens
            // GetTimeInfo.
            timeInfoSupported_ = 1;
            return 1;
        case asio::kAsioSupportsTimeCode:
            timeCodeSupported_ = 1;
            return timeCodeWanted_;
        default:
            return 0;
    }
}

// Processing stops at once, the count lets GetHardwareStatus report the request, and resetPending_
// keeps channel queries away from the driver until Create has loaded it again.
void CHostASIO::ResetRequest() {
    processing_ = false;
    ++resetCount_;
    resetPending_ = true;
}

void CHostASIO::UpdateLatencies() {
    hooks_.log(true, "ASIO latencies changed.\n");
    if (driver_ != nullptr) AsioGetLatencies(&inputLatency_, &outputLatency_);
    // Raised after the new values are in, so a caller that sees the flag reads the new latencies.
    // The FIFO shares are added on reading and need no update.
    latenciesChanged_ = true;
}

}  // namespace kivo
