#pragma once
// Printing and checking network packets. All printing goes through VNAL_DebugPrintf; packet
// fields are read in network byte order, and a packet too short for what a dump reads is
// reported as such instead of being read past its end.

#include <cstddef>

#include "platform/core/types.h"

void VNAL_PrintMacAddress(const BYTE* mac);
// `address` in host order, printed from its highest byte down.
void VNAL_PrintIPv4Address(DWORD address, bool newline);
// The eight bytes lowest first, separated by colons.
void VNAL_Print64BitHex(ULONGLONG value);

bool VNAL_IsSameMacAddress(const BYTE* a, const BYTE* b);
// 224.0.0.0 to 239.255.255.255; `address` in host order.
bool VNAL_IsMulticastIPv4(DWORD address);

// The ones'-complement checksum of big-endian 16-bit words (an odd last byte is the high
// byte of a last word), returned as a number for the caller to store in network order.
WORD VNAL_IPChecksum(const void* data, std::size_t length);
// The UDP checksum over `length` bytes of UDP header and data (with its checksum field 0)
// and the IPv4 pseudo-header. The addresses are the four bytes as they stand in the packet
// (network order). A sum of 0 is given as 0xFFFF, since 0 means "no checksum".
WORD VNAL_UDPChecksum(const void* data, std::size_t length, DWORD sourceAddress,
                      DWORD destinationAddress);

// Dumps of frames that start with their Ethernet header, and of an AppleMIDI command packet
// (the UDP payload).
void VNAL_DumpEthernetHeader(const BYTE* frame, std::size_t length);
void VNAL_DumpMacControlFrame(const BYTE* frame, std::size_t length);
void VNAL_DumpIPHeader(const BYTE* frame, std::size_t length);
void VNAL_DumpUDPHeader(const BYTE* frame, std::size_t length);
void VNAL_DumpAppleMIDI(const BYTE* packet, std::size_t length);
