#pragma once
// The DSP-card back-end's link to its board's card driver: the driver versions checked on
// open, the track counts, and the kernel audio packets handed to the driver as overlapped
// requests that complete through each packet's own event.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/devices/device/device.h"
#include "platform/devices/dspcard/trimedia_abi.h"
#include "platform/sync/event.h"
#include "vncommon/channel/kernel_audio_packet.h"

namespace tarn::kernel {

// Answers of the driver interface.
inline constexpr LONG kTmNoDevice = 100;
inline constexpr LONG kTmIoControlFailed = 101;
inline constexpr LONG kTmRefused = 160;

inline constexpr ULONG kTmMaxPlaybackTracks = 152;
inline constexpr ULONG kTmMaxRecordTracks = 128;
// The lowest driver versions the interface works with (a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d).
inline constexpr DWORD kTmOndRequiredVersion = 0x06040800;
inline constexpr DWORD kPnxRequiredVersion = 0x06000503;

class CTMPlayback {
public:
    explicit CTMPlayback(ULONG processingMode);
    // Waits for the packets still with the driver.
    virtual ~CTMPlayback();
    CTMPlayback(const CTMPlayback&) = delete;
    CTMPlayback& operator=(const CTMPlayback&) = delete;

    // 0; -2 for a driver file missing or too old (reported), -1 when the driver cannot be named,
    // opened or told its rate and board.
    LONG Open(tmmanHandle dsp, ULONG dspNumber);
    void Close();
    bool IsOpen() const { return device_ != nullptr; }

    // The driver's track counts, each bounded by what the host images hold.
    LONG ReadTrackCounts();
    ULONG PlaybackTrackCount() const { return playbackTracks_; }
    ULONG RecordTrackCount() const { return recordTracks_; }

    // The board-local track of a host playback track; kTmRefused when refused or not below P.
    LONG MapPlaybackTrack(ULONG track) const;

    LONG QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet);
    LONG QueueRecordPacket(__tagTarnKernelAudioPacket* packet);

    LONG SetPlaybackTrackSpeedRatio(ULONG track, float ratio);
    float GetPlaybackTrackSpeedRatio(ULONG track) const;
    LONG SetPlaybackTrackReverse(ULONG track, BYTE reverse);
    LONG SetPlaybackTrackLoopPlayLength(ULONG track, LONG length);
    static constexpr float GetVarispeedLimit() { return 8.0f; }
    // One I/O control with an input and no answer beyond the status: 0 or kTmIoControlFailed.
    LONG SendControl(DWORD code, const void* in, DWORD inLength) {
        return Control(code, in, inLength, nullptr, 0);
    }

private:
    struct Request {
        platform::devices::Overlapped overlapped;
        std::shared_ptr<platform::Event> event;
    };
    LONG Control(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength);
    LONG QueuePacket(DWORD code, __tagTarnKernelAudioPacket* packet, DWORD length);
    void ReapRequests();

    ULONG mode_;
    std::unique_ptr<platform::devices::DeviceFile> device_;
    tmmanHandle dsp_ = 0;
    ULONG dspNumber_ = 0;
    std::uint32_t cardOffset_ = 0;
    ULONG playbackTracks_ = kTmMaxPlaybackTracks;
    ULONG recordTracks_ = kTmMaxRecordTracks;
    ULONG samplingRate_ = 48000;

    // The host images, locked per board: setters from studio threads meet the driver's batches.
    mutable std::mutex imageLock_;
    std::vector<float> speedRatio_ = std::vector<float>(kTmMaxPlaybackTracks, 0.0f);
    std::vector<BYTE> reverse_ = std::vector<BYTE>(kTmMaxPlaybackTracks, 0);
    std::vector<LONG> loopLength_ = std::vector<LONG>(kTmMaxPlaybackTracks, 5120);

    std::mutex requestLock_;
    std::list<Request> requests_;
};

}  // namespace tarn::kernel
