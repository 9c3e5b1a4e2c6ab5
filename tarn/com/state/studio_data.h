#pragma once
// The manager's records of studios and of acquired sources and targets, and its stream tables.
//
// A studio handle is the address of the studio's CStudioData; it is valid while the record is
// in the manager's studio list, and the manager never reads a handle it has not found there.
// The handles that the manager gives for acquired resources are likewise the addresses of
// their records, found by identity in the manager's lists.

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/core/types.h"
#include "tarn/com/state/studio_inserts.h"
#include "tarn/kernel/manager_operations.h"
#include "tarn/typelib/tarnlib.h"
#include "vncommon/channel/io_devices_layout.h"

namespace tarn::com {

inline constexpr ULONG kMaxBoards = channel::kMaxDspBoards;
inline constexpr ULONG kPlaybackStreamCount = 408;
inline constexpr ULONG kRecordStreamCount = 384;

// What the dispatch and the resource operations read of a studio.
class CStudioData {
public:
    // Created on the first board only.
    bool m_bSingleBoard = false;
    // Runs on one engine: the Tessel engine, or the native host.
    bool m_bSingleEngine = false;
    // The studio's kernel on each board and that board's handler, same index; a studio on one
    // engine or one board has entry 0 only. The handler list ends at the first null.
    std::array<kernel::CStudioKernel*, kMaxBoards> m_pStudioKernels{};
    std::array<kernel::CKernelHandler*, kMaxBoards> m_pHandlers{};
    ULONG m_nInputSize = 0;
    ULONG m_nBusSize = 0;
    // One entry per studio input.
    std::vector<StudioInputMapEntry> m_pInputMap;
    // One entry per studio bus.
    std::vector<StudioInputMapEntry> m_pBusMap;
    // The host-insert tables; null for a studio made without them.
    std::unique_ptr<CStudioInserts> m_pInserts;
};

// One manager-level acquisition.
struct ResourceData {
    ResourceData() {
        handles.fill(-1);
        handlers.fill(nullptr);
    }
    // Per board: the board's handle, -1 where that board holds nothing.
    std::array<LONG, kMaxBoards> handles;
    std::array<kernel::CKernelHandler*, kMaxBoards> handlers;
    tagTarnSOURCE source{};
    tagTarnTARGET target{};
    LONG isSource = 0;
};

// One studio-level acquisition.
struct ResourceStudioData {
    // As the handler gave it: studio-local handles carry kernel::kStudioResourceBit.
    LONG handle = -1;
    kernel::CStudioKernel* kernel = nullptr;
    LONG board = 0;
    tagTarnSourceType sourceType = TarnST_NONE;
    tagTarnTargetType targetType = TarnTT_NONE;
};

// The stream tables are written under the manager's resource lock and read by the studios'
// streaming threads without it: each word is read and written whole.
struct PlaybackStreamEntry {
    std::atomic<LONG> board{-1};
    std::atomic<CStudioData*> studio{nullptr};
};

struct RecordStreamEntry {
    std::atomic<LONG> board{-1};
    // 1 when the stream records a pre-mix or direct-record source.
    std::atomic<LONG> preMix{0};
    std::atomic<CStudioData*> studio{nullptr};
};

}  // namespace tarn::com
