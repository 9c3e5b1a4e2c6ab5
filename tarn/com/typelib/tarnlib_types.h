/*
 * Defines the values that pass between a host and the library's interfaces: codes, flag sets, and
 * the records that describe routing ends, effects and gain curves. The numbers and layouts are
 * compiled into hosts, so an existing value must not be renumbered and a new one needs an unused
 * number. Some enumerations are sets of bits and others plain codes, and a bit test on a plain
 * code gives wrong matches. The assertions after each record stop the build when a field moves or
 * a size changes.
 */
#pragma once
// Enumerations and records of the type library TarnLib. Every enumeration is a 32-bit value with
// a fixed underlying type, so that any value a host passes (combined flags included) is a valid
// value of the type; checking it is the receiver's business. Records keep the sizes, offsets and
// alignment that hosts compile against.

#include <cstddef>

#include "kivo/tmcontrol/host_dither_types.h"
#include "platform/core/guid.h"
#include "platform/core/types.h"

// ---- manager side ---------------------------------------------------------------------------

// Flags. The Tessel engine is RTXNATIVE (with any of the low 16 bits), the PCI DSP cards ONDREL
// and the native host engine HOST.
enum tagTarnPlateformType : LONG {
    // Test for an engine with a mask and not with equality: RTXNATIVE combined with IODEVICES is
    // 0x20000 | 8 = 0x20008, which equals neither member.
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

// Not in rate order: 0 to 10 run from 192000 down to 22050 and the later rates take 11 to 13.
// BESTCHOICE and DONTCHANGE are requests the manager resolves, never a stored rate.
enum tagTarnSamplingRate : LONG {
    // Comparing two members does not compare the rates: 384000 is 11 and 22050 is 10, yet 192000
    // is 0. Convert to hertz before ordering.
    TarnSR_384000 = 11,
    TarnSR_352800 = 12,
    TarnSR_256000 = 13,
    // Zero is a real rate, so a zero-filled field reads as 192000 and not as unset.
    TarnSR_192000 = 0,
    TarnSR_176400 = 1,
    TarnSR_128000 = 2,
    TarnSR_96000 = 3,
    TarnSR_88200 = 4,
    TarnSR_64000 = 5,
    TarnSR_48000 = 6,
    TarnSR_44100 = 7,
    TarnSR_32000 = 8,
    TarnSR_24000 = 9,
    TarnSR_22050 = 10,
    // The two requests lie far outside 0 to 13, so code that uses a rate as an index into a
    // 14-entry table has to resolve them first.
    TarnSR_BESTCHOICE = 10000,
    TarnSR_DONTCHANGE = 10001,
};

// BESTCHOICE and DONTCHANGE are requests, never a stored mode.
enum tagTarnAudioMode : LONG {
    TarnAM_PCM = 0,
    TarnAM_DXD = 1,
    TarnAM_DSD64 = 2,
    TarnAM_DSD128 = 3,
    TarnAM_DSD256 = 4,
    TarnAM_BESTCHOICE = 10000,
    TarnAM_DONTCHANGE = 10001,
};

enum tagTarnAudioDataFormat : LONG {
    // The numbers match the first five of tagTarnAudioMode, but C++ does not convert one
    // enumeration to the other without a cast, and the mode's two request values have no
    // counterpart here.
    TarnADF_PCM = 0,
    TarnADF_DXD = 1,
    TarnADF_DSD64 = 2,
    TarnADF_DSD128 = 3,
    TarnADF_DSD256 = 4,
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
    // Numbered independently of tagTarnSourceType: 4 is RECORDSTREAM here but PREMIX_POSTFX there,
    // so a type code means nothing until it is known which side it belongs to.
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

// Single bits, except SDIF1 to SDIF8, which are the plain numbers 17 to 24.
enum tagTarnInputSignal : LONG {
    TarnIS_NONE = 0,
    TarnIS_VIDEOSYNC = 1,
    TarnIS_WORDCLOCK = 2,
    TarnIS_OPTICALA = 4,
    TarnIS_OPTICALB = 8,
    TarnIS_TDIFEXA = 16,
    TarnIS_TDIFEXB = 32,
    TarnIS_TDIFEX_WORDCLOCK = 64,
    TarnIS_VELMAR_AES12 = 0x100,
    TarnIS_VELMAR_AES34 = 0x200,
    TarnIS_VELMAR_AESREF = 0x400,
    TarnIS_VELMAR_WORDCLOCK = 0x800,
    TarnIS_MADI = 0x1000,
    TarnIS_MADI_WORDCLOCK = 0x2000,
    TarnIS_AESEBU1 = 0x10000,
    TarnIS_AESEBU2 = 0x20000,
    TarnIS_AESEBU3 = 0x40000,
    TarnIS_AESEBU4 = 0x80000,
    TarnIS_AESEBU5 = 0x100000,
    TarnIS_AESEBU6 = 0x200000,
    TarnIS_AESEBU7 = 0x400000,
    TarnIS_AESEBU8 = 0x800000,
    TarnIS_AESEBU9 = 0x1000000,
    TarnIS_AESEBU10 = 0x2000000,
    TarnIS_AESEBU11 = 0x4000000,
    TarnIS_AESEBU12 = 0x8000000,
    TarnIS_ZORMA = 0x10000000,
    TarnIS_TDIFA = 0x20000000,
    TarnIS_TDIFB = 0x40000000,
    // The literal 0x80000000 does not fit a signed 32-bit LONG, so without the cast the enumerator
    // would not compile. The value is negative, so test the masked result with != 0 and not with >
    // 0.
    TarnIS_TDIFC = static_cast<LONG>(0x80000000u),
    // These eight overlap the bits above: 17 is 16 | 1, the same number as TDIFEXA with VIDEOSYNC,
    // and 24 is TDIFEXA with OPTICALB. The number alone cannot tell the two readings apart, so the
    // context has to decide.
    TarnIS_SDIF1 = 17,
    TarnIS_SDIF2 = 18,
    TarnIS_SDIF3 = 19,
    TarnIS_SDIF4 = 20,
    TarnIS_SDIF5 = 21,
    TarnIS_SDIF6 = 22,
    TarnIS_SDIF7 = 23,
    TarnIS_SDIF8 = 24,
};

// Flags.
enum tagTarnSyncSource : LONG {
    // Zero has no bit to test: a mask with INTERNAL gives 0 for any input, so it must be compared
    // for equality.
    TarnSS_INTERNAL = 0,
    TarnSS_VIDEOSYNC = 1,
    TarnSS_WORDCLOCK = 2,
    TarnSS_AUDIO = 4,
    TarnSS_TDIFEX_WORDCLOCK = 8,
    TarnSS_VELMAR_AES12 = 0x100,
    TarnSS_VELMAR_AES34 = 0x200,
    TarnSS_VELMAR_AESREF = 0x400,
    TarnSS_VELMAR_WORDCLOCK = 0x800,
    // Not the same bit as in tagTarnInputSignal, where MADI_WORDCLOCK is 0x2000 and 0x1000 means
    // MADI. The four VELMAR bits do agree, so a copied mask can work for some signals and fail for
    // others.
    TarnSS_MADI_WORDCLOCK = 0x1000,
    TarnSS_ZORMA = 0x2000,
};

enum tagTarnAudioInterface : LONG {
    TarnAI_ADAT = 1,
    TarnAI_SPDIF = 2,
    TarnAI_TDIFEX = 3,
    TarnAI_VELMAR = 4,
    TarnAI_GRIFF = 5,
    TarnAI_MADI = 6,
    TarnAI_AESEBU = 7,
    TarnAI_DUAL = 8,
    TarnAI_SDIF = 9,
    TarnAI_TDIF = 10,
};

enum tagTarnVarispeedMode : LONG {
    // Nominal speed is 3 and not 0, so a zero-filled field selects PULLUP.
    TarnVM_PULLUP = 0,
    TarnVM_PULLDOWN = 1,
    TarnVM_VARISPEED = 2,
    TarnVM_NOMINALSPEED = 3,
};

// Flags.
enum tagTarnHardwareStatus : LONG {
    // Several conditions can be reported at once, for example an audio frame drop with a DMA drop
    // is 4 | 8 = 12. NOERROR is the absence of all bits and needs an equality test.
    TarnHS_NOERROR = 0,
    TarnHS_PCILATENCYSLOW = 1,
    TarnHS_PCILATENCYTOOSLOW = 2,
    TarnHS_AUDIO_FRAME_DROP = 4,
    TarnHS_DMA_DROP = 8,
    // The five HOST flags fill bits 8 to 12, so the mask 0x1F00 picks out exactly that group.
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
    // These codes differ from tagTarnAudioInterface for most of the shared names: MADI is 2 here
    // and 6 there. Translate by name, not by cast.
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

enum tagTarnDCInputSelection : LONG {
    TarnDCIS_WAVE = 0,
    TarnDCIS_ADAT = 1,
    TarnDCIS_SPDIF = 2,
    TarnDCIS_TDIFEXA = 3,
    TarnDCIS_TDIFEXB = 4,
    TarnDCIS_VELMAR = 5,
    TarnDCIS_MADI = 6,
    TarnDCIS_FIREWIRE = 7,
    TarnDCIS_USB = 8,
    TarnDCIS_AESEBU = 9,
    TarnDCIS_DUAL = 10,
    TarnDCIS_SDIF = 11,
    TarnDCIS_TDIF = 12,
    TarnDCIS_ONDREL_ONLY = 13,
};

enum tagTarnDCOutputSelection : LONG {
    // Input and output selections are numbered separately: MADI is 5 here but 6 in
    // tagTarnDCInputSelection, so an input code cannot be reused as an output code.
    TarnDCOS_WAVE = 0,
    TarnDCOS_ADAT1_ADAT2 = 1,
    TarnDCOS_ADAT1_ADAT1 = 2,
    TarnDCOS_SPDIF_ADAT2 = 3,
    TarnDCOS_SPDIF_ADAT1 = 4,
    TarnDCOS_MADI = 5,
    TarnDCOS_AESEBU = 6,
    TarnDCOS_DUAL = 7,
    TarnDCOS_SDIF = 8,
    TarnDCOS_TDIF = 9,
    TarnDCOS_ONDREL_ONLY = 10,
};

enum tagTarnEffectProcessingMode : LONG {
    TarnEM_MONO = 0,
    TarnEM_MULTI = 1,
};

enum tagTarnFrameRate : LONG {
    // Listed first but numbered last; the values 0 to 5 follow below. A zero-filled field reads as
    // FILM.
    TarnFR_FILM_2398 = 6,
    TarnFR_FILM_2398DROP = 7,
    TarnFR_FILM = 0,
    TarnFR_PAL = 1,
    TarnFR_NTSCNODROP = 2,
    TarnFR_NTSCDROP = 3,
    TarnFR_SMPTENODROP = 4,
    TarnFR_SMPTEDROP = 5,
};

enum tagTarnVideoFormat : LONG {
    TarnVF_PAL = 0,
    TarnVF_NTSC = 1,
    TarnVF_TRILEVEL_750_50p = 2,
    TarnVF_TRILEVEL_750_5994p = 3,
    TarnVF_TRILEVEL_750_60p = 4,
    TarnVF_TRILEVEL_1125_2398sf = 5,
    TarnVF_TRILEVEL_1125_24sf = 6,
    TarnVF_TRILEVEL_1125_25sf = 7,
    TarnVF_TRILEVEL_1125_2997sf = 8,
    TarnVF_TRILEVEL_1125_30sf = 9,
    TarnVF_TRILEVEL_1250_25 = 10,
    // The 750 and 1125 families are each split over two ranges, 2 to 4 with 11 to 14 and 5 to 9
    // with 15 to 19, so a single range check cannot identify a family.
    TarnVF_TRILEVEL_750_24p = 11,
    TarnVF_TRILEVEL_750_25p = 12,
    TarnVF_TRILEVEL_750_2997p = 13,
    TarnVF_TRILEVEL_750_30p = 14,
    TarnVF_TRILEVEL_1125_2398p = 15,
    TarnVF_TRILEVEL_1125_24p = 16,
    TarnVF_TRILEVEL_1125_25p = 17,
    TarnVF_TRILEVEL_1125_2997p = 18,
    TarnVF_TRILEVEL_1125_30p = 19,
    // Kept apart from 0 to 19, so check for it before indexing a table by format. Zero is PAL and
    // does not mean unknown.
    TarnVF_UNKNOWN = 1000,
};

enum tagTarnReferenceSource : LONG {
    TarnRS_INTERNAL = 0,
    TarnRS_VIDEO = 1,
    TarnRS_EXTERNAL = 2,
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
    // A code of its own, not a combination: SYNCRUNTIME | SYNCHOST would give 1, which is just
    // SYNCHOST.
    TarnSDT_SYNCALL = 2,
};

enum __tagTarnMixingMode : LONG {
    TarnMM_MATRIX = 0,
    TarnMM_ROUTING = 1,
    TarnMM_DSD = 2,
};

// Flags; ERROR is the top bit.
enum tagTarnSyncMode : LONG {
    // STOP is the value with no bit set, so only equality detects it. Playing and recording in a
    // loop is 1 | 2 | 0x100 = 0x103.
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
    // Can be combined with the other bits, as in 0x80000001 with PLAY, and makes the whole value
    // negative. A check such as mode > 0 would therefore miss a running transport that also
    // carries this bit.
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
    // From 1 on the members come in pairs in which the NOROUND form is the plain one plus 1: 1 and
    // 2, 3 and 4, 5 and 6. The internal time has no such partner.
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
// Three 32-bit fields give 3 * 4 = 12 bytes without padding. The fixed LONG base of the
// enumerations is what guarantees their 4 bytes.
static_assert(sizeof(tagTarnSOURCE) == 12 && alignof(tagTarnSOURCE) == 4);
// The size check alone would still pass if two fields changed places, as all three are equally
// wide; the offset checks catch that.
static_assert(offsetof(tagTarnSOURCE, nSourceType) == 0);
static_assert(offsetof(tagTarnSOURCE, uSourceID) == 4);
static_assert(offsetof(tagTarnSOURCE, nSourceOwnerMode) == 8);

struct tagTarnTARGET {
    tagTarnTargetType nTargetType;
    ULONG uTargetID;
    tagTarnOwnerMode nTargetOwnerMode;
};
// The same layout as tagTarnSOURCE, so a pointer cast from one to the other would go unnoticed by
// these checks while the type codes mean different things.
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
// 16 bytes of GUID, 256 * 2 = 512 of name and another 16 of GUID make 544. With a 4-byte wide
// character the name alone would take 1024 bytes and the build would stop here.
static_assert(sizeof(tagTarnEffectDescription) == 544 && alignof(tagTarnEffectDescription) == 4);
static_assert(offsetof(tagTarnEffectDescription, uidUID) == 0);
static_assert(offsetof(tagTarnEffectDescription, pwcsName) == 16);
static_assert(offsetof(tagTarnEffectDescription, uidUserInterfaceUID) == 528);

// The 64-bit positions sit on 8-byte boundaries: four bytes of padding follow fStartGain and
// four more end the record.
struct tagTarnGainSegment {
    tagTarnGainSegmentType nGainSegmentType;
    tagTarnGainSegmentMapping nGainSegmentMapping;
    // The explicit alignment matters on 32-bit ABIs that align 64-bit struct members to 4 bytes.
    // There nEndSAC would fall at 20 instead of 24 and the record would shrink to 32 bytes.
    alignas(8) LONGLONG nStartSAC;
    FLOAT fStartGain;
    alignas(8) LONGLONG nEndSAC;
    FLOAT fEndGain;
};
// The last field ends at byte 36 and the size is rounded up to 40, a multiple of 8, so positions
// stay aligned in an array: the second record starts at 40 and its nEndSAC at 64.
static_assert(sizeof(tagTarnGainSegment) == 40 && alignof(tagTarnGainSegment) == 8);
static_assert(offsetof(tagTarnGainSegment, nGainSegmentType) == 0);
static_assert(offsetof(tagTarnGainSegment, nGainSegmentMapping) == 4);
static_assert(offsetof(tagTarnGainSegment, nStartSAC) == 8);
static_assert(offsetof(tagTarnGainSegment, fStartGain) == 16);
static_assert(offsetof(tagTarnGainSegment, nEndSAC) == 24);
static_assert(offsetof(tagTarnGainSegment, fEndGain) == 32);
