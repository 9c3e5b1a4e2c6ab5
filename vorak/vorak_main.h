#pragma once
// The Vorak process from start to exit.

#include "vncommon/channel/rtx_command_block.h"

namespace vorak {

using channel::kExitCannotAnnounce;
using channel::kExitControllerFailed;
using channel::kExitNoExportLink;
using channel::kExitShutdownHandlerFailed;

// Links the driver, starts the controller, announces itself ready on "E_READY_AudioEngine",
// serves until the exit command and sets "E_DIED_AudioEngine" on the way out. Never announces
// ready when it cannot serve: it leaves with a non-zero code instead.
int VorakMain();

}  // namespace vorak
