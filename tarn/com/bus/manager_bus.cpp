/*
 * Programs the boards' side of the multi-board bus with command words and lends its slots to
 * studios. Each board's processing mode decides which eight-slot groups it drives, listens to or
 * keeps for its own channels, and ConfigureBus builds one CBusLink for each board that takes part.
 * Studios later draw slots from those links, so ConfigureBus with createLinks has to run before a
 * multi-board studio can be attached. The link table is rebuilt and used under m_lock, while
 * IBusRouting hands the routing steps to outside callers.
 */
#include "tarn/com/bus/manager_bus.h"

#include <log4cxx/logger.h>

#include <new>
#include <vector>

#include "tarn/com/state/manager_state.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/resource_list.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"
#include "tarn/routing/routing_checks.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

using kernel::kProcessingFull;
using kernel::kProcessingMix;
using kernel::kProcessingMixAndPostMix;
using kernel::kProcessingMixAndPreMix;
using kernel::kProcessingPostMix;
using kernel::kProcessingPreMix;

// Codes for the low half of a slot group command. kSlotOwned marks the leg from pre-mix outputs to
// mix inputs and kSlotListen the leg from mix outputs to post-mix inputs, so one code appears on
// both ends of a leg. The two local codes mark groups that carry a board's own channels.
constexpr ULONG kSlotFree = 0;
constexpr ULONG kSlotLocal = 8;
constexpr ULONG kSlotLocalRest = 9;
constexpr ULONG kSlotOwned = 10;
constexpr ULONG kSlotListen = 11;

// Packs the group number above bit 16 and the code below it: Group(3, kSlotLocal) is 0x30008. A
// code above 0xFFFF would alter the group number.
ULONG Group(ULONG g, ULONG code) {
    return (g << 16) | code;
}

const log4cxx::LoggerPtr& BusLogger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Manager");
    return logger;
}

// The mode every slot takes in the audio mode: 0 PCM, 1 DXD, 4 the DSD modes.
ULONG SlotMode(tagTarnAudioMode mode) {
    switch (mode) {
        case TarnAM_DXD:
            return 1;
        case TarnAM_DSD64:
        case TarnAM_DSD128:
        case TarnAM_DSD256:
            return 4;
        default:
            return 0;
    }
}

// The channels up to the last used slot of a board's row.
std::pair<ULONG, ULONG> RowExtents(const RoutingTable& input, const RoutingTable& output, ULONG row,
                                   bool zorma) {
    ULONG in = 0, out = 0;
    // A failed lookup counts as a row without channels, so callers go on with zero inputs and
    // outputs.
    if (FAILED(routing::GetRoutingTableExtent(&in, &out, row, zorma, input, output))) return {0, 0};
    return {in, out};
}

// What applying the routing tables calls, handed on to the manager's bus.
class BusRouting : public IBusRouting {
public:
    BusRouting(CManagerBus& bus, const CManagerState& state) : bus_(bus), state_(state) {}
    HRESULT ResetBusRouting() override { return bus_.ResetBusRouting(); }
    HRESULT ConfigureTesselBoards(ULONG channels, const RoutingTable& input,
                                  const RoutingTable& output) override {
        return bus_.ConfigureTesselBoards(channels, input, output);
    }
    void GetRoutingTableExtent(const RoutingTable& input, const RoutingTable& output, ULONG row,
                               ULONG* inputs, ULONG* outputs) override {
        const auto [in, out] = RowExtents(input, output, row, state_.m_bZormaMode);
        *inputs = in;
        *outputs = out;
    }
    HRESULT ValidateRoutingTables(LONG* inputs, LONG* outputs, bool zorma,
                                  const RoutingTable& input, const RoutingTable& output) override {
        return routing::ValidateRoutingTables(inputs, outputs, zorma, input, output);
    }
    HRESULT ConfigureBus(LONG inputs, LONG outputs, ULONG channels, bool createLinks) override {
        return bus_.ConfigureBus(inputs, outputs, channels, createLinks);
    }
    HRESULT ApplyBusRouting(ULONG channels, const RoutingTable& values,
                            const RoutingTable& routes) override {
        return bus_.ApplyBusRouting(channels, values, routes);
    }

private:
    CManagerBus& bus_;
    const CManagerState& state_;
};

}  // namespace

// `k` is the position among `n` pre-mix boards, counted from 1. The result is the first slot and
// the number of slots, both multiples of eight because ConfigureBus hands out whole groups. For
// the third of four boards on the 128-slot bus, 128 / 4 * 2 gives slots 64 to 95.
std::optional<BusShare> PreMixBusShare(ULONG n, ULONG k, bool zorma) {
    if (k == 0 || k > n) return std::nullopt;
    const ULONG slots = zorma ? 64 : 128;
    switch (n) {
        case 1:
            return BusShare{0, slots};
        case 2:
        case 4:
            return BusShare{slots / n * (k - 1), slots / n};
        case 3:
            // Neither width splits into three equal runs of whole groups, so the last board takes
            // an uneven rest: slots 0-39, 40-79 and 80-127, or 0-23, 24-47 and 48-63 in ZORMA
            // mode.
            if (k < 3) return zorma ? BusShare{24 * (k - 1), 24} : BusShare{40 * (k - 1), 40};
            return zorma ? BusShare{48, 16} : BusShare{80, 48};
        case 5:
            // Eight slots each for the last two ZORMA boards: sixteen for the fourth would
            // overlap the fifth.
            if (zorma) return k < 4 ? BusShare{16 * (k - 1), 16} : BusShare{48 + 8 * (k - 4), 8};
            // On the 128-slot bus four boards of 24 cover slots 0 to 95, and the fifth takes the
            // remaining 32.
            return k < 5 ? BusShare{24 * (k - 1), 24} : BusShare{96, 32};
        default:
            return std::nullopt;
    }
}

// One bit stands for sixteen channels, with a partial group rounded up: 40 channels give (40 + 15)
// / 16 = 3 groups and the mask 0x7.
ULONG ChannelGroupMask(LONG channels) {
    if (channels <= 0) return 0;
    const LONG groups = std::min<LONG>((channels + 15) / 16, 32);
    // Shifting a 32-bit value by 32 is undefined in C++, so the full mask is spelled out.
    return groups >= 32 ? 0xFFFFFFFFu : (1u << groups) - 1;
}

CManagerBus::CManagerBus(CManagerState& state) : m_state(state) {}

// The cap keeps loops over boards inside the arrays sized by kMaxBoards, even when the state
// reports more boards.
ULONG CManagerBus::Boards() const {
    return std::min(m_state.m_nBoardCount, kMaxBoards);
}

// The board's answer word is dropped; only the HRESULT of sending the command comes back.
HRESULT CManagerBus::Command(kernel::CKernelHandler& h, ULONG command, ULONG value) {
    ULONG answer = 0;
    return h.SendDCCommand(command, value, &answer);
}

// Takes no lock itself: the methods that call it already hold m_lock. Null also covers boards
// whose mode gets no link and boards that have not been configured yet.
CBusLink* CManagerBus::Link(ULONG board) const {
    if (board >= kMaxBoards) return nullptr;
    CBusLink* link = m_pBusLinks[board].get();
    // A link made for a board handler that has gone since is never used.
    if (link == nullptr || link->Handler() != m_state.BoardHandler(board)) return nullptr;
    return link;
}

HRESULT CManagerBus::ResetBusRouting() {
    for (ULONG b = 0; b < Boards(); ++b) {
        kernel::CKernelHandler* h = m_state.BoardHandler(b);
        if (h == nullptr) continue;
        // The row number sits in the upper half and the lower half is 0, so this writes an empty
        // route into each row. The closing kBusRoutingApplied goes out once all rows are written.
        for (ULONG r = 0; r < kRoutingRows; ++r) Command(*h, kBusRouteEntry, r << 16);
        Command(*h, kBusRoutingApplied, 0);
    }
    return S_OK;
}

// Works in two stages: the tables go to each board row by row, then, on TarnPT_ONDREL platforms
// only, each slot group gets its audio mode on sides A and B. Which side is set when depends on
// the board's processing mode.
HRESULT CManagerBus::ApplyBusRouting(ULONG channels, const RoutingTable& values,
                                     const RoutingTable& routes) {
    HRESULT result = S_OK;
    const ULONG boards = Boards();
    for (ULONG b = 0; b < boards; ++b) {
        kernel::CKernelHandler* h = m_state.BoardHandler(b);
        if (h == nullptr) continue;
        for (ULONG r = 0; r < kRoutingRows; ++r) {
            // Row 2 with value 5 is sent as 0x20005. Table entries have to fit in 16 bits, or they
            // would change the row number.
            Command(*h, kBusRouteValue, values[b][r] | (r << 16));
            Command(*h, kBusRouteEntry, routes[b][r] | (r << 16));
        }
        Command(*h, kBusRoutingWritten, 0);
        result = Command(*h, kBusRoutingApplied, 0);
    }
    if ((m_state.m_nPlateformType & TarnPT_ONDREL) == 0) return result;

    // Slot modes are set per group of eight slots, which makes 16 groups, or 8 in ZORMA mode.
    const ULONG groups = (m_state.m_bZormaMode ? 64 : 128) / 8;
    const ULONG mode = SlotMode(m_state.m_nAudioMode);
    // Runs `call` for each board that has a handler and passes that board's processing mode, so
    // the passes below need no null checks.
    auto each = [&](auto&& call) {
        for (ULONG b = 0; b < boards; ++b)
            if (kernel::CKernelHandler* h = m_state.BoardHandler(b))
                call(*h, m_state.m_nProcessingMode[b]);
    };
    // The bus-facing sides come first, over the full width: B for boards that do pre-mix, A for
    // boards that do post-mix, and both for a pure mix board.
    for (ULONG i = 0; i < groups; ++i)
        each([&](kernel::CKernelHandler& h, LONG m) {
            if (m == kProcessingPreMix || m == kProcessingMixAndPreMix) h.SetTdmSlotModeB(i, mode);
            if (m == kProcessingPostMix || m == kProcessingMixAndPostMix)
                h.SetTdmSlotModeA(i, mode);
            if (m == kProcessingMix) {
                h.SetTdmSlotModeA(i, mode);
                h.SetTdmSlotModeB(i, mode);
            }
        });
    // The opposite sides carry the board's own channels, so only the first channels / 8 groups are
    // set here. With 32 channels those are groups 0 to 3.
    for (ULONG i = 0; i < channels / 8; ++i)
        each([&](kernel::CKernelHandler& h, LONG m) {
            if (m == kProcessingPreMix || m == kProcessingMixAndPreMix) h.SetTdmSlotModeA(i, mode);
            if (m == kProcessingPostMix || m == kProcessingMixAndPostMix)
                h.SetTdmSlotModeB(i, mode);
            if (m == kProcessingFull) {
                h.SetTdmSlotModeA(i, mode);
                h.SetTdmSlotModeB(i, mode);
            }
        });
    // Covers the groups above the channel count, for example 4 to 15 with 32 channels on the
    // 128-slot bus.
    for (ULONG i = channels / 8; i < groups; ++i) {
        // The slot carries what its sending board's inputs deliver.
        kernel::CKernelHandler* sender = nullptr;
        // The first board that has both a non-zero value for this group and a handler is taken as
        // the sender.
        for (ULONG b = 0; b < boards && sender == nullptr; ++b)
            if (values[b][i] != 0) sender = m_state.BoardHandler(b);
        // A group that no board sends on keeps the mode it already has.
        if (sender == nullptr) continue;
        tagTarnAudioDataFormat format = TarnADF_PCM;
        sender->GetInputAudioDataFormat(m_state.m_nAudioMode, &format);
        each([&](kernel::CKernelHandler& h, LONG m) {
            if (m == kProcessingPreMix || m == kProcessingMixAndPreMix || m == kProcessingFull)
                h.SetTdmSlotModeA(i, static_cast<ULONG>(format));
        });
    }
    // Gives side B its mode in the groups above channels / 8 as well. For the lower groups this
    // repeats the value set earlier.
    for (ULONG i = 0; i < groups; ++i)
        each([&](kernel::CKernelHandler& h, LONG m) {
            if (m == kProcessingPostMix || m == kProcessingMixAndPostMix || m == kProcessingFull)
                h.SetTdmSlotModeB(i, mode);
        });
    return result;
}

// With createLinks the bus is rebuilt: boards join it, slot groups are assigned and new links are
// made. Without it only the boards' local masks and groups are written again, and existing links
// and the slots lent from them stay as they are.
HRESULT CManagerBus::ConfigureBus(LONG inputs, LONG outputs, ULONG channels, bool createLinks) {
    std::lock_guard lock(m_lock);
    const ULONG boards = Boards();
    const ULONG slots = m_state.m_bZormaMode ? 64 : 128;
    const ULONG groups = slots / 8;
    // Slot groups count whole blocks of eight and drop a remainder, so 20 inputs make 2 groups.
    // Negative counts become 0 before the cast to unsigned.
    const ULONG inputGroups = inputs > 0 ? static_cast<ULONG>(inputs) / 8 : 0;
    const ULONG outputGroups = outputs > 0 ? static_cast<ULONG>(outputs) / 8 : 0;
    const ULONG localGroups = channels / 8;

    if (createLinks) {
        // The count is checked before any command is sent or any link dropped, so a refused
        // configuration changes nothing.
        ULONG preMix = 0;
        for (ULONG b = 0; b < boards; ++b)
            if (m_state.m_nProcessingMode[b] == kProcessingPreMix) ++preMix;
        if (preMix > 5) {
            LOG4CXX_ERROR(BusLogger(), "The multi-board bus has room for five pre-mix boards; "
                                           << preMix
                                           << " are configured. The bus is left as it is.");
            return E_FAIL;
        }
        m_nPreMixBoardCount = preMix;
        // Destroying a link discards its slot records without releasing the handles in them, so
        // studios have to be detached before the links are rebuilt.
        for (auto& link : m_pBusLinks) link.reset();
    }

    // If memory runs out the board is left without a link and configuration goes on; attaching a
    // studio that needs this board then answers E_FAIL.
    auto makeLink = [&](ULONG b, kernel::CKernelHandler* h, ULONG in, ULONG first, ULONG out) {
        try {
            m_pBusLinks[b] = std::make_unique<CBusLink>(h, 0, in, first, out);
        } catch (const std::bad_alloc&) {
            m_pBusLinks[b].reset();
        }
    };
    // Sends the mask to the board and notes it on the link, if there is one at that moment.
    auto inputMask = [&](ULONG b, kernel::CKernelHandler& h, LONG count) {
        Command(h, kBusInputGroups, ChannelGroupMask(count));
        if (m_pBusLinks[b]) m_pBusLinks[b]->m_dwInputMask = ChannelGroupMask(count);
    };
    auto outputMask = [&](ULONG b, kernel::CKernelHandler& h, LONG count) {
        Command(h, kBusOutputGroups, ChannelGroupMask(count));
        if (m_pBusLinks[b]) m_pBusLinks[b]->m_dwOutputMask = ChannelGroupMask(count);
    };
    // Groups below localGroups get the local code and those from there up to `upTo` the rest code.
    // With 32 channels and `upTo` 16, groups 0-3 are local and 4-15 the rest. An `upTo` at or
    // below localGroups adds nothing.
    auto localOutputs = [&](kernel::CKernelHandler& h, ULONG upTo) {
        for (ULONG g = 0; g < localGroups; ++g)
            Command(h, kBusOutputSlotGroup, Group(g, kSlotLocal));
        for (ULONG g = localGroups; g < upTo; ++g)
            Command(h, kBusOutputSlotGroup, Group(g, kSlotLocalRest));
    };

    // Position among the pre-mix boards that have a handler. It is raised before use, so the first
    // such board is 1, as PreMixBusShare expects.
    ULONG k = 0;
    for (ULONG b = 0; b < boards; ++b) {
        kernel::CKernelHandler* h = m_state.BoardHandler(b);
        if (h == nullptr) continue;
        switch (m_state.m_nProcessingMode[b]) {
            // A pre-mix board keeps its inputs local and sends on its own share of the bus. Its
            // link therefore has output slots but no input slots.
            case kProcessingPreMix: {
                ++k;
                inputMask(b, *h, inputs);
                for (ULONG g = 0; g < inputGroups; ++g)
                    Command(*h, kBusInputSlotGroup, Group(g, kSlotLocal));
                // The Done command follows the groups of its side. Its value is 0 when the side
                // was filled with local groups and 1 when it was filled with bus groups, in every
                // mode below.
                Command(*h, kBusInputDone, 0);
                if (!createLinks) break;
                Command(*h, kBusJoin, 1);
                const BusShare share = PreMixBusShare(m_nPreMixBoardCount, k, m_state.m_bZormaMode)
                                           .value_or(BusShare{});
                // All output groups are freed first, so none outside the new share stays claimed
                // from an earlier configuration. The second of two boards on the 128-slot bus has
                // the share 64 + 64 and then owns groups 8 to 15.
                for (ULONG g = 0; g < groups; ++g)
                    Command(*h, kBusOutputSlotGroup, Group(g, kSlotFree));
                for (ULONG g = share.first / 8; g < (share.first + share.length) / 8; ++g)
                    Command(*h, kBusOutputSlotGroup, Group(g, kSlotOwned));
                Command(*h, kBusOutputDone, 1);
                makeLink(b, h, 0, share.first, share.length);
                break;
            }
            // A post-mix board listens to the whole bus and keeps its outputs local, so its link
            // has input slots only.
            case kProcessingPostMix:
                if (createLinks) {
                    Command(*h, kBusJoin, 1);
                    for (ULONG g = 0; g < groups; ++g)
                        Command(*h, kBusInputSlotGroup, Group(g, kSlotListen));
                    Command(*h, kBusInputDone, 1);
                    makeLink(b, h, slots, 0, 0);
                }
                // Comes after makeLink so that the mask is noted on the new link.
                outputMask(b, *h, outputs);
                localOutputs(*h, outputGroups);
                Command(*h, kBusOutputDone, 0);
                break;
            case kProcessingMix:
                // A pure mix board has no local channels to refresh, so there is nothing to do
                // unless the links are rebuilt.
                if (!createLinks) break;
                Command(*h, kBusJoin, 1);
                for (ULONG g = 0; g < groups; ++g)
                    Command(*h, kBusInputSlotGroup, Group(g, kSlotOwned));
                Command(*h, kBusInputDone, 1);
                for (ULONG g = 0; g < groups; ++g)
                    Command(*h, kBusOutputSlotGroup, Group(g, kSlotListen));
                Command(*h, kBusOutputDone, 1);
                // Both directions span the full bus: strips arrive from the pre-mix boards and
                // mixed buses leave for the post-mix boards.
                makeLink(b, h, slots, 0, slots);
                break;
            // This board takes its own inputs locally and uses the bus only to send buses on,
            // hence a link without input slots.
            case kProcessingMixAndPreMix:
                inputMask(b, *h, inputs);
                for (ULONG g = 0; g < inputGroups; ++g)
                    Command(*h, kBusInputSlotGroup, Group(g, kSlotLocal));
                Command(*h, kBusInputDone, 0);
                if (!createLinks) break;
                Command(*h, kBusJoin, 1);
                for (ULONG g = 0; g < groups; ++g)
                    Command(*h, kBusOutputSlotGroup, Group(g, kSlotListen));
                Command(*h, kBusOutputDone, 1);
                makeLink(b, h, 0, 0, slots);
                break;
            // The mirror case: strips arrive over the bus and the outputs are local, hence a link
            // without output slots.
            case kProcessingMixAndPostMix:
                if (createLinks) {
                    Command(*h, kBusJoin, 1);
                    for (ULONG g = 0; g < groups; ++g)
                        Command(*h, kBusInputSlotGroup, Group(g, kSlotOwned));
                    Command(*h, kBusInputDone, 1);
                    makeLink(b, h, slots, 0, 0);
                }
                outputMask(b, *h, outputs);
                localOutputs(*h, groups);
                Command(*h, kBusOutputDone, 0);
                break;
            // A full board handles both ends itself. It never joins the bus and gets no link, so
            // Link answers null for it.
            case kProcessingFull:
                inputMask(b, *h, inputs);
                outputMask(b, *h, outputs);
                for (ULONG g = 0; g < inputGroups; ++g)
                    Command(*h, kBusInputSlotGroup, Group(g, kSlotLocal));
                Command(*h, kBusInputDone, 0);
                localOutputs(*h, groups);
                Command(*h, kBusOutputDone, 0);
                break;
            // Stops at the first unknown mode. Boards handled earlier in the loop keep the
            // commands and links they already received.
            default:
                LOG4CXX_ERROR(BusLogger(), "Board "
                                               << b << " has processing mode "
                                               << m_state.m_nProcessingMode[b]
                                               << ", which the multi-board bus does not know.");
                return E_FAIL;
        }
    }
    return S_OK;
}

// Programs each board with local groups only, collects one record per board and passes the whole
// array to the Tessel handler in a single call. Needs both the engine flag and the handler.
HRESULT CManagerBus::ConfigureTesselBoards(ULONG channels, const RoutingTable& input,
                                           const RoutingTable& output) {
    kernel::CKernelHandler* tessel = m_state.m_pTesselHandler.get();
    if (!m_state.m_bTesselEngine || tessel == nullptr) return E_FAIL;
    const ULONG boards = Boards();
    const ULONG groups = (m_state.m_bZormaMode ? 64 : 128) / 8;
    // Sized for all boards up front, so a board without a handler keeps a default record and each
    // record's position stays equal to its board number.
    std::vector<channel::BoardLivesEntry> records(boards);
    HRESULT result = S_OK;
    for (ULONG i = 0; i < boards; ++i) {
        kernel::CKernelHandler* h = m_state.BoardHandler(i);
        if (h == nullptr) continue;
        const auto [in, out] = RowExtents(input, output, i, m_state.m_bZormaMode);
        channel::BoardLivesEntry& r = records[i];
        r.dcInputs = in;
        r.dcOutputs = out;
        // Two monitor channels are reported unless the mode is DSD64 and the board says monitoring
        // is not available.
        r.monitors =
            m_state.m_nAudioMode == TarnAM_DSD64 && h->IsBoardMonitoringAvailable() == 0 ? 0 : 2;
        r.monitorEnabled = static_cast<LONG>(i) == m_state.m_nMonitorBoard ? 1 : 0;
        Command(*h, kBusInputGroups, ChannelGroupMask(static_cast<LONG>(in)));
        Command(*h, kBusOutputGroups, ChannelGroupMask(static_cast<LONG>(out)));
        for (ULONG g = 0; g < in / 8; ++g) Command(*h, kBusInputSlotGroup, Group(g, kSlotLocal));
        Command(*h, kBusInputDone, 0);
        for (ULONG g = 0; g < channels / 8; ++g)
            Command(*h, kBusOutputSlotGroup, Group(g, kSlotLocal));
        for (ULONG g = channels / 8; g < groups; ++g)
            Command(*h, kBusOutputSlotGroup, Group(g, kSlotLocalRest));
        Command(*h, kBusOutputDone, 0);
        tagTarnAudioDataFormat format = TarnADF_PCM;
        result = h->GetInputAudioDataFormat(m_state.m_nAudioMode, &format);
        // When the format query fails, code 0 is converted instead, so the record still goes out
        // with a defined input format.
        r.inputFormat = static_cast<std::uint32_t>(
            ConvertAudioDataFormat(SUCCEEDED(result) ? static_cast<LONG>(format) : 0));
        r.outputFormat = static_cast<std::uint32_t>(
            ConvertAudioDataFormat(static_cast<LONG>(m_state.m_nAudioMode)));
    }
    // The sender gets a raw pointer into a local vector, so it must finish with the bytes before
    // it returns.
    const HRESULT sent =
        m_sendBoardLives
            ? m_sendBoardLives(*tessel, boards, reinterpret_cast<const BYTE*>(records.data()))
            : E_NOTIMPL;
    // Vorak not getting the boards is a failure whatever the boards answered.
    return FAILED(sent) ? sent : result;
}

// An empty sender restores the default, SendBoardLives, so the member can be called after this
// method.
void CManagerBus::SetBoardLivesSender(BoardLivesSender sender) {
    m_sendBoardLives = sender ? std::move(sender) : BoardLivesSender(&SendBoardLives);
}

HRESULT CManagerBus::SendBoardLives(kernel::CKernelHandler& tessel, ULONG count,
                                    const BYTE* records) {
    // The layout call exists on the RTX native factory only. Any other factory type, or a null
    // factory, makes the cast yield null and ends in E_FAIL.
    auto* factory = dynamic_cast<kernel::CRTXNativeFactory*>(tessel.Factory());
    if (factory == nullptr) return E_FAIL;
    return factory->SetBoardDmaLayout(count, records);
}

// ---- studios on the bus ----

HRESULT CManagerBus::AttachStudioToBus(const CStudioData& studio) {
    // The lock covers the check, the attach and the rollback, so no other caller sees a half-wired
    // studio. A studio that already owns a slot on any link gets S_FALSE and is left alone.
    std::lock_guard lock(m_lock);
    for (ULONG b = 0; b < kMaxBoards; ++b)
        if (CBusLink* link = Link(b); link != nullptr && link->IsUsedBy(&studio)) return S_FALSE;
    const HRESULT hr = AttachLocked(studio);
    // A studio is wired completely or not at all.
    if (FAILED(hr)) DetachLocked(studio);
    // The caller gets the reason the attach failed; the result of the rollback is not reported.
    return hr;
}

// Expects m_lock to be held. Input strips are wired first, from pre-mix boards to the mixer, and
// then the mixed buses from the mixing boards to the post-mix boards. An early return leaves slots
// claimed, which the caller then releases.
HRESULT CManagerBus::AttachLocked(const CStudioData& studio) {
    // A studio confined to one board or engine needs no bus slots, so this counts as success.
    if (studio.m_bSingleBoard || studio.m_bSingleEngine) return S_OK;
    const ULONG boards = Boards();
    if (boards == 0) return E_FAIL;
    auto modeOf = [&](ULONG b) { return m_state.m_nProcessingMode[b]; };

    CBusLink* mixer = nullptr;
    ULONG mixerBoard = 0;
    // Picks the first mixing board with a usable link; a board whose link is null is passed over
    // and the search goes on.
    for (ULONG b = 0; b < boards && mixer == nullptr; ++b)
        if (modeOf(b) == kProcessingMix || modeOf(b) == kProcessingMixAndPostMix) {
            mixer = Link(b);
            mixerBoard = b;
        }

    HRESULT hr = S_OK;
    // Taking the smaller of the stated size and the map's length keeps the index inside the map
    // when the two differ.
    const ULONG strips =
        std::min<ULONG>(studio.m_nInputSize, static_cast<ULONG>(studio.m_pInputMap.size()));
    for (ULONG s = 0; s < strips; ++s) {
        const StudioInputMapEntry& where = studio.m_pInputMap[s];
        // A strip mapped to no board, or to one beyond the current count, is skipped without
        // failing the attach.
        if (where.board < 0 || static_cast<ULONG>(where.board) >= boards) continue;
        const ULONG b = static_cast<ULONG>(where.board);
        if (modeOf(b) != kProcessingPreMix || studio.m_pStudioKernels[b] == nullptr) continue;
        CBusLink* link = Link(b);
        if (link == nullptr) return E_FAIL;
        const tagTarnSOURCE key{TarnST_PREMIX_POSTFX, where.index, TarnOM_EXCLUSIVE};
        ULONG index = 0;
        hr = link->AttachFreeOutputSlot(&studio, b, key, &index);
        if (FAILED(hr)) return hr;
        tagTarnTARGET live{};
        hr = link->FindOutputSlotKey(&studio, key, &live);
        if (FAILED(hr)) return hr;
        // Without a mixing board the strip is still sent on the bus, but no mixer input is
        // attached for it.
        if (mixer == nullptr) continue;
        // The mixer listens on the bus slot the strip is sent on: the board's share starts at
        // its first slot, so with several pre-mix boards the board-level id alone would make
        // them meet on the same mixer input.
        const tagTarnTARGET mix{TarnTT_MIXER, s, TarnOM_EXCLUSIVE};
        // If the sending board's share starts at 64 and the strip took its slot 3, the mixer must
        // listen on bus slot 67. The index is fixed rather than the next free one, so the attach
        // fails if that slot is already owned.
        hr = mixer->AttachInputSlot(&studio, mixerBoard, link->OutputFirst() + index, mix);
        if (FAILED(hr)) return hr;
    }

    // kProcessingMixAndPostMix takes no part in this pass: its link has no output slots, and its
    // output groups are local.
    for (ULONG b = 0; b < boards; ++b) {
        const LONG mode = modeOf(b);
        const bool receives = mode == kProcessingPostMix;
        const bool sends = mode == kProcessingMix || mode == kProcessingMixAndPreMix;
        if (!receives && !sends) continue;
        CBusLink* link = Link(b);
        if (link == nullptr) return E_FAIL;
        // Each board hands out its lowest free slot, so sender and receiver meet only by taking
        // buses in the same order. On unused links bus 0 gets slot 0 on both ends, bus 1 slot 1,
        // and so on.
        for (ULONG i = 0; i < studio.m_nBusSize; ++i) {
            hr = receives
                     ? link->AttachFreeInputSlot(&studio, b, {TarnTT_MIXERBUS, i, TarnOM_EXCLUSIVE})
                     : link->AttachFreeOutputSlot(&studio, b,
                                                  {TarnST_POSTMIX_PREFX, i, TarnOM_EXCLUSIVE});
            if (FAILED(hr)) return hr;
        }
    }
    return hr;
}

HRESULT CManagerBus::DetachStudioFromBus(const CStudioData& studio) {
    std::lock_guard lock(m_lock);
    return DetachLocked(studio);
}

// Expects m_lock to be held, so AttachStudioToBus can roll back under the lock it already has. It
// visits every link even after a failure and answers with the first one; a studio without slots
// gives S_OK.
HRESULT CManagerBus::DetachLocked(const CStudioData& studio) {
    HRESULT first = S_OK;
    for (ULONG b = 0; b < kMaxBoards; ++b) {
        CBusLink* link = Link(b);
        if (link == nullptr) continue;
        const HRESULT hr = link->DetachStudio(&studio);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

bool CManagerBus::IsStudioOnBus(const CStudioData& studio) const {
    std::lock_guard lock(m_lock);
    for (ULONG b = 0; b < kMaxBoards; ++b)
        if (CBusLink* link = Link(b); link != nullptr && link->IsUsedBy(&studio)) return true;
    return false;
}

// Answers in channels at the current rate, not in slots. A pre-mix board with a share of 64 slots
// and 10 taken has 54 free, which at factor 2 leaves (54 - 20) / 2 = 17. A board without a link
// has 0.
ULONG CManagerBus::GetBoardCapacity(ULONG board, bool inputs) const {
    std::lock_guard lock(m_lock);
    const CBusLink* link = Link(board);
    if (link == nullptr) return 0;
    // Strips leave an input board on its output slots; buses reach an output board on its inputs.
    return inputs ? link->GetFreeOutputChannels() : link->GetFreeInputChannels();
}

// The returned object holds references to this bus and its state, so it must not outlive either of
// them.
std::unique_ptr<IBusRouting> CManagerBus::MakeRouting() {
    return std::make_unique<BusRouting>(*this, m_state);
}

}  // namespace tarn::com
