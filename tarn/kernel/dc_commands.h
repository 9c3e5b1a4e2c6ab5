#pragma once
// The daughter-card commands Tarn sends through a board's SendDCCommand, and the card codes
// the presence command takes. The card answers each in one result word.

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
    // Answers non-zero when the card has no per-group channel enables.
    kDCCommandNoChannelGroups = 62,
    // AES/EBU: restarts the sample-rate converter.
    kDCCommandResetSRC = 83,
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
