#pragma once
// The Vorak process from start to exit.

namespace vorak {

// Exit codes besides 0.
inline constexpr int kExitNoExportLink = -1;
inline constexpr int kExitCannotAnnounce = 1;
inline constexpr int kExitControllerFailed = 2;
inline constexpr int kExitShutdownHandlerFailed = 3;

// Links the driver, starts the controller, announces itself ready on "E_READY_AudioEngine",
// serves until the exit command and sets "E_DIED_AudioEngine" on the way out. Never announces
// ready when it cannot serve: it leaves with a non-zero code instead.
int VorakMain();

}  // namespace vorak
