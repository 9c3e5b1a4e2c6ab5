#pragma once
// CAbstractFactory: the back-end behind one kernel handler (the native host engine, a PCI DSP
// card or the Tessel engine). Every engine-level request of the handler becomes one factory
// operation; the bodies here are what a back-end that does not replace them answers, mostly
// "not available", and the settings every back-end treats alike go to its kernel control.
//
// The factory also owns the two timecode callbacks and the worker thread that delivers the
// first one, and the pool of kernel audio packets of the back-ends that keep them in process
// memory.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/types.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "tarn/typelib/tarnlib.h"
#include "tarn/kernel/factory_operations.h"
#include "tarn/kernel/host_base_control.h"
#include "tarn/kernel/manager_operations.h"
#include "tarn/kernel/platform_codes.h"
#include "vncommon/channel/kernel_audio_packet.h"

namespace iodevices {
class CIODevicesManagerBase;
}  // namespace iodevices

namespace tarn::kernel {

// The record that ReadTimeCode fills and the timecode worker hands on: laid out as the DSP
// card's board-information block.
#pragma pack(push, 4)
struct TimeCodeRecord {
    ULONGLONG tickPosition;
    ULONGLONG ltcPosition;
    ULONGLONG vliPosition;
    ULONGLONG ltcWord;
    ULONG ltcSequence;
    ULONGLONG vliWord;
    ULONG vliSequence;
    ULONG frameNumber;
    ULONG reserved52;
    ULONG frameTick;
    BYTE rest[76];
};
#pragma pack(pop)
static_assert(sizeof(TimeCodeRecord) == 136);
static_assert(offsetof(TimeCodeRecord, ltcSequence) == 32);
static_assert(offsetof(TimeCodeRecord, vliWord) == 36);
static_assert(offsetof(TimeCodeRecord, vliSequence) == 44);
static_assert(offsetof(TimeCodeRecord, frameNumber) == 48);
static_assert(offsetof(TimeCodeRecord, frameTick) == 56);

// What ReadTimeCode answers when it filled the record.
inline constexpr HRESULT kTimeCodeRecordFilled = S_FALSE;

// What a back-end's Init receives (the handler fills it per platform).
struct FactoryInitArgs {
    LONG firstBoard = 0;
    LONG lastBoard = 0;
    LONG boardIndex = 0;
    LONG option = 0;  // the manager's render-mode flag
    ULONG playbackTracks = 0;
    ULONG recordTracks = 0;
    ULONG valueA = 0;
    LONG studioType = 0;
    ULONG valueB = 0;
    ULONG valueC = 0;
    ULONG frameSize = 0;
    ULONG dspValue1 = 0;
    ULONG dspValue2 = 0;
    ULONG dspFlag = 0;
    void* settingsKey = nullptr;

    friend bool operator==(const FactoryInitArgs&, const FactoryInitArgs&) = default;
};

// Signals a packet's completion event (what the engine does when it gives a packet back).
bool SignalKernelAudioPacket(const __tagTarnKernelAudioPacket* packet);
// A packet's completion event, kept alive by the holder; null when the packet has none.
std::shared_ptr<platform::Event> KernelAudioPacketEvent(const __tagTarnKernelAudioPacket* packet);

class CResourceList;
class CStudioTable;

class CAbstractFactory {
public:
    CAbstractFactory();
    // Stops the timecode worker and releases the events.
    virtual ~CAbstractFactory();
    CAbstractFactory(const CAbstractFactory&) = delete;
    CAbstractFactory& operator=(const CAbstractFactory&) = delete;

    // 1 native host, 4 DSP cards, 0x20000 Tessel.
    virtual LONG GetPlatformType() = 0;
    virtual HRESULT SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode,
                                    tagTarnAudioDataFormat input,
                                    tagTarnAudioDataFormat output);
    virtual HRESULT CommitSamplingRate(tagTarnSamplingRate rate);
    virtual tagTarnSamplingRate GetSamplingRate() { return rate_; }
    virtual tagTarnAudioMode GetAudioMode() { return mode_; }
    // Every back-end stores firstBoard, boardIndex and option (StoreInitArgs).
    [[nodiscard]] virtual HRESULT Init(const FactoryInitArgs& args) = 0;
    virtual HRESULT EnumerateResources(ULONG inputs, ULONG outputs, ULONG a, ULONG b, ULONG c,
                                       ULONG d, LONG studioType);
    // `effect` is the effect plug-in (its factory), asked for its code.
    virtual HRESULT LoadEffectCode(LONG dspIndex, IUnknown* effect);
    virtual HRESULT StartTimeCodeWorker();
    virtual HRESULT StopTimeCodeWorker();
    // kTimeCodeRecordFilled (S_FALSE) when the record was filled; S_OK when there was nothing
    // to read (the base fills nothing).
    virtual HRESULT ReadTimeCode(TimeCodeRecord* record);
    virtual HRESULT StartTimeCode();
    virtual HRESULT StopTimeCode();
    virtual HRESULT SetFrameRate(tagTarnFrameRate rate);
    virtual HRESULT SetVideoFormat(tagTarnVideoFormat format);
    virtual HRESULT SetReferenceSource(tagTarnReferenceSource source);

#define TARN_FACTORY_DECLARE_FAIL(name, params, args) \
    virtual HRESULT name params { return E_FAIL; }
#define TARN_FACTORY_DECLARE_NOTIMPL(name, params, args) \
    virtual HRESULT name params { return E_NOTIMPL; }
#define TARN_FACTORY_DECLARE_OK(name, params, args) \
    virtual HRESULT name params { return S_OK; }
#define TARN_FACTORY_DECLARE_PURE(name, params, args) virtual HRESULT name params = 0;
#define TARN_FACTORY_DECLARE_OWN(name, params, args) virtual HRESULT name params;
#define TARN_FACTORY_DECLARE(base, name, params, args) \
    TARN_FACTORY_DECLARE_##base(name, params, args)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
    TARN_FACTORY_FORWARDERS(TARN_FACTORY_DECLARE)
    TARN_FACTORY_MANAGER_OPERATIONS(TARN_FACTORY_DECLARE)

    virtual HRESULT DeviceRequestA(ULONG a, ULONG b) { return E_FAIL; }
    virtual HRESULT DeviceRequestB() { return E_FAIL; }
    virtual HRESULT GetSyncSource(tagTarnSyncSource* source) = 0;
    // The control's answer for the input selection and sync source asked.
    virtual HRESULT IsSyncSourceSupported(tagTarnDCInputSelection selection,
                                          tagTarnSyncSource source, LONG* supported) = 0;
    virtual HRESULT GetSyncSourceName(tagTarnSyncSource source, LPWSTR* name) = 0;
    virtual HRESULT GetSupportedSyncSources(tagTarnSyncSource** sources, ULONG* count) = 0;
    virtual HRESULT HasControlPanel(LONG* has);
    virtual HRESULT ShowControlPanel(ULONG a, ULONG b) { return E_FAIL; }

    // Daughter-card selections and channel tables, through the control.
    [[nodiscard]] virtual HRESULT SetInputSelection(tagTarnDCInputSelection selection);
    virtual HRESULT GetInputSelection(tagTarnDCInputSelection* selection);
    virtual HRESULT IsInputSupported(tagTarnDCInputSelection selection, LONG* supported);
    [[nodiscard]] virtual HRESULT SetOutputSelection(tagTarnDCOutputSelection selection);
    virtual HRESULT GetOutputSelection(tagTarnDCOutputSelection* selection);
    virtual HRESULT IsOutputSupported(tagTarnDCOutputSelection selection, LONG* supported);
    // For the stored output selection; `selection` is not used.
    virtual HRESULT GetOutputRange(tagTarnDCOutputSelection selection, ULONG* first,
                                   ULONG* last);
    virtual HRESULT GetOutputChannelTable(ULONG* count, const ChannelTableEntry** table);
    virtual HRESULT GetInputRange(tagTarnDCInputSelection selection, ULONG* first, ULONG* last);
    virtual HRESULT GetInputChannelTable(ULONG* count, const ChannelTableEntry** table);
    virtual HRESULT EnableMasterSync(LONG enable);
    virtual HRESULT IsMasterSyncEnabled(LONG* enabled);
    virtual HRESULT GetInputAuxTable(ULONG* count, const ChannelTableEntry** table);
    virtual HRESULT GetOutputAuxTable(ULONG* count, const ChannelTableEntry** table);
    virtual HRESULT GetAuxValue(LONG* value);
    virtual HRESULT GetDCName(LPWSTR* name) = 0;

    TARN_FACTORY_DSP_OPERATIONS(TARN_FACTORY_DECLARE)
    TARN_FACTORY_DIRECT_IO_OPERATIONS(TARN_FACTORY_DECLARE)
    // Native host back-end in render mode: puts its sample position back to 0.
    virtual HRESULT ResetHostSamplePosition() { return E_NOTIMPL; }
    // Whether the back-end's host-to-engine communication is overloaded (the DSP cards' PCI
    // counters, the Tessel engine's flag); never on the others.
    virtual bool CheckCommunicationOverload() { return false; }
    // Tessel back-end: registers a callback on its control.
    virtual HRESULT SetCoreCallback(void* context, void* callback) { return E_NOTIMPL; }
    // Tessel back-end: the engine's I/O devices manager (its control), null elsewhere.
    virtual iodevices::CIODevicesManagerBase* GetIODevicesManager() { return nullptr; }
    // Native host back-end whose live device is an ASIO driver: its ASIO host, null elsewhere.
    virtual void* AsioHost() { return nullptr; }
    // Native host back-end: the live device's channels of one direction, each channel's name,
    // usable flag and bank, and the banks' names. None elsewhere.
    virtual ULONG GetLiveChannelCount(bool input) { return 0; }
    virtual HRESULT GetLiveChannelName(bool input, ULONG channel, std::u16string* name,
                                       bool* usable, LONG* bank) {
        return E_FAIL;
    }
    virtual std::u16string GetLiveBankName(bool input, ULONG bank) { return {}; }
#pragma GCC diagnostic pop

    // Creates the stop event and settles the timecode event: the control's when it has one
    // (not owned), else one of the factory's own. E_FAIL without control.
    [[nodiscard]] HRESULT CompleteInit();

    CHostBaseControl* Control() const { return control_.get(); }
    CHostBaseMemoryAllocator* MemoryAllocator() const { return allocator_; }
    // The board's sources and targets, filled by EnumerateResources.
    CResourceList* ResourceList() const { return resources_.get(); }
    // The handler's studio records, which the patch operations check ends against.
    void SetStudioTable(const CStudioTable* studios) { studios_ = studios; }
    bool ExtendedStudioGraph() const { return extendedStudioGraph_; }
    LONG DspIndex() const { return dspIndex_; }
    bool IsMasterBoard() const { return masterBoard_; }
    LONG RenderMode() const { return renderMode_; }
    // The control's frame sizes; 0 without control.
    ULONG ControlFrameSize() const;
    ULONG ControlScaledFrameSize() const;
    // Serialises the callback pairs against the timecode worker; the owner may take it again.
    void LockCallbacks() { callbackLock_.lock(); }
    void UnlockCallbacks() { callbackLock_.unlock(); }
    // Whether the worker thread exists.
    bool IsTimeCodeWorkerRunning() const { return worker_ != nullptr; }

protected:
    void StoreInitArgs(const FactoryInitArgs& args);
    void SetControl(std::unique_ptr<CHostBaseControl> control) { control_ = std::move(control); }
    void SetBoardNumber(LONG number) { boardNumber_ = number; }
    void SetExtendedStudioGraph(bool value) { extendedStudioGraph_ = value; }
    // Where studio graphs take their engine memory (not owned).
    void SetMemoryAllocator(CHostBaseMemoryAllocator* allocator) { allocator_ = allocator; }
    void StoreSamplingRate(tagTarnSamplingRate rate) { rate_ = rate; }
    // Stores the rate and numbers the board's resources for it.
    void StoreSamplingRateAndRenumber(tagTarnSamplingRate rate);
    // The last phase of a rate change on a back-end whose control commits it (the card's
    // program, Vorak): the rate is stored and the resources numbered for it, then the control
    // commits; E_FAIL without control or when it refuses.
    HRESULT CommitSamplingRateToControl(tagTarnSamplingRate rate);
    void StoreAudioMode(tagTarnAudioMode mode) { mode_ = mode; }
    // The timecode event to signal once per timecode frame (the factory's own or the control's).
    platform::Event* TimeCodeEvent() const { return timeCodeEvent_; }

    // Calls the first timecode callback with the record's values under the callback lock.
    void DeliverTimeCode(const TimeCodeRecord& record);
    // The same with the arguments as given; false when no first callback is set.
    bool CallTimeCode(ULONG frameTick, ULONG tickLow, ULONG tickHigh, ULONG ltcLow,
                      ULONG ltcHigh, ULONG vliLow, ULONG vliHigh, ULONG ltcSequence,
                      const ULONGLONG* ltcWord, ULONG vliSequence, const ULONGLONG* vliWord,
                      ULONG frameNumber);
    bool HasTimeCodeCallback();
    // Calls the second timecode callback when one is set.
    void CallSecondTimeCode();
    // Where a packet's memory comes from: task memory unless the engine needs its own.
    virtual void* AllocPacketMemory(ULONG bytes);
    virtual void FreePacketMemory(void* memory);

    tagTarnDCInputSelection inputSelection_{};
    tagTarnDCOutputSelection outputSelection_{};

private:
    DWORD TimeCodeWorker();

    std::unique_ptr<CHostBaseControl> control_;
    CHostBaseMemoryAllocator* allocator_ = nullptr;
    std::unique_ptr<CResourceList> resources_;
    const CStudioTable* studios_ = nullptr;

    std::recursive_mutex callbackLock_;
    void* firstContext_ = nullptr;
    TimeCodeCallback firstCallback_ = nullptr;
    void* secondContext_ = nullptr;
    SecondTimeCodeCallback secondCallback_ = nullptr;

    tagTarnSamplingRate rate_ = TarnSR_44100;
    tagTarnAudioMode mode_ = TarnAM_PCM;

    std::unique_ptr<platform::Thread> worker_;
    std::unique_ptr<platform::Event> stopEvent_;
    std::unique_ptr<platform::Event> ownTimeCodeEvent_;
    platform::Event* timeCodeEvent_ = nullptr;
    std::atomic<bool> timeCodePresent_{false};

    bool masterBoard_ = false;
    LONG renderMode_ = 0;
    LONG masterSync_ = 0;
    LONG boardNumber_ = 0;
    LONG dspIndex_ = -1;
    bool extendedStudioGraph_ = false;
};

}  // namespace tarn::kernel
