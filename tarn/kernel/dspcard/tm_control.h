#pragma once
// The kernel control of one PCI DSP card: every request becomes one action on the card's
// command block "TM_Ctrl<n>", answered by the DSP program through "E_H_Ctrl<n>"; and the
// allocator of card memory over the allocation block "TM_Mem<n>". Requests are one at a time
// per block. The card's memory is reached through the manager's information record; every
// card address the card hands over is checked with the manager's address check first.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/devices/dspcard/trimedia_abi.h"
#include "platform/sync/event.h"
#include "tarn/kernel/host_base_control.h"

namespace tarn::kernel {

// Waits of the two blocks; settings so that tests run short.
struct TMWaits {
    std::chrono::milliseconds shortPath{1000};
    std::chrono::milliseconds longPath{10000};
    // How long a request first waits for the late answer of a request that timed out.
    std::chrono::milliseconds lateAnswer{1000};
};

// The mailbox of one block: its lock (a nested request on the same thread is refused), the
// late answer owed after a time-out, and the two events.
class TMMailboxLock {
public:
    bool Enter();
    void Leave();

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

class CTMControl final : public CHostBaseControl {
public:
    static constexpr LONG kNotOpen = 41;
    static constexpr LONG kOutsideMemory = 48;
    static constexpr LONG kRefused = 63;
    static constexpr LONG kTimeout = -1;
    static constexpr LONG kWaitFailed = -2;
    static constexpr std::uint32_t kPayloadSize = 256;
    static constexpr std::uint32_t kBlockSize = 276;
    static constexpr std::uint32_t kItemSize = 28;
    // The most items the card may report for one section or table.
    static constexpr std::uint32_t kMaxItems = 1024;

    CTMControl(ULONG frameSize, ULONG resource40Count, ULONG resource41Count, TMWaits waits = {});
    ~CTMControl() override;

    // 2 already open, 0 failure, 1 open.
    LONG Open(tmmanHandle dsp, ULONG board);
    bool IsOpen() const { return open_; }

    LONG SendAction(LONG action, ULONG a1, ULONG a2, ULONG a3, ULONG* answer,
                    ULONG* second = nullptr);
    LONG ProcessSendAction(LONG action, ULONG a1, ULONG a3, const void* payload, ULONG length,
                           ULONG* longAnswer);

    // Between requests only.
    void SetWaits(TMWaits waits) { waits_ = waits; }
    // Multimedia-clock milliseconds for the status cache; tests inject their own.
    void SetClock(std::function<std::uint32_t()> clock) { clock_ = std::move(clock); }

    // ---- kernel control ----
    LONG Attach(HostAttachCallback callback, void* context, ULONG inputLimit, ULONG outputLimit,
                ULONG withLiveIo, ULONG withExtraIo, ULONG withInserts, ULONG withBus,
                LONG processingMode) override;
    LONG SetSamplingRate(ULONG rateHz, tagTarnAudioMode mode, ULONG valueA, ULONG valueB) override;
    LONG SyncSamplingRate(ULONG rateHz) override;
    LONG CommitSamplingRate(ULONG rateHz) override;
    LONG GetEntryPoint(ULONG moduleKind, ULONG* entryPoint) override;
    LONG AddModule(ULONG descriptor, ULONG position) override;
    LONG RemoveModule(ULONG descriptor) override;
    LONG ReplaceModule(ULONG descriptor, ULONG position) override;
    LONG ConnectPatch(ULONG kernel, ULONG effect, LONG preMix, ULONG priority) override;
    LONG DisconnectPatch(ULONG kernel, ULONG effect, LONG preMix) override;
    LONG ReconnectPatch(ULONG kernel, ULONG effect, LONG preMix, ULONG priority) override;
    LONG GetLoad(ULONG processor, FLOAT* load, FLOAT* load2) override;
    LONG GetCoreCount(ULONG* count) override;
    LONG GetTimeCodeEvent(platform::Event** event) override;
    LONG StartTimeCode() override;
    LONG StopTimeCode() override;
    LONG SetFrameRate(tagTarnFrameRate rate) override;
    LONG SetVideoFormat(tagTarnVideoFormat format) override;
    LONG SetReferenceSource(tagTarnReferenceSource source) override;
    LONG IsVitcInputSupported(LONG* supported) override;
    LONG IsVitcOutputSupported(LONG* supported) override;
    LONG IsBurnInSupported(LONG* supported) override;
    LONG SetTimeCodeByteA(LONG value) override;
    LONG GetTimeCodeByteA(LONG* value) override;
    LONG SetTimeCodeByteB(LONG value) override;
    LONG GetTimeCodeByteB(LONG* value) override;
    LONG SetTimeCodeByteC(LONG value) override;
    LONG GetTimeCodeByteC(LONG* value) override;
    LONG SetTimeCodeValueD(LONG value) override;
    LONG GetTimeCodeValueD(LONG* value) override;
    LONG GetTimeCodeValueE(LONG* value) override;
    LONG SetVideoConfiguration(ULONG flags, ULONG value) override;
    LONG SetBurnIn(ULONG position, ULONG flags, ULONG third) override;
    LONG SetLtcOutputLevel(ULONG level) override;
    LONG SetVitcOutputLines(ULONG first, ULONG second) override;
    LONG SetVitcInputLines(ULONG first, ULONG second) override;
    LONG IsInputSignalPresent(tagTarnInputSignal mask, ULONG* present) override;
    LONG SetSyncSource(tagTarnSyncSource source) override;
    LONG GetSyncStatus(tagTarnInputSignal* signalToLock, LONG* locked) override;
    LONG IsAudioInterfacePresent(tagTarnAudioInterface audioInterface, LONG* present) override;
    LONG GetMonitoringRange(ULONG* first, ULONG* last) override;
    LONG GetInputRange(tagTarnDCInputSelection selection, ULONG* first, ULONG* last) override;
    LONG GetInputChannelTable(tagTarnDCInputSelection selection, ULONG* count,
                              const ChannelTableEntry** table) override;
    LONG GetOutputRange(tagTarnDCOutputSelection selection, ULONG* first, ULONG* last) override;
    LONG GetOutputChannelTable(tagTarnDCOutputSelection selection, ULONG* count,
                               const ChannelTableEntry** table) override;
    LONG SetInputSelection(tagTarnDCInputSelection selection) override;
    LONG IsInputSupported(tagTarnDCInputSelection selection, LONG* supported) override;
    LONG SetOutputSelection(tagTarnDCOutputSelection selection) override;
    LONG IsOutputSupported(tagTarnDCOutputSelection selection, LONG* supported) override;
    LONG EnableMasterSync(LONG enable) override;
    LONG GetInputAuxTable(ULONG* count, const ChannelTableEntry** table) override;
    LONG GetOutputAuxTable(ULONG* count, const ChannelTableEntry** table) override;
    LONG GetAuxValue(LONG* value) override;
    LONG SetMultiBoardRole(LONG role) override;
    LONG SetRoutingParameter(ULONG value) override;
    LONG SetAudioMode(tagTarnAudioMode mode, tagTarnAudioDataFormat input,
                      tagTarnAudioDataFormat output) override;
    LONG SetTdmSlotModeA(ULONG slot, ULONG mode) override;
    LONG SetTdmSlotModeB(ULONG slot, ULONG mode) override;
    LONG SetDsdMode(LONG option) override;

    // ---- card operations ----
    LONG SendDCCommand(ULONG command, ULONG argument, ULONG* result);
    // The card's kernel-type word and the requests made so far.
    LONG GetKernelType(ULONG* type, ULONG* requests);
    // Board parameter `number` (action 92): its value.
    LONG GetBoardParameter(ULONG number, ULONG* value);
    // The card address of the board's I/O block (action 50); 0 unless 4 bytes there pass the
    // manager's check.
    LONG GetBoardIoBlock(ULONG* address);
    // The board-information block's card address (action 68), asked once.
    LONG GetBoardInformationBlock(ULONG* address);
    // Board settings: with a byte answer (90), plain (91), varispeed (93).
    LONG BoardSettingByte(ULONG first, ULONG second, BYTE* out);
    LONG BoardSetting(ULONG first, ULONG second, BYTE third);
    LONG BoardVarispeed(ULONG first, ULONG second);
    // Video-input termination (94/95), word-clock termination (96/97), RS-422 direction
    // (98/99): `which` 0, 1 or 2.
    LONG SetBoardSwitch(ULONG which, ULONG value);
    LONG GetBoardSwitch(ULONG which, ULONG* value);
    // Work clock at twice the rate (106/107).
    LONG SetDoubleWorkClock(ULONG on);
    LONG GetDoubleWorkClock(LONG* on);
    // The card's hardware status (201): bits 1, 2, 4 and 8 of its low byte.
    LONG GetHardwareStatus(LONG* status);
    // The DSP timer (210 start, 211 stop, 212 period).
    LONG StartDspTimer(ULONG period);
    LONG StopDspTimer();
    LONG SetDspTimerPeriod(ULONG period);
    // Direct I/O: buffer size (300), block size (301), the argument-free steps (302, 303), the
    // rings (304 second, 306 first) and their gets (305, 307), the DMA load (308).
    LONG SetDirectIoBufferSize(ULONG value);
    LONG GetDirectIoBlockSize(ULONG* value);
    LONG DirectIoStep(LONG action);
    LONG SetDirectIoRing(bool first, ULONG count, bool enabled);
    LONG GetDirectIoRing(bool first, ULONG argument, ULONG* value);
    LONG GetDmaLoad(ULONG* value);
    // Loads effect code from `file` (action 30): its handle.
    LONG LoadEffectCode(const char* file, ULONG* handle);

    // The class and index of the item at `address` (7 and 0 when it is none of the tables').
    void LookupResource(ULONG address, ULONG* resourceClass, ULONG* index) const;

    static ULONG RateIndex(ULONG value) { return value >= 1 && value <= 4 ? value : 0; }
    static ULONG FrameRateWord(LONG rate) {
        return rate == 0 || (rate >= 2 && rate <= 7) ? static_cast<ULONG>(rate) : 1;
    }
    static ULONG SyncSourceWord(LONG source);
    static ULONG VideoCode(tagTarnVideoFormat format);
    static tagTarnVideoFormat VideoFormatOf(ULONG code);

private:
    struct Item {
        std::uint32_t address;
        ULONG index;
    };
    LONG Simple(LONG action, ULONG a1, ULONG a2, ULONG a3, ULONG* answer = nullptr,
                ULONG* second = nullptr);
    LONG Flag(LONG action, ULONG a3, LONG* out);
    LONG Exchange(LONG action, ULONG a1, ULONG a2, ULONG a3, const void* payload, ULONG length,
                  bool longPath, ULONG* answer, ULONG* second, ULONG* longAnswer);
    // The host view of `length` bytes at card address `address`; null unless the manager's
    // check accepts them.
    const std::byte* Card(std::uint32_t address, std::uint64_t length) const;
    LONG ReadTable(LONG action, ULONG a3, std::vector<ChannelTableEntry>& store, ULONG* count,
                   const ChannelTableEntry** table);
    LONG RefreshStatus();
    void Close();

    const ULONG count40_;
    const ULONG count41_;
    TMWaits waits_;
    std::function<std::uint32_t()> clock_;
    ULONG board_ = 0;
    tmmanHandle dsp_ = 0;
    tmmanDSPInfo info_{};
    std::uint32_t offset_ = 0;
    std::byte* memory_ = nullptr;
    std::atomic<bool> open_{false};
    TMMailboxLock lock_;
    bool owesAnswer_ = false;
    tmmanHandle block_ = 0;
    std::byte* host_ = nullptr;
    platform::Event hostCtrl_{platform::ResetMode::Auto};
    platform::Event answerCtrl_{platform::ResetMode::Auto};
    platform::Event timeCode_{platform::ResetMode::Auto};
    platform::Event timer_{platform::ResetMode::Auto};
    tmmanHandle events_[4] = {};
    std::atomic<std::uint32_t> requests_{0};

    // Guards the status and presence caches, the master-sync value and the SDIF remap.
    mutable std::mutex cacheLock_;
    std::uint32_t statusAddress_ = 0;
    std::uint32_t statusCache_[3] = {};
    std::uint32_t statusTime_ = 0;
    bool statusCached_ = false;
    bool syncAsked_ = false;
    bool sdifRemap_ = false;
    std::map<LONG, bool> presence_;
    LONG masterSync_ = -1;
    std::uint32_t boardInfo_ = 0;

    // Enumeration tables (blocks 42, 43, 44, 45, 46, 40, 41).
    std::vector<Item> items_[7];
    std::vector<ChannelTableEntry> inputTable_, outputTable_, inputAux_, outputAux_;
    LONG inputFirst_ = 0, inputLast_ = -1, outputFirst_ = 0, outputLast_ = -1;
    ULONG extraInFirst_ = 0, extraInLast_ = 0, extraOutFirst_ = 0, extraOutLast_ = 0;
    ULONG extraOutputs_ = 0;
};

class CTMMemoryAllocation final : public CHostBaseMemoryAllocator {
public:
    explicit CTMMemoryAllocation(TMWaits waits = {});
    ~CTMMemoryAllocation() override;

    LONG Open(tmmanHandle dsp, ULONG board);
    std::uint32_t Alloc(std::uint32_t size) override;
    void Free(std::uint32_t address) override;
    void* Map(std::uint32_t handle, std::size_t bytes) override;
    std::uint32_t GetOffset() override { return offset_; }
    // The card memory's mapping here less its first address; false while it is not mapped.
    bool GetHostOffset(std::intptr_t* offset) override;
    std::uint32_t AllocLarge(std::uint32_t size) override { return Alloc(size); }
    void FreeLarge(std::uint32_t handle) override { Free(handle); }
    std::uint32_t ToHost(std::uint32_t address) const { return address + offset_; }
    // Between requests only.
    void SetWaits(TMWaits waits) { waits_ = waits; }

private:
    // The card's answer word, 0 on failure.
    std::uint32_t Request(std::int32_t action, std::uint32_t a4, std::uint32_t a8);
    std::uint32_t Exchange(std::int32_t action, std::uint32_t a4, std::uint32_t a8, bool* ok);

    TMWaits waits_;
    ULONG board_ = 0;
    tmmanHandle dsp_ = 0;
    tmmanDSPInfo info_{};
    std::uint32_t offset_ = 0;
    std::byte* memory_ = nullptr;
    bool open_ = false;
    TMMailboxLock lock_;
    // The action whose answer did not come in time (-1: none owed).
    std::int32_t owed_ = -1;
    tmmanHandle block_ = 0;
    std::byte* host_ = nullptr;
    platform::Event hostMem_{platform::ResetMode::Auto};
    platform::Event answerMem_{platform::ResetMode::Auto};
    tmmanHandle events_[2] = {};
};

}  // namespace tarn::kernel
