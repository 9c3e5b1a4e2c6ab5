#pragma once
// The manager's multi-board bus: programs every DSP board's bus interface (channel groups,
// slot ownership, routing rows, per-slot modes), describes the boards to the Tessel engine when
// it uses DSP cards as I/O, and keeps one bus link per board that lends slots to studios.
// Applying the routing tables reaches it through IBusRouting; the studio lifetime through
// IStudioBus.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "tarn/com/bus/bus_link.h"
#include "tarn/com/state/routing_tables.h"
#include "tarn/com/state/studio_bus.h"

namespace tarn::com {

struct CManagerState;

// The board commands of the bus, sent on each board's daughter-card command channel.
enum BusCommand : ULONG {
    kBusInputGroups = 46,
    kBusOutputGroups = 48,
    kBusJoin = 53,
    kBusRouteValue = 54,
    kBusRouteEntry = 55,
    kBusInputSlotGroup = 56,
    kBusOutputSlotGroup = 57,
    kBusRoutingWritten = 58,
    kBusRoutingApplied = 59,
    kBusInputDone = 60,
    kBusOutputDone = 61,
};

// The bus slots the k-th (from 1) of n pre-mix boards sends on.
struct BusShare {
    ULONG first = 0;
    ULONG length = 0;
};
// Nothing for more than five pre-mix boards (or k outside 1..n): the bus has no share left.
std::optional<BusShare> PreMixBusShare(ULONG n, ULONG k, bool zorma);

// One bit per 16 channels.
ULONG ChannelGroupMask(LONG channels);

class CManagerBus : public IStudioBus {
public:
    explicit CManagerBus(CManagerState& state);

    // ---- IBusRouting's operations ----
    HRESULT ResetBusRouting();
    HRESULT ApplyBusRouting(ULONG channels, const RoutingTable& values, const RoutingTable& routes);
    // E_FAIL at a board whose mode is not 1..6 (earlier boards stay configured), and before
    // any command when links are made for six or more pre-mix boards.
    HRESULT ConfigureBus(LONG inputs, LONG outputs, ULONG channels, bool createLinks);
    HRESULT ConfigureTesselBoards(ULONG channels, const RoutingTable& input,
                                  const RoutingTable& output);

    // ---- IStudioBus ----
    HRESULT AttachStudioToBus(const CStudioData& studio) override;
    HRESULT DetachStudioFromBus(const CStudioData& studio) override;
    bool IsStudioOnBus(const CStudioData& studio) const override;
    ULONG GetBoardCapacity(ULONG board, bool inputs) const override;

    // The board's link; null when it has none, or when its board changed since it was made.
    CBusLink* Link(ULONG board) const;
    ULONG PreMixBoardCount() const { return m_nPreMixBoardCount; }

    // Hands the board-lives records (count, 24 bytes each) to the Tessel engine's handler.
    using BoardLivesSender =
        std::function<HRESULT(kernel::CKernelHandler& tessel, ULONG count, const BYTE* records)>;
    void SetBoardLivesSender(BoardLivesSender sender);
    static HRESULT SendBoardLives(kernel::CKernelHandler& tessel, ULONG count, const BYTE* records);

    // An IBusRouting that forwards to this bus, for CManagerPlatform::SetBusRouting.
    std::unique_ptr<IBusRouting> MakeRouting();

private:
    ULONG Boards() const;
    HRESULT Command(kernel::CKernelHandler& h, ULONG command, ULONG value);
    HRESULT AttachLocked(const CStudioData& studio);
    HRESULT DetachLocked(const CStudioData& studio);

    CManagerState& m_state;
    mutable std::mutex m_lock;
    ULONG m_nPreMixBoardCount = 0;
    std::array<std::unique_ptr<CBusLink>, kMaxBoards> m_pBusLinks;
    BoardLivesSender m_sendBoardLives = &SendBoardLives;
};

}  // namespace tarn::com
