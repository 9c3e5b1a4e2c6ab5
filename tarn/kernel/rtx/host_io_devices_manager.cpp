/*
 * Turns calls on the I/O device interfaces into control requests to the engine and keeps the list
 * of device nodes the engine reported. SetTransport stores the connection, reads the device record
 * and builds the nodes; without a transport each request answers E_FAIL. Getters check their
 * pointers, send a request through ManagerRequest or NodeRequest and copy the answer out on
 * success. Nodes forward their reference counts to the manager while listed and can outlive the
 * list if callers still hold them. Separate locks guard the nodes and the advise sink, while
 * transport, reference count and configuration nesting are atomic.
 */
#include "tarn/kernel/rtx/host_io_devices_manager.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "iodevices/io_devices_types.h"
#include "platform/com/task_memory.h"
#include "platform/eventlog/eventlog.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::kernel {
namespace {

using namespace channel;

const log4cxx::LoggerPtr& Logger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Tessel");
    return logger;
}

// The audio mode every rate change carries: PCM.
constexpr DWORD kPcmMode = 0;

// Copying avoids an unaligned read from a byte buffer. The caller must supply at least four bytes,
// taken in the host's byte order.
DWORD ReadWord(const BYTE* bytes) {
    DWORD value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

LONG ReadLong(const BYTE* bytes) {
    return static_cast<LONG>(ReadWord(bytes));
}

// A task-allocator copy of `text`; null when memory is short.
}  // namespace

// ---- rate types ---------------------------------------------------------------------------

DWORD RateTypeToMask(DWORD rateType) {
    return iodevices::HzToRateMask(IODevicesRateTypeToHz(rateType));
}

DWORD RateTypeToFactor(DWORD rateType) {
    // A rate without a known factor counts as factor 1, so callers always get a usable multiplier.
    return vncommon::RateFactorOfHz(IODevicesRateTypeToHz(rateType)).value_or(1);
}

DWORD MaskToRateType(DWORD mask) {
    // A mask whose rate has no matching type falls back to type 1 and is not reported as an error.
    return HzToIODevicesRateType(iodevices::RateMaskToHz(mask)).value_or(1);
}

// Takes the transport as a parameter, so the rate can be read without a manager object. On failure
// the caller's mask keeps its value.
HRESULT ReadEngineRateMask(iodevices::CIODevicesManagerBase* transport, DWORD* mask) {
    if (mask == nullptr) return E_INVALIDARG;
    if (transport == nullptr) return E_FAIL;
    SamplingRateRecord output{};
    const HRESULT result = transport->SendIODeviceIOControl(
        kIODeviceManager, kIODeviceManager, kIODeviceManager, CONDUVA_IOCONTROL_SAMPLING_RATE,
        kSamplingRateGet, nullptr, 0, reinterpret_cast<BYTE*>(&output), sizeof output,
        kIODeviceCommandTimeout);
    if (result < 0) return result;
    *mask = output.rateMask;
    return result;
}

// ---- CHostIODevicesNode -------------------------------------------------------------------

HRESULT CHostIODevicesNode::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IIODeviceNode) return E_NOINTERFACE;
    *out = static_cast<IIODeviceNode*>(this);
    AddRef();
    return S_OK;
}

ULONG CHostIODevicesNode::AddRef() {
    std::lock_guard lock(lock_);
    ++references_;
    // While the node is listed, each reference is counted on the manager too, and the manager's
    // count is what the caller sees.
    return manager_ != nullptr ? manager_->AddRef() : references_;
}

ULONG CHostIODevicesNode::Release() {
    ULONG count = 0;
    bool last = false;
    {
        std::lock_guard lock(lock_);
        // An extra Release changes nothing.
        if (references_ == 0) return 0;
        --references_;
        count = manager_ != nullptr ? manager_->Release() : references_;
        // A listed node is not deleted at 0, because the manager's list still points to it; Unlist
        // takes over that part.
        last = !listed_ && references_ == 0;
    }
    // The deletion waits until the guard is gone, since the mutex is a member of the object being
    // deleted.
    if (last) delete this;
    return count;
}

// Ends the manager's hold on the node. With two references still out, the manager is released
// twice and the node lives on alone until both are given back; with none out, it is deleted at
// once.
void CHostIODevicesNode::Unlist() {
    bool last = false;
    {
        std::lock_guard lock(lock_);
        // The references still out stop counting on the manager, which may go before them.
        if (manager_ != nullptr) {
            for (ULONG i = 0; i < references_; ++i) manager_->Release();
        }
        manager_ = nullptr;
        listed_ = false;
        last = references_ == 0;
    }
    if (last) delete this;
}

// The caller must provide room for two ULONG values.
HRESULT CHostIODevicesNode::GetAddress(ULONG* address) {
    if (address == nullptr) return E_INVALIDARG;
    address[0] = address_[0];
    address[1] = address_[1];
    return S_OK;
}

HRESULT CHostIODevicesNode::GetName(LPWSTR* name) {
    if (name == nullptr) return E_INVALIDARG;
    BYTE mac[sizeof address_];
    std::memcpy(mac, address_, sizeof mac);
    // The first byte takes two characters and each later one three with its colon, so six bytes
    // need 17 characters plus the terminator, exactly 18.
    char text[kMacSize * 3] = {};
    std::size_t length = 0;
    for (std::size_t i = 0; i < kMacSize; ++i) {
        length += static_cast<std::size_t>(std::snprintf(text + length, sizeof text - length,
                                                         "%s%2.2X", i == 0 ? "" : ":", mac[i]));
    }
    // The text holds hex digits and colons only, so widening it character by character is enough.
    const std::u16string wide(text, text + length);
    *name = platform::com::TaskString(wide);
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CHostIODevicesNode::Init(BYTE index, const BYTE* address) {
    // A node is initialised once: a set index makes a second call fail. kNoIndex is refused as an
    // argument because the node would still look uninitialised.
    if (index == kNoIndex || address == nullptr || index_ != kNoIndex) return E_FAIL;
    index_ = index;
    std::memcpy(address_, address, sizeof address_);
    return S_OK;
}

// ---- CHostIODevicesManager: nodes and identity ----------------------------------------------

CHostIODevicesManager::~CHostIODevicesManager() {
    // Unlisting comes first, so nodes that callers still hold drop their pointer to this manager
    // before it is gone.
    RemoveAllNodes();
    SetAdviseSink(nullptr);
}

HRESULT CHostIODevicesManager::SetTransport(iodevices::CIODevicesManagerBase* transport) {
    // The old nodes go before anything else, so a null transport simply detaches and a new one
    // starts from an empty list.
    RemoveAllNodes();
    if (transport == nullptr) return S_OK;
    transport_.store(transport);
    BYTE bytes[kIODevicesInfoRecordSize] = {};
    const HRESULT result = transport->GetDevicesInfo(bytes);
    // The transport stays set after this failure but no nodes are listed, so QueryInterface
    // answers E_NOINTERFACE.
    if (result < 0) return result;
    IODevicesInfoRecord info;
    std::memcpy(&info, bytes, sizeof info);
    ULONG count = info.nodeCount;
    if (count > kMaxNodes) {
        // The record has room for kMaxNodes addresses only.
        LOG4CXX_WARN(Logger(), "SetTransport: the engine reported "
                                   << count << " I/O device nodes, only the first " << kMaxNodes
                                   << " are used");
        const std::string narrow = "The engine reported " + std::to_string(count) +
                                   " I/O device nodes; only the first " +
                                   std::to_string(kMaxNodes) + " are used";
        const std::u16string text(narrow.begin(), narrow.end());
        platform::EventSource(u"Tarn", nullptr)
            .Report(platform::EVENTLOG_WARNING_TYPE, 0, 0, {std::u16string_view(text)});
        // Without this limit the loop below would read past the record's addresses and write past
        // the node array.
        count = kMaxNodes;
    }
    for (ULONG i = 0; i < count; ++i) {
        auto node = std::make_unique<CHostIODevicesNode>(*this);
        // The unique_ptr still owns the node here, so a failed Init frees it; nodes already added
        // stay listed.
        if (node->Init(static_cast<BYTE>(i), info.nodes[i].address) != S_OK) {
            return E_FAIL;
        }
        const std::lock_guard lock(nodesLock_);
        // Ownership passes to the list. From here the node is freed by Unlist or by the last
        // Release after it.
        nodes_[nodeCount_++] = node.release();
    }
    return S_OK;
}

void CHostIODevicesManager::RemoveAllNodes() {
    // Cleared first, so requests started from now on fail while the nodes are being taken down.
    transport_.store(nullptr);
    DeleteNodes();
}

void CHostIODevicesManager::DeleteNodes() {
    std::array<CHostIODevicesNode*, kMaxNodes> listed{};
    {
        const std::lock_guard lock(nodesLock_);
        // The list is swapped out under the lock and unlisted after it, so other threads see an
        // empty list at once and no node is deleted while nodesLock_ is held.
        listed = std::exchange(nodes_, {});
        nodeCount_ = 0;
    }
    for (CHostIODevicesNode* node : listed) {
        if (node != nullptr) node->Unlist();
    }
}

ULONG CHostIODevicesManager::NodeCount() const {
    const std::lock_guard lock(nodesLock_);
    return nodeCount_;
}

// The pointer comes without a reference, so it can be relied on only while the node stays listed.
CHostIODevicesNode* CHostIODevicesManager::Node(ULONG index) const {
    const std::lock_guard lock(nodesLock_);
    return index < nodeCount_ ? nodes_[index] : nullptr;
}

HRESULT CHostIODevicesManager::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Without nodes the object offers no interface at all, not even IUnknown.
    if (NodeCount() == 0) return E_NOINTERFACE;
    // Each interface needs its own cast, as the two bases may lie at different addresses. IUnknown
    // is answered through the same base each time, which keeps the object's identity constant.
    if (iid == IID_IUnknown || iid == IID_IIODevicesManager) {
        *out = static_cast<IIODevicesManager*>(this);
    } else if (iid == IID_IIODeviceManagerMonitoring) {
        *out = static_cast<IIODeviceManagerMonitoring*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CHostIODevicesManager::AddRef() {
    return references_.fetch_add(1) + 1;
}

ULONG CHostIODevicesManager::Release() {
    // The owner ends the object; an extra Release only leaves the count at 0.
    ULONG count = references_.load();
    // A failed exchange reloads count, so the test for 0 is made again before each try and the
    // count cannot wrap below 0.
    while (count != 0 && !references_.compare_exchange_weak(count, count - 1)) {
    }
    return count == 0 ? 0 : count - 1;
}

// ---- requests -------------------------------------------------------------------------------

HRESULT CHostIODevicesManager::Request(BYTE node, BYTE address1, BYTE address2, DWORD code,
                                       BYTE subCode, const BYTE* input, WORD inputSize,
                                       BYTE* output, WORD outputSize) {
    // Loaded once, so the null test and the call use the same pointer even if the transport is
    // changed in between.
    auto* transport = transport_.load();
    if (transport == nullptr) return E_FAIL;
    return transport->SendIODeviceIOControl(node, address1, address2, code, subCode, input,
                                            inputSize, output, outputSize, kRequestTimeout);
}

HRESULT CHostIODevicesManager::ManagerRequest(DWORD code, BYTE subCode, const BYTE* input,
                                              WORD inputSize, BYTE* output, WORD outputSize) {
    return Request(kIODeviceManager, kIODeviceManager, kIODeviceManager, code, subCode, input,
                   inputSize, output, outputSize);
}

HRESULT CHostIODevicesManager::NodeRequest(BYTE subCode, const BYTE* input, WORD inputSize,
                                           BYTE* output, WORD outputSize) {
    // Node requests share one control code and are told apart by subCode.
    return Request(0, kIODeviceEveryNode, kIODeviceManager, CONDUVA_IOCONTROL_NODE, subCode, input,
                   inputSize, output, outputSize);
}

// ---- IIODevicesManager ----------------------------------------------------------------------

HRESULT CHostIODevicesManager::SetAdviseSink(IIODevicesManagerAdviseSink* sink) {
    const std::lock_guard lock(sinkLock_);
    // The new sink is referenced before the old one is released, so setting the same sink again
    // cannot drop its last reference.
    if (sink != nullptr) sink->AddRef();
    IIODevicesManagerAdviseSink* previous = sink_;
    sink_ = sink;
    if (previous != nullptr) previous->Release();
    return S_OK;
}

HRESULT CHostIODevicesManager::GetNodes(IIODeviceNode*** nodes, ULONG* count) {
    if (nodes == nullptr || count == nullptr) return E_INVALIDARG;
    *nodes = nullptr;
    *count = 0;
    const std::lock_guard lock(nodesLock_);
    // An empty list is a success with a null array and a count of 0.
    if (nodeCount_ == 0) return S_OK;
    auto* array = static_cast<IIODeviceNode**>(CoTaskMemAlloc(nodeCount_ * sizeof(IIODeviceNode*)));
    if (array == nullptr) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < nodeCount_; ++i) {
        array[i] = nodes_[i];
        // Each reference is taken under nodesLock_, before DeleteNodes can pull the node out. The
        // caller has to release every entry and free the array with CoTaskMemFree.
        array[i]->AddRef();
    }
    *nodes = array;
    *count = nodeCount_;
    return S_OK;
}

HRESULT CHostIODevicesManager::StartAudioStream() {
    return ManagerRequest(CONDUVA_IOCONTROL_START_AUDIO_STREAM, 0, nullptr, 0, nullptr, 0);
}

HRESULT CHostIODevicesManager::StopAudioStream() {
    return ManagerRequest(CONDUVA_IOCONTROL_STOP_AUDIO_STREAM, 0, nullptr, 0, nullptr, 0);
}

// Brackets may nest, and only the outermost pair reaches the engine: two enters and two leaves
// send one enter request and one leave request.
HRESULT CHostIODevicesManager::EnterConfigurationMode() {
    if (nesting_.fetch_add(1) != 0) return S_OK;
    const HRESULT result =
        ManagerRequest(CONDUVA_IOCONTROL_ENTER_CONFIGURATION_MODE, 0, nullptr, 0, nullptr, 0);
    // A bracket that never opened must not hold later ones back from reaching the engine.
    if (result < 0) nesting_.fetch_sub(1);
    return result;
}

HRESULT CHostIODevicesManager::LeaveConfigurationMode(LONG* changed) {
    if (changed != nullptr) *changed = 0;
    // Never below 0: a leave without an enter has nothing to close.
    LONG count = nesting_.load();
    do {
        if (count <= 0) return S_FALSE;
    } while (!nesting_.compare_exchange_weak(count, count - 1));
    // The count before the decrement is tested, so 2 means that an outer bracket is still open and
    // S_FALSE is returned without a request.
    if (count > 1) return S_FALSE;
    BYTE answer = 0;
    const HRESULT result = ManagerRequest(CONDUVA_IOCONTROL_LEAVE_CONFIGURATION_MODE, 0, nullptr, 0,
                                          &answer, sizeof answer);
    // The nesting count has already gone down and stays down after a failure, so the next enter is
    // sent to the engine again.
    if (result < 0) return result;
    // Only an answer of 1 is reported as changed, while any nonzero answer notifies the sink. An
    // answer of 2 gives 0 here and still triggers the call below.
    if (changed != nullptr) *changed = answer == 1 ? 1 : 0;
    if (answer != 0) {
        const std::lock_guard lock(sinkLock_);
        // Called with sinkLock_ held, so another thread cannot replace and release the sink during
        // the call.
        if (sink_ != nullptr) sink_->OnIODevicesChanged();
    }
    return S_OK;
}

HRESULT CHostIODevicesManager::IsSupported(ULONG, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 1;
    return S_OK;
}

HRESULT CHostIODevicesManager::SetSamplingRate(ULONG rateType) {
    // The rate goes out as a mask together with the format that stands for PCM.
    const SamplingRateRecord input{RateTypeToMask(rateType),
                                   iodevices::ConvertAudioMode2EAudioDataFormat(kPcmMode)};
    return ManagerRequest(CONDUVA_IOCONTROL_SAMPLING_RATE, kSamplingRateSet,
                          reinterpret_cast<const BYTE*>(&input), sizeof input, nullptr, 0);
}

HRESULT CHostIODevicesManager::GetSamplingRate(ULONG* rateType) {
    if (rateType == nullptr) return E_INVALIDARG;
    DWORD mask = 0;
    const HRESULT result = ReadEngineRateMask(transport_.load(), &mask);
    if (result < 0) return result;
    *rateType = MaskToRateType(mask);
    return result;
}

HRESULT CHostIODevicesManager::GetFrameSize(ULONG* frameSize) {
    if (frameSize == nullptr) return E_INVALIDARG;
    BYTE output[4] = {};
    const HRESULT result = ManagerRequest(CONDUVA_IOCONTROL_SAMPLING_RATE, kSamplingRateFrameSize,
                                          nullptr, 0, output, sizeof output);
    if (result < 0) return result;
    *frameSize = ReadWord(output);
    return result;
}

// Answers from stored members without asking the engine. pairB and pairC must each have room for
// two values.
HRESULT CHostIODevicesManager::GetStatus(LONG* a, LONG* pairB, LONG* pairC, BYTE* flag) {
    if (a == nullptr || pairB == nullptr || pairC == nullptr || flag == nullptr)
        return E_INVALIDARG;
    *a = statusA_;
    pairB[0] = statusB_[0];
    pairB[1] = statusB_[1];
    pairC[0] = statusC_[0];
    pairC[1] = statusC_[1];
    *flag = statusFlag_;
    return S_OK;
}

HRESULT CHostIODevicesManager::GetClockLockState(LPWSTR* name, ULONG* state) {
    if (name == nullptr || state == nullptr) return E_INVALIDARG;
    *name = nullptr;
    BYTE output[4] = {};
    const HRESULT result = NodeRequest(kNodePTPLockState, nullptr, 0, output, sizeof output);
    if (result < 0) return result;
    *name = platform::com::TaskString(u"PTP");
    // The state is written only after the name was allocated, so running out of memory leaves it
    // untouched. The name is a task-allocator string handed to the caller.
    if (*name == nullptr) return E_OUTOFMEMORY;
    *state = ReadWord(output);
    return result;
}

HRESULT CHostIODevicesManager::FindNode(ULONG word1, ULONG word2, IIODeviceNode** node) {
    if (node == nullptr) return E_INVALIDARG;
    *node = nullptr;
    const std::lock_guard lock(nodesLock_);
    for (ULONG i = 0; i < nodeCount_; ++i) {
        // Both address words must match. The reference is taken before the lock is released, so
        // the node cannot disappear on its way to the caller.
        if (nodes_[i]->AddressWord(0) == word1 && nodes_[i]->AddressWord(1) == word2) {
            *node = nodes_[i];
            (*node)->AddRef();
            return S_OK;
        }
    }
    return E_FAIL;
}

// ---- IIODeviceManagerMonitoring -------------------------------------------------------------

HRESULT CHostIODevicesManager::GetSinkCount(BYTE* count) {
    if (count == nullptr) return E_INVALIDARG;
    BYTE output = 0;
    const HRESULT result = NodeRequest(kNodeSinkCount, nullptr, 0, &output, sizeof output);
    // The answer arrives in a local and is copied on success, so a failed request does not disturb
    // the caller's value.
    if (result >= 0) *count = output;
    return result;
}

HRESULT CHostIODevicesManager::GetSinkPeriodStatistic(BYTE sink, ULONG* value) {
    if (value == nullptr) return E_INVALIDARG;
    BYTE output[4] = {};
    const HRESULT result =
        NodeRequest(kNodeSinkPeriodStatistic, &sink, sizeof sink, output, sizeof output);
    if (result >= 0) *value = ReadWord(output);
    return result;
}

HRESULT CHostIODevicesManager::GetMinSinkMargin(LONG* margin) {
    if (margin == nullptr) return E_INVALIDARG;
    BYTE output[4] = {};
    const HRESULT result = NodeRequest(kNodeMinSinkMargin, nullptr, 0, output, sizeof output);
    if (result >= 0) *margin = ReadLong(output);
    return result;
}

// Shared by the getters that return two words; subCode alone selects the statistic. Both pointers
// are required, and nothing is sent if either is null.
HRESULT CHostIODevicesManager::PairRequest(BYTE subCode, LONG* first, LONG* second) {
    if (first == nullptr || second == nullptr) return E_INVALIDARG;
    NodeWordPair answer{};
    const HRESULT result = NodeRequest(subCode, nullptr, 0, reinterpret_cast<BYTE*>(&answer),
                                       sizeof answer);
    if (result >= 0) {
        *first = answer.first;
        *second = answer.second;
    }
    return result;
}

HRESULT CHostIODevicesManager::GetArrivalJitterRange(LONG* low, LONG* high) {
    return PairRequest(kNodeArrivalJitterRange, low, high);
}

HRESULT CHostIODevicesManager::GetSinkStatistics(LONG* first, LONG* second) {
    return PairRequest(kNodeSinkStatistics, first, second);
}

HRESULT CHostIODevicesManager::GetSendPassTimes(LONG* first, LONG* second) {
    return PairRequest(kNodeSendPassTimes, first, second);
}

HRESULT CHostIODevicesManager::GetTICIntervals(LONG* low, LONG* high) {
    return PairRequest(kNodeTICIntervals, low, high);
}

HRESULT CHostIODevicesManager::GetPTPStatistics(FLOAT* value0, LONG* value1, LONG* value2,
                                                LONG* value3, LONG* value4, LONG* value5,
                                                LONG* value6, LONG* value7, LONG* value8,
                                                LONG* value9) {
    // The order of this array is the mapping: value1 receives words[0] and value9 receives
    // words[8]. Changing it would swap values without any error.
    LONG* words[] = {value1, value2, value3, value4, value5, value6, value7, value8, value9};
    if (value0 == nullptr) return E_INVALIDARG;
    for (LONG* word : words) {
        if (word == nullptr) return E_INVALIDARG;
    }
    PTPStatistics answer{};
    const HRESULT result = NodeRequest(kNodePTPStatistics, nullptr, 0,
                                       reinterpret_cast<BYTE*>(&answer), sizeof answer);
    if (result < 0) return result;
    *value0 = answer.value0;
    for (std::size_t i = 0; i < std::size(words); ++i) *words[i] = answer.words[i];
    return result;
}

HRESULT CHostIODevicesManager::GetSinkLosses(SinkLossRecord* losses) {
    if (losses == nullptr) return E_INVALIDARG;
    SinkLossRecord answer{};
    const HRESULT result =
        NodeRequest(kNodeSinkLosses, nullptr, 0, reinterpret_cast<BYTE*>(&answer), sizeof answer);
    if (result < 0) return result;
    // The engine's count says how much of the table it filled.
    if (answer.count > kMaxSinkLossEntries || answer.count > answer.sinks) {
        LOG4CXX_WARN(Logger(), "sink losses: an answer of " << answer.count << " entries for "
                                                            << answer.sinks << " sinks refused");
        return E_FAIL;
    }
    // Entries beyond the count are blanked so that leftovers do not reach the caller: with a count
    // of 3, entries 0 to 2 are kept and the rest are reset.
    std::fill(std::begin(answer.entries) + answer.count, std::end(answer.entries), SinkLossEntry{});
    *losses = answer;
    return result;
}

HRESULT CHostIODevicesManager::GetNodeDeviations(NodeDeviationRecord* record) {
    if (record == nullptr) return E_INVALIDARG;
    // The answer goes into a local record first, so the caller gets a complete one or keeps what
    // it had.
    NodeDeviationRecord answer{};
    const HRESULT result = NodeRequest(kNodeDeviations, nullptr, 0,
                                       reinterpret_cast<BYTE*>(&answer), sizeof answer);
    if (result < 0) return result;
    *record = answer;
    return result;
}

}  // namespace tarn::kernel
