#pragma once
// The host side of Vorak's I/O devices manager: every call becomes one synchronous I/O device
// request through the Tessel control's transport (command 128), addressed to Vorak's manager
// (254, 254, 254) or to node 0 (0, 255, 254). The manager owns one host node per device node
// that Vorak reported.
//
// The manager lives as long as its owner: AddRef and Release count references on it but never
// delete. A node's references count on the manager too while it is listed; a node handed out by
// GetNodes or FindNode outlives its removal from the list until its last Release. Any thread
// may call; the requests are serialised by the controller channel, the advise sink is swapped
// and told under the manager's lock.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "iodevices/io_devices_manager.h"
#include "platform/sync/critical_section.h"
#include "tarn/kernel/rtx/io_devices_interfaces.h"
#include "vncommon/channel/io_devices_layout.h"

namespace tarn::kernel {

// The rate type of the I/O devices manager's interface (0 to 7, IODevicesRateTypeToHz) as a
// rate bit and as a rate factor; an unknown type is 48000 Hz.
DWORD RateTypeToMask(DWORD rateType);
DWORD RateTypeToFactor(DWORD rateType);
// An unknown rate bit is type 1 (48000 Hz).
DWORD MaskToRateType(DWORD mask);

// The rate bit the engine's I/O devices manager runs at, as it answers it, asked through
// `transport` (Vorak's manager); E_FAIL without a transport. Usable before any host manager.
HRESULT ReadEngineRateMask(iodevices::CIODevicesManagerBase* transport, DWORD* mask);

class CHostIODevicesManager;

class CHostIODevicesNode final : public IIODeviceNode {
public:
    static constexpr BYTE kNoIndex = 255;
    static constexpr std::size_t kMacSize = 6;

    explicit CHostIODevicesNode(CHostIODevicesManager& manager) : manager_(&manager) {}
    ~CHostIODevicesNode() = default;
    CHostIODevicesNode(const CHostIODevicesNode&) = delete;
    CHostIODevicesNode& operator=(const CHostIODevicesNode&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetAddress(ULONG* address) override;
    HRESULT GetName(LPWSTR* name) override;
    // Once, with a real index; E_FAIL for index 255, a null address or a second Init.
    HRESULT Init(BYTE index, const BYTE* address) override;
    HRESULT Reserved() override { return S_OK; }

    BYTE Index() const { return index_; }
    ULONG AddressWord(std::size_t word) const { return address_[word]; }
    // The manager lets go of a node it made: the references handed out keep it (without
    // counting on the manager any more) and the last of them deletes it.
    void Unlist();

private:
    std::mutex lock_;
    CHostIODevicesManager* manager_;  // lock_; null once unlisted
    ULONG references_ = 0;            // lock_; handed out, the list's own not counted
    bool listed_ = true;              // lock_
    BYTE index_ = kNoIndex;
    ULONG address_[2] = {};
};

class CHostIODevicesManager final : public IIODevicesManager, public IIODeviceManagerMonitoring {
public:
    static constexpr std::size_t kMaxNodes = channel::kMaxDeviceNodes;
    static constexpr DWORD kRequestTimeout = channel::kIODeviceCommandTimeout;
    // The status block as it stands until the engine reports one.
    static constexpr LONG kInitialStatus = 2;

    CHostIODevicesManager() = default;
    // Deletes the nodes and lets the sink go.
    ~CHostIODevicesManager();
    CHostIODevicesManager(const CHostIODevicesManager&) = delete;
    CHostIODevicesManager& operator=(const CHostIODevicesManager&) = delete;

    // Keeps `transport` (null empties the manager) and makes one node per device node that its
    // device information names; nodes of an earlier transport go first. A count above
    // kMaxNodes keeps the first kMaxNodes and reports the rest. The first failing request's
    // result, or E_FAIL when a node cannot be initialised (that node is not kept).
    HRESULT SetTransport(iodevices::CIODevicesManagerBase* transport);
    // Forgets the transport and deletes every node.
    void RemoveAllNodes();

    ULONG NodeCount() const;
    CHostIODevicesNode* Node(ULONG index) const;
    LONG ConfigurationNesting() const { return nesting_.load(); }
    ULONG References() const { return references_.load(); }
    bool IsSinkLockHeldByCurrentThread() const { return sinkLock_.IsOwnedByCurrentThread(); }

    // ---- IUnknown (one identity for both faces) ----------------------------------------------
    // E_NOINTERFACE for everything while there is no node.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ---- IIODevicesManager -------------------------------------------------------------------
    HRESULT SetAdviseSink(IIODevicesManagerAdviseSink* sink) override;
    HRESULT GetNodes(IIODeviceNode*** nodes, ULONG* count) override;
    HRESULT StartAudioStream() override;
    HRESULT StopAudioStream() override;
    HRESULT EnterConfigurationMode() override;
    HRESULT LeaveConfigurationMode(LONG* changed) override;
    HRESULT IsSupported(ULONG id, LONG* supported) override;
    HRESULT SetSamplingRate(ULONG rateType) override;
    HRESULT GetSamplingRate(ULONG* rateType) override;
    HRESULT GetFrameSize(ULONG* frameSize) override;
    // A position the interface keeps without an operation.
    HRESULT Reserved() override { return E_NOTIMPL; }
    HRESULT GetStatus(LONG* a, LONG* pairB, LONG* pairC, BYTE* flag) override;
    HRESULT GetClockLockState(LPWSTR* name, ULONG* state) override;
    HRESULT FindNode(ULONG word1, ULONG word2, IIODeviceNode** node) override;

    // ---- IIODeviceManagerMonitoring ----------------------------------------------------------
    HRESULT GetSinkCount(BYTE* count) override;
    HRESULT GetSinkPeriodStatistic(BYTE sink, ULONG* value) override;
    HRESULT GetMinSinkMargin(LONG* margin) override;
    HRESULT GetArrivalJitterRange(LONG* low, LONG* high) override;
    HRESULT GetSinkStatistics(LONG* first, LONG* second) override;
    HRESULT GetSendPassTimes(LONG* first, LONG* second) override;
    HRESULT GetTICIntervals(LONG* low, LONG* high) override;
    // Nothing is written unless the request succeeds; its failure is returned.
    HRESULT GetPTPStatistics(FLOAT* value0, LONG* value1, LONG* value2, LONG* value3, LONG* value4,
                             LONG* value5, LONG* value6, LONG* value7, LONG* value8,
                             LONG* value9) override;
    // E_FAIL for an answer whose count does not fit its table; nothing written then.
    HRESULT GetSinkLosses(channel::SinkLossRecord* losses) override;
    HRESULT GetNodeDeviations(channel::NodeDeviationRecord* record) override;

private:
    // E_FAIL without a transport.
    HRESULT Request(BYTE node, BYTE address1, BYTE address2, DWORD code, BYTE subCode,
                    const BYTE* input, WORD inputSize, BYTE* output, WORD outputSize);
    HRESULT ManagerRequest(DWORD code, BYTE subCode, const BYTE* input, WORD inputSize,
                           BYTE* output, WORD outputSize);
    HRESULT NodeRequest(BYTE subCode, const BYTE* input, WORD inputSize, BYTE* output,
                        WORD outputSize);
    HRESULT PairRequest(BYTE subCode, LONG* first, LONG* second);
    void DeleteNodes();

    std::atomic<iodevices::CIODevicesManagerBase*> transport_{nullptr};
    mutable std::mutex nodesLock_;
    std::array<CHostIODevicesNode*, kMaxNodes> nodes_{};  // listed (CHostIODevicesNode::Unlist)
    ULONG nodeCount_ = 0;
    mutable platform::CriticalSection sinkLock_;
    IIODevicesManagerAdviseSink* sink_ = nullptr;
    std::atomic<LONG> nesting_{0};
    std::atomic<ULONG> references_{0};
    LONG statusA_ = kInitialStatus;
    LONG statusB_[2] = {};
    LONG statusC_[2] = {};
    BYTE statusFlag_ = 0;
};

}  // namespace tarn::kernel
