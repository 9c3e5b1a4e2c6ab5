#pragma once
// How a studio's track operation reaches its boards, for the sources that dispatch them
// (manager_studio_tracks_ops.cpp, studio_kernel_link.cpp): each expands to the return of the
// dispatch (manager_studios.h) from a member that has `m_studios` and, for a stream's board,
// `stream`.

#include "tarn/com/state/dispatch_rules.h"

namespace tarn::com {

inline constexpr DispatchChecks kGuarded{.guard = true};
inline constexpr DispatchChecks kPlain{};

}  // namespace tarn::com

// Playback rows by stream; P0 falls back to board 0.
#define TARN_TRACK_PLAY(handle, rule, checks, call)                               \
    return m_studios.DispatchStream(handle, StreamRule::rule, {}, stream, checks, \
                                    [&](kernel::CKernelHandler& h) { return h.call; })
#define TARN_TRACK_HANDLERS(handle, rule, call)                         \
    return m_studios.DispatchHandler(handle, HandlerRule::rule, kPlain, \
                                     [&](kernel::CKernelHandler& h) { return h.call; })
#define TARN_TRACK_BOARDS(handle, rule, set, call)                            \
    return m_studios.DispatchStream(handle, StreamRule::rule, set, 0, kPlain, \
                                    [&](kernel::CKernelHandler& h) { return h.call; })
