#pragma once
// The enumerations the kernel controls speak in: rates, audio modes, timecode, video and sync
// settings, daughter-card selections. They are the type library's own values; they live here,
// below every back-end, so that the controls of both images read one definition.

#include "platform/core/types.h"

// Not in rate order: 0 to 10 run from 192000 down to 22050 and the later rates take 11 to 13.
// BESTCHOICE and DONTCHANGE are requests the manager resolves, never a stored rate.
enum tagTarnSamplingRate : LONG {
    TarnSR_384000 = 11,
    TarnSR_352800 = 12,
    TarnSR_256000 = 13,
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
    TarnADF_PCM = 0,
    TarnADF_DXD = 1,
    TarnADF_DSD64 = 2,
    TarnADF_DSD128 = 3,
    TarnADF_DSD256 = 4,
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
    TarnIS_TDIFC = static_cast<LONG>(0x80000000u),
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
    TarnSS_INTERNAL = 0,
    TarnSS_VIDEOSYNC = 1,
    TarnSS_WORDCLOCK = 2,
    TarnSS_AUDIO = 4,
    TarnSS_TDIFEX_WORDCLOCK = 8,
    TarnSS_VELMAR_AES12 = 0x100,
    TarnSS_VELMAR_AES34 = 0x200,
    TarnSS_VELMAR_AESREF = 0x400,
    TarnSS_VELMAR_WORDCLOCK = 0x800,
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

enum tagTarnFrameRate : LONG {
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
    TarnVF_TRILEVEL_750_24p = 11,
    TarnVF_TRILEVEL_750_25p = 12,
    TarnVF_TRILEVEL_750_2997p = 13,
    TarnVF_TRILEVEL_750_30p = 14,
    TarnVF_TRILEVEL_1125_2398p = 15,
    TarnVF_TRILEVEL_1125_24p = 16,
    TarnVF_TRILEVEL_1125_25p = 17,
    TarnVF_TRILEVEL_1125_2997p = 18,
    TarnVF_TRILEVEL_1125_30p = 19,
    TarnVF_UNKNOWN = 1000,
};

enum tagTarnReferenceSource : LONG {
    TarnRS_INTERNAL = 0,
    TarnRS_VIDEO = 1,
    TarnRS_EXTERNAL = 2,
};
