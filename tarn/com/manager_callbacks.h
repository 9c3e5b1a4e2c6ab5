#pragma once
// The plain bases through which the RAVENNA node's device and its preamp manager call the
// manager back on the node's threads (not reachable by QueryInterface), the node's preamp
// manager as the manager drives it, and the Tessel engine's I/O devices manager as the manager
// sends it requests.

#include "platform/core/hresult.h"
#include "platform/core/types.h"

// The 387-byte description of one network audio stream; its first 64 bytes are its name, a
// zero-terminated narrow text.
class CRTP_stream_info;
inline constexpr ULONG kRtpStreamInfoSize = 387;
inline constexpr ULONG kRtpStreamNameSize = 64;

namespace device {
// The node's device asks the engine's facts and hands over its streams and timecode ports.
// Called on the node's threads, never with the device's own lock held (a rate request waits
// for the manager, which may call the device back).
class Ctessel_device_callback {
public:
    // The engine node's 24-bit serial number; 0 when the engine cannot tell.
    virtual ULONG get_device_serial() = 0;
    // Inputs and outputs of the node at the current rate; a null pointer is skipped.
    virtual void get_channel_count(ULONG* inputs, ULONG* outputs) = 0;
    virtual bool is_sampling_rate_supported(ULONG rateHz) = 0;
    virtual ULONG get_sampling_rate() = 0;
    // Asks the manager to change the rate; true once it has been changed.
    virtual bool request_sampling_rate(ULONG rateHz) = 0;
    // 1 DXD, 2 DSD64, 3 DSD128, 4 DSD256, otherwise 0 (PCM).
    virtual LONG get_audio_mode() = 0;
    virtual ULONG get_frame_size() = 0;
    virtual void set_live_io_changed() = 0;
    // Adds the stream to the engine and fills its 8-byte identifier; true on success.
    virtual bool add_stream(CRTP_stream_info* stream, ULONGLONG* streamId) = 0;
    virtual bool remove_stream(ULONGLONG streamId) = 0;
    // Renames an added stream; true on success.
    virtual bool update_stream(ULONG streamIdLow, ULONG streamIdHigh, const char* name) = 0;
    // The engine's timecode ports; the records go to the engine unchanged (layouts in
    // vncommon/channel/timecode_commands.h).
    virtual bool init_timecode_port(const BYTE* portRecord) = 0;           // 72 bytes
    virtual bool destroy_timecode_port(ULONG port) = 0;                    // low byte used
    virtual bool configure_timecode_port(const BYTE* settingsRecord) = 0;  // 66 bytes
    virtual bool add_timecode_guest(const BYTE* guestRecord) = 0;          // 13 bytes
    virtual bool remove_timecode_guest(const BYTE* guestRecord) = 0;
    virtual bool is_timecode_guest_synchronized(const BYTE* guestRecord) = 0;
    virtual bool is_any_timecode_guest_synchronized(ULONG port) = 0;  // low byte used

protected:
    ~Ctessel_device_callback() = default;
};
}  // namespace device

// The node's preamp manager tells of a preamp's change: a channel and its new value.
class CPreamp_callback {
public:
    virtual HRESULT on_input_mode(ULONG channel, ULONG value) = 0;
    // In tenths of a decibel.
    virtual HRESULT on_gain(ULONG channel, ULONG level) = 0;
    virtual HRESULT on_phase(ULONG channel, ULONG value) = 0;
    virtual HRESULT on_low_cut(ULONG channel, ULONG value) = 0;
    virtual HRESULT on_48v(ULONG channel, ULONG value) = 0;
    virtual HRESULT on_pad(ULONG channel, ULONG value) = 0;
    virtual HRESULT on_insert(ULONG channel, ULONG value) = 0;

protected:
    ~CPreamp_callback() = default;
};

// The node's preamp manager as the manager drives it; each operation answers whether it was
// done.
class CPreamp_interface {
public:
    virtual bool IsPresent(ULONG key, bool* present) = 0;
    virtual bool BeginUpdate() = 0;
    virtual bool EndUpdate() = 0;
    virtual bool SetInputMode(ULONG key, bool state) = 0;
    virtual bool SetGain(ULONG key, ULONG gain) = 0;
    virtual bool SetPhase(ULONG key, bool state) = 0;
    virtual bool SetLowCut(ULONG key, bool state) = 0;
    virtual bool Set48V(ULONG key, bool state) = 0;
    virtual bool SetPad(ULONG key, bool state) = 0;
    virtual bool SetInsert(ULONG key, bool state) = 0;
    virtual bool RequestState(ULONG key) = 0;
    virtual bool VisitSessions() = 0;

protected:
    ~CPreamp_interface() = default;
};

namespace tarn::com {

class IEngineIODevices {
public:
    // One command to the device at `address`; S_OK when the device answered in time.
    virtual HRESULT SendIODeviceIOControl(const BYTE (&address)[4], DWORD command,
                                          const void* input, ULONG inputSize, void* output,
                                          ULONG outputSize, DWORD timeoutMs) = 0;

protected:
    ~IEngineIODevices() = default;
};

}  // namespace tarn::com
