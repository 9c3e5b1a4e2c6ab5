#pragma once
// The daughter-card commands Tarn sends through a board's SendDCCommand, and the card codes
// the presence command takes. The card answers each in one result word. A setting the card can
// be asked for is read with the command after the one that sets it.

#include "platform/core/types.h"

namespace tarn::kernel {

enum DCCommand : ULONG {
    // Argument: a DCPresence code; answers non-zero when that card is fitted.
    kDCCommandIsPresent = 0,
    // Argument: the board's parameter 66; answers the card's error code (0 none).
    kDCCommandErrorCode = 1,
    // Answer the card's input and output selection (tagTarnDCInputSelection and
    // tagTarnDCOutputSelection).
    kDCCommandInputSelection = 2,
    kDCCommandOutputSelection = 3,
    // Answer non-zero when the card can carry DSD, and DXD.
    kDCCommandDsdCapable = 5,
    kDCCommandDxdCapable = 6,
    // Argument 0 when a client starts using the board, 1 when the last one stops.
    kDCCommandBoardUse = 8,

    // ADAT: the card's two status words (1 or 2, anything else 0).
    kDCCommandADATStatus10 = 10,
    kDCCommandADATStatus11 = 11,
    // The optical output level (ADAT), the AES output format (1 consumer) and its copy
    // inhibit (the cards with AES outputs): set, and read.
    kDCCommandSetOpticalLevel = 12,
    kDCCommandGetOpticalLevel = 13,
    kDCCommandSetAESFormat = 14,
    kDCCommandGetAESFormat = 15,
    kDCCommandSetCopyInhibit = 16,
    kDCCommandGetCopyInhibit = 17,

    // MADI: the mode, a channel group (its index, bit 31 enabling), the interleaved data mode,
    // the word clock at half the sample rate and the inputs muted on drift: set, and read.
    kDCCommandSetMADIMode = 20,
    kDCCommandGetMADIMode = 21,
    kDCCommandSetMADIGroup = 22,
    kDCCommandGetMADIGroup = 23,
    kDCCommandSetInterleaved = 24,
    kDCCommandGetInterleaved = 25,
    kDCCommandSetWordClockHalfRate = 26,
    kDCCommandGetWordClockHalfRate = 27,
    kDCCommandSetMuteOnDrift = 28,
    kDCCommandGetMuteOnDrift = 29,

    // DUA: the four input levels in one word, the two monitors and the four outputs.
    kDCCommandDuaInputs = 30,
    kDCCommandDuaMonitor1 = 31,
    kDCCommandDuaMonitor2 = 32,
    kDCCommandDuaOutput1 = 33,
    kDCCommandDuaOutput2 = 34,
    kDCCommandDuaOutput4 = 35,
    kDCCommandDuaOutput3 = 38,

    // Answers non-zero when the card has no per-group channel enables.
    kDCCommandNoChannelGroups = 62,

    // AES/EBU: the card's variant (DCVariant).
    kDCCommandCardVariant = 70,
    // The input the card's clock follows, in the card's code (TDIF, DUAL, AES/EBU).
    kDCCommandSyncInput = 71,
    // AES/EBU: the four sample-rate converters' modes, the setting 81, the high-rate wire mode,
    // and the converters' restart.
    kDCCommandSRCMode1 = 73,
    kDCCommandSRCMode2 = 75,
    kDCCommandSRCMode3 = 77,
    kDCCommandSRCMode4 = 79,
    kDCCommandAESSetting81 = 81,
    kDCCommandHSRMode = 82,
    kDCCommandResetSRC = 83,

    // DUAL: an input's gain and an output's level or mute (the channel in the argument's high
    // word), then per preamp the mic/line mode and the mic gain, and per channel the phantom
    // power: set, and read.
    kDCCommandInputGain = 100,
    kDCCommandOutputLevel = 102,
    kDCCommandSetAnalogInputMode = 104,
    kDCCommandGetAnalogInputMode = 105,
    kDCCommandSetMicGain = 106,
    kDCCommandGetMicGain = 107,
    kDCCommandSetPhantomPower = 108,
    kDCCommandGetPhantomPower = 109,

    // AES/EBU: the DSD input and output mapping (non-zero P3D).
    kDCCommandDSDInputMapping = 130,
    kDCCommandDSDOutputMapping = 131,

    // SDIF: the format (1 SDIF3, 0 SDIF2).
    kDCCommandSDIFFormat = 202,
};

// The output-level code of kDCCommandOutputLevel that mutes the output.
inline constexpr ULONG kDCOutputMuteCode = 228;

// Answers of kDCCommandCardVariant for the cards that carry sample-rate converters: an AES/EBU
// card, and one of the second generation.
enum DCVariant : ULONG {
    kDCVariantAESEBUSRC = 5,
    kDCVariantAESEBU2SRC = 129,
};

// Presence query codes (argument of kDCCommandIsPresent).
enum DCPresence : ULONG {
    kDCPresenceADAT = 0,
    kDCPresenceMADI = 1,
    kDCPresenceFeature2 = 2,
    kDCPresenceFeature3 = 3,
    kDCPresenceAESEBU = 4,
    kDCPresenceDUAL = 5,
    kDCPresenceSDIF = 6,
    kDCPresenceTDIF = 7,
    kDCPresenceMADI2 = 8,
    kDCPresenceAESEBU2 = 9,
};

}  // namespace tarn::kernel
