/*
 * Presents a JACK client as an ASIO driver. Init opens the client and its ports, CreateBuffers
 * allocates two halves per channel, and Start activates the client; they have to be called in that
 * order. JACK's thread then runs OnProcess, which copies a period in, calls the host and copies
 * its output back. Losing the server travels from OnShutdown through an eventfd to the Watch
 * thread, which asks the host for a reset. Stop and Close wait for a running period before they
 * take anything away.
 */
#include "platform/devices/asio/jack_driver.h"

#include <jack/jack.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <system_error>

namespace platform::asio {

namespace {

// Zeroes the whole field first, so the text is always terminated and no old bytes remain. Needs
// room of at least 1; longer text is cut at room - 1 bytes.
void CopyText(char* to, std::size_t room, const std::string& from) {
    std::memset(to, 0, room);
    std::memcpy(to, from.data(), std::min(from.size(), room - 1));
}

}  // namespace

// Shared by the driver and the thread that closes its JACK client, and held by shared_ptr so that
// it outlives whichever finishes first. Its lock settles who frees the driver: Release if closed
// is already set, otherwise the closing thread through orphan.
struct CJackAsioDriver::Closing {
    std::mutex lock;
    std::condition_variable ended;
    bool closed = false;
    // The released driver, freed when the close ends.
    CJackAsioDriver* orphan = nullptr;
};

// Repeats the port limits for configurations that did not come from the registry; a negative count
// becomes 0.
CJackAsioDriver::CJackAsioDriver(JackAsioConfig config) : config_(std::move(config)) {
    config_.inputs = std::clamp<std::int32_t>(config_.inputs, 0, kJackMaxPorts);
    config_.outputs = std::clamp<std::int32_t>(config_.outputs, 0, kJackMaxPorts);
}

CJackAsioDriver::~CJackAsioDriver() {
    // Does nothing when Release has already closed the driver, because Close leaves every handle
    // it released marked as empty.
    Close();
}

HRESULT CJackAsioDriver::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IAsioDriver) {
        *out = static_cast<IAsioDriver*>(this);
        // The pointer handed out carries its own reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CJackAsioDriver::AddRef() {
    return ++references_;
}

ULONG CJackAsioDriver::Release() {
    const ULONG left = --references_;
    if (left != 0) return left;
    // Closing comes before deleting because its outcome decides whether deleting is allowed: a
    // client left behind still has callbacks registered with this object as their argument.
    Close();
    if (const std::shared_ptr<Closing> closing = std::move(leftBehind_)) {
        // Either closed is seen here and the driver is deleted below, or orphan is set before the
        // closing thread takes the lock. The driver is thus freed exactly once.
        std::lock_guard<std::mutex> hold(closing->lock);
        if (!closing->closed) {
            closing->orphan = this;  // the close frees it once it ends
            return 0;
        }
    }
    delete this;
    return 0;
}

void CJackAsioDriver::SetError(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    error_ = text;
}

void CJackAsioDriver::OnShutdown(int, const char* reason, void* self) {
    // A signal handler's rules: no lock, no allocation. JACK may call it from two threads.
    auto* d = static_cast<CJackAsioDriver*>(self);
    // Only the first caller goes on, so two threads never write lostReason_ together.
    if (d->lostNoted_.exchange(true)) return;
    const char* text = reason != nullptr ? reason : "";
    std::size_t n = 0;
    for (; n + 1 < sizeof d->lostReason_ && text[n] != '\0'; ++n) d->lostReason_[n] = text[n];
    d->lostReason_[n] = '\0';
    // Set after the reason is complete: Watch reads the text only once it has seen this flag.
    d->lost_.store(true);
    const std::uint64_t one = 1;
    // Wakes Watch. A plain write is permitted in a signal handler, unlike notifying a condition
    // variable.
    [[maybe_unused]] const ssize_t written = write(d->wake_, &one, sizeof one);
}

// Does the part of a shutdown that OnShutdown may not do: taking the lock, building a string and
// calling the host. It reports a lost server once and then ends, staying joinable until Close.
void CJackAsioDriver::Watch() {
    for (;;) {
        std::uint64_t count = 0;
        const ssize_t got = read(wake_, &count, sizeof count);
        if (got < 0 && errno == EINTR) continue;
        // Tested before lost_, so a driver being closed no longer calls its host.
        if (quit_.load()) return;
        if (!lost_.load()) continue;
        SetError(std::string("JACK server lost: ") + lostReason_);
        Notify(kAsioResetRequest);
        return;
    }
}

std::int32_t CJackAsioDriver::Init(void*) {
    // A second Init on an open client succeeds without touching it.
    if (client_ != nullptr) return 1;
    if (wake_ < 0) {
        // Made before the client, because OnShutdown writes to it. The descriptor is blocking, so
        // Watch sleeps in read until something is written.
        wake_ = eventfd(0, EFD_CLOEXEC);
        if (wake_ < 0) {
            SetError("cannot make the driver's wake-up event");
            return 0;
        }
    }
    jack_status_t status{};
    // JackNoStartServer makes the open fail when no server runs, instead of launching one.
    // JackServerName announces an extra argument, hence the two forms of the call below.
    const int options = JackNoStartServer | (config_.server.empty() ? 0 : JackServerName);
    client_ = config_.server.empty()
                  ? jack_client_open(config_.client.c_str(), static_cast<jack_options_t>(options),
                                     &status)
                  : jack_client_open(config_.client.c_str(), static_cast<jack_options_t>(options),
                                     &status, config_.server.c_str());
    if (client_ == nullptr) {
        SetError("no JACK server to connect to (status " + std::to_string(status) + ")");
        return 0;
    }
    // Numbers ports from 1, as in "in_1". It stops at the first refusal; the ports made by then
    // stay in the vector and go when Close closes the client.
    const auto registerPorts = [&](std::int32_t count, const char* prefix, unsigned long flags,
                                   std::vector<jack_port_t*>& ports) {
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string name = prefix + std::to_string(i + 1);
            jack_port_t* port =
                jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
            if (port == nullptr) return false;
            ports.push_back(port);
        }
        return true;
    };
    if (!registerPorts(config_.inputs, "in_", JackPortIsInput, inputs_) ||
        !registerPorts(config_.outputs, "out_", JackPortIsOutput, outputs_)) {
        SetError("cannot register the JACK ports");
        Close();
        return 0;
    }
    // Read before the callbacks are installed, so that OnBufferSize recognises JACK's report of
    // the initial size and sends no reset.
    period_ = jack_get_buffer_size(client_);
    rate_ = jack_get_sample_rate(client_);
    // JACK accepts these only while the client is inactive, so they belong here and not after the
    // activation in Start.
    if (jack_set_process_callback(client_, &CJackAsioDriver::OnProcess, this) != 0 ||
        jack_set_xrun_callback(client_, &CJackAsioDriver::OnXrun, this) != 0 ||
        jack_set_buffer_size_callback(client_, &CJackAsioDriver::OnBufferSize, this) != 0) {
        SetError("cannot install the JACK callbacks");
        Close();
        return 0;
    }
    jack_on_info_shutdown(
        client_,
        [](jack_status_t code, const char* reason, void* self) {
            OnShutdown(static_cast<int>(code), reason, self);
        },
        this);
    // An earlier Close leaves this true, and a new watcher would then quit on its first wake-up
    // without reporting a lost server.
    quit_ = false;
    watcher_ = std::thread([this] { Watch(); });
    return 1;
}

// On return no period is inside the host's callback and none will enter it. Must not be called
// from that callback: its own period is counted in inProcess_, so the wait would never end.
void CJackAsioDriver::Quiesce() {
    // Cleared before the count is read; the other way round, a period could slip in between the
    // two steps.
    serving_ = false;
    // A period that began before is let finish; one after sees serving_ clear. The host's
    // callback does not wait on the thread stopping it, so this ends.
    while (inProcess_.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Also undoes a partly finished Init, since each part is released only if it exists. The client
// goes first and the eventfd last, because OnShutdown can write to it while the client lives and
// Watch reads it until joined.
void CJackAsioDriver::Close() {
    if (client_ != nullptr) {
        Quiesce();
        // On a lost server JACK's client thread ends by itself; deactivating would talk to
        // nobody. jack_client_close stops JACK's threads before it frees anything of ours.
        if (active_ && !lost_) jack_deactivate(client_);
        active_ = false;
        CloseClient();
        client_ = nullptr;
        // The port pointers belong to the client and mean nothing once it is closed.
        inputs_.clear();
        outputs_.clear();
    }
    if (watcher_.joinable()) {
        // Set before the write; otherwise Watch could wake, find neither flag set and go back to
        // sleep, and the join would hang.
        quit_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
        // A thread cannot join itself, so Close must not run on the watcher. A host that gets the
        // reset request there has to release the driver from another thread.
        watcher_.join();
    }
    if (wake_ >= 0) {
        close(wake_);
        wake_ = -1;
    }
}

// libjack's close cancels its notification thread; when a server going away is still sending it
// its last notifications, the thread may be cancelled holding libjack's own lock, and the close
// then waits on that lock for ever. The close runs on a thread of its own and is waited for a
// while: one that does not end leaves the client behind, not the host.
void CJackAsioDriver::CloseClient() {
    auto closing = std::make_shared<Closing>();
    std::thread closer;
    try {
        // Captures the client and the shared state by value and not the driver, which this thread
        // reaches only if Release hands it over as orphan.
        closer = std::thread([client = client_, closing] {
            jack_client_close(client);
            CJackAsioDriver* orphan = nullptr;
            {
                // Setting closed and reading orphan under one lock leaves no gap in which Release
                // could hand over the driver unnoticed.
                std::lock_guard<std::mutex> hold(closing->lock);
                closing->closed = true;
                orphan = closing->orphan;
                closing->ended.notify_all();
            }
            // Null unless Release gave the driver away, and deleting null does nothing.
            delete orphan;
        });
    } catch (const std::system_error&) {
        jack_client_close(client_);  // no thread to spare: closed here, as before
        return;
    }
    std::unique_lock<std::mutex> hold(closing->lock);
    // The predicate covers a close that ended before the wait began, as well as spurious wake-ups.
    const bool closed =
        closing->ended.wait_for(hold, config_.closeTimeout, [&] { return closing->closed; });
    hold.unlock();
    if (closed) {
        closer.join();
        return;
    }
    // Destroying a std::thread that is still joinable would terminate the process.
    closer.detach();
    // Tells Release that the driver's memory may still be in use.
    leftBehind_ = std::move(closing);
    SetError("the JACK client did not close in time and was left behind");
}

void CJackAsioDriver::GetDriverName(char name[32]) {
    CopyText(name, 32, "JACK");
}

std::int32_t CJackAsioDriver::GetDriverVersion() {
    return 2;
}

void CJackAsioDriver::GetErrorMessage(char message[124]) {
    std::lock_guard<std::mutex> hold(lock_);
    CopyText(message, 124, error_);
}

// Starting twice is harmless. If a connection fails, the activation is undone and the error text
// names the two ports.
AsioError CJackAsioDriver::Start() {
    if (client_ == nullptr || lost_) return ASE_NotPresent;
    if (!haveCallbacks_) return ASE_InvalidMode;
    if (active_) return ASE_OK;
    // Reset before activation, while no period can be using it; the host's first callback
    // therefore gets half 0.
    half_ = 0;
    cycles_ = 0;
    // Set first because JACK may run a period before jack_activate returns, and that period would
    // otherwise be silent.
    serving_ = true;
    if (jack_activate(client_) != 0) {
        serving_ = false;
        SetError("cannot activate the JACK client");
        return ASE_HWMalfunction;
    }
    active_ = true;
    // Connections need an active client; a port the server does not know leaves it unconnected
    // and fails the start, so a wrong setting is seen at once.
    const auto connect = [&](const std::vector<std::string>& peers,
                             const std::vector<jack_port_t*>& ports, bool input) {
        // Pairs by position and stops at the shorter list: with two ports and three names the
        // third name is ignored. An empty name leaves its port unconnected.
        for (std::size_t i = 0; i < ports.size() && i < peers.size(); ++i) {
            if (peers[i].empty()) continue;
            const char* own = jack_port_name(ports[i]);
            // jack_connect takes the source first, so our own port is the second argument for
            // inputs and the first for outputs.
            const int result = input ? jack_connect(client_, peers[i].c_str(), own)
                                     : jack_connect(client_, own, peers[i].c_str());
            // EEXIST means the two ports are already connected, which is the wanted result.
            if (result != 0 && result != EEXIST) {
                SetError("cannot connect " + std::string(own) + " and " + peers[i]);
                return false;
            }
        }
        return true;
    };
    if (!connect(config_.inputSources, inputs_, true) ||
        !connect(config_.outputDestinations, outputs_, false)) {
        Quiesce();
        // Deactivating also drops the connections made before the one that failed.
        jack_deactivate(client_);
        active_ = false;
        return ASE_InvalidParameter;
    }
    return ASE_OK;
}

// Answers ASE_OK for a driver that was never started. After it returns OnProcess no longer touches
// the channels, which is what lets DisposeBuffers free them.
AsioError CJackAsioDriver::Stop() {
    if (client_ == nullptr) return ASE_NotPresent;
    // A lost server may still run a period or two before JACK's thread ends: none reaches the
    // host after this.
    Quiesce();
    if (active_ && !lost_) jack_deactivate(client_);
    active_ = false;
    return ASE_OK;
}

AsioError CJackAsioDriver::GetChannels(std::int32_t* inputs, std::int32_t* outputs) {
    if (client_ == nullptr) return ASE_NotPresent;
    if (inputs != nullptr) *inputs = static_cast<std::int32_t>(inputs_.size());
    if (outputs != nullptr) *outputs = static_cast<std::int32_t>(outputs_.size());
    return ASE_OK;
}

AsioError CJackAsioDriver::GetLatencies(std::int32_t* input, std::int32_t* output) {
    // After a shutdown JACK's client is good for nothing but its close.
    if (client_ == nullptr || lost_) return ASE_NotPresent;
    // What the graph adds beyond our own period, from the ports' connections.
    const auto latency = [&](const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) {
        jack_nframes_t most = 0;
        for (jack_port_t* port : ports) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(port, mode, &range);
            // The slowest port decides: with a period of 256 and ports reporting 0 and 512 the
            // answer is 768. With no ports it is the period alone.
            most = std::max(most, range.max);
        }
        return static_cast<std::int32_t>(period_.load() + most);
    };
    if (input != nullptr) *input = latency(inputs_, JackCaptureLatency);
    if (output != nullptr) *output = latency(outputs_, JackPlaybackLatency);
    return ASE_OK;
}

AsioError CJackAsioDriver::GetBufferSize(std::int32_t* minimum, std::int32_t* maximum,
                                         std::int32_t* preferred, std::int32_t* granularity) {
    if (client_ == nullptr) return ASE_NotPresent;
    // The server fixes the size, so a single value is offered, and CreateBuffers refuses any
    // other.
    const auto size = static_cast<std::int32_t>(period_.load());
    if (minimum != nullptr) *minimum = size;
    if (maximum != nullptr) *maximum = size;
    if (preferred != nullptr) *preferred = size;
    if (granularity != nullptr) *granularity = 0;
    return ASE_OK;
}

AsioError CJackAsioDriver::CanSampleRate(double rate) {
    if (client_ == nullptr) return ASE_NotPresent;
    return rate == rate_ ? ASE_OK : ASE_NoClock;
}

AsioError CJackAsioDriver::GetSampleRate(double* rate) {
    if (client_ == nullptr) return ASE_NotPresent;
    if (rate != nullptr) *rate = rate_;
    return ASE_OK;
}

AsioError CJackAsioDriver::SetSampleRate(double rate) {
    // The server runs at one rate; only that one can be set.
    return CanSampleRate(rate);
}

AsioError CJackAsioDriver::GetClockSources(AsioClockSource* sources, std::int32_t* count) {
    if (sources == nullptr || count == nullptr) return ASE_InvalidParameter;
    if (*count < 1) {
        *count = 0;
        return ASE_OK;
    }
    sources[0] = AsioClockSource{};
    sources[0].index = 0;
    // -1 says that the clock is tied to no channel; the group below is marked the same way.
    sources[0].associatedChannel = -1;
    sources[0].associatedGroup = -1;
    sources[0].isCurrentSource = 1;
    CopyText(sources[0].name, 32, "JACK");
    *count = 1;
    return ASE_OK;
}

AsioError CJackAsioDriver::SetClockSource(std::int32_t index) {
    // Index 0 is the only clock GetClockSources lists.
    return index == 0 ? ASE_OK : ASE_InvalidParameter;
}

AsioError CJackAsioDriver::GetSamplePosition(std::int64_t* position, std::int64_t* systemTime) {
    if (client_ == nullptr || !active_) return ASE_SPNotAdvancing;
    // The position and time that OnProcess stored for its latest served period, not values
    // computed at the moment of the call.
    if (position != nullptr) *position = position_.load();
    if (systemTime != nullptr) *systemTime = systemTime_.load();
    return ASE_OK;
}

AsioError CJackAsioDriver::GetChannelInfo(AsioChannelInfo* info) {
    if (info == nullptr) return ASE_InvalidParameter;
    if (client_ == nullptr || lost_) return ASE_NotPresent;
    const auto& ports = info->isInput != 0 ? inputs_ : outputs_;
    if (info->channel < 0 || static_cast<std::size_t>(info->channel) >= ports.size()) {
        return ASE_InvalidParameter;
    }
    info->isActive = 0;
    // Matched by port, because channels_ follows the order of the host's request and not the
    // channel numbers.
    for (const Channel& c : channels_) {
        if (c.port == ports[static_cast<std::size_t>(info->channel)]) info->isActive = 1;
    }
    info->channelGroup = 0;
    info->type = kAsioFloat32;
    // The short name leaves out the client prefix, giving "in_1".
    CopyText(info->name, 32, jack_port_short_name(ports[static_cast<std::size_t>(info->channel)]));
    return ASE_OK;
}

AsioError CJackAsioDriver::CreateBuffers(AsioBufferInfo* infos, std::int32_t count,
                                         std::int32_t bufferSize, const AsioCallbacks* callbacks) {
    if (client_ == nullptr) return ASE_NotPresent;
    // The process thread walks channels_ without a lock, so the vector may be replaced only while
    // the client is inactive.
    if (active_) return ASE_InvalidMode;
    if (infos == nullptr || count < 0 || callbacks == nullptr) return ASE_InvalidParameter;
    // The process callback hands over exactly one JACK period.
    if (bufferSize <= 0 || static_cast<std::uint32_t>(bufferSize) != period_.load()) {
        return ASE_InvalidMode;
    }
    // Filled on the side, so a bad entry further on returns an error with the earlier buffers
    // still intact.
    std::vector<Channel> channels(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const bool input = infos[i].isInput != 0;
        const auto& ports = input ? inputs_ : outputs_;
        if (infos[i].channelNum < 0 ||
            static_cast<std::size_t>(infos[i].channelNum) >= ports.size()) {
            return ASE_InvalidParameter;
        }
        Channel& c = channels[static_cast<std::size_t>(i)];
        c.port = ports[static_cast<std::size_t>(infos[i].channelNum)];
        c.input = input;
        // Zeroed, so an output half the host has not written yet plays silence.
        for (auto& half : c.halves) half.assign(period_.load(), 0.0F);
    }
    channels_ = std::move(channels);
    // Kept apart from period_, which can change while these buffers still have the old length;
    // OnProcess checks each period against this one.
    bufferFrames_ = period_;
    for (std::int32_t i = 0; i < count; ++i) {
        for (int h = 0; h < 2; ++h) {
            // These pointers stay valid until DisposeBuffers or the next successful CreateBuffers;
            // the host must drop them then.
            infos[i].buffers[h] = channels_[static_cast<std::size_t>(i)].halves[h].data();
        }
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Locked because Notify copies the table on other threads.
        callbacks_ = *callbacks;
    }
    // Set last, as it opens the way for Start, OnProcess and Notify to use the callbacks.
    haveCallbacks_ = true;
    return ASE_OK;
}

AsioError CJackAsioDriver::DisposeBuffers() {
    if (client_ == nullptr) return ASE_NotPresent;
    // Has to come first: it waits for the period that may still be copying to or from the
    // channels.
    Stop();
    haveCallbacks_ = false;
    channels_.clear();
    return ASE_OK;
}

AsioError CJackAsioDriver::ControlPanel() {
    return ASE_NotPresent;
}

AsioError CJackAsioDriver::Future(std::int32_t selector, void* argument) {
    if (selector == kAsioCanDoIoFormat || selector == kAsioGetIoFormat) {
        if (selector == kAsioGetIoFormat && argument != nullptr) {
            static_cast<AsioIoFormat*>(argument)->formatType = kAsioPcmFormat;
        }
        // Supported selectors are answered with ASE_SUCCESS here, not with the zero ASE_OK used by
        // the other calls.
        return ASE_SUCCESS;
    }
    if (selector == kAsioSetIoFormat) {
        auto* format = static_cast<AsioIoFormat*>(argument);
        if (format != nullptr && format->formatType == kAsioPcmFormat) return ASE_SUCCESS;
        return ASE_NotPresent;
    }
    return ASE_InvalidParameter;
}

AsioError CJackAsioDriver::OutputReady() {
    // Outputs are handed to JACK when the host's callback returns.
    return ASE_NotPresent;
}

std::string CJackAsioDriver::InputPortName(std::int32_t index) const {
    // JACK is not asked once the server is lost; that case and a bad index give an empty name.
    if (lost_ || index < 0 || static_cast<std::size_t>(index) >= inputs_.size()) return {};
    return jack_port_name(inputs_[static_cast<std::size_t>(index)]);
}

std::string CJackAsioDriver::OutputPortName(std::int32_t index) const {
    if (lost_ || index < 0 || static_cast<std::size_t>(index) >= outputs_.size()) return {};
    return jack_port_name(outputs_[static_cast<std::size_t>(index)]);
}

// Runs on JACK's real-time thread, so it takes no lock and allocates nothing itself. Inputs are
// copied before the host's callback and outputs after it, so what the host writes is played in the
// same period.
int CJackAsioDriver::OnProcess(std::uint32_t frames, void* self) {
    auto* d = static_cast<CJackAsioDriver*>(self);
    // Counted in before serving_ is read: Quiesce either sees the count or this sees the clear.
    d->inProcess_.fetch_add(1);
    // Counts out on both returns; a missed decrement would leave Quiesce waiting for ever.
    struct Out {
        std::atomic<int>& count;
        ~Out() { count.fetch_sub(1); }
    } out{d->inProcess_};
    if (!d->serving_.load() || d->lost_.load() || !d->haveCallbacks_ ||
        frames != d->bufferFrames_) {
        // A period the buffers do not fit (the reset is on its way): play silence.
        for (jack_port_t* port : d->outputs_) {
            // JACK does not clear output buffers, so leaving them unwritten could play stale
            // samples.
            std::memset(jack_port_get_buffer(port, frames), 0, frames * sizeof(float));
        }
        return 0;
    }
    const std::int32_t half = d->half_;
    for (Channel& c : d->channels_) {
        if (!c.input) continue;
        std::memcpy(c.halves[half].data(), jack_port_get_buffer(c.port, frames),
                    frames * sizeof(float));
    }
    jack_nframes_t current = 0;
    jack_time_t usecs = 0, next = 0;
    float periodUsecs = 0;
    AsioTime time{};
    if (jack_get_cycle_times(d->client_, &current, &usecs, &next, &periodUsecs) == 0) {
        time.timeInfo.samplePosition = current;
        // JACK counts microseconds and ASIO nanoseconds: 5 becomes 5000.
        time.timeInfo.systemTime = static_cast<std::int64_t>(usecs) * 1000;
    } else {
        time.timeInfo.samplePosition = jack_last_frame_time(d->client_);
    }
    time.timeInfo.sampleRate = d->rate_;
    time.timeInfo.speed = 1.0;
    time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
    // Stored before the host is called, so GetSamplePosition inside the callback agrees with the
    // time passed to it.
    d->position_ = time.timeInfo.samplePosition;
    d->systemTime_ = time.timeInfo.systemTime;
    // Exactly one of the two callbacks runs, the one with time information being preferred. The
    // final 1 allows the host to process directly within the call.
    if (d->callbacks_.bufferSwitchTimeInfo != nullptr) {
        d->callbacks_.bufferSwitchTimeInfo(&time, half, 1);
    } else {
        d->callbacks_.bufferSwitch(half, 1);
    }
    for (Channel& c : d->channels_) {
        if (c.input) continue;
        std::memcpy(jack_port_get_buffer(c.port, frames), c.halves[half].data(),
                    frames * sizeof(float));
    }
    // Alternates 0, 1, 0. A period answered with silence returns earlier and does not advance it.
    d->half_ = 1 - half;
    ++d->cycles_;
    return 0;
}

void CJackAsioDriver::Notify(std::int32_t selector) {
    if (!haveCallbacks_) return;
    AsioCallbacks callbacks;
    {
        // Copies under the lock and calls without it: a host that asks for GetErrorMessage from
        // its handler would otherwise deadlock on the same mutex.
        std::lock_guard<std::mutex> hold(lock_);
        callbacks = callbacks_;
    }
    // Asks first whether the host supports the selector, and sends the message only if it answers
    // nonzero.
    if (callbacks.asioMessage != nullptr &&
        callbacks.asioMessage(kAsioSelectorSupported, selector, nullptr, nullptr) != 0) {
        callbacks.asioMessage(selector, 0, nullptr, nullptr);
    }
}

// A period that was missed or late leaves the buffers valid, so the host is asked to resynchronise
// and not to reset.
int CJackAsioDriver::OnXrun(void* self) {
    static_cast<CJackAsioDriver*>(self)->Notify(kAsioResyncRequest);
    return 0;
}

int CJackAsioDriver::OnBufferSize(std::uint32_t frames, void* self) {
    auto* d = static_cast<CJackAsioDriver*>(self);
    // JACK also reports the size it starts with.
    if (frames == d->period_) return 0;
    // Only the period changes here. If it goes from 256 to 512, bufferFrames_ stays 256 and
    // OnProcess plays silence until the host creates buffers of the new size.
    d->period_ = frames;
    d->Notify(kAsioResetRequest);
    return 0;
}

}  // namespace platform::asio
