#pragma once
// The plain bases between the Tessel device and the manager: the operations the device calls on
// the manager (engine facts, rate requests, stream and timecode-port commands), those the manager
// calls on the device, and those the device's timecode object calls on the device; the preamp
// manager's (ravenna/preamp) come with them. Operation order is part of each contract.
//
// A manager that cannot answer an operation (no real-time engine) gives false or 0; that is also
// what an operation not overridden gives.

#include <cstdint>

#include "ravenna/preamp/preamp_callbacks.h"

class CRTP_stream_info;

namespace device {

class Ctessel_device_callback {
public:
    // The engine node's 24-bit serial number; 0 when the engine cannot tell.
    virtual uint32_t get_device_serial() { return 0; }
    // 384 divided by the current rate's factor for each non-null pointer.
    virtual void get_channel_count(uint32_t* /*inputs*/, uint32_t* /*outputs*/) {}
    virtual bool is_sampling_rate_supported(uint32_t /*rate*/) { return false; }
    virtual uint32_t get_sampling_rate() { return 0; }
    // Switches the engine's rate and returns once the change has run (the manager stops and
    // starts the device's sessions meanwhile, from its own thread): never call it holding the
    // device lock.
    virtual bool request_sampling_rate(uint32_t /*rate*/) { return false; }
    // 1 DXD, 2 DSD64, 3 DSD128, 4 DSD256, else 0 (PCM).
    virtual uint32_t get_audio_mode() { return 0; }
    // Samples per engine period.
    virtual uint32_t get_frame_size() { return 0; }
    // Marks the live I/O of the engine as changed.
    virtual void set_live_io_changed() {}
    // Adds the stream to the engine and fills its 8-byte identifier; true on success.
    virtual bool add_stream(CRTP_stream_info* /*stream*/, uint64_t* /*streamId*/) { return false; }
    virtual bool remove_stream(uint64_t /*streamId*/) { return false; }
    // Renames an added stream; true on success.
    virtual bool update_stream(uint32_t /*streamIdLow*/, uint32_t /*streamIdHigh*/,
                               const char* /*name*/) {
        return false;
    }
    // Timecode ports of the engine; the records come from the timecode object and go unchanged
    // to the engine.
    virtual bool init_timecode_port(const void* /*record72*/) { return false; }
    virtual bool destroy_timecode_port(uint32_t /*port*/) { return false; }
    virtual bool configure_timecode_port(const void* /*record66*/) { return false; }
    virtual bool add_timecode_guest(const void* /*record13*/) { return false; }
    virtual bool remove_timecode_guest(const void* /*record13*/) { return false; }
    virtual bool is_timecode_guest_synchronized(const void* /*record13*/) { return false; }
    virtual bool is_any_timecode_guest_synchronized(uint32_t /*port*/) { return false; }

protected:
    ~Ctessel_device_callback() = default;
};

// Sizes of the records the timecode operations carry.
inline constexpr uint32_t kTimecodePortRecordSize = 72;
inline constexpr uint32_t kTimecodePortSettingsSize = 66;
inline constexpr uint32_t kTimecodeGuestRecordSize = 13;

// What the manager calls on the device.
class Ctessel_device_interface {
public:
    virtual bool StartSessions() = 0;
    virtual bool StopSessions() = 0;
    virtual bool OnSamplingRateChanged(uint32_t rate) = 0;
    virtual uint32_t GetInputLatency() = 0;
    virtual uint32_t GetOutputLatency() = 0;

protected:
    ~Ctessel_device_interface() = default;
};

// What the device's timecode object calls: each forwards to the manager's timecode operation of
// the same position.
class Ctessel_device_timecode_callback {
public:
    virtual bool init_timecode_port(const void* record72) = 0;
    virtual bool destroy_timecode_port(uint32_t port) = 0;
    virtual bool configure_timecode_port(const void* record66) = 0;
    virtual bool add_timecode_guest(const void* record13) = 0;
    virtual bool remove_timecode_guest(const void* record13) = 0;
    virtual bool is_timecode_guest_synchronized(const void* record13) = 0;
    virtual bool is_any_timecode_guest_synchronized(uint32_t port) = 0;

protected:
    ~Ctessel_device_timecode_callback() = default;
};

}  // namespace device
