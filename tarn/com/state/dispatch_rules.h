#pragma once
// How the manager picks the boards and handlers of a studio operation (manager_studios.h).

#include <initializer_list>

#include "platform/core/types.h"
#include "tarn/kernel/processing_mode.h"

namespace tarn::com {

// Which boards a studio operation may reach, by processing mode.
struct ModeSet {
    unsigned bits = 0;
    constexpr bool Has(LONG mode) const {
        return mode >= 0 && mode < 32 && ((bits >> mode) & 1u) != 0;
    }
};
constexpr ModeSet Modes(std::initializer_list<kernel::ProcessingMode> modes) {
    ModeSet set;
    for (kernel::ProcessingMode m : modes) set.bits |= 1u << m;
    return set;
}
inline constexpr ModeSet kMixerBoards =
    Modes({kernel::kProcessingMix, kernel::kProcessingMixAndPreMix,
           kernel::kProcessingMixAndPostMix, kernel::kProcessingFull});
inline constexpr ModeSet kPostMixBoards =
    Modes({kernel::kProcessingPostMix, kernel::kProcessingMixAndPostMix, kernel::kProcessingFull});
inline constexpr ModeSet kPartitionBoards =
    Modes({kernel::kProcessingPostMix, kernel::kProcessingMix, kernel::kProcessingMixAndPreMix,
           kernel::kProcessingMixAndPostMix, kernel::kProcessingFull});
inline constexpr ModeSet kPlaybackBoards =
    Modes({kernel::kProcessingPreMix, kernel::kProcessingMixAndPreMix, kernel::kProcessingFull});
inline constexpr ModeSet kPreMixLevelBoards =
    Modes({kernel::kProcessingPreMix, kernel::kProcessingMixAndPreMix, kernel::kProcessingFull});
inline constexpr ModeSet kPostMixLevelBoards =
    Modes({kernel::kProcessingPostMix, kernel::kProcessingMixAndPostMix, kernel::kProcessingFull});
inline constexpr ModeSet kPreMixBoards =
    Modes({kernel::kProcessingPreMix, kernel::kProcessingMixAndPreMix, kernel::kProcessingFull});

// How a studio operation that takes the studio's kernel picks its board.
enum class KernelRule {
    Mix,          // the first mixer board holding the studio, any board for a single-board studio
    Post,         // the first post-mix board holding the studio
    PostWidened,  // as Post, any board for a single-board studio
    First,        // entry 0 for one engine or one board, else the first mixer board
    List,         // the first of the studio's own handlers whose mode is in the set
    Each,         // every board holding the studio, until one fails
    One,          // the first board holding the studio
};
// How a studio operation without a kernel picks its handlers.
enum class HandlerRule {
    All,     // every handler of the studio
    Entry0,  // the studio's first handler
    Main,    // the studio's engine, else the main handler
};
// How a track operation picks its board.
enum class StreamRule {
    Play,    // the board of the playback stream
    Rec,     // the board of the record stream
    Play0,   // the board of the playback stream, board 0 without one
    Boards,  // every board whose mode is in the set
    Every,   // every board, until one fails
};
// The two checks a studio operation may make before it looks the studio up.
struct DispatchChecks {
    // E_FAIL when there is neither an I/O-devices platform nor a board.
    bool entry = false;
    // Runs under the API guard.
    bool guard = false;
};

}  // namespace tarn::com
