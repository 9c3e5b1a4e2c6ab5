#pragma once
// "SM_TimeCode" with "EVT_TimeCode_Interrupt": Vorak publishes the network frame clock, the
// latest LTC and reference (VLI) events and the reference status twice per video frame; Tarn
// writes back the LTC word that Vorak sends as MIDI time code. 101 bytes, packed (several
// words lie at odd offsets), little-endian. The block has no sequence word: a reader copies it
// until two consecutive copies agree (the tick position changes at every publication).

#include <cstddef>

#include "platform/core/types.h"

namespace channel {

inline constexpr const char16_t* kTimeCodeMemoryName = u"SM_TimeCode";
inline constexpr const char16_t* kTimeCodeInterruptEventName = u"EVT_TimeCode_Interrupt";

#pragma pack(push, 1)

// One LTC or VLI event.
struct TimeCodeEventRecord {
    ULONGLONG ui64SamplePosition;  // media-clock sample position of the event's time stamp
    ULONGLONG ui64LtcWord;         // the timecode the event carries
    DWORD ui32Sequence;            // events of this kind stored before this one
};

// The status bytes and the reference name; the writer keeps a copy of its own in this layout.
struct TimeCodeBlockHeader {
    BYTE bInternalReference;
    BYTE bExternalReferenceSelected;
    BYTE bRefSourcePresent;
    BYTE bRefSignalPresent;
    BYTE bRefRateMismatch;
    char szReferenceName[32];  // zero-terminated, at most 31 characters
};

struct TimeCodeSharedBlock {
    TimeCodeBlockHeader header;
    TimeCodeEventRecord LtcRecord;  // latest LTC event of the previous record period
    TimeCodeEventRecord VliRecord;  // latest VLI event of the previous record period
    ULONGLONG ui64TickSamplePosition;
    DWORD ui32FrameNumber;        // frame of the tick just scheduled, from the PTP epoch
    DWORD ui32FrameTick;          // 1 frame boundary, 0 mid-frame tick
    ULONGLONG ui64LtcOutputWord;  // written by Tarn only
};

#pragma pack(pop)

static_assert(sizeof(TimeCodeEventRecord) == 20);
static_assert(offsetof(TimeCodeEventRecord, ui64SamplePosition) == 0);
static_assert(offsetof(TimeCodeEventRecord, ui64LtcWord) == 8);
static_assert(offsetof(TimeCodeEventRecord, ui32Sequence) == 16);

static_assert(sizeof(TimeCodeBlockHeader) == 37);
static_assert(offsetof(TimeCodeBlockHeader, bInternalReference) == 0);
static_assert(offsetof(TimeCodeBlockHeader, bExternalReferenceSelected) == 1);
static_assert(offsetof(TimeCodeBlockHeader, bRefSourcePresent) == 2);
static_assert(offsetof(TimeCodeBlockHeader, bRefSignalPresent) == 3);
static_assert(offsetof(TimeCodeBlockHeader, bRefRateMismatch) == 4);
static_assert(offsetof(TimeCodeBlockHeader, szReferenceName) == 5);

static_assert(sizeof(TimeCodeSharedBlock) == 101);
static_assert(offsetof(TimeCodeSharedBlock, header) == 0);
static_assert(offsetof(TimeCodeSharedBlock, LtcRecord) == 37);
static_assert(offsetof(TimeCodeSharedBlock, VliRecord) == 57);
static_assert(offsetof(TimeCodeSharedBlock, ui64TickSamplePosition) == 77);
static_assert(offsetof(TimeCodeSharedBlock, ui32FrameNumber) == 85);
static_assert(offsetof(TimeCodeSharedBlock, ui32FrameTick) == 89);
static_assert(offsetof(TimeCodeSharedBlock, ui64LtcOutputWord) == 93);

// The block is mapped at a page boundary, so the output word never straddles a cache line and is
// written with one 8-byte store (it does straddle a 16-byte boundary, so readers read it twice).
static_assert(offsetof(TimeCodeSharedBlock, ui64LtcOutputWord) % 64 + sizeof(ULONGLONG) <= 64);

}  // namespace channel
