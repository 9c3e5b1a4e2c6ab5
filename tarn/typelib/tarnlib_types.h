#pragma once
// Enumerations and records of the type library TarnLib. Every enumeration is a 32-bit value with
// a fixed underlying type, so that any value a host passes (combined flags included) is a valid
// value of the type; checking it is the receiver's business. Records keep the sizes, offsets and
// alignment that hosts compile against.

#include <cstddef>

#include "kivo/tmcontrol/host_dither_types.h"
#include "platform/core/guid.h"
#include "kivo/tmcontrol/host_control_types.h"
#include "platform/core/types.h"

// ---- manager side ---------------------------------------------------------------------------

// Flags. The Tessel engine is RTXNATIVE (with any of the low 16 bits), the PCI DSP cards ONDREL
// and the native host engine HOST.
enum tagTarnPlateformType : LONG {
    TarnPT_HOST = 1,
    TarnPT_KERNEL = 2,
    TarnPT_ONDREL = 4,
    TarnPT_IODEVICES = 8,
    TarnPT_RAVENNA = 16,
    TarnPT_NATIVE = 0x10000,
    TarnPT_RTXNATIVE = 0x20000,
};

enum tagTarnRunningMode : LONG {
    TarnRM_REALTIME = 0,
    TarnRM_RENDER = 1,
};

enum tagTarnManagerType : LONG {
    TarnMT_CONFIGURATION = 0,
    TarnMT_STANDARD = 1,
};

enum tagTarnSourceType : LONG {
    TarnST_NONE = 0,
    TarnST_LIVEIN = 1,
    TarnST_PLAYSTREAM = 2,
    TarnST_PREMIX_PREFX = 3,
    TarnST_PREMIX_POSTFX = 4,
    TarnST_POSTMIX_PREFX = 5,
    TarnST_POSTMIX_POSTFX = 6,
    TarnST_MASTER = 7,
    TarnST_RETURN = 8,
    TarnST_DIRECTRECORD = 9,
    TarnST_INTERSTUDIO_MASTER = 10,
    TarnST_PLAYSTREAM_POSTMIX = 11,
    TarnST_PREMIX_INSERT_SEND = 12,
    TarnST_POSTMIX_INSERT_SEND = 13,
    TarnST_DIRECTIO_FROMHOST = 14,
    TarnST_VIRTUAL_ASIO_LIVEIN = 15,
};

enum tagTarnTargetType : LONG {
    TarnTT_NONE = 0,
    TarnTT_MIXER = 1,
    TarnTT_MIXERBUS = 2,
    TarnTT_LIVEOUT = 3,
    TarnTT_RECORDSTREAM = 4,
    TarnTT_SEND = 5,
    TarnTT_DIRECTRECORD = 6,
    TarnTT_PREMIX_INSERT_RETURN = 7,
    TarnTT_POSTMIX_INSERT_RETURN = 8,
    TarnTT_DIRECTIO_TOHOST = 9,
    TarnTT_VIRTUAL_ASIO_LIVEOUT = 10,
};

enum tagTarnOwnerMode : LONG {
    TarnOM_NONE = 0,
    TarnOM_EXCLUSIVE = 1,
    TarnOM_SHARED = 2,
};

enum tagTarnVarispeedMode : LONG {
    TarnVM_PULLUP = 0,
    TarnVM_PULLDOWN = 1,
    TarnVM_VARISPEED = 2,
    TarnVM_NOMINALSPEED = 3,
};

// Flags.
enum tagTarnHardwareStatus : LONG {
    TarnHS_NOERROR = 0,
    TarnHS_PCILATENCYSLOW = 1,
    TarnHS_PCILATENCYTOOSLOW = 2,
    TarnHS_AUDIO_FRAME_DROP = 4,
    TarnHS_DMA_DROP = 8,
    TarnHS_HOST_DROP_AUDIO_FRAME = 0x100,
    TarnHS_HOST_RESET_REQUESTED = 0x200,
    TarnHS_HOST_RESYNC_REQUESTED = 0x400,
    TarnHS_HOST_SAMPLINGRATE_CHANGED = 0x800,
    TarnHS_HOST_LATENCIES_CHANGED = 0x1000,
    TarnHS_MSC_AUDIO_ENGINE_DROP = 0x10000,
    TarnHS_MSC_HOST_INSERT_DROP = 0x20000,
    TarnHS_MSC_VIRTUAL_ASIO_DROP = 0x40000,
    TarnHS_LIVEIOCHANGED = 0x80000,
};

enum tagTarnDCType : LONG {
    TarnDCT_UNKNOWN = 0,
    TarnDCT_ADAT = 1,
    TarnDCT_MADI = 2,
    TarnDCT_DUAL = 3,
    TarnDCT_AESEBU = 4,
    TarnDCT_SDIF = 5,
    TarnDCT_TDIF = 6,
    TarnDCT_MADI2 = 7,
    TarnDCT_AESEBU_II = 8,
};

enum tagTarnEffectProcessingMode : LONG {
    TarnEM_MONO = 0,
    TarnEM_MULTI = 1,
};

enum tagTarnTimeCodeSource : LONG {
    TarnTCS_VITC = 0,
    TarnTCS_LTC = 1,
    TarnTCS_AUTO = 2,
    TarnTCS_EXTERNAL = 3,
};

// ---- studio side ----------------------------------------------------------------------------

// Shares the prefix TarnSDT_ with tagTarnStreamDataType; the member names differ.
enum tagTarnSynchronizeDataType : LONG {
    TarnSDT_SYNCRUNTIME = 0,
    TarnSDT_SYNCHOST = 1,
    TarnSDT_SYNCALL = 2,
};

enum __tagTarnMixingMode : LONG {
    TarnMM_MATRIX = 0,
    TarnMM_ROUTING = 1,
    TarnMM_DSD = 2,
};

// Flags; ERROR is the top bit.
enum tagTarnSyncMode : LONG {
    TarnSM_STOP = 0,
    TarnSM_PLAY = 1,
    TarnSM_RECORD = 2,
    TarnSM_PAUSE = 4,
    TarnSM_REWIND = 8,
    TarnSM_FORWARD = 16,
    TarnSM_VARISPEED = 32,
    TarnSM_REVERSE = 64,
    TarnSM_SCAN = 128,
    TarnSM_LOOP = 0x100,
    TarnSM_JOG = 0x1000,
    TarnSM_ERROR = static_cast<LONG>(0x80000000u),
};

enum tagTarnChasingStatus : LONG {
    TarnCS_CHASING = 0,
    TarnCS_LOCKED = 1,
    TarnCS_CANCELED = 2,
};

enum tagTarnChaseMode : LONG {
    TarnCM_OFF = 0,
    TarnCM_HARD = 1,
    TarnCM_SOFT = 2,
    TarnCM_VARI = 3,
    TarnCM_JOG_TC = 4,
    TarnCM_JOG_POS = 5,
    TarnCM_JOG_SPEED = 6,
};

// CEILLING is spelled with a double L.
enum tagTarnMouseScrubTapeType : LONG {
    TarnSMSTT_LIMITTOSPEEDCEILLING = 0,
    TarnSMSTT_SILENTLOCATE = 1,
};

enum tagTarnScrubQuality : LONG {
    TarnSQ_STANDARD = 0,
    TarnSQ_IMPROVED = 1,
    TarnSQ_BEST = 2,
};

enum tagTarnGetTimeMode : LONG {
    TarnGTM_INTERNALTIME = 0,
    TarnGTM_OUTPUTTIME = 1,
    TarnGTM_OUTPUTTIME_NOROUND = 2,
    TarnGTM_PREVIOUS_OUTPUTTIME = 3,
    TarnGTM_PREVIOUS_OUTPUTTIME_NOROUND = 4,
    TarnGTM_NEXT_OUTPUTTIME = 5,
    TarnGTM_NEXT_OUTPUTTIME_NOROUND = 6,
};

enum tagTarnChaseBoundary : LONG {
    TarnCB_FORCE_0_24 = 0,
    TarnCB_LOCKTONEAREST = 1,
};

enum tagTarnStreamDataType : LONG {
    TarnSDT_32BIT = 0,
    TarnSDT_24BIT = 1,
    TarnSDT_16BIT = 2,
    TarnSDT_8BIT = 3,
};

enum tagTarnGainSegmentType : LONG {
    TarnGST_SEGMENT = 0,
    TarnGST_CONSTANT = 1,
};

enum tagTarnGainSegmentMapping : LONG {
    TarnGSM_LINEAR = 0,
    TarnGSM_DB = 1,
};

// ---- records --------------------------------------------------------------------------------

struct tagTarnSOURCE {
    tagTarnSourceType nSourceType;
    ULONG uSourceID;
    tagTarnOwnerMode nSourceOwnerMode;
};
static_assert(sizeof(tagTarnSOURCE) == 12 && alignof(tagTarnSOURCE) == 4);
static_assert(offsetof(tagTarnSOURCE, nSourceType) == 0);
static_assert(offsetof(tagTarnSOURCE, uSourceID) == 4);
static_assert(offsetof(tagTarnSOURCE, nSourceOwnerMode) == 8);

struct tagTarnTARGET {
    tagTarnTargetType nTargetType;
    ULONG uTargetID;
    tagTarnOwnerMode nTargetOwnerMode;
};
static_assert(sizeof(tagTarnTARGET) == 12 && alignof(tagTarnTARGET) == 4);
static_assert(offsetof(tagTarnTARGET, nTargetType) == 0);
static_assert(offsetof(tagTarnTARGET, uTargetID) == 4);
static_assert(offsetof(tagTarnTARGET, nTargetOwnerMode) == 8);

struct tagTarnEffectDescription {
    GUID uidUID;
    // The name itself, 256 UTF-16 code units inside the record (not an address, despite its name).
    WCHAR pwcsName[256];
    GUID uidUserInterfaceUID;
};
static_assert(sizeof(tagTarnEffectDescription) == 544 && alignof(tagTarnEffectDescription) == 4);
static_assert(offsetof(tagTarnEffectDescription, uidUID) == 0);
static_assert(offsetof(tagTarnEffectDescription, pwcsName) == 16);
static_assert(offsetof(tagTarnEffectDescription, uidUserInterfaceUID) == 528);

// The 64-bit positions sit on 8-byte boundaries: four bytes of padding follow fStartGain and
// four more end the record.
struct tagTarnGainSegment {
    tagTarnGainSegmentType nGainSegmentType;
    tagTarnGainSegmentMapping nGainSegmentMapping;
    alignas(8) LONGLONG nStartSAC;
    FLOAT fStartGain;
    alignas(8) LONGLONG nEndSAC;
    FLOAT fEndGain;
};
static_assert(sizeof(tagTarnGainSegment) == 40 && alignof(tagTarnGainSegment) == 8);
static_assert(offsetof(tagTarnGainSegment, nGainSegmentType) == 0);
static_assert(offsetof(tagTarnGainSegment, nGainSegmentMapping) == 4);
static_assert(offsetof(tagTarnGainSegment, nStartSAC) == 8);
static_assert(offsetof(tagTarnGainSegment, fStartGain) == 16);
static_assert(offsetof(tagTarnGainSegment, nEndSAC) == 24);
static_assert(offsetof(tagTarnGainSegment, fEndGain) == 32);
