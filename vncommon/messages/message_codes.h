/*
 * Gives each reportable condition a fixed 32-bit code, the key that ties a call to
 * CMessage::Report to its row of texts in the message table. Below the top nibble the codes share
 * 0x002, and the low 16 bits tell them apart; no low word serves both a warning and an error. The
 * event log stores the number rather than the text, so changing a value would cut events already
 * logged from their message. The top nibble does not pick the box's icon, which comes from the
 * event type passed to Report.
 */
#pragma once
// Names of the message table's codes: the table (message_table.cpp) and every report use these,
// so a code is written once. Codes with 0x8 in the top nibble are warnings, 0xC errors.

#include "platform/core/types.h"

namespace tarn::messages {

// ---- DSP cards ----
inline constexpr DWORD kDspStatusUnknown = 0x80020006;
inline constexpr DWORD kDsdNeedsDigitalDaughterCard = 0x80020020;
// The milder half of a pair with kHostPciResponseTooLong: this text speaks of a response time over
// 20%, the error 0xC0020030 of one over 50%.
inline constexpr DWORD kHostPciResponseSlow = 0x80020031;
// %1 the DSP.
inline constexpr DWORD kDspStartFailed = 0xC0020001;
// %1 the driver that could not be opened.
inline constexpr DWORD kDriverOpenFailed = 0xC0020003;
// Takes no insert, like the other codes here without a %n note: their texts have no numbered
// placeholder to fill.
inline constexpr DWORD kDspOpenFailed = 0xC0020004;
inline constexpr DWORD kDspGetInfoFailed = 0xC0020005;
inline constexpr DWORD kControllerAttachFailed = 0xC0020007;
inline constexpr DWORD kAllocatorAttachFailed = 0xC0020008;
inline constexpr DWORD kCardRegistryKeyMissing = 0xC0020009;
// %1 the loader's error.
inline constexpr DWORD kDspLoadError = 0xC002000A;
// Board hardware error: %1 the board's serial number, %2 the card's text.
inline constexpr DWORD kBoardHardwareError = 0xC0020010;
inline constexpr DWORD kNoFreeOndrelCard = 0xC0020011;
inline constexpr DWORD kZormaMasterCannotAcquireBus = 0xC0020012;
// %1 the slave board's serial number.
inline constexpr DWORD kZormaSlaveNotFound = 0xC0020013;
inline constexpr DWORD kZormaMasterAlreadyPresent = 0xC0020014;
inline constexpr DWORD kZormaRoutingInvalid = 0xC0020015;
inline constexpr DWORD kZormaHardwareChanged = 0xC0020016;
inline constexpr DWORD kDirectIoBuffersError = 0xC0020017;
inline constexpr DWORD kWrongOndrelDriverVersion = 0xC0020018;
inline constexpr DWORD kWrongPnx1300DriverVersion = 0xC0020019;
inline constexpr DWORD kWrongPnx1500DriverVersion = 0xC002001A;
inline constexpr DWORD kWrongPnx1700DriverVersion = 0xC002001B;
inline constexpr DWORD kWrongMemoryDriverVersion = 0xC002001C;
inline constexpr DWORD kHostPciResponseTooLong = 0xC0020030;

// ---- host engines ----
inline constexpr DWORD kHostPlaybackFifoStall = 0xC0020040;
inline constexpr DWORD kHostRecordFifoStall = 0xC0020041;
inline constexpr DWORD kWaveDriverAttachFailed = 0xC0020050;
inline constexpr DWORD kDirectSoundInitFailed = 0xC0020051;
inline constexpr DWORD kDirectSoundUnknownEvent = 0xC0020052;
inline constexpr DWORD kAsioAttachFailed = 0xC0020060;
inline constexpr DWORD kAsioConfigurationError = 0xC0020061;
inline constexpr DWORD kAsioTimeout = 0xC0020062;
// The text asks for a multiple of 64: 512 is one (8 * 64), 500 is not.
inline constexpr DWORD kAsioBufferSizeError = 0xC0020063;
inline constexpr DWORD kAsioSamplingRateChanged = 0xC0020064;
inline constexpr DWORD kAsioLatenciesChanged = 0xC0020065;
inline constexpr DWORD kAsioResetRequest = 0xC0020066;
inline constexpr DWORD kAsioResyncRequest = 0xC0020067;
inline constexpr DWORD kPresetOpenFailed = 0xC0020070;
inline constexpr DWORD kPresetCreateFailed = 0xC0020071;
inline constexpr DWORD kOndrelOemDriverAttachFailed = 0xC0020080;
inline constexpr DWORD kHostAudioFrameDrop = 0xC0020100;

// ---- Tessel ----
inline constexpr DWORD kTesselRegistryPathError = 0xC0020200;
inline constexpr DWORD kTesselInitError = 0xC0020201;
// %1 the board.
inline constexpr DWORD kBoardNotSupportedByTessel = 0xC0020202;
// Reports a setting that has already been corrected: the text asks only for a reboot.
// kTesselRuntimeReconfigured works the same way.
inline constexpr DWORD kTimerPeriodReconfigured = 0xC0020203;
inline constexpr DWORD kTesselRuntimeReconfigured = 0xC0020204;
inline constexpr DWORD kWrongTesselRuntimeVersion = 0xC0020205;
inline constexpr DWORD kTesselInUse = 0xC0020206;
inline constexpr DWORD kTesselOutOfMemory = 0xC0020207;
inline constexpr DWORD kTesselNicStartFailed = 0xC0020208;
inline constexpr DWORD kNoPriorityPrivilege = 0xC0020210;
inline constexpr DWORD kTesselEngineDrop = 0xC0020211;
// The text shown to the user calls this the VST engine.
inline constexpr DWORD kEffectEngineDrop = 0xC0020212;
// The text asks for an even number of Windows cores when Hyper-Threading is enabled, so 6 would
// fit and 5 would not.
inline constexpr DWORD kWrongHostCoreCount = 0xC0020213;
inline constexpr DWORD kHyperThreadingUnsupported = 0xC0020214;
inline constexpr DWORD kPlaybackInterruptInitError = 0xC0020230;
inline constexpr DWORD kNoTesselNetworkAdapter = 0xC0020240;
inline constexpr DWORD kTesselNetworkAdapterDown = 0xC0020241;
inline constexpr DWORD kTesselBootEntryNotChosen = 0xC0020242;

}  // namespace tarn::messages
