/*
 * Turns three operation lists into code through a macro argument: the user defines X, expands a
 * list with it, and gets one expansion for each entry. Parameters and arguments come as
 * parenthesised groups, so that a name followed by the first group reads as a declaration and a
 * name followed by the second reads as a call. The lists are split by what a handler does when the
 * back-end is not a DSP card. A new operation is one new entry in the list that matches that
 * behaviour. The back-end overrides the PURE entries and whichever others it really supports.
 */
#pragma once
// The factory operations that a kernel handler passes on unchanged: same name, same arguments,
// the factory's result. One list serves the factory's declarations, the handler's forwarders
// and the tests, so the three cannot drift apart.
//
// X(base, Name, (parameters), (arguments)); base is the factory's own body:
//   FAIL, NOTIMPL, OK  answers E_FAIL, E_NOTIMPL or S_OK without doing anything
//   PURE               every back-end gives its own
//   OWN                written out in factory.cpp

#include "platform/core/types.h"
#include "tarn/typelib/tarnlib.h"
#include "vncommon/channel/kernel_audio_packet.h"

namespace platform {
// The forward declaration is enough because the lists use the class only in GetDirectIOBlockEvent,
// as a pointer to a pointer. That entry spells the type ::platform::Waitable with its leading
// colons, since a macro's text is looked up where the list is expanded and not where it is
// written. Code that waits on the event has to include the full class itself. Notes inside the
// lists must keep the slash-star form: the backslashes join all lines into one, and a double-slash
// note would swallow every entry after it.
class Waitable;
}

namespace tarn::kernel {

// Stays incomplete here, since the direct I/O entries pass nothing but a pointer to it; code that
// reads or fills a descriptor needs the real definition. Those entries name it with its full
// namespace, so they expand anywhere. The first list is less free: it uses TimeCodeCallback and
// SecondTimeCodeCallback without a namespace, so it has to be expanded where the names of
// tarn::kernel are visible. When a parameter is added to an entry, its argument group must change
// with it, in the same order, or the forwarders no longer fit the declarations.
struct TMDirectIODescriptor;

// SetBoardVarispeed's codes: the ratio as a float's bits, and the mode (a tagTarnVarispeedMode).
inline constexpr LONG kBoardVarispeedRatio = 6;
// Both codes travel through the same LONG value of SetBoardVarispeed, so the code decides how the
// value is read. Under this code the value is a plain integer. Under the ratio code it is a bit
// pattern: a ratio of 1.0 has to be sent as 0x3F800000, which is 1065353216, and a numeric
// conversion that sends 1 would mean a ratio of almost nothing. The bits must therefore be copied
// from the float, not cast from it.
inline constexpr LONG kBoardVarispeedMode = 7;

// The first timecode callback: its context, the frame tick, the tick sample position (low,
// high), the LTC record's sample position (low, high), the VLI record's sample position (low,
// high), the LTC record's sequence and LTC word, the VLI record's sequence and LTC word, the
// frame number.
using TimeCodeCallback = HRESULT (*)(void* context, ULONG frameTick, ULONG tickLow,
                                     ULONG tickHigh, ULONG ltcLow, ULONG ltcHigh, ULONG vliLow,
                                     ULONG vliHigh, ULONG ltcSequence, const ULONGLONG* ltcWord,
                                     ULONG vliSequence, const ULONGLONG* vliWord,
                                     ULONG frameNumber);
// The second timecode callback: its context alone.
using SecondTimeCodeCallback = HRESULT (*)(void* context);

}  // namespace tarn::kernel

// clang-format off
#define TARN_FACTORY_FORWARDERS(X) \
    /* rate and mode */ \
    X(OK, SyncSamplingRate, (tagTarnSamplingRate rate), (rate)) \
    X(PURE, IsSamplingRateSupported, (tagTarnSamplingRate rate, LONG* supported), (rate, supported)) \
    X(PURE, IsAudioModeSupported, (tagTarnAudioMode mode, LONG* supported, LPWSTR* message), (mode, supported, message)) \
    X(NOTIMPL, GetDeviceSamplingRate, (tagTarnSamplingRate* rate, tagTarnAudioMode* mode), (rate, mode)) \
    X(OWN, GetChannelAudioDataFormat, (ULONG_PTR resource, tagTarnAudioDataFormat* format), (resource, format)) \
    /* board and latency */ \
    X(OWN, GetBoardNumber, (LONG* number), (number)) \
    X(PURE, GetInputLatency, (ULONG* samples), (samples)) \
    X(PURE, GetProcessingLatency, (ULONG* samples), (samples)) \
    X(PURE, GetOutputLatency, (ULONG* samples), (samples)) \
    X(PURE, GetDeviceLabel, (LPWSTR* label), (label)) \
    X(FAIL, SendDCCommand, (ULONG command, ULONG argument, ULONG* result), (command, argument, result)) \
    /* options of the native host's ASIO module */ \
    X(FAIL, GetAsioOption, (ULONG option, ULONG* value), (option, value)) \
    X(FAIL, SetAsioOption, (ULONG option, ULONG value), (option, value)) \
    X(FAIL, GetAsioSampleFormat, (LPWSTR* text, ULONG* bits), (text, bits)) \
    X(OWN, ConfigureControl, (ULONG a, ULONG b, ULONG c, ULONG d, ULONG e, ULONG f, ULONG g, ULONG h, const BYTE* i, ULONG j, const BYTE* k, ULONG l), (a, b, c, d, e, f, g, h, i, j, k, l)) \
    X(OWN, ConfigureControl2, (ULONG a, ULONG b, ULONG c), (a, b, c)) \
    /* timecode */ \
    X(OWN, SetTimeCodeCallback, (void* context, TimeCodeCallback callback), (context, callback)) \
    X(OWN, SetSecondTimeCodeCallback, (void* context, SecondTimeCodeCallback callback), (context, callback)) \
    X(OWN, IsTimeCodePresent, (LONG* present), (present)) \
    X(OWN, GetFrameRate, (tagTarnFrameRate* rate), (rate)) \
    X(OWN, GetVideoFormat, (tagTarnVideoFormat* format), (format)) \
    X(OWN, GetReferenceSource, (tagTarnReferenceSource* source), (source)) \
    X(OWN, SetVideoConfiguration, (ULONG flags, ULONG value), (flags, value)) \
    X(OWN, SetBurnIn, (ULONG position, ULONG flags, ULONG third), (position, flags, third)) \
    X(OWN, SetLtcOutputLevel, (ULONG level), (level)) \
    X(OWN, SetVitcOutputLines, (ULONG first, ULONG second), (first, second)) \
    X(OWN, SetVitcInputLines, (ULONG first, ULONG second), (first, second)) \
    X(NOTIMPL, OutputLTCTimeCode, (const BYTE* record), (record)) \
    X(NOTIMPL, GetTimeCodeBoardStatus, (ULONG* status), (status)) \
    X(FAIL, IsVideoFormatSupported, (tagTarnVideoFormat format, LONG* supported), (format, supported)) \
    X(FAIL, IsFrameRateSupported, (tagTarnFrameRate rate, LONG* supported), (rate, supported)) \
    X(FAIL, IsReferenceSourceSupported, (tagTarnReferenceSource source, LONG* supported), (source, supported)) \
    X(FAIL, IsTimeCodeSourceSupported, (tagTarnTimeCodeSource source, LONG* supported), (source, supported)) \
    X(NOTIMPL, SetTimeCodeValueD, (LONG value), (value)) \
    X(NOTIMPL, GetTimeCodeValueD, (LONG* value), (value)) \
    X(NOTIMPL, GetTimeCodeValueE, (LONG* value), (value)) \
    X(OWN, IsVitcInputSupported, (LONG* supported), (supported)) \
    X(OWN, IsVitcOutputSupported, (LONG* supported), (supported)) \
    X(OWN, IsBurnInSupported, (LONG* supported), (supported)) \
    X(OWN, SetTimeCodeByteA, (LONG value), (value)) \
    X(OWN, GetTimeCodeByteA, (LONG* value), (value)) \
    X(OWN, SetTimeCodeByteB, (LONG value), (value)) \
    X(OWN, GetTimeCodeByteB, (LONG* value), (value)) \
    X(OWN, SetTimeCodeByteC, (LONG value), (value)) \
    X(OWN, GetTimeCodeByteC, (LONG* value), (value)) \
    X(OWN, GetCurrentReferenceSource, (tagTarnReferenceSource* source), (source)) \
    X(OWN, GetReferenceSourceName, (LPWSTR* name), (name)) \
    X(NOTIMPL, GetReferenceStatus, (LONG* locked, LPWSTR* text), (locked, text)) \
    /* playback and record tracks */ \
    X(FAIL, GetInterruptInfo, (void** info), (info)) \
    X(FAIL, QueuePlaybackPacket, (__tagTarnKernelAudioPacket* packet), (packet)) \
    X(FAIL, QueueRecordPacket, (__tagTarnKernelAudioPacket* packet), (packet)) \
    X(FAIL, SetPlaybackTrackPosition, (ULONG track, LONGLONG position), (track, position)) \
    X(FAIL, AddRecordSegment, (ULONG track, LONGLONG start, LONGLONG end, ULONG word), (track, start, end, word)) \
    X(FAIL, FlushPlaybackTrack, (ULONG track), (track)) \
    X(FAIL, FlushRecordTrack, (ULONG track), (track)) \
    X(FAIL, StopPlaybackProcessing, (), ()) \
    X(FAIL, StartPlaybackProcessing, (), ()) \
    X(FAIL, RefreshStreamStatus, (), ()) \
    X(FAIL, AcknowledgeStreamStatus, (), ()) \
    X(FAIL, ApplyTrackFlushes, (), ()) \
    X(FAIL, IsPlaybackTrackEnabled, (ULONG track, LONG* enabled), (track, enabled)) \
    X(FAIL, SetPlaybackTrackState, (ULONG track, LONG enable, LONGLONG start, LONGLONG end, LONG mode), (track, enable, start, end, mode)) \
    X(FAIL, IsRecordTrackEnabled, (ULONG track, LONG* enabled), (track, enabled)) \
    X(FAIL, SetRecordTrackState, (ULONG track, LONG state, LONGLONG position), (track, state, position)) \
    X(FAIL, SetRecordTrackMaxAlignmentDelay, (ULONG track, LONGLONG delay), (track, delay)) \
    X(FAIL, GetRecordTrackMaxAlignmentDelay, (ULONG track, LONGLONG* delay), (track, delay)) \
    X(FAIL, SetRecordTrackAlignmentDelay, (ULONG track, LONGLONG delay), (track, delay)) \
    X(FAIL, GetRecordTrackAlignmentDelay, (ULONG track, LONGLONG* delay), (track, delay)) \
    X(FAIL, IsPlaybackTrackVarispeedEnabled, (ULONG track, LONG* enabled), (track, enabled)) \
    X(FAIL, EnablePlaybackTrackVarispeed, (ULONG track, LONG enable), (track, enable)) \
    X(FAIL, IsPlaybackTrackVarispeedFilterEnabled, (ULONG track, LONG* enabled), (track, enabled)) \
    X(FAIL, EnablePlaybackTrackVarispeedFilter, (ULONG track, LONG enable), (track, enable)) \
    X(FAIL, GetPlaybackTrackSpeedRatio, (ULONG track, DOUBLE* ratio), (track, ratio)) \
    X(FAIL, SetPlaybackTrackSpeedRatio, (ULONG track, DOUBLE ratio), (track, ratio)) \
    X(FAIL, GetVarispeedLimit, (DOUBLE* minimum, DOUBLE* maximum), (minimum, maximum)) \
    X(FAIL, SetPlaybackTrackScrubQuality, (ULONG track, tagTarnScrubQuality quality), (track, quality)) \
    X(FAIL, SetScrubQuality, (tagTarnScrubQuality quality), (quality)) \
    X(OWN, AllocKernelAudioPacket, (__tagTarnKernelAudioPacket** packet, ULONG sampleBytes), (packet, sampleBytes)) \
    X(OWN, FreeKernelAudioPacket, (__tagTarnKernelAudioPacket* packet), (packet)) \
    X(OWN, ResetKernelAudioPacket, (__tagTarnKernelAudioPacket* packet), (packet)) \
    X(OWN, WaitKernelAudioPacket, (__tagTarnKernelAudioPacket* packet, ULONG milliseconds, DWORD* result), (packet, milliseconds, result)) \
    X(FAIL, SetPlaybackTrackOffset, (ULONG track, LONGLONG offset), (track, offset)) \
    X(FAIL, ApplyPlaybackTrackOffsets, (), ()) \
    X(FAIL, SetPlaybackTrackPendingSwitch, (ULONG track, LONG pending), (track, pending)) \
    X(FAIL, CommitPlaybackTrackSwitches, (), ()) \
    X(FAIL, GetPlaybackTrackStall, (ULONG track, LONG* stalled), (track, stalled)) \
    X(FAIL, GetRecordTrackStall, (ULONG track, LONG* stalled), (track, stalled)) \
    X(FAIL, ClearPlaybackTrackStall, (ULONG track), (track)) \
    X(FAIL, ClearRecordTrackStall, (ULONG track), (track)) \
    X(FAIL, GetHostSamplePosition, (LONGLONG* position), (position)) \
    X(FAIL, GetHostInterruptCount, (ULONG* count), (count)) \
    X(FAIL, SetPlaybackTrackCacheThreshold, (ULONG track, ULONG samples), (track, samples)) \
    X(FAIL, SetPlaybackTrackStallThreshold, (ULONG track, ULONG samples), (track, samples)) \
    X(FAIL, SetPlaybackTrackReverse, (ULONG track, LONG reverse), (track, reverse)) \
    X(FAIL, IsPlaybackTrackReversed, (ULONG track, LONG* reversed), (track, reversed)) \
    X(FAIL, GetPlaybackTrackForwardLength, (ULONG track, ULONG* samples), (track, samples)) \
    X(FAIL, GetPlaybackTrackBackwardLength, (ULONG track, ULONG* samples), (track, samples)) \
    X(FAIL, GetRecordTrackAvailableLength, (ULONG track, ULONG* samples), (track, samples)) \
    X(FAIL, GetPlaybackTrackPosition, (ULONG track, LONGLONG* position), (track, position)) \
    X(FAIL, GetRecordTrackPosition, (ULONG track, LONGLONG* position), (track, position)) \
    X(FAIL, ComputePlaybackTrackPosition, (ULONG track, LONGLONG value, LONGLONG* position), (track, value, position)) \
    X(FAIL, PostPlaybackTrackPosition, (ULONG track, LONGLONG position), (track, position)) \
    X(FAIL, PostPlaybackTrackEndPosition, (ULONG track, LONGLONG position), (track, position)) \
    X(FAIL, CommitPlaybackPositions, (), ()) \
    X(FAIL, GetPlaybackTrackPositions, (ULONG track, LONGLONG* current, LONGLONG* posted), (track, current, posted)) \
    X(FAIL, ResetPlaybackPositions, (), ()) \
    X(OWN, GetCurrentRecordStreamAudioDataFormat, (ULONG track, tagTarnAudioDataFormat* format), (track, format)) \
    X(FAIL, LockPlaybackTracks, (), ()) \
    X(FAIL, UnlockPlaybackTracks, (), ()) \
    X(FAIL, EnablePlaybackTrackLoopPlay, (ULONG track, LONG enable), (track, enable)) \
    X(FAIL, SetPlaybackTrackLoopStart, (ULONG track, LONGLONG position), (track, position)) \
    X(FAIL, SetPlaybackTrackLoopPlayLength, (ULONG track, LONGLONG length), (track, length)) \
    X(FAIL, GetPlaybackTrackLoopCount, (ULONG track, ULONG* count), (track, count)) \
    X(FAIL, SetPlaybackTrackLoopPlayNumberOfLoop, (ULONG track, LONG loops), (track, loops)) \
    /* load, sync and status */ \
    X(FAIL, SetDebugOption, (ULONG option), (option)) \
    X(OWN, GetCoreLoad, (ULONG core, FLOAT* load, FLOAT* load2), (core, load, load2)) \
    X(OWN, GetCoreCount, (ULONG* count), (count)) \
    X(OWN, GetSharedMemoryUsed, (ULONG* bytes), (bytes)) \
    X(OWN, GetSharedMemorySize, (ULONG* bytes), (bytes)) \
    X(PURE, IsInputSignalPresent, (tagTarnInputSignal signal, LONG* present), (signal, present)) \
    X(PURE, SetSyncSource, (tagTarnSyncSource source), (source)) \
    X(PURE, GetSyncStatus, (tagTarnInputSignal* signalToLock, LONG* locked), (signalToLock, locked)) \
    X(OWN, IsAudioInterfacePresent, (tagTarnAudioInterface audioInterface, LONG* present), (audioInterface, present)) \
    X(OWN, GetMonitoringRange, (ULONG* first, ULONG* last), (first, last)) \
    X(FAIL, GetPreampInterface, (void** preamp), (preamp)) \
    X(FAIL, EnableWorkClock2FS, (LONG enable), (enable)) \
    X(FAIL, IsWorkClock2FSEnabled, (LONG* enabled), (enabled)) \
    X(FAIL, StartTimer, (ULONG period), (period)) \
    X(FAIL, StopTimer, (), ()) \
    X(FAIL, SetTimerPeriod, (ULONG period), (period)) \
    X(FAIL, GetTimerEvent, (ULONG_PTR* event), (event)) \
    X(OWN, GetHardwareStatus, (ULONG* status), (status))

// Operations of the DSP-card back-end alone. A handler answers E_NOTIMPL for them on the other
// back-ends without calling the factory.
#define TARN_FACTORY_DSP_OPERATIONS(X) \
    X(NOTIMPL, SetDirectIOBufferSize, (ULONG samples), (samples)) \
    X(NOTIMPL, GetDirectIOBlockSize, (ULONG* samples), (samples)) \
    X(NOTIMPL, SetDirectIOSecondRing, (ULONG_PTR count, ULONG on), (count, on)) \
    X(NOTIMPL, SetDirectIOFirstRing, (ULONG_PTR count, ULONG on), (count, on)) \
    X(NOTIMPL, GetDMALoad, (FLOAT* load), (load)) \
    X(NOTIMPL, SetBoardSetting90, (ULONG first, ULONG second), (first, second)) \
    X(NOTIMPL, SetBoardSetting91, (ULONG first, ULONG second, ULONG third), \
      (first, second, third)) \
    X(NOTIMPL, GetBoardParameter, (ULONG parameter, LONG* value), (parameter, value)) \
    X(NOTIMPL, SetBoardVarispeed, (LONG code, LONG value), (code, value)) \
    X(NOTIMPL, SetVideoInputTermination, (LONG enable), (enable)) \
    X(NOTIMPL, GetVideoInputTermination, (LONG* enabled), (enabled)) \
    X(NOTIMPL, SetWordClockTermination, (LONG enable), (enable)) \
    X(NOTIMPL, GetWordClockTermination, (LONG* enabled), (enabled)) \
    X(NOTIMPL, SetRS422Direction, (LONG direction), (direction)) \
    X(NOTIMPL, GetRS422Direction, (LONG* direction), (direction)) \
    X(NOTIMPL, IsBoardRevisionMonitored, (ULONG item, LONG* monitored), (item, monitored))

// Direct I/O with the card's driver. A handler answers E_FAIL without a factory or control and
// S_OK, doing nothing, on the other back-ends; on the DSP cards, what the driver answers.
#define TARN_FACTORY_DIRECT_IO_OPERATIONS(X) \
    X(NOTIMPL, OpenDirectIO, (::tarn::kernel::TMDirectIODescriptor* descriptor), (descriptor)) \
    X(NOTIMPL, CloseDirectIO, (::tarn::kernel::TMDirectIODescriptor* descriptor), (descriptor)) \
    X(NOTIMPL, GetDirectIOInfo, (::tarn::kernel::TMDirectIODescriptor* descriptor), (descriptor)) \
    X(NOTIMPL, SignalDirectIOInput, (::tarn::kernel::TMDirectIODescriptor* descriptor), (descriptor)) \
    X(NOTIMPL, SignalDirectIOOutput, (::tarn::kernel::TMDirectIODescriptor* descriptor), (descriptor)) \
    /* what the driver signals when a block is ready */ \
    X(NOTIMPL, GetDirectIOBlockEvent, (::platform::Waitable** event), (event))
// clang-format on
