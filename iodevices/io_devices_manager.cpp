/*
 * Presents the DSP-card node and the network node to the engine as one device, passing frames,
 * channel indexes, the sampling rate and commands on to the nodes in slot order. Init fills the
 * slots, allocates the lives and binds the period signal to node 0, whose frames alone pace
 * WaitOnNextFrame. A woken engine works through the nodes and closes the wake with EndOfFrames. A
 * rate change stops the nodes, replaces the rate values, renumbers the channels and starts the
 * nodes again. Configuration mode nests, so the nodes hear just the first enter and the last
 * leave.
 */
#include "iodevices/io_devices_manager.h"

#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "iodevices/iodn_ondrel.h"
#include "iodevices/iodn_ravenna.h"
#include "platform/rtx/trace.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/vnal/vnal_print.h"

namespace iodevices {
namespace {

using namespace channel;

constexpr LONG kUserEventReadInputs = 30;
constexpr ULONG kTraceFrameLoss = 601;

// Copied rather than cast, since a command buffer promises no alignment. The caller has already
// checked that four bytes are there.
DWORD ReadWord(const BYTE* bytes) {
    DWORD word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}
void WriteWord(BYTE* bytes, DWORD word) { std::memcpy(bytes, &word, sizeof word); }

// Where the assertion of an unknown rate points.
constexpr int kUnknownRateLine = 775;

}  // namespace

CIODevicesManager::CIODevicesManager(IIODevicesEnvironment& environment)
    : environment_(environment) {}

// Uninit leaves the node objects in their slots but moves the period signal off them, so it has to
// run before the resets. The nodes go before the NICs because the network node was built with a
// reference to its NIC object.
CIODevicesManager::~CIODevicesManager() {
    Uninit();
    for (auto& node : nodes_) node.reset();
    for (auto& nic : nics_) nic.reset();
}

// Returns at the first failure without undoing earlier steps: nodes already in a slot stay there
// until Uninit or the destructor.
HRESULT CIODevicesManager::Init(std::span<const BYTE> boards, const IODevicesNetworkConfig& network,
                                WORD frameSizeAt1FS) {
    networkNodePresent_ = false;
    // The cards' buffers hold at most this many samples per channel and half at 1FS.
    if (frameSizeAt1FS == 0 || frameSizeAt1FS > platform::devices::dspcard::kMaxFrameSizeAt1FS) {
        VNAL_DebugPrintf("FrameSizeAt1FS = %d is out of range\n", frameSizeAt1FS);
        return E_INVALIDARG;
    }
    frameSizeAt1FS_.store(frameSizeAt1FS, std::memory_order_release);
    // Uses the factor of the rate in force; SetSamplingRate works the product out again when the
    // factor changes.
    frameSizeAtRate_.store(frameSizeAt1FS * RateFactor(), std::memory_order_release);
    VNAL_DebugPrintf("FrameSizeAt1FS = %d\n", frameSizeAt1FS);

    if (network.enabled != 0) {
        // A missing or unusable card still gives S_OK here, so the boards can carry the manager
        // alone. Whether any node exists at all is tested further down.
        const HRESULT result = InitNetworkNode(network);
        if (result != S_OK) return result;
    }

    if (!boards.empty()) {
        environment_.SetPCIBridgesCacheLineSize();
        auto node = std::unique_ptr<CIODN_Ondrel>(new (std::nothrow) CIODN_Ondrel(*this, 0));
        if (!node) return E_FAIL;
        const HRESULT initialised = node->InitBoards(boards);
        if (initialised != S_OK) {
            VNAL_DebugPrintf("RTXDN_Ondrel init failed\n");
            // E_INVALIDARG is passed through so that the caller can tell a refused board record
            // from other failures, which all become E_FAIL.
            return initialised == E_INVALIDARG ? E_INVALIDARG : E_FAIL;
        }
        if (nodeCount_ >= kMaxNodes) return E_FAIL;
        // A plain pointer for SetBoardLives, taken before the move; the slot owns the node, and
        // Uninit clears this pointer.
        ondrel_ = node.get();
        // The network node was added first, so with both present it holds slot 0 and paces the
        // period, and the boards' node is in slot 1.
        nodes_[nodeCount_++] = std::move(node);
    }
    if (nodeCount_ == 0) {
        VNAL_DebugPrintf("Error: No device node found or no unit install on node.\n");
        return E_FAIL;
    }
    // A frame the node raised before this is the engine's first.
    WaitOn(nodes_[0]->FrameEvent());
    const HRESULT allocated = MemAllocLives();
    if (allocated != S_OK) {
        VNAL_DebugPrintf("MemAllocLives error\n");
        return allocated;
    }
    // With boards no rate is set here, so setting up the lives and starting the nodes is left to
    // the caller.
    if (!boards.empty()) return S_OK;
    // The network node alone runs at 48 kHz PCM until the host sets a rate.
    constexpr DWORD kNetworkRateBit = 512;
    constexpr DWORD kNetworkFormat = 4;
    // SetSamplingRate also sets up the lives and starts the node, which is why it comes after
    // MemAllocLives.
    return SetSamplingRate(RateMaskToHz(kNetworkRateBit),
                           ConvertEAudioDataFormat2KivoAudioMode(kNetworkFormat));
}

// Looks for the card with the configured MAC address and puts a node on it. No match, another
// network mode, no factory or a failed node Init all return S_OK without adding a node; only a
// failed allocation is an error. networkNodePresent_ records whether a node was added.
HRESULT CIODevicesManager::InitNetworkNode(const IODevicesNetworkConfig& network) {
    platform::devices::nic::ExportBlock* block = platform::devices::nic::OpenExportBlock();
    // Without an export block or a driver the count is zero, and the loop does not run.
    const DWORD cards = block != nullptr && block->driver != nullptr ? block->driver->CardCount() : 0;
    for (DWORD i = 0; i < cards; ++i) {
        auto nic = std::unique_ptr<CNICObject>(new (std::nothrow) CNICObject);
        if (!nic) return E_FAIL;
        BYTE mac[6] = {};
        // A card that cannot be selected or read is passed over, and its CNICObject is freed at
        // the end of the iteration.
        if (!nic->SelectNIC(i) || !nic->ReadMac(mac, sizeof mac)) continue;
        const BYTE* wanted = network.macAddress;
        VNAL_DebugPrintf("NIC MAC: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", mac[0], mac[1], mac[2],
                         mac[3], mac[4], mac[5]);
        VNAL_DebugPrintf("Config MAC: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", wanted[0], wanted[1],
                         wanted[2], wanted[3], wanted[4], wanted[5]);
        // The search ends at the first card that matches, whatever comes of it: every path below
        // leaves the loop or the method.
        if (std::memcmp(mac, wanted, sizeof mac) != 0) continue;
        if (network.mode != kNetworkModeRavenna) break;
        if (!ravennaFactory_) {
            VNAL_DebugPrintf("Network I/O is not available\n");
            break;
        }
        // The node's index selects its words of the engine's frame offset table, which has
        // room for the manager's slots only.
        if (i >= kMaxNodes || nodeCount_ >= kMaxNodes) {
            VNAL_DebugPrintf("NIC %u cannot carry a network node\n", i);
            break;
        }
        // The node is given the card's index, not its slot: a match on the second card gives index
        // 1 even though the node goes into slot 0.
        auto node = std::unique_ptr<CIODN_Ravenna>(new (std::nothrow)
                                                       CIODN_Ravenna(*this, i, *nic, ravennaFactory_));
        if (!node) return E_FAIL;
        // On failure the node is destroyed before the NIC object it refers to, as locals go in
        // reverse order of declaration.
        if (node->Init(nullptr) != S_OK) break;
        networkNodePresent_ = true;
        // Moving the unique_ptr leaves the CNICObject at its address, so the node's reference
        // stays valid. Both go into the same slot, so the count may grow only after the second
        // store.
        nics_[nodeCount_] = std::move(nic);
        nodes_[nodeCount_++] = std::move(node);
        break;
    }
    return S_OK;
}

// Ends at the first node that fails and leaves the earlier ones running; a caller that gives up
// has to call Stop.
HRESULT CIODevicesManager::Start() {
    for (DWORD i = 0; i < nodeCount_; ++i) {
        const HRESULT result = nodes_[i]->Start();
        if (result != S_OK) {
            VNAL_DebugPrintf("CIODevicesManager::Start error\n");
            return result;
        }
    }
    return S_OK;
}

HRESULT CIODevicesManager::Stop() {
    StopTimeCode();
    StopAudioStream();
    // A cancel is a level: with nobody waiting it stays raised and ends the next wait that finds
    // no frame to take.
    CancelWaitOnNextFrame();
    // The results of this command and of the steps before it are ignored, so a refusal there
    // cannot keep the nodes below from being stopped.
    SendIODeviceIOControl(kIODeviceEveryNode, kIODeviceEveryNode, kIODeviceManager,
                          CONDUVA_IOCONTROL_STOP_DEVICES, 0, nullptr, 0, nullptr, 0,
                          kIODeviceCommandTimeout);
    for (DWORD i = 0; i < nodeCount_; ++i) {
        const HRESULT result = nodes_[i]->Stop();
        if (result != S_OK) {
            VNAL_DebugPrintf("CIODevicesManager::Stop error\n");
            return result;
        }
    }
    return S_OK;
}

// Carries on past a failure so that every node is stopped and destroyed, and returns the first
// error from freeing. A repeated call, such as the destructor's after an explicit one, finds no
// nodes to go through.
HRESULT CIODevicesManager::Uninit() {
    // The engine that waits on it has gone before Uninit.
    CancelWaitOnNextFrame();
    HRESULT result = S_OK;
    for (DWORD i = 0; i < nodeCount_; ++i) {
        // Stopped first: no timer may poll memory about to be unmapped. Destroyed before its
        // lives are freed: a stream still on the node mutes its lives as it goes.
        nodes_[i]->Stop();
        nodes_[i]->Destroy();
        const HRESULT freed = nodes_[i]->MemFreeLives();
        if (freed != S_OK && result == S_OK) {
            VNAL_DebugPrintf("CIODevicesManager::MemFreeLives error\n");
            result = freed;
        }
    }
    nodeCount_ = 0;
    ondrel_ = nullptr;
    // Node 0's signal goes away with the node. Pointing the period at the idle signal keeps later
    // waits and cancels off it, and WaitOn carries over the cancel raised above if nobody took it.
    WaitOn(idleSignal_);
    return result;
}

// ---- the period -----------------------------------------------------------------------------

void CIODevicesManager::WaitOn(CFrameSignal& signal) {
    // Switch signals while nobody waits: WaitOnNextFrame reads this pointer once on entry and
    // would go on sleeping on the old signal.
    CFrameSignal* const before = periodSignal_.exchange(&signal, std::memory_order_acq_rel);
    // A cancel still pending on the old signal moves to the new one, so a stop asked for before
    // the switch is not lost. A pending frame is not moved, since it belongs to the old source.
    if (before != &signal && before->TakeCancel()) signal.Cancel();
}

// Returns S_OK with at least one frame, or 1 when cancelled. That 1 is also a success code, so
// callers must compare with S_OK instead of using SUCCEEDED. After a cancel the value in frames
// means nothing.
HRESULT CIODevicesManager::WaitOnNextFrame(DWORD& frames) {
    // Without a node nothing raises a frame: only a cancel ends the wait.
    CFrameSignal& signal = *periodSignal_.load(std::memory_order_acquire);
    for (;;) {
        if (signal.Wait(CFrameSignal::kFrame | CFrameSignal::kCancel) == CFrameSignal::kCancel) {
            return 1;
        }
        // The signal is a level, so several frames raised before the engine wakes give one wake;
        // the node's count tells how many there are.
        frames = nodeCount_ != 0 ? nodes_[0]->TakeFrames() : 1;
        if (frames != 0) return S_OK;
        // A wake left from before a restart: it ends at once, or the node would take the
        // engine for busy with it for ever.
        completedWakes_.fetch_add(1, std::memory_order_acq_rel);
    }
}

HRESULT CIODevicesManager::CancelWaitOnNextFrame() {
    VNAL_DebugPrintf("CIODevicesManager::CancelWaitOnNextFrame\n");
    periodSignal_.load(std::memory_order_acquire)->Cancel();
    return S_OK;
}

ULONGLONG CIODevicesManager::GetSampleTime() {
    // Taken from node 0, the same node that paces the period, so time and frames come from one
    // source.
    return nodeCount_ != 0 ? nodes_[0]->GetSampleTime() : 0;
}

void CIODevicesManager::ReadInputs() {
    environment_.UserEventLog(kUserEventReadInputs, 1);
    for (DWORD i = 0; i < nodeCount_; ++i) nodes_[i]->ReadInputs();
    environment_.UserEventLog(kUserEventReadInputs, 0);
}

void CIODevicesManager::PrepareFrame(std::int32_t* offsets, DWORD frame) {
    for (DWORD i = 0; i < nodeCount_; ++i) nodes_[i]->PrepareFrame(offsets, frame);
}

void CIODevicesManager::EndOfFrames() {
    for (DWORD i = 0; i < nodeCount_; ++i) nodes_[i]->EndOfFrames();
    // Counted after every node has finished. It is one per wake, not per frame: a wake that
    // delivered three frames adds 1. Wakes with no frames are counted in WaitOnNextFrame, so call
    // this once for each S_OK from there.
    completedWakes_.fetch_add(1, std::memory_order_acq_rel);
}

void CIODevicesManager::ClearLivesInUsage(std::int32_t* offsets) {
    for (DWORD i = 0; i < nodeCount_; ++i) nodes_[i]->ClearLivesInUsage(offsets);
}
void CIODevicesManager::ClearLivesOutUsage() {
    for (DWORD i = 0; i < nodeCount_; ++i) nodes_[i]->ClearLivesOutUsage();
}
void CIODevicesManager::CheckLivesOutUsage(std::int32_t* offsets) {
    for (DWORD i = 0; i < nodeCount_; ++i) nodes_[i]->CheckLivesOutUsage(offsets);
}

// ---- lives ----------------------------------------------------------------------------------

DWORD CIODevicesManager::GetLivesInCount() const {
    DWORD count = 0;
    for (DWORD i = 0; i < nodeCount_; ++i) count += nodes_[i]->GetLivesInCount();
    return count;
}
DWORD CIODevicesManager::GetLivesOutCount() const {
    DWORD count = 0;
    for (DWORD i = 0; i < nodeCount_; ++i) count += nodes_[i]->GetLivesOutCount();
    return count;
}
DWORD CIODevicesManager::GetMonitorsCount() const {
    DWORD count = 0;
    for (DWORD i = 0; i < nodeCount_; ++i) count += nodes_[i]->GetMonitorsCount();
    return count;
}

// Turns an index over all nodes into a node and an index on that node, which is written back to
// index. With 16 inputs on node 0 and 8 on node 1, index 20 gives node 1 and 4. Index 24 runs past
// both, returns null and leaves index at 0, which is why callers keep the asked value for their
// message.
template <class Count>
CIODevicesNode* CIODevicesManager::Locate(DWORD& index, Count count) const {
    for (DWORD i = 0; i < nodeCount_; ++i) {
        const DWORD here = count(*nodes_[i]);
        if (index < here) return nodes_[i].get();
        index -= here;
    }
    return nullptr;
}

// Returns null for an index past the last node's inputs; otherwise the node receives the index
// that Locate has already made local.
LiveEntry* CIODevicesManager::GetLivesInRouter(DWORD index) {
    const DWORD asked = index;
    if (CIODevicesNode* node = Locate(index, [](CIODevicesNode& n) { return n.GetLivesInCount(); })) {
        return node->GetLivesInRouter(index);
    }
    VNAL_DebugPrintf("CIODevicesManager::GetLivesInRouter error; dwIndex = %d\n", asked);
    return nullptr;
}
LiveEntry* CIODevicesManager::GetLivesOutRouter(DWORD index) {
    const DWORD asked = index;
    if (CIODevicesNode* node =
            Locate(index, [](CIODevicesNode& n) { return n.GetLivesOutCount(); })) {
        return node->GetLivesOutRouter(index);
    }
    VNAL_DebugPrintf("CIODevicesManager::GetLivesOutRouter error; dwIndex = %d\n", asked);
    return nullptr;
}
// Monitors have their own numbering from 0, independent of the inputs and outputs.
LiveEntry* CIODevicesManager::GetMonitorRouter(DWORD index) {
    const DWORD asked = index;
    if (CIODevicesNode* node = Locate(index, [](CIODevicesNode& n) { return n.GetMonitorsCount(); })) {
        return node->GetMonitorRouter(index);
    }
    VNAL_DebugPrintf("CIODevicesManager::GetLivesInRouter error; dwIndex = %d\n", asked);
    return nullptr;
}

// On an index out of range info is left as the caller passed it.
HRESULT CIODevicesManager::GetLiveInInfo(DWORD index, BYTE* info) {
    const DWORD asked = index;
    if (CIODevicesNode* node = Locate(index, [](CIODevicesNode& n) { return n.GetLivesInCount(); })) {
        return node->GetLiveInInfo(index, info);
    }
    VNAL_DebugPrintf("CIODevicesManager::GetLiveInInfo error; dwIndex = %d\n", asked);
    return E_FAIL;
}
HRESULT CIODevicesManager::GetLiveOutInfo(DWORD index, BYTE* info) {
    const DWORD asked = index;
    if (CIODevicesNode* node =
            Locate(index, [](CIODevicesNode& n) { return n.GetLivesOutCount(); })) {
        return node->GetLiveOutInfo(index, info);
    }
    VNAL_DebugPrintf("CIODevicesManager::GetLiveOutInfo error; dwIndex = %d\n", asked);
    return E_FAIL;
}
HRESULT CIODevicesManager::GetMonitorInfo(DWORD index, BYTE* info) {
    const DWORD asked = index;
    if (CIODevicesNode* node = Locate(index, [](CIODevicesNode& n) { return n.GetMonitorsCount(); })) {
        return node->GetMonitorInfo(index, info);
    }
    VNAL_DebugPrintf("CIODevicesManager::GetMonitorInfo error; dwIndex = %d\n", asked);
    return E_FAIL;
}

// Starts from the caller's bytes, so whatever is not set here goes back unchanged, including node
// entries past the last node. nodeCount reports all nodes, even if the record has room for fewer
// entries.
HRESULT CIODevicesManager::GetDevicesInfo(BYTE (&info)[kIODevicesInfoRecordSize]) {
    channel::IODevicesInfoRecord record;
    std::memcpy(&record, info, sizeof record);
    record.nodeCount = static_cast<BYTE>(nodeCount_);
    for (DWORD i = 0; i < nodeCount_ && i < std::size(record.nodes); ++i) {
        // Cleared first, so bytes that GetInfo does not fill do not keep the caller's old
        // contents.
        record.nodes[i] = {};
        nodes_[i]->GetInfo(record.nodes[i].address);
    }
    std::memcpy(info, &record, sizeof record);
    return S_OK;
}

// Ends at the first failure with the earlier nodes still allocated; Uninit frees the lives of
// every node in a slot.
HRESULT CIODevicesManager::MemAllocLives() {
    for (DWORD i = 0; i < nodeCount_; ++i) {
        const HRESULT result = nodes_[i]->MemAllocLives();
        if (result != S_OK) {
            VNAL_DebugPrintf("CIODevicesManager::MemAllocLives error\n");
            return result;
        }
    }
    return S_OK;
}

// Unlike Uninit, this ends at the first failure and leaves the later nodes' lives allocated.
HRESULT CIODevicesManager::MemFreeLives() {
    for (DWORD i = 0; i < nodeCount_; ++i) {
        const HRESULT result = nodes_[i]->MemFreeLives();
        if (result != S_OK) {
            VNAL_DebugPrintf("CIODevicesManager::MemFreeLives error\n");
            return result;
        }
    }
    return S_OK;
}

// Needed after anything that may change the nodes' channels, such as a new rate or a changed
// configuration, because the running indexes depend on the counts of all nodes before a channel's
// own.
HRESULT CIODevicesManager::SetupLives() {
    for (DWORD i = 0; i < nodeCount_; ++i) {
        const HRESULT result = nodes_[i]->SetupLives();
        if (result != S_OK) {
            VNAL_DebugPrintf("CIODevicesManager::SetupLives error\n");
            return result;
        }
    }
    // Channels are numbered across the nodes.
    const DWORD inputs = GetLivesInCount();
    // With 16 inputs on node 0, the first input of node 1 gets running index 16. Inputs, outputs
    // and monitors are each numbered from 0, and a channel without a router entry is passed over.
    for (DWORD i = 0; i < inputs; ++i) {
        if (LiveEntry* entry = GetLivesInRouter(i)) entry->runningIndex = i;
    }
    const DWORD outputs = GetLivesOutCount();
    for (DWORD i = 0; i < outputs; ++i) {
        if (LiveEntry* entry = GetLivesOutRouter(i)) entry->runningIndex = i;
    }
    const DWORD monitors = GetMonitorsCount();
    for (DWORD i = 0; i < monitors; ++i) {
        if (LiveEntry* entry = GetMonitorRouter(i)) entry->runningIndex = i;
    }
    return S_OK;
}

// Takes a header holding the board count, followed by one entry per board. The layouts are handed
// to the node and SetupLives is not run here. Boards beyond the count keep the layout they had.
HRESULT CIODevicesManager::SetBoardLives(std::span<const BYTE> record) {
    if (nodeCount_ == 0) return E_FAIL;
    // Only the DSP-card node takes board layouts.
    if (ondrel_ == nullptr) return E_FAIL;
    if (record.size() < kBoardLivesHeaderSize) return E_INVALIDARG;
    const DWORD count = ReadWord(record.data());
    // The count is tested first, so the size is worked out only for a count within the board
    // limit. A longer record is accepted and its tail ignored.
    if (count > kMaxDspBoards || record.size() < BoardLivesSize(count)) {
        VNAL_DebugPrintf("SetBoardLives: %u boards, at most %u\n", count, kMaxDspBoards);
        return E_INVALIDARG;
    }
    for (DWORD board = 0; board < count; ++board) {
        BoardLivesEntry entry;
        // The size of a record with `board` entries is also the offset of the entry that follows
        // them. It is copied out because the byte record promises no alignment.
        std::memcpy(&entry, record.data() + BoardLivesSize(board), sizeof entry);
        DSPCardBoardLayout layout;
        layout.dcInputs = entry.dcInputs;
        layout.dcOutputs = entry.dcOutputs;
        layout.monitors = entry.monitors;
        layout.monitorEnabled = entry.monitorEnabled != 0;
        layout.inputFormat = entry.inputFormat;
        layout.outputFormat = entry.outputFormat;
        ondrel_->SetBoardLayout(board, layout);
        if (layout.monitorEnabled) {
            VNAL_DebugPrintf("Board %i have %d DCIn, %d DCOut, %d Monitor\n", board,
                             layout.dcInputs, layout.dcOutputs, layout.monitors);
        } else {
            VNAL_DebugPrintf("Board %i have %d DCIn, %d DCOut, Monitor disabled\n", board,
                             layout.dcInputs, layout.dcOutputs);
        }
        VNAL_DebugPrintf("Board %i: InputAudioDataFormat = %d, OutputAudioDataFormat = %d\n",
                         board, layout.inputFormat, layout.outputFormat);
    }
    return S_OK;
}

// ---- commands -------------------------------------------------------------------------------

HRESULT CIODevicesManager::SendIODeviceIOControl(BYTE node, BYTE address1, BYTE address2,
                                                 DWORD code, BYTE subCode, const BYTE* input,
                                                 WORD inputSize, BYTE* output, WORD outputSize,
                                                 DWORD timeout) {
    // This comes before the address is looked at, so commands for the manager itself are refused
    // as well while there is no node.
    if (nodeCount_ == 0) {
        VNAL_DebugPrintf("CIODevicesManager::SendIODeviceIOControl: No Node available\n");
        return E_FAIL;
    }
    // A broadcast returns S_OK whatever the nodes answer, and all of them get the same output
    // buffer, so a later node can overwrite an earlier answer. Address one node when the result
    // matters.
    if (node == kIODeviceEveryNode) {
        for (DWORD i = 0; i < nodeCount_; ++i) {
            nodes_[i]->IOControl(address1, address2, code, subCode, input, inputSize, output,
                                 outputSize, timeout);
        }
        return S_OK;
    }
    if (node == kIODeviceManager) {
        // Only the low byte of the code selects the manager's command: 0x1234 would be handled as
        // 0x34. The two addresses and the timeout are not used here.
        return ManagerIOControl(code & 0xFF, subCode, input, inputSize, output, outputSize);
    }
    // Any other value is a slot number, so it must lie below the count before it indexes the
    // table.
    if (node >= nodeCount_) return E_FAIL;
    return nodes_[node]->IOControl(address1, address2, code, subCode, input, inputSize, output,
                                   outputSize, timeout);
}

HRESULT CIODevicesManager::ManagerIOControl(DWORD code, BYTE subCode, const BYTE* input,
                                            WORD inputSize, BYTE* output, WORD outputSize) {
    // Each command's record has a fixed size: a shorter input or an output that cannot hold
    // the answer is refused before anything is read or written.
    const auto fits = [&](WORD in, WORD out) {
        // A null pointer is refused only where bytes are needed: fits(0, 1) never looks at input.
        return inputSize >= in && (in == 0 || input != nullptr) && outputSize >= out &&
               (out == 0 || output != nullptr);
    };
    switch (code) {
        case CONDUVA_IOCONTROL_ENTER_CONFIGURATION_MODE:
            return EnterConfigurationMode();
        case CONDUVA_IOCONTROL_LEAVE_CONFIGURATION_MODE: {
            // Checked before leaving, so a call with no room for the answer does not use up one
            // level of nesting.
            if (!fits(0, 1)) return E_INVALIDARG;
            bool changed = false;
            const HRESULT result = LeaveConfigurationMode(&changed);
            // Only the last leave writes the flag; the answer is the whole byte either way.
            output[0] = changed ? 1 : 0;
            return result;
        }
        case CONDUVA_IOCONTROL_SAMPLING_RATE:
            switch (subCode) {
                case kSamplingRateSet: {
                    channel::SamplingRateRecord rate;
                    if (!fits(sizeof rate, 0)) return E_INVALIDARG;
                    std::memcpy(&rate, input, sizeof rate);
                    return SetSamplingRate(RateMaskToHz(rate.rateMask),
                                           ConvertEAudioDataFormat2KivoAudioMode(rate.format));
                }
                case kSamplingRateGet: {
                    const channel::SamplingRateRecord rate{
                        HzToRateMask(SamplingRate()),
                        ConvertAudioMode2EAudioDataFormat(AudioMode())};
                    if (!fits(0, sizeof rate)) return E_INVALIDARG;
                    std::memcpy(output, &rate, sizeof rate);
                    return S_OK;
                }
                case kSamplingRateIsSupported: {
                    if (!fits(4, 4)) return E_INVALIDARG;
                    // Starts at 0 because the word is written back even when the query fails, and
                    // the query sets nothing on an error.
                    DWORD supported = 0;
                    const HRESULT result = IsSamplingRateSupported(ReadWord(input), &supported);
                    WriteWord(output, supported);
                    return result;
                }
                case kSamplingRateFrameSize:
                    if (!fits(0, 4)) return E_INVALIDARG;
                    WriteWord(output, FrameSizeAtRate());
                    return S_OK;
                default:
                    return E_NOTIMPL;
            }
        case CONDUVA_IOCONTROL_START_AUDIO_STREAM:
            return StartAudioStream();
        case CONDUVA_IOCONTROL_STOP_AUDIO_STREAM:
            return StopAudioStream();
        case CONDUVA_IOCONTROL_START_TIMECODE:
            return StartTimeCode();
        case CONDUVA_IOCONTROL_STOP_TIMECODE:
            return StopTimeCode();
        default:
            return E_NOTIMPL;
    }
}

HRESULT CIODevicesManager::OpenDeviceSharedMemory(BYTE node, BYTE address1, void** out,
                                                  DWORD* result) {
    if (out == nullptr || result == nullptr) return E_INVALIDARG;
    *out = nullptr;
    // Zeroed because it is copied to result whether or not the command succeeds; a node that
    // writes no answer therefore gives 0.
    BYTE answer[4] = {};
    const HRESULT sent =
        SendIODeviceIOControl(node, address1, kIODeviceManager, CONDUVA_IOCONTROL_NODE, 2, nullptr,
                              0, answer, sizeof answer, kIODeviceCommandTimeout);
    std::memcpy(result, answer, sizeof answer);
    return sent;
}

// Calls nest, and just the first one reaches the nodes. The level is counted before they are
// asked, so an enter that fails still needs its matching leave.
HRESULT CIODevicesManager::EnterConfigurationMode() {
    if (nesting_++ != 0) {
        VNAL_DebugPrintf("CIODevicesManager::EnterConfigurationMode already done\n");
        return S_OK;
    }
    VNAL_DebugPrintf("CIODevicesManager::EnterConfigurationMode\n");
    postponedStart_ = streaming_;
    if (streaming_) StopAudioStream();
    for (DWORD i = 0; i < nodeCount_; ++i) {
        const HRESULT result = nodes_[i]->EnterConfigurationMode();
        if (result != S_OK) {
            VNAL_DebugPrintf("CIODevicesManager::EnterConfigurationMode error\n");
            return result;
        }
    }
    return S_OK;
}

// With three enters, the first two leaves only count down from 3 to 1 and the third does the work.
// changed is written only when that last leave succeeds, so callers must set it beforehand. The
// level is already 0 when the nodes are asked, and an error does not restore it.
HRESULT CIODevicesManager::LeaveConfigurationMode(bool* changed) {
    if (nesting_ == 0) {
        // A leave without an enter has no client to let go.
        VNAL_DebugPrintf("CIODevicesManager::LeaveConfigurationMode: not in configuration mode\n");
        return S_OK;
    }
    if (nesting_-- != 1) {
        VNAL_DebugPrintf("CIODevicesManager::LeaveConfigurationMode: there remaining %d clients\n",
                         nesting_);
        return S_OK;
    }
    VNAL_DebugPrintf("CIODevicesManager::LeaveConfigurationMode\n");
    bool anyChanged = false;
    for (DWORD i = 0; i < nodeCount_; ++i) {
        // One flag is passed to all nodes in turn, so a node may set it but must not clear what an
        // earlier one reported.
        const HRESULT result = nodes_[i]->LeaveConfigurationMode(&anyChanged);
        if (result != S_OK) {
            VNAL_DebugPrintf("CIODevicesManager::LeaveConfigurationMode error\n");
            return result;
        }
    }
    if (anyChanged) {
        // A changed configuration can shift the channels of later nodes, so the running indexes
        // are renewed before a postponed stream starts.
        const HRESULT result = SetupLives();
        if (result != S_OK) {
            VNAL_DebugPrintf("CIODevicesManager::LeaveConfigurationMode. Configuration changed "
                             "but SetupLives failed: 0x%x\n",
                             result);
            return result;
        }
        VNAL_DebugPrintf("X LiveIn %d LiveOut %d\n", GetLivesInCount(), GetLivesOutCount());
    }
    // The nesting level is 0 by now, so this sets streaming_ instead of being postponed again.
    if (postponedStart_) StartAudioStream();
    if (changed != nullptr) *changed = anyChanged;
    return S_OK;
}

// Only flags change here; no node is called. Within configuration mode the start is remembered,
// and the last successful leave carries it out.
HRESULT CIODevicesManager::StartAudioStream() {
    if (nesting_ != 0) {
        VNAL_DebugPrintf(
            "CIODevicesManager::StartAudioStream postpone to LeaveConfigurationMode\n");
        postponedStart_ = true;
    } else {
        VNAL_DebugPrintf("CIODevicesManager::StartAudioStream\n");
        streaming_ = true;
    }
    return S_OK;
}

HRESULT CIODevicesManager::StopAudioStream() {
    if (nesting_ != 0) {
        postponedStart_ = false;
        VNAL_DebugPrintf("CIODevicesManager::StopAudioStream postpone to LeaveConfigurationMode\n");
    } else {
        streaming_ = false;
        VNAL_DebugPrintf("CIODevicesManager::StopAudioStream\n");
    }
    return S_OK;
}

// An unknown rate is refused before anything is touched. Otherwise the nodes are started again
// even if SetupLives fails, and its result is the one returned; the nodes' own stop and start
// results are dropped.
HRESULT CIODevicesManager::SetSamplingRate(DWORD rate, DWORD mode) {
    VNAL_DebugPrintf("SetSamplingRate %d\n", rate);
    const std::optional<DWORD> factor = vncommon::RateFactorOfHz(rate);
    if (!factor) {
        // Kept with the previous factor, the rate and the frame length would disagree.
        VNAL_DebugPrintf("Assert in %s line %i\n", "IODevicesManager", kUnknownRateLine);
        return E_INVALIDARG;
    }
    // The rate, mode, factor and frame length are four separate stores, so the nodes are stopped
    // first; a running one could pair the new rate with the old frame length.
    for (DWORD i = 0; i < nodeCount_; ++i) nodes_[i]->Stop();
    rate_.store(rate, std::memory_order_release);
    mode_.store(mode, std::memory_order_release);
    factor_.store(*factor, std::memory_order_release);
    // With 64 samples at 1FS, a factor of 4 gives 256.
    frameSizeAtRate_.store(FrameSizeAt1FS() * *factor, std::memory_order_release);
    const HRESULT result = SetupLives();
    if (result != S_OK) {
        VNAL_DebugPrintf("CIODevicesManager::LeaveConfigurationMode. Configuration changed but "
                         "SetupLives failed: 0x%x\n",
                         result);
    }
    VNAL_DebugPrintf("LiveIn@1FS %d LiveOut@1FS %d\n", GetLivesInCount(), GetLivesOutCount());
    // Starts every node, including any that was not running before the call.
    for (DWORD i = 0; i < nodeCount_; ++i) nodes_[i]->Start();
    return result;
}

// A rate counts as supported only if every node takes it, so the first refusal settles the answer.
// On an error supported is left unwritten.
HRESULT CIODevicesManager::IsSamplingRateSupported(DWORD rateBit, DWORD* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    if (nodeCount_ == 0) return E_FAIL;
    for (DWORD i = 0; i < nodeCount_; ++i) {
        bool flag = false;
        const HRESULT result = nodes_[i]->IsSamplingRateSupported(rateBit, &flag);
        if (result != S_OK) {
            VNAL_DebugPrintf("CIODevicesManager::IsSamplingRateSupported error\n");
            return result;
        }
        if (!flag) {
            *supported = 0;
            return S_OK;
        }
    }
    *supported = 1;
    return S_OK;
}

// Goes to slot 0 alone, so timecode comes from the node that also paces the period. Without a node
// it returns E_FAIL.
HRESULT CIODevicesManager::StartTimeCode() {
    VNAL_DebugPrintf("StartTimeCode\n");
    return SendIODeviceIOControl(0, 0, kIODeviceManager, CONDUVA_IOCONTROL_START_TIMECODE, 0,
                                 nullptr, 0, nullptr, 0, kIODeviceCommandTimeout);
}

HRESULT CIODevicesManager::StopTimeCode() {
    VNAL_DebugPrintf("StopTimeCode\n");
    return SendIODeviceIOControl(0, 0, kIODeviceManager, CONDUVA_IOCONTROL_STOP_TIMECODE, 0,
                                 nullptr, 0, nullptr, 0, kIODeviceCommandTimeout);
}

// Keeps two lasting loss flags, one for the load and one for the status, and returns the second
// with this call's loss included. Each flag holds until its generation counter moves. After a
// loss, calls without one still return true; once statusGeneration_ has moved, the next call
// without a loss returns false. Use one calling thread, as each flag is read, changed and stored
// in separate steps.
bool CIODevicesManager::ReportFrameLoss(bool lost) {
    if (lost) platform::rtx::RtTraceEvent(kTraceFrameLoss, 8);
    const DWORD loadGeneration = loadGeneration_.load(std::memory_order_acquire);
    bool load = loadLost_.load(std::memory_order_relaxed);
    // The old loss is dropped before the new one is merged in, so a loss reported in the very call
    // that notices the new generation is kept.
    if (loadGeneration != loadSeenGeneration_) {
        load = false;
        loadSeenGeneration_ = loadGeneration;
    }
    loadLost_.store(load || lost, std::memory_order_release);
    const DWORD statusGeneration = statusGeneration_.load(std::memory_order_acquire);
    bool status = statusLost_.load(std::memory_order_relaxed);
    if (statusGeneration != statusSeenGeneration_) {
        status = false;
        statusSeenGeneration_ = statusGeneration;
    }
    status = status || lost;
    statusLost_.store(status, std::memory_order_release);
    return status;
}

}  // namespace iodevices
