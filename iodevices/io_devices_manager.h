#pragma once
// Vorak's single owner of the audio I/O hardware: up to four device nodes, through which the
// engine master thread waits for each audio period, learns the sample time, lets the nodes
// place their live channels and closes the period; and the receiver of the host's I/O device
// commands. It keeps the I/O side's rate, audio mode and frame size.
//
// Threads: the controller thread creates, starts, stops and reconfigures it and relays
// commands; the engine master thread runs the per-period operations; the node timers report
// frame losses and read the completed wakes. Rate and layout changes and the configuration
// commands run under the engine's lock, so they never overlap a period; the manager itself
// takes no lock: each counter and flag has one writer.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "iodevices/frame_signal.h"
#include "iodevices/io_devices_node.h"
#include "iodevices/io_devices_types.h"
#include "iodevices/nic_object.h"
#include "iodevices/ravenna_clock.h"
#include "vncommon/channel/io_devices_layout.h"

namespace iodevices {

class CIODN_Ondrel;

class CIODevicesManagerBase {
public:
    virtual HRESULT SendIODeviceIOControl(BYTE node, BYTE address1, BYTE address2, DWORD code,
                                          BYTE subCode, const BYTE* input, WORD inputSize,
                                          BYTE* output, WORD outputSize, DWORD timeout) = 0;
    virtual HRESULT OpenDeviceSharedMemory(BYTE node, BYTE address1, void** out,
                                           DWORD* result) = 0;
    virtual HRESULT CloseDeviceSharedMemory(void* handle) = 0;
    virtual HRESULT GetDevicesInfo(BYTE (&info)[channel::kIODevicesInfoRecordSize]) = 0;
    virtual HRESULT GetLiveInInfo(DWORD index, BYTE* info) = 0;
    virtual HRESULT GetLiveOutInfo(DWORD index, BYTE* info) = 0;
    virtual HRESULT GetMonitorInfo(DWORD index, BYTE* info) = 0;

protected:
    ~CIODevicesManagerBase() = default;
};

class CIODevicesManager final : public CIODevicesManagerBase, public IIODevicesNodeOwner {
public:
    static constexpr std::size_t kMaxNodes = channel::kMaxDeviceNodes;

    explicit CIODevicesManager(IIODevicesEnvironment& environment);
    ~CIODevicesManager();
    CIODevicesManager(const CIODevicesManager&) = delete;
    CIODevicesManager& operator=(const CIODevicesManager&) = delete;

    // What a network node is made of; without it no network node is made. Before Init.
    void SetRavennaNodeFactory(const RavennaNodeFactory& factory) { ravennaFactory_ = factory; }

    // `boards` is the board table (header and entries) or empty; a frame size at 1FS of 0 or
    // above what the cards' buffers hold is refused (E_INVALIDARG).
    HRESULT Init(std::span<const BYTE> boards, const channel::IODevicesNetworkConfig& network,
                 WORD frameSizeAt1FS);
    HRESULT Start();
    HRESULT Stop();
    HRESULT Uninit();

    // ---- the engine's period -----------------------------------------------------------------
    // 0 with `frames` the periods to run (more than one when late ones are caught up), 1 when
    // cancelled (a cancel raised while nobody waited ends the next wait). Takes no lock.
    HRESULT WaitOnNextFrame(DWORD& frames);
    // Any thread.
    HRESULT CancelWaitOnNextFrame();
    ULONGLONG GetSampleTime();
    void ReadInputs();
    void PrepareFrame(std::int32_t* offsets, DWORD frame);
    void EndOfFrames();
    // A period the engine left out counts as ended, so that the nodes signal the next one.
    void SkipFrames() { completedWakes_.fetch_add(1, std::memory_order_acq_rel); }
    void ClearLivesInUsage(std::int32_t* offsets);
    void ClearLivesOutUsage();
    void CheckLivesOutUsage(std::int32_t* offsets);

    // ---- lives -------------------------------------------------------------------------------
    DWORD GetLivesInCount() const;
    DWORD GetLivesOutCount() const;
    DWORD GetMonitorsCount() const;
    LiveEntry* GetLivesInRouter(DWORD index);
    LiveEntry* GetLivesOutRouter(DWORD index);
    LiveEntry* GetMonitorRouter(DWORD index);
    HRESULT MemAllocLives();
    HRESULT MemFreeLives();
    HRESULT SetupLives();
    // The board-lives record (count and 24 bytes per board). A count above the node's 16
    // boards, or a record shorter than its count says, is refused (E_INVALIDARG).
    HRESULT SetBoardLives(std::span<const BYTE> record);

    // ---- CIODevicesManagerBase ---------------------------------------------------------------
    HRESULT SendIODeviceIOControl(BYTE node, BYTE address1, BYTE address2, DWORD code,
                                  BYTE subCode, const BYTE* input, WORD inputSize, BYTE* output,
                                  WORD outputSize, DWORD timeout) override;
    HRESULT OpenDeviceSharedMemory(BYTE node, BYTE address1, void** out, DWORD* result) override;
    HRESULT CloseDeviceSharedMemory(void*) override { return S_OK; }
    HRESULT GetDevicesInfo(BYTE (&info)[channel::kIODevicesInfoRecordSize]) override;
    HRESULT GetLiveInInfo(DWORD index, BYTE* info) override;
    HRESULT GetLiveOutInfo(DWORD index, BYTE* info) override;
    HRESULT GetMonitorInfo(DWORD index, BYTE* info) override;

    // ---- configuration -----------------------------------------------------------------------
    HRESULT EnterConfigurationMode();
    HRESULT LeaveConfigurationMode(bool* changed);
    HRESULT StartAudioStream();
    HRESULT StopAudioStream();
    // A rate outside the rate families is refused (E_INVALIDARG) with nothing changed.
    HRESULT SetSamplingRate(DWORD rate, DWORD mode);
    HRESULT IsSamplingRateSupported(DWORD rateBit, DWORD* supported);
    HRESULT StartTimeCode();
    HRESULT StopTimeCode();

    // ---- frame losses ------------------------------------------------------------------------
    // From the node timers once a period; returns the status flag.
    bool ReportFrameLoss(bool lost) override;
    // The status query's (host message 30) and the load query's (180) reads: the flag, and
    // the read that clears it at the next period.
    bool StatusLostFrame() const { return statusLost_.load(std::memory_order_acquire); }
    void CountStatusRead() { statusGeneration_.fetch_add(1, std::memory_order_acq_rel); }
    bool LoadLostFrame() const { return loadLost_.load(std::memory_order_acquire); }
    void CountLoadRead() { loadGeneration_.fetch_add(1, std::memory_order_acq_rel); }

    // ---- readings ----------------------------------------------------------------------------
    DWORD SamplingRate() const override { return rate_.load(std::memory_order_acquire); }
    DWORD AudioMode() const override { return mode_.load(std::memory_order_acquire); }
    DWORD RateFactor() const override { return factor_.load(std::memory_order_acquire); }
    DWORD FrameSizeAt1FS() const override { return frameSizeAt1FS_.load(std::memory_order_acquire); }
    DWORD FrameSizeAtRate() const override { return frameSizeAtRate_.load(std::memory_order_acquire); }
    DWORD CompletedWakes() const override { return completedWakes_.load(std::memory_order_acquire); }
    bool IsNetworkNodePresent() const { return networkNodePresent_; }
    bool IsStreaming() const { return streaming_; }
    bool IsStartPostponed() const { return postponedStart_; }
    DWORD ConfigurationNesting() const { return nesting_; }
    DWORD NodeCount() const { return nodeCount_; }
    CIODevicesNode* Node(DWORD slot) const { return slot < nodeCount_ ? nodes_[slot].get() : nullptr; }
    IIODevicesEnvironment& Environment() const override { return environment_; }

private:
    HRESULT ManagerIOControl(DWORD code, BYTE subCode, const BYTE* input, WORD inputSize,
                             BYTE* output, WORD outputSize);
    // The node and local index of a manager-wide index, through the counts of `Count`.
    template <class Count>
    CIODevicesNode* Locate(DWORD& index, Count count) const;
    // Step 2 of Init: the network node on the card whose MAC is the configured one.
    HRESULT InitNetworkNode(const channel::IODevicesNetworkConfig& network);

    IIODevicesEnvironment& environment_;
    DWORD nesting_ = 0;
    bool postponedStart_ = false;
    bool streaming_ = false;
    // The word the master sleeps on: node 0's, where its frames and the engine's cancel meet,
    // or without a node one for the cancel alone. A cancel not yet taken moves with it.
    CFrameSignal idleSignal_;
    std::atomic<CFrameSignal*> periodSignal_{&idleSignal_};
    void WaitOn(CFrameSignal& signal);
    bool networkNodePresent_ = false;
    std::atomic<DWORD> mode_{0};
    std::atomic<DWORD> rate_{44100};
    std::atomic<DWORD> factor_{1};
    std::atomic<DWORD> frameSizeAt1FS_{64};
    std::atomic<DWORD> frameSizeAtRate_{64};
    std::atomic<DWORD> completedWakes_{1};
    std::atomic<bool> loadLost_{false};
    std::atomic<DWORD> loadGeneration_{0};
    DWORD loadSeenGeneration_ = 0;
    std::atomic<bool> statusLost_{true};
    std::atomic<DWORD> statusGeneration_{0};
    DWORD statusSeenGeneration_ = 0;
    RavennaNodeFactory ravennaFactory_;
    // The card each slot's node runs on (none for the DSP-card node); outlives the node.
    std::array<std::unique_ptr<CNICObject>, kMaxNodes> nics_;
    std::array<std::unique_ptr<CIODevicesNode>, kMaxNodes> nodes_;
    DWORD nodeCount_ = 0;
    // The DSP-card node, when there is one (also in nodes_).
    CIODN_Ondrel* ondrel_ = nullptr;
};

}  // namespace iodevices
