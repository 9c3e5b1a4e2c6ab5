#pragma once
// The wave-mapper sound layer the WaveIn/Out live module drives: device capabilities, streams
// opened with a format, prepared headers, queued playback, and recording completed by a
// callback on the driver's thread, with the published MMSYSERR and WAVERR codes.
//
// Streams are backed by a device: alsa-lib (wave_mapper_alsa.h) or a virtual clock for tests
// (wave_mapper_fake.h). Both share the queue semantics of wave_queues.h.

#include <memory>
#include <string>

#include "platform/core/types.h"
#include "platform/devices/sound/wave_format.h"

namespace platform::wave {

using sound::WaveFormat;
using MMRESULT = UINT;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

inline constexpr DWORD CALLBACK_NULL = 0x00000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x30000;
inline constexpr DWORD WAVE_FORMAT_QUERY = 0x1;

inline constexpr DWORD WHDR_DONE = 0x1;
inline constexpr DWORD WHDR_PREPARED = 0x2;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

inline constexpr UINT WOM_OPEN = 0x3BB;
inline constexpr UINT WOM_CLOSE = 0x3BC;
inline constexpr UINT WOM_DONE = 0x3BD;
inline constexpr UINT WIM_OPEN = 0x3BE;
inline constexpr UINT WIM_CLOSE = 0x3BF;
inline constexpr UINT WIM_DATA = 0x3C0;

struct WaveHeader {
    char* data = nullptr;
    DWORD bufferLength = 0;
    DWORD bytesRecorded = 0;
    ULONG_PTR user = 0;
    DWORD flags = 0;
    DWORD loops = 0;
    WaveHeader* next = nullptr;
    ULONG_PTR reserved = 0;
};

struct WaveCaps {
    char16_t name[32] = {};
    DWORD formats = 0;
    WORD channels = 0;
};

class WaveStream;
// The driver's callback: (stream, message, instance, header for the data messages, 0).
using WaveCallback = void (*)(WaveStream* stream, UINT message, ULONG_PTR instance,
                              ULONG_PTR param1, ULONG_PTR param2);

// One open wave-out or wave-in stream. Close answers WAVERR_STILLPLAYING while headers are
// queued; the object goes with its owner (closing it when still open).
class WaveStream {
public:
    virtual ~WaveStream() = default;
    virtual MMRESULT Prepare(WaveHeader* header) = 0;
    virtual MMRESULT Unprepare(WaveHeader* header) = 0;
    // Wave-out: queues a header for playback. Wave-in: queues a header to record into.
    virtual MMRESULT Queue(WaveHeader* header) = 0;
    // Wave-in only: recording on and off.
    virtual MMRESULT Start() = 0;
    virtual MMRESULT Stop() = 0;
    // Every queued header comes back done (with its callback), playback or recording stops.
    virtual MMRESULT Reset() = 0;
    virtual MMRESULT Close() = 0;
};

// The wave mapper: device WAVE_MAPPER (or 0, the one device) in each direction.
class WaveSystem {
public:
    virtual ~WaveSystem() = default;
    virtual MMRESULT GetCaps(UINT device, bool input, WaveCaps* caps) = 0;
    // With WAVE_FORMAT_QUERY only answers whether the format opens; `out` may then be null.
    virtual MMRESULT Open(std::unique_ptr<WaveStream>* out, UINT device, bool input,
                          const WaveFormat* format, WaveCallback callback, ULONG_PTR instance,
                          DWORD flags) = 0;
};

}  // namespace platform::wave
