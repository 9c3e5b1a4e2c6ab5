#pragma once
// The records of the network timecode's I/O device commands (the node commands 50 to 55 that
// command 128 carries). Packed, little-endian; addresses and ports in host order.

#include <cstddef>

#include "platform/core/types.h"

namespace channel {

// Which AppleMIDI timecode port a record addresses.
enum TimeCodePortType : BYTE {
    kTimeCodePortLtcInput = 0,
    kTimeCodePortReference = 1,
    kTimeCodePortLtcOutput = 2,
};

#pragma pack(push, 1)

// Command 50.
struct TimeCodePortConfig {
    BYTE ui8PortType;
    BYTE ui8DSCP;
    DWORD ui32IP;
    WORD ui16Port;    // UDP control port
    char szName[64];  // zero-terminated
};

// Commands 52, 53 and 55.
struct TimeCodeGuestAddress {
    BYTE ui8PortType;
    BYTE aui8MAC[6];
    DWORD ui32IP;
    WORD ui16Port;  // UDP control port
};

// Command 54.
struct TimeCodeReferenceConfig {
    BYTE ui8PortType;
    BYTE bExternalReference;
    char szName[64];  // zero-terminated
};

#pragma pack(pop)

static_assert(sizeof(TimeCodePortConfig) == 72);
static_assert(offsetof(TimeCodePortConfig, ui32IP) == 2);
static_assert(offsetof(TimeCodePortConfig, ui16Port) == 6);
static_assert(offsetof(TimeCodePortConfig, szName) == 8);
static_assert(sizeof(TimeCodeGuestAddress) == 13);
static_assert(offsetof(TimeCodeGuestAddress, ui32IP) == 7);
static_assert(offsetof(TimeCodeGuestAddress, ui16Port) == 11);
static_assert(sizeof(TimeCodeReferenceConfig) == 66);

// Node sub-codes of the network timecode.
enum TimeCodeNodeSubCode : BYTE {
    kNodeSetFrameRateCode = 48,     // in: 4 bytes
    kNodeGetFrameRateCode = 49,     // out: 4 bytes
    kNodeInitTimeCodePort = 50,     // in: TimeCodePortConfig
    kNodeDestroyTimeCodePort = 51,  // in: 1 byte, the port type
    kNodeAddTimeCodeGuest = 52,     // in: TimeCodeGuestAddress
    kNodeRemoveTimeCodeGuest = 53,  // in: TimeCodeGuestAddress
    kNodeSetReferenceName = 54,     // in: TimeCodeReferenceConfig
    kNodeIsGuestSynchronized = 55,  // in: TimeCodeGuestAddress
    kNodeIsAnyGuestSynchronized = 56,  // in: 1 byte, the port type
};

}  // namespace channel
