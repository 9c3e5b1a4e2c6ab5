/*
 * Plays an ASIO driver without hardware: answers come from a configuration, and failures can be
 * planted per call. Driver calls such as Start pass through Failing, which logs the name and hands
 * back a planted error before the normal answer is built. CreateBuffers stores the host's
 * callbacks and allocates the halves; after that SwitchBuffer, SwitchBufferTimeInfo, Message and
 * NotifyRate call the host on the caller's own thread until DisposeBuffers. One mutex guards the
 * log, the planted failures, the buffers and the callbacks, and it is released before the host is
 * entered. The optional preamp and timecode objects are created on first need and held until the
 * driver's last Release.
 */
#include "platform/devices/asio/simulated_driver.h"

#include <algorithm>
#include <cstring>

namespace platform::asio {

namespace {
// The whole field is zeroed and at most room - 1 bytes are copied, so the result is terminated:
// with room 32, a 40-character name keeps its first 31. room must be at least 1, since room - 1
// would wrap at 0.
void CopyName(char* to, std::size_t room, const std::string& from) {
    std::memset(to, 0, room);
    std::memcpy(to, from.data(), std::min(from.size(), room - 1));
}

// Gives the bytes per sample that CreateBuffers multiplies by the buffer size, so 512 frames of
// kAsioInt24 take 1536 bytes. A type not listed counts as 4 bytes.
std::size_t SampleBytes(std::int32_t type) {
    switch (type) {
        case kAsioInt16:
            return 2;
        case kAsioInt24:
            return 3;
        case kAsioFloat64:
            return 8;
        case kAsioDsdInt8Lsb1:
        case kAsioDsdInt8Msb1:
        case kAsioDsdInt8Ner8:
            return 1;
        default:
            return 4;
    }
}
}  // namespace

// The driver's extra interfaces: counted objects the driver keeps one reference to.
class CSimulatedAsioDriver::Extra final : public IUnknown {
public:
    // The flag belongs to the driver and mirrors this object's life. If outside callers release
    // the driver's reference as well, the object deletes itself, and the cleared flag keeps
    // PreampReferences from reading it.
    Extra(const IID& iid, bool* alive) : iid_(iid), alive_(alive) {
        if (alive_ != nullptr) *alive_ = true;
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == iid_ || iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        // The new count is kept in a local because the member is gone once the object has deleted
        // itself.
        const ULONG left = --count_;
        if (left == 0) {
            if (alive_ != nullptr) *alive_ = false;
            delete this;
        }
        return left;
    }
    ULONG Count() const { return count_.load(); }

private:
    ~Extra() = default;
    IID iid_;
    bool* alive_;
    std::atomic<ULONG> count_{1};
};

// The driver's timecode source: keeps the sinks registered with it.
class CSimulatedAsioDriver::TimeCode final : public ITimeCodeSource {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_ITimeCodeSource || iid == IID_IUnknown) {
            *out = static_cast<ITimeCodeSource*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }
    // A sink is held as a plain pointer with no reference taken, so its owner must keep it alive
    // while it is registered. Registering the same sink twice succeeds but stores it once, so one
    // Unadvise removes it. While refusing, even a sink already registered gets E_FAIL.
    HRESULT Advise(ITarnASIOTimeCodeAdviseSink* sink) override {
        if (sink == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> hold(lock_);
        if (refuse_) return E_FAIL;
        if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
        return S_OK;
    }
    HRESULT Unadvise(ITarnASIOTimeCodeAdviseSink* sink) override {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = std::find(sinks_.begin(), sinks_.end(), sink);
        // A sink that was never registered, or was already removed, gives S_FALSE and leaves the
        // list as it was.
        if (found == sinks_.end()) return S_FALSE;
        sinks_.erase(found);
        return S_OK;
    }
    // Returns a copy taken under the lock, so the caller can walk it while sinks come and go.
    std::vector<ITarnASIOTimeCodeAdviseSink*> Sinks() {
        std::lock_guard<std::mutex> hold(lock_);
        return sinks_;
    }
    // Affects later Advise calls only; sinks already registered stay, and Unadvise still works.
    void Refuse(bool refuse) {
        std::lock_guard<std::mutex> hold(lock_);
        refuse_ = refuse;
    }

private:
    ~TimeCode() = default;
    std::atomic<ULONG> count_{1};
    std::mutex lock_;
    std::vector<ITarnASIOTimeCodeAdviseSink*> sinks_;
    bool refuse_ = false;
};

std::vector<ITarnASIOTimeCodeAdviseSink*> CSimulatedAsioDriver::TimeCodeSinks() const {
    return timeCode_ != nullptr ? timeCode_->Sinks()
                                : std::vector<ITarnASIOTimeCodeAdviseSink*>{};
}

void CSimulatedAsioDriver::RefuseTimeCodeSinks(bool refuse) {
    // Creating the source here lets a refusal be set before the host first asks for the interface;
    // QueryInterface then hands out this same object.
    if (config_.timeCodeSource && timeCode_ == nullptr) timeCode_ = new TimeCode();
    if (timeCode_ != nullptr) timeCode_->Refuse(refuse);
}

CSimulatedAsioDriver::CSimulatedAsioDriver(SimulatedAsioConfig config)
    : config_(std::move(config)) {
    format_ = kAsioPcmFormat;
}

HRESULT CSimulatedAsioDriver::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IAsioDriver) {
        *out = static_cast<IAsioDriver*>(this);
        AddRef();
        return S_OK;
    }
    // This pointer has the concrete class type, not that of IAsioDriver, so the receiver must cast
    // it back to CSimulatedAsioDriver.
    if (iid == IID_ISimulatedAsioDriver) {
        *out = this;
        AddRef();
        return S_OK;
    }
    if (iid == IID_IPreampControl && config_.preamp) {
        // The reference the object is born with stays with the driver, and the query below adds
        // the caller's, so the count is 2 after the first request. Later requests reuse the
        // object.
        if (preamp_ == nullptr) preamp_ = new Extra(IID_IPreampControl, &preampAlive_);
        return preamp_->QueryInterface(iid, out);
    }
    if (iid == IID_ITimeCodeSource && config_.timeCodeSource) {
        if (timeCode_ == nullptr) timeCode_ = new TimeCode();
        return timeCode_->QueryInterface(iid, out);
    }
    return E_NOINTERFACE;
}

ULONG CSimulatedAsioDriver::AddRef() {
    return ++references_;
}

ULONG CSimulatedAsioDriver::Release() {
    {
        // The guard sits in its own block because the mutex is a member: it must be unlocked
        // before the object can delete itself below.
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back("Release");
    }
    const ULONG left = --references_;
    if (left == 0) {
        // The hook runs while the driver and its extra objects still exist.
        if (onFinalRelease != nullptr) onFinalRelease();
        if (preamp_ != nullptr) preamp_->Release();
        if (timeCode_ != nullptr) timeCode_->Release();
        delete this;
    }
    return left;
}

// The count includes the driver's own reference, so a host holding one sees 2 here. It is 0 if the
// interface was never requested.
ULONG CSimulatedAsioDriver::PreampReferences() const {
    return preamp_ != nullptr && preampAlive_ ? preamp_->Count() : 0;
}

// The name must match the string the method passes to Failing, such as "Start". Planting again for
// the same name replaces the earlier entry.
void CSimulatedAsioDriver::Fail(const std::string& call, AsioError code, bool once) {
    std::lock_guard<std::mutex> hold(lock_);
    failures_[call] = {code, once};
}

// Logs the call whether or not it is to fail, and leaves the code untouched when nothing is
// planted. With a failure planted once for "Start", the first Start returns that code and the
// second ASE_OK. It takes the lock itself, so callers must not already hold it.
bool CSimulatedAsioDriver::Failing(const std::string& call, AsioError* code) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
    const auto found = failures_.find(call);
    if (found == failures_.end()) return false;
    *code = found->second.first;
    if (found->second.second) failures_.erase(found);
    return true;
}

std::vector<std::string> CSimulatedAsioDriver::Calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

// Init reports 1 for success and 0 for failure, so the value of a planted code is dropped and only
// its presence counts.
std::int32_t CSimulatedAsioDriver::Init(void*) {
    AsioError code = 0;
    return Failing("Init", &code) ? 0 : 1;
}
void CSimulatedAsioDriver::GetDriverName(char name[32]) {
    CopyName(name, 32, config_.name);
}
std::int32_t CSimulatedAsioDriver::GetDriverVersion() {
    return config_.version;
}
void CSimulatedAsioDriver::GetErrorMessage(char message[124]) {
    CopyName(message, 124, "");
}

// Nothing begins to run here; buffer switches happen only when SwitchBuffer or
// SwitchBufferTimeInfo is called.
AsioError CSimulatedAsioDriver::Start() {
    AsioError code = 0;
    return Failing("Start", &code) ? code : ASE_OK;
}
AsioError CSimulatedAsioDriver::Stop() {
    AsioError code = 0;
    return Failing("Stop", &code) ? code : ASE_OK;
}
AsioError CSimulatedAsioDriver::GetChannels(std::int32_t* inputs, std::int32_t* outputs) {
    AsioError code = 0;
    if (Failing("GetChannels", &code)) return code;
    *inputs = config_.inputs;
    *outputs = config_.outputs;
    return ASE_OK;
}
AsioError CSimulatedAsioDriver::GetLatencies(std::int32_t* input, std::int32_t* output) {
    AsioError code = 0;
    if (Failing("GetLatencies", &code)) return code;
    *input = config_.inputLatency;
    *output = config_.outputLatency;
    return ASE_OK;
}
AsioError CSimulatedAsioDriver::GetBufferSize(std::int32_t* minimum, std::int32_t* maximum,
                                              std::int32_t* preferred, std::int32_t* granularity) {
    AsioError code = 0;
    if (Failing("GetBufferSize", &code)) return code;
    *minimum = config_.minimum;
    *maximum = config_.maximum;
    *preferred = config_.preferred;
    *granularity = config_.granularity;
    return ASE_OK;
}
AsioError CSimulatedAsioDriver::CanSampleRate(double rate) {
    AsioError code = 0;
    if (Failing("CanSampleRate", &code)) return code;
    // Rates are compared exactly, so the value must equal a configured entry to the last bit.
    return std::find(config_.rates.begin(), config_.rates.end(), rate) != config_.rates.end()
               ? ASE_OK
               : ASE_NoClock;
}
AsioError CSimulatedAsioDriver::GetSampleRate(double* rate) {
    AsioError code = 0;
    if (Failing("GetSampleRate", &code)) return code;
    *rate = config_.rate;
    return ASE_OK;
}
AsioError CSimulatedAsioDriver::SetSampleRate(double rate) {
    AsioError code = 0;
    if (Failing("SetSampleRate", &code)) return code;
    // A rate of 0 is accepted and leaves the current rate alone. Any other rate must be in the
    // configured list, and the host is not called back about the change; NotifyRate does that
    // separately.
    if (rate != 0.0) {
        if (std::find(config_.rates.begin(), config_.rates.end(), rate) == config_.rates.end()) {
            return ASE_NoClock;
        }
        config_.rate = rate;
    }
    return ASE_OK;
}
AsioError CSimulatedAsioDriver::GetClockSources(AsioClockSource* sources, std::int32_t* count) {
    AsioError code = 0;
    if (Failing("GetClockSources", &code)) return code;
    // On entry the count is the room in the caller's array, on return the number of entries
    // filled: room for 4 with 2 sources configured gives 2.
    const auto n =
        std::min<std::int32_t>(*count, static_cast<std::int32_t>(config_.clockSources.size()));
    for (std::int32_t i = 0; i < n; ++i) {
        sources[i] = AsioClockSource{};
        sources[i].index = i;
        sources[i].associatedChannel = -1;
        sources[i].associatedGroup = -1;
        sources[i].isCurrentSource = i == config_.currentClock ? 1 : 0;
        CopyName(sources[i].name, 32, config_.clockSources[static_cast<std::size_t>(i)]);
    }
    *count = n;
    return ASE_OK;
}
AsioError CSimulatedAsioDriver::SetClockSource(std::int32_t index) {
    AsioError code = 0;
    if (Failing("SetClockSource", &code)) return code;
    if (index < 0 || index >= static_cast<std::int32_t>(config_.clockSources.size())) {
        return ASE_InvalidParameter;
    }
    config_.currentClock = index;
    return ASE_OK;
}
// The time is derived from the position, not read from a clock, which makes it repeatable:
// position 512 gives 512000. Both move only when a buffer switch is simulated.
AsioError CSimulatedAsioDriver::GetSamplePosition(std::int64_t* position, std::int64_t* time) {
    AsioError code = 0;
    if (Failing("GetSamplePosition", &code)) return code;
    *position = position_;
    *time = position_ * 1000;
    return ASE_OK;
}
AsioError CSimulatedAsioDriver::GetChannelInfo(AsioChannelInfo* info) {
    AsioError code = 0;
    if (Failing("GetChannelInfo", &code)) return code;
    const std::int32_t count = info->isInput != 0 ? config_.inputs : config_.outputs;
    if (info->channel < 0 || info->channel >= count) return ASE_InvalidParameter;
    info->isActive = 1;
    info->channelGroup = 0;
    info->type = config_.sampleType;
    // Configured names form one list with the inputs first, then the outputs. With 2 inputs,
    // output channel 1 uses slot 3; if the list is too short for that, the name becomes "Ch 2".
    const std::size_t slot =
        static_cast<std::size_t>(info->channel + (info->isInput != 0 ? 0 : config_.inputs));
    CopyName(info->name, 32,
             slot < config_.channelNames.size() ? config_.channelNames[slot]
                                                : "Ch " + std::to_string(info->channel + 1));
    return ASE_OK;
}
AsioError CSimulatedAsioDriver::CreateBuffers(AsioBufferInfo* infos, std::int32_t count,
                                              std::int32_t bufferSize,
                                              const AsioCallbacks* callbacks) {
    AsioError code = 0;
    if (Failing("CreateBuffers", &code)) return code;
    if (count < 0 || bufferSize <= 0 || callbacks == nullptr) return ASE_InvalidParameter;
    // Taken only after Failing has returned, since that locks the same mutex and it is not
    // recursive.
    std::lock_guard<std::mutex> hold(lock_);
    // Each record owns two neighbouring zero-filled vectors: record i has its halves at 2i and 2i
    // + 1. Three records of 512 kAsioInt16 samples make six vectors of 1024 bytes. The pointers
    // handed out below hold until the next CreateBuffers or DisposeBuffers replaces or frees the
    // vectors.
    buffers_.assign(static_cast<std::size_t>(count) * 2,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(bufferSize) *
                                              SampleBytes(config_.sampleType)));
    for (std::int32_t i = 0; i < count; ++i) {
        infos[i].buffers[0] = buffers_[static_cast<std::size_t>(2 * i)].data();
        infos[i].buffers[1] = buffers_[static_cast<std::size_t>(2 * i + 1)].data();
    }
    // The table is copied, so later calls do not depend on the caller's structure staying alive.
    callbacks_ = *callbacks;
    haveCallbacks_ = true;
    createdSize_ = bufferSize;
    return ASE_OK;
}
AsioError CSimulatedAsioDriver::DisposeBuffers() {
    AsioError code = 0;
    if (Failing("DisposeBuffers", &code)) return code;
    std::lock_guard<std::mutex> hold(lock_);
    // From here on simulated switches and notifications return without calling the host. The
    // sample position is kept and continues from its old value if buffers are created again.
    haveCallbacks_ = false;
    buffers_.clear();
    return ASE_OK;
}
AsioError CSimulatedAsioDriver::ControlPanel() {
    AsioError code = 0;
    return Failing("ControlPanel", &code) ? code : ASE_OK;
}
AsioError CSimulatedAsioDriver::Future(std::int32_t selector, void* argument) {
    AsioError code = 0;
    if (Failing("Future", &code)) return code;
    // Without format support every selector is turned down, including kAsioEnableTimeCodeRead.
    if (!config_.ioFormat) return ASE_InvalidParameter;
    auto* format = static_cast<AsioIoFormat*>(argument);
    switch (selector) {
        case kAsioGetIoFormat:
            format->formatType = format_;
            // ASIO's future call signals success with ASE_SUCCESS, a different value from ASE_OK.
            return ASE_SUCCESS;
        case kAsioCanDoIoFormat:
            if (format->formatType == kAsioDsdFormat && !config_.dsd) return ASE_InvalidMode;
            return ASE_SUCCESS;
        case kAsioSetIoFormat:
            // A refused format returns before the assignment, so kAsioGetIoFormat goes on
            // reporting the previous one.
            if (format->formatType == kAsioDsdFormat && !config_.dsd) return ASE_InvalidMode;
            format_ = format->formatType;
            return ASE_SUCCESS;
        case kAsioEnableTimeCodeRead:
            return ASE_SUCCESS;
        default:
            return ASE_InvalidParameter;
    }
}
AsioError CSimulatedAsioDriver::OutputReady() {
    AsioError code = 0;
    return Failing("OutputReady", &code) ? code : ASE_OK;
}

// The position advances before the host is called, so a first switch of 512 frames already shows
// 512 if the host asks from inside the callback. Such a question goes through Failing, which locks
// the mutex, so the callbacks are copied and the lock dropped first; holding it would deadlock.
void CSimulatedAsioDriver::SwitchBuffer(std::int32_t index) {
    AsioCallbacks callbacks{};
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!haveCallbacks_) return;
        callbacks = callbacks_;
        position_ += createdSize_;
    }
    callbacks.bufferSwitch(index, 1);
}

// The host gets a pointer to this function's own copy of the time, valid only during the callback,
// and changes it makes do not reach the caller. The driver's position advances by the buffer size
// whatever the time says.
void CSimulatedAsioDriver::SwitchBufferTimeInfo(std::int32_t index, AsioTime time) {
    AsioCallbacks callbacks{};
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!haveCallbacks_) return;
        callbacks = callbacks_;
        position_ += createdSize_;
    }
    callbacks.bufferSwitchTimeInfo(&time, index, 1);
}

std::uint8_t* CSimulatedAsioDriver::Buffer(std::int32_t record, std::int32_t half) {
    std::lock_guard<std::mutex> hold(lock_);
    // Any nonzero half means the second one, so record 1 with half 1 is slot 3. A negative record
    // wraps to a huge slot here, but the check below rejects it before any access; after
    // DisposeBuffers every slot is out of range.
    const std::size_t slot = static_cast<std::size_t>(record) * 2 + (half != 0 ? 1 : 0);
    if (record < 0 || slot >= buffers_.size()) return nullptr;
    return buffers_[slot].data();
}

std::int32_t CSimulatedAsioDriver::Message(std::int32_t selector, std::int32_t value) {
    AsioCallbacks callbacks{};
    {
        std::lock_guard<std::mutex> hold(lock_);
        // This 0 looks the same to the caller as a host that answered 0.
        if (!haveCallbacks_) return 0;
        callbacks = callbacks_;
    }
    return callbacks.asioMessage(selector, value, nullptr, nullptr);
}

// Only tells the host; the configured rate is untouched, so GetSampleRate still returns the
// earlier value unless SetSampleRate changes it.
void CSimulatedAsioDriver::NotifyRate(double rate) {
    AsioCallbacks callbacks{};
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!haveCallbacks_) return;
        callbacks = callbacks_;
    }
    callbacks.sampleRateDidChange(rate);
}

}  // namespace platform::asio
