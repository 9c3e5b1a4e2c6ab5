// The test peer: a device library for the mixer's tests, scripted through test_peer.h.
#include "platform/devices/rewire/test_peer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>
#include <vector>

namespace platform::rewire::peer {
namespace {

struct Device {
    std::uint32_t channels = 0;
    std::int32_t signal = kConstant;
    std::uint32_t maxEvents = 0;
    // Zero while the device is closed.
    std::uint32_t handle = 0;
    std::int32_t driveResult = kResultSuccess;
    std::uint32_t extraServed[kChannelWords] = {};
    std::deque<Event> events;
    bool driven = false;
    // A shallow copy: its channel and event pointers still refer to the caller's buffers and are
    // good only as long as those live.
    DriveInput last{};
};

struct State {
    // Each exported function holds this for its whole body, and the helpers below rely on that.
    // The mutex is not recursive, so one exported function must not call another.
    std::mutex lock;
    std::vector<Device> devices;
    std::int32_t openResult = kResultSuccess;
    std::int32_t closeOK = 1;
    std::uint32_t nextHandle = 1;
    Stats stats{};
};

// Constructed on the first call, so it does not depend on the order in which static objects are
// initialised.
State& Peer() {
    static State state;
    return state;
}

Device* ByHandle(State& s, std::uint32_t handle) {
    // Closed devices hold handle 0, so without this check a zero handle would match the first
    // closed one. The returned pointer goes into the vector and stays valid only until devices are
    // added or cleared, hence only under the lock.
    if (handle == 0) return nullptr;
    for (Device& d : s.devices)
        if (d.handle == handle) return &d;
    return nullptr;
}

Device* ByIndex(State& s, std::int32_t index) {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<std::size_t>(index) >= s.devices.size()) return nullptr;
    return &s.devices[static_cast<std::size_t>(index)];
}

}  // namespace
}  // namespace platform::rewire::peer

using namespace platform::rewire;
using namespace platform::rewire::peer;

extern "C" {

__attribute__((visibility("default"))) std::int32_t MixerOpen(const OpenInfo* info) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    if (info == nullptr || info->size != sizeof(OpenInfo)) return kResultBadArgument;
    if (s.stats.open != 0) return kResultAlreadyOpen;
    // A scripted failure returns before anything is recorded, so the peer stays closed and a later
    // open can succeed once the script is changed.
    if (s.openResult != kResultSuccess) return s.openResult;
    s.stats.open = 1;
    s.stats.openRate = info->sampleRate;
    s.stats.openMaxBuffer = info->maxBufferSize;
    return kResultSuccess;
}

__attribute__((visibility("default"))) std::int32_t MixerIsCloseOK(std::int32_t* closeOK) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    if (closeOK == nullptr) return kResultBadArgument;
    *closeOK = s.closeOK;
    return kResultSuccess;
}

// The scripted closeOK answer is not consulted: a close goes through even when MixerIsCloseOK said
// 0.
__attribute__((visibility("default"))) std::int32_t MixerClose() {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    if (s.stats.open == 0) return kResultNotOpen;
    s.stats.open = 0;
    ++s.stats.closes;
    return kResultSuccess;
}

__attribute__((visibility("default"))) std::int32_t MixerDeviceCount(std::int32_t* count) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    if (count == nullptr) return kResultBadArgument;
    if (s.stats.open == 0) return kResultNotOpen;
    *count = static_cast<std::int32_t>(s.devices.size());
    return kResultSuccess;
}

__attribute__((visibility("default"))) std::int32_t MixerDeviceInfo(std::int32_t device,
                                                                    DeviceInfo* info) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    Device* d = ByIndex(s, device);
    // The caller has to set size beforehand. Unlike MixerDeviceCount, this answers whether or not
    // the peer is open.
    if (d == nullptr || info == nullptr || info->size != sizeof(DeviceInfo))
        return kResultBadArgument;
    std::snprintf(info->name, sizeof(info->name), "Peer %d", device + 1);
    info->channelCount = d->channels;
    info->maxEventOutputBufferSize = d->maxEvents;
    info->version = 1;
    // Names stop at the record's 256 slots, while channelCount above reports the scripted number
    // as it is.
    for (std::uint32_t c = 0; c < d->channels && c < kMaxChannels; ++c)
        std::snprintf(info->channelNames[c], sizeof(info->channelNames[c]), "Channel %u", c + 1);
    return kResultSuccess;
}

__attribute__((visibility("default"))) std::int32_t MixerOpenDevice(std::int32_t device,
                                                                    std::uint32_t* handle) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    Device* d = ByIndex(s, device);
    if (d == nullptr || handle == nullptr) return kResultBadArgument;
    if (s.stats.open == 0) return kResultNotOpen;
    // Opening a device that is already open returns the same handle and leaves openDevices
    // unchanged, so a single close ends it.
    if (d->handle == 0) {
        d->handle = s.nextHandle++;
        ++s.stats.openDevices;
    }
    *handle = d->handle;
    return kResultSuccess;
}

__attribute__((visibility("default"))) std::int32_t MixerIsCloseDeviceOK(std::uint32_t handle,
                                                                         std::int32_t* closeOK) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    if (ByHandle(s, handle) == nullptr || closeOK == nullptr) return kResultBadArgument;
    *closeOK = 1;
    return kResultSuccess;
}

__attribute__((visibility("default"))) std::int32_t MixerCloseDevice(std::uint32_t handle) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    Device* d = ByHandle(s, handle);
    if (d == nullptr) return kResultBadArgument;
    d->handle = 0;
    --s.stats.openDevices;
    return kResultSuccess;
}

__attribute__((visibility("default"))) std::int32_t MixerDriveAudio(std::uint32_t handle,
                                                                    const DriveInput* input,
                                                                    DriveOutput* output) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    Device* d = ByHandle(s, handle);
    if (d == nullptr || input == nullptr || output == nullptr ||
        input->size != sizeof(DriveInput) || output->size != sizeof(DriveOutput))
        return kResultBadArgument;
    ++s.stats.drives;
    // Recorded before the scripted result is looked at, so a drive made to fail still counts and
    // can be read back through PeerLastDrive.
    d->last = *input;
    d->driven = true;
    if (d->driveResult != kResultSuccess) return d->driveResult;
    // Starts from the scripted bits, replacing what the caller had there; rendered channels are
    // added below. A channel can thus be reported as served although no audio was written for it.
    std::memcpy(output->servedChannels, d->extraServed, sizeof(output->servedChannels));
    const double rate = s.stats.audioRate != 0 ? s.stats.audioRate : 48000.0;
    // Tempo is BPM x 1000, so a minute's 60 seconds become 60000. At 120 BPM and 48000 Hz this
    // gives 120000 * 15360 / (48000 * 60000) = 0.64 PPQ a frame, or 24000 frames a quarter note.
    // The product is taken in double, as it could overflow 32 bits.
    const double ppqPerFrame = input->tempo * double{kPpqPerQuarter} / (rate * 60000.0);
    for (std::uint32_t c = 0; c < d->channels && c < kMaxChannels; ++c) {
        if (!ChannelBit(input->requestedChannels, c) || input->channels[c] == nullptr) continue;
        float* out = input->channels[c];
        for (std::uint32_t i = 0; i < input->frames; ++i) {
            if (d->signal == kSine) {
                const double ppq = input->songPosition + i * ppqPerFrame;
                // One cycle per quarter note, with its phase taken from the song position, so
                // consecutive blocks join up and a jump shows in the signal: position 3840 gives
                // 1.0.
                out[i] = static_cast<float>(std::sin(2 * std::numbers::pi * ppq / kPpqPerQuarter));
            } else {
                // Each channel gets its own level, 1.0 for channel 0 and 2.0 for channel 1, so
                // swapped channels can be told apart.
                out[i] = static_cast<float>(c + 1);
            }
        }
        SetChannelBit(output->servedChannels, c);
    }
    output->events.count = 0;
    // Events that do not fit stay queued in order for the next drive: five queued with a capacity
    // of two go out as 2, 2 and 1. With no event storage, none are lost.
    while (!d->events.empty() && output->events.events != nullptr &&
           output->events.count < output->events.capacity) {
        output->events.events[output->events.count++] = d->events.front();
        d->events.pop_front();
    }
    return kResultSuccess;
}

__attribute__((visibility("default"))) std::int32_t MixerIdle() {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    ++s.stats.idles;
    return kResultSuccess;
}

__attribute__((visibility("default"))) std::int32_t MixerSetAudioInfo(const AudioInfo* info) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    if (info == nullptr || info->size != sizeof(AudioInfo)) return kResultBadArgument;
    s.stats.audioRate = info->sampleRate;
    s.stats.audioMaxBuffer = info->maxBufferSize;
    return kResultSuccess;
}

// The handle counter is left running, so a handle from before the reset does not match a device
// opened after it. Clearing the stats also marks the peer closed and returns the sine to its 48000
// Hz fallback.
__attribute__((visibility("default"))) void PeerReset() {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    s.devices.clear();
    s.openResult = kResultSuccess;
    s.closeOK = 1;
    s.stats = {};
}

__attribute__((visibility("default"))) std::int32_t PeerAddDevice(std::uint32_t channels,
                                                                  std::int32_t signal,
                                                                  std::uint32_t maxEvents) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    Device d;
    d.channels = channels;
    d.signal = signal;
    d.maxEvents = maxEvents;
    s.devices.push_back(std::move(d));
    // This index is what the other functions take as device. It holds until PeerReset, since
    // devices are only appended.
    return static_cast<std::int32_t>(s.devices.size() - 1);
}

__attribute__((visibility("default"))) void PeerSetOpenResult(std::int32_t result) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    s.openResult = result;
}

__attribute__((visibility("default"))) void PeerSetDriveResult(std::int32_t device,
                                                               std::int32_t result) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    // An unknown index is ignored. The result applies to every later drive of this device until it
    // is set again.
    if (Device* d = ByIndex(s, device)) d->driveResult = result;
}

__attribute__((visibility("default"))) void PeerSetCloseOK(std::int32_t closeOK) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    s.closeOK = closeOK;
}

__attribute__((visibility("default"))) void PeerSetExtraServed(std::int32_t device,
                                                               const std::uint32_t* bits) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    if (Device* d = ByIndex(s, device)) std::memcpy(d->extraServed, bits, sizeof(d->extraServed));
}

__attribute__((visibility("default"))) void PeerQueueEvent(std::int32_t device,
                                                           const Event* event) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    // The event is copied, so the caller's may go away. The queue is not limited by maxEvents,
    // which is only reported in the device info.
    if (Device* d = ByIndex(s, device); d != nullptr && event != nullptr)
        d->events.push_back(*event);
}

__attribute__((visibility("default"))) bool PeerLastDrive(std::int32_t device, DriveInput* input) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    Device* d = ByIndex(s, device);
    // False as well for a device that has not been driven since it was added, and then input is
    // left untouched.
    if (d == nullptr || !d->driven || input == nullptr) return false;
    *input = d->last;
    return true;
}

__attribute__((visibility("default"))) void PeerGetStats(Stats* stats) {
    State& s = Peer();
    std::lock_guard hold(s.lock);
    // A copy taken under the lock, so the counters agree with each other even while another thread
    // is driving.
    if (stats != nullptr) *stats = s.stats;
}

}  // extern "C"
