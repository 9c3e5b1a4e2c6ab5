#pragma once
// Names of the message table's codes (message_table.cpp) that the code reports.

#include "platform/core/types.h"

namespace tarn::messages {

// Board hardware error: %1 the board's serial number, %2 the card's text.
inline constexpr DWORD kBoardHardwareError = 0xC0020010;
inline constexpr DWORD kNoFreeOndrelCard = 0xC0020011;
inline constexpr DWORD kZormaMasterCannotAcquireBus = 0xC0020012;
// %1 the slave board's serial number.
inline constexpr DWORD kZormaSlaveNotFound = 0xC0020013;
inline constexpr DWORD kZormaMasterAlreadyPresent = 0xC0020014;
inline constexpr DWORD kTesselInitError = 0xC0020201;
inline constexpr DWORD kTesselInUse = 0xC0020206;
inline constexpr DWORD kNoPriorityPrivilege = 0xC0020210;
inline constexpr DWORD kNoTesselNetworkAdapter = 0xC0020240;
inline constexpr DWORD kTesselNetworkAdapterDown = 0xC0020241;
inline constexpr DWORD kTesselBootEntryNotChosen = 0xC0020242;

}  // namespace tarn::messages
