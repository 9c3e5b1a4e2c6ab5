#pragma once
// The control entries of the test peer, a device library whose devices render known signals:
// channel k the constant k + 1, or a sine of one cycle a quarter note locked to the song
// position. Tests load the same file the mixer loads and script it through these.

#include <cstdint>

#include "platform/devices/rewire/mixer_protocol.h"

namespace platform::rewire::peer {

enum Signal : std::int32_t { kConstant = 0, kSine = 1 };

struct Stats {
    std::int32_t open;
    std::uint32_t openRate;
    std::uint32_t openMaxBuffer;
    std::uint32_t audioRate;
    std::uint32_t audioMaxBuffer;
    std::uint32_t idles;
    std::uint32_t drives;
    std::uint32_t openDevices;
    std::uint32_t closes;
};

extern "C" {
using ResetFunction = void();
// Index of the new device.
using AddDeviceFunction = std::int32_t(std::uint32_t channels, std::int32_t signal,
                                       std::uint32_t maxEvents);
using SetResultFunction = void(std::int32_t result);
using SetDeviceResultFunction = void(std::int32_t device, std::int32_t result);
using SetCloseOKFunction = void(std::int32_t closeOK);
// Channels the device reports as served beyond those it rendered.
using SetExtraServedFunction = void(std::int32_t device, const std::uint32_t* bits);
using QueueEventFunction = void(std::int32_t device, const Event* event);
// The last drive record the device was given; false before its first drive.
using LastDriveFunction = bool(std::int32_t device, DriveInput* input);
using GetStatsFunction = void(Stats* stats);
}

inline constexpr const char* kResetName = "PeerReset";
inline constexpr const char* kAddDeviceName = "PeerAddDevice";
inline constexpr const char* kSetOpenResultName = "PeerSetOpenResult";
inline constexpr const char* kSetDriveResultName = "PeerSetDriveResult";
inline constexpr const char* kSetCloseOKName = "PeerSetCloseOK";
inline constexpr const char* kSetExtraServedName = "PeerSetExtraServed";
inline constexpr const char* kQueueEventName = "PeerQueueEvent";
inline constexpr const char* kLastDriveName = "PeerLastDrive";
inline constexpr const char* kGetStatsName = "PeerGetStats";

}  // namespace platform::rewire::peer
