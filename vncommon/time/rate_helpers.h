#pragma once
// Pure translations between the type library's enumerations (sampling rate, frame rate, video
// format, audio mode, input signal, sync source, ...), the codes of the kernel back-ends and the
// DSP cards, plain numbers and display texts. No state; unknown inputs map to fixed defaults,
// except the rate family and the routing set, which report an unknown rate or mode as nothing.

#include <optional>
#include <string>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "vncommon/time/time_value.h"

// ---- sampling rate (tagTarnSamplingRate index) ----------------------------------------------

LONG SamplingRateToHz(LONG rate);   // 0 for an unknown index
LONG GetSamplingRateHz(LONG rate);  // same table
LONG HzToSamplingRate(LONG hz);     // 6 (48000) for an unknown rate
// The rate family of an index, from vncommon::RateFactorOfHz: 1, 2, 4 or 8 (1FS
// 48000/44100/32000/24000/22050 ... 8FS 384000/...); nothing for an unknown index.
std::optional<LONG> SamplingRateFactor(LONG rate);
std::optional<LONG> SamplingRateFamilyCode(LONG rate);  // 0 1FS, 1 2FS, 2 4FS, 3 8FS
// Routing set: 0 PCM 1FS, 1 PCM 2FS, 2 PCM 4FS, 3 PCM 8FS, 4 DSD, 5 DXD; nothing for an unknown
// mode, or for PCM at an unknown index.
std::optional<LONG> RoutingFormatIndex(LONG rate, LONG audioMode);
std::u16string SamplingRateName(LONG rate);
LONG MsToSamples(float milliseconds, LONG rate);
float SamplesToMs(DWORD samples, LONG rate);  // 0 for an unknown index

// ---- the I/O devices manager's rate type (0 44100 Hz to 7 384000 Hz) -------------------------

DWORD IODevicesRateTypeToHz(DWORD rateType);  // 48000 for an unknown type
// The type of a rate in Hz; nothing for a rate that has none.
std::optional<DWORD> HzToIODevicesRateType(DWORD hz);

// ---- tick-time formats ----------------------------------------------------------------------

TimeCodeType SamplingRateToTimeCodeType(LONG rate);
LONG TimeCodeTypeToSamplingRate(LONG type);  // 6 for a type that is no sample type
TimeCodeType HzToTimeCodeType(LONG hz);
TimeCodeType HzToTimeCodeType2(LONG hz);
LONG TimeCodeTypeToHz(LONG type);
TimeCodeType FrameRateToTimeCodeType(LONG frameRate);
LONG TimeCodeTypeToFrameRate(LONG type);  // 1 (PAL) for a type that is no timecode type

// ---- frame rate and video format ------------------------------------------------------------

float FrameRateToFps(LONG frameRate);
std::u16string FrameRateName(LONG frameRate);
float VideoFormatToFps(LONG videoFormat);
std::u16string VideoFormatName(LONG videoFormat);

// ---- DSP-card codes -------------------------------------------------------------------------

LONG TMConvertFrameRate(LONG frameRate);
LONG TMConvertVideoFormat(LONG videoFormat);
LONG TMConvertVideoFormatFromKernel(LONG cardCode);
LONG TMConvertReferenceSource(LONG source);
LONG TMConvertMultiBoardRole(LONG role);
DWORD TMConvertInputSignal(DWORD signal);
DWORD TMConvertSyncSource(DWORD source);
LONG TMConvertAudioInterface(LONG audioInterface);
LONG TMConvertDCInputSelection(LONG selection);
LONG TMConvertDCOutputSelection(LONG selection);

// ---- kernel codes ---------------------------------------------------------------------------

DWORD ConvertInputSignal(DWORD signal);
LONG ConvertDCInputSelection(LONG selection);
LONG ConvertDCOutputSelection(LONG selection);
LONG ConvertAudioMode(LONG mode);
LONG ConvertAudioModeFromKernel(LONG mode);
LONG ConvertAudioDataFormat(LONG format);
LONG ConvertScrubQuality(LONG quality);
HRESULT KernelStatusToHResult(LONG status);
LONG StreamDataTypeBytesPerSample(LONG dataType);

// ---- texts ----------------------------------------------------------------------------------

std::u16string TransportStateName(DWORD syncModeFlags);
std::u16string SpeakerName(LONG position);

// ---- numbers --------------------------------------------------------------------------------

double LinearToDb(double linear);  // -144.5 at and below 2^-24
double DbToLinear(double db);      // 0 at and below -144.5 dB
float LinearToDbF(float linear);
float DbToLinearF(float db);
float Log10F(float x);
float PowF(float x, float y);
float TanF(float x);
float AbsF(float x);
bool IsSingleBitOrZero(DWORD value);  // bit 31 is not counted
// a / b as a double, whole and fractional parts converted apart so that large counts keep
// their precision; 0 for b = 0.
double PositionRatio(LONGLONG a, LONGLONG b);
