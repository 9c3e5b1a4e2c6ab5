#pragma once
// The mixer side of the ReWire protocol: what a mixer calls in a device library and the records
// it hands over. A library exports the functions below by name, with C linkage; every call
// answers a result code, kResultSuccess when it did what was asked.
//
// Positions are in PPQ (kPpqPerQuarter a quarter note) and tempi in BPM x 1000. Every record
// begins with its own size so that a library can refuse one it does not know.

#include <cstddef>
#include <cstdint>

namespace platform::rewire {

inline constexpr std::int32_t kPpqPerQuarter = 15360;
inline constexpr std::uint32_t kMaxChannels = 256;
inline constexpr std::uint32_t kChannelWords = kMaxChannels / 32;
inline constexpr std::uint32_t kEventBytes = 24;

enum Result : std::int32_t {
    kResultSuccess = 1,
    kResultFailed = 2,
    kResultBadArgument = 3,
    kResultNotOpen = 4,
    kResultAlreadyOpen = 5,
    kResultBadVersion = 6,
    kResultNotInstalled = 7,
};

enum PlayMode : std::uint32_t {
    kPlayStopped = 0,
    kPlayPlaying = 1,
    kPlayPlayingAfterJump = 2,
};

// The type is the first 16 bits of an event.
enum EventType : std::uint16_t {
    kEventNone = 0,
    kEventMidi = 10,
    kEventReposition = 11,
    kEventSignature = 12,
    kEventTempo = 13,
    kEventLoop = 14,
    kEventPlay = 15,
    kEventStop = 16,
    kEventDeviceNote = 100,
    kEventDeviceControl = 101,
};

// 24 bytes; the payload's meaning follows the type (little-endian words at the offsets below).
struct Event {
    std::uint16_t type;
    std::uint16_t reserved;
    std::uint8_t payload[20];
};
static_assert(sizeof(Event) == kEventBytes);
// Byte offsets into an event, counted from its start.
inline constexpr std::size_t kEventValueOffset = 4;  // reposition, tempo, loop start, numerator
inline constexpr std::size_t kEventDenominatorOffset = 5;
inline constexpr std::size_t kEventLoopEndOffset = 8;
inline constexpr std::size_t kEventLoopOnOffset = 12;

struct EventBuffer {
    std::uint32_t size;      // bytes of this record
    std::uint32_t capacity;  // events `events` has room for
    std::uint32_t count;     // events in it
    std::uint32_t reserved;
    Event* events;
};

struct OpenInfo {
    std::uint32_t size;
    std::uint32_t sampleRate;
    std::uint32_t maxBufferSize;
};

// 8288 bytes, as the library fills it.
struct DeviceInfo {
    std::uint32_t size;
    char name[32];
    std::uint32_t channelCount;
    std::uint32_t maxEventOutputBufferSize;
    std::uint32_t version;
    std::uint32_t reserved[12];
    char channelNames[kMaxChannels][32];
};
static_assert(sizeof(DeviceInfo) == 8288);
static_assert(offsetof(DeviceInfo, channelCount) == 36);
static_assert(offsetof(DeviceInfo, maxEventOutputBufferSize) == 40);
static_assert(offsetof(DeviceInfo, channelNames) == 96);

struct AudioInfo {
    std::uint32_t size;
    std::uint32_t sampleRate;
    std::uint32_t maxBufferSize;
};

struct DriveInput {
    std::uint32_t size;
    std::uint32_t frames;
    std::int32_t songPosition;
    std::uint32_t playMode;
    std::uint32_t tempo;
    std::uint32_t signatureNumerator;
    std::uint32_t signatureDenominator;
    std::int32_t loopStart;
    std::int32_t loopEnd;
    std::uint32_t loopOn;
    std::uint32_t requestedChannels[kChannelWords];
    // One buffer of `frames` floats for each requested channel; the device writes its audio there.
    float* channels[kMaxChannels];
    EventBuffer events;
};

struct DriveOutput {
    std::uint32_t size;
    std::uint32_t servedChannels[kChannelWords];
    EventBuffer events;
};

inline bool ChannelBit(const std::uint32_t (&bits)[kChannelWords], std::uint32_t channel) {
    return channel < kMaxChannels && (bits[channel / 32] & (1u << (channel % 32))) != 0;
}
inline void SetChannelBit(std::uint32_t (&bits)[kChannelWords], std::uint32_t channel) {
    if (channel < kMaxChannels) bits[channel / 32] |= 1u << (channel % 32);
}

// The exported functions, by name.
extern "C" {
using OpenFunction = std::int32_t(const OpenInfo* info);
using IsCloseOKFunction = std::int32_t(std::int32_t* closeOK);
using CloseFunction = std::int32_t();
using DeviceCountFunction = std::int32_t(std::int32_t* count);
using DeviceInfoFunction = std::int32_t(std::int32_t device, DeviceInfo* info);
using OpenDeviceFunction = std::int32_t(std::int32_t device, std::uint32_t* handle);
using IsCloseDeviceOKFunction = std::int32_t(std::uint32_t handle, std::int32_t* closeOK);
using CloseDeviceFunction = std::int32_t(std::uint32_t handle);
using DriveAudioFunction = std::int32_t(std::uint32_t handle, const DriveInput* input,
                                        DriveOutput* output);
using IdleFunction = std::int32_t();
using SetAudioInfoFunction = std::int32_t(const AudioInfo* info);
}

inline constexpr const char* kOpenName = "MixerOpen";
inline constexpr const char* kIsCloseOKName = "MixerIsCloseOK";
inline constexpr const char* kCloseName = "MixerClose";
inline constexpr const char* kDeviceCountName = "MixerDeviceCount";
inline constexpr const char* kDeviceInfoName = "MixerDeviceInfo";
inline constexpr const char* kOpenDeviceName = "MixerOpenDevice";
inline constexpr const char* kIsCloseDeviceOKName = "MixerIsCloseDeviceOK";
inline constexpr const char* kCloseDeviceName = "MixerCloseDevice";
inline constexpr const char* kDriveAudioName = "MixerDriveAudio";
inline constexpr const char* kIdleName = "MixerIdle";
inline constexpr const char* kSetAudioInfoName = "MixerSetAudioInfo";

}  // namespace platform::rewire
