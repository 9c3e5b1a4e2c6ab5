#pragma once
// CKernelHandler: the engine facade of one board (a PCI DSP card, the native host or the Tessel
// engine). The manager routes every engine-level request through it; the handler owns exactly
// one back-end factory, chosen by platform code when it is initialised, and forwards almost
// every operation to it. Without a factory every forwarder answers E_FAIL; the DSP-card-only
// operations answer E_NOTIMPL on the other back-ends.
//
// It is also the board's daughter-card object (ITarnDCEx) for the property pages and the
// manager. Its lifetime is the manager's: AddRef and Release go to the owner given with
// SetOwner, so a host holding a handler's interface keeps the manager, and with it the
// handler, alive.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/kernel/daughter_cards.h"
#include "tarn/kernel/dc_interfaces.h"
#include "tarn/kernel/factory.h"
#include "tarn/kernel/pellix_forwarders.h"
#include "tarn/kernel/processing_mode.h"
#include "tarn/kernel/studio_kernel.h"
#include "tarn/monitoring/debug_kivo_source.h"
#include "tarn/monitoring/monitoring_window.h"
#include "tarn/typelib/tarnlib.h"

namespace tarn::kernel {

using monitoring::CWindowSlot;
using monitoring::WindowKind;

// Makes the back-end of one platform code. The back-ends register their makers; a platform
// without one cannot be initialised yet.
using FactoryMaker = std::unique_ptr<CAbstractFactory> (*)(tagTarnSamplingRate rate,
                                                           tagTarnAudioMode mode);
// Returns the previous maker; null removes it.
FactoryMaker SetFactoryMaker(LONG platform, FactoryMaker maker);

// Grants port I/O of `count` bytes from `first` through the real-time subsystem's host API,
// which is loaded on demand; true when granted. Returns the previous one.
using PortIoEnabler = bool (*)(ULONG first, ULONG count);
PortIoEnabler SetPortIoEnabler(PortIoEnabler enabler);

// What the manager hands to Init (and Reinit).
struct HandlerInitArgs {
    LONG firstBoard = 0;
    LONG lastBoard = 0;
    LONG platform = 0;
    LONG boardIndex = 0;
    LONG position = 0;
    LONG option = 0;
    ULONG valueA = 0;
    LONG studioType = 0;
    ULONG valueB = 0;
    ULONG valueC = 0;
    ULONG frameSize = 0;
    void* settingsKey = nullptr;
};

class CKernelHandler : public ITarnDCEx {
public:
    CKernelHandler();
    virtual ~CKernelHandler();
    CKernelHandler(const CKernelHandler&) = delete;
    CKernelHandler& operator=(const CKernelHandler&) = delete;

    // The object whose lifetime AddRef and Release count (the manager); null counts nothing.
    void SetOwner(IUnknown* owner) { owner_ = owner; }
    // The manager's array of handlers, for EnableMasterSync.
    void SetHandlerList(CKernelHandler* const* handlers, ULONG count) {
        handlers_ = handlers;
        handlerCount_ = count;
    }

    // IUnknown. IUnknown, ITarnDC and ITarnDCEx answer this object.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ITarnDC
    HRESULT SetInputSelection(tagTarnDCInputSelection nInputSelection) override;
    HRESULT GetInputSelection(tagTarnDCInputSelection* pnInputSelection) override;
    HRESULT IsInputSupported(tagTarnDCInputSelection nInputSelection, LONG* pbSupported) override;
    HRESULT GetInputRange(tagTarnDCInputSelection nInputSelection, ULONG* puFirstID,
                          ULONG* puLastID) override;
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection nInputSelection,
                                  tagTarnSyncSource nSyncSource, LONG* pbSupported) override;
    HRESULT SetOutputSelection(tagTarnDCOutputSelection nOutputSelection) override;
    HRESULT GetOutputSelection(tagTarnDCOutputSelection* pnOutputSelection) override;
    HRESULT IsOutputSupported(tagTarnDCOutputSelection nOutputSelection,
                              LONG* pbSupported) override;
    HRESULT GetOutputRange(tagTarnDCOutputSelection nOutputSelection, ULONG* puFirstID,
                           ULONG* puLastID) override;
    HRESULT EnableMasterSync(LONG bEnable) override;
    HRESULT IsMasterSyncEnabled(LONG* pbEnable) override;
    HRESULT ResetInputNames(LONG bVerbose) override;
    HRESULT ResetOutputNames(LONG bVerbose) override;
    HRESULT SetInputName(ULONG ulInputID, LPWSTR wcsName) override;
    HRESULT GetInputName(ULONG ulInputID, LPWSTR* pwcsName) override;
    HRESULT SetInputBankName(ULONG ulInputBankID, LPWSTR wcsName) override;
    HRESULT GetInputBankName(ULONG ulInputBankID, LPWSTR* pwcsName) override;
    HRESULT SetOutputName(ULONG ulOutputID, LPWSTR wcsName) override;
    HRESULT GetOutputName(ULONG ulOutputID, LPWSTR* pwcsName) override;
    HRESULT SetOutputBankName(ULONG ulOutputBankID, LPWSTR wcsName) override;
    HRESULT GetOutputBankName(ULONG ulOutputBankID, LPWSTR* pwcsName) override;
    HRESULT SetInputAudioDataFormat(tagTarnAudioMode nAudioMode,
                                    tagTarnAudioDataFormat nFormat) override;
    HRESULT GetInputAudioDataFormat(tagTarnAudioMode nAudioMode,
                                    tagTarnAudioDataFormat* pnFormat) override;
    HRESULT SetOutputAudioDataFormat(tagTarnAudioMode nAudioMode,
                                     tagTarnAudioDataFormat nFormat) override;
    HRESULT GetOutputAudioDataFormat(tagTarnAudioMode nAudioMode,
                                     tagTarnAudioDataFormat* pnFormat) override;
    // ITarnDCEx
    HRESULT GetSyncSourceName(tagTarnSyncSource nSyncSource, LPWSTR* pwcsName) override;
    HRESULT GetSupportedSyncSources(tagTarnSyncSource** ppSources, ULONG* puCount) override;
    HRESULT HasControlPanel(LONG* pbHasControlPanel) override;
    HRESULT ShowControlPanel(ULONG uParam1, ULONG uParam2) override;

    // Chooses and initialises the back-end of args.platform. E_FAIL for an unknown platform,
    // E_NOTIMPL for one whose back-end is not available; a back-end whose Init or start fails is
    // not kept.
    virtual HRESULT Init(const HandlerInitArgs& args);
    virtual void Uninit();
    // Uninit, Init, then the stored rate and mode again (E_ABORT when that fails).
    HRESULT Reinit(const HandlerInitArgs& args);
    HRESULT ResetAllNames();
    virtual HRESULT GetInputChannelName(ULONG index, LPWSTR* pwcsName, LPWSTR* pwcsBank);
    virtual HRESULT GetOutputChannelName(ULONG index, LPWSTR* pwcsName, LPWSTR* pwcsBank);
    virtual HRESULT GetInputChannelFormat(ULONG index, LONG* format);
    virtual HRESULT GetOutputChannelFormat(ULONG index, LONG* format);
    HRESULT RefreshChannelFormats();

#define TARN_HANDLER_DECLARE(base, name, params, args) HRESULT name params;
    TARN_FACTORY_FORWARDERS(TARN_HANDLER_DECLARE)
    TARN_FACTORY_DSP_OPERATIONS(TARN_HANDLER_DECLARE)
    TARN_FACTORY_DIRECT_IO_OPERATIONS(TARN_HANDLER_DECLARE)
    TARN_FACTORY_MANAGER_OPERATIONS(TARN_HANDLER_DECLARE)
#undef TARN_HANDLER_DECLARE
    // The studio kernel's metering module answers; E_INVALIDARG for a kernel not in the table,
    // 1 (S_FALSE) when the kernel has no metering module.
    TARN_PELLIX_METERING_METHODS(TARN_PELLIX_HANDLER_DECLARE)

    HRESULT GetFrameSize(ULONG* frameSize);
    HRESULT GetScaledFrameSize(ULONG* frameSize);
    // Adds the board's DSP index before the effect.
    HRESULT LoadEffectCode(IUnknown* effect);
    HRESULT SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode);
    HRESULT CommitSamplingRate(tagTarnSamplingRate rate);
    HRESULT StartTimeCode();
    HRESULT StopTimeCode();
    HRESULT SetFrameRate(tagTarnFrameRate rate);
    HRESULT SetVideoFormat(tagTarnVideoFormat format);
    HRESULT SetReferenceSource(tagTarnReferenceSource source);
    HRESULT EnumerateResources(ULONG inputs, ULONG outputs, ULONG a, ULONG b, ULONG c, ULONG d);
    // Empties the board's list so that the next enumeration lists it anew; E_ACCESSDENIED
    // (the list kept) while one of its resources is acquired.
    HRESULT ResetResources();
    HRESULT SetAudioMode(tagTarnAudioMode mode);
    HRESULT SetMultiBoardRole(LONG role);
    HRESULT SetDsdMode(LONG option);
    HRESULT SetRoutingParameter(ULONG value);
    HRESULT SetTdmSlotModeA(ULONG slot, ULONG mode);
    HRESULT SetTdmSlotModeB(ULONG slot, ULONG mode);
    bool CheckCommunicationOverload();
    HRESULT ResetHostSamplePosition();
    // Non-zero when the board's revision is monitored; 0 without a back-end or off DSP cards.
    LONG IsBoardMonitoringAvailable();
    LONG GetDSPIndex() const { return factory_ ? factory_->DspIndex() : -1; }
    HRESULT SetCoreCallback(void* context, void* callback);

    // ---- monitoring windows (windows/handler_windows.cpp) ----
    // Show creates the window once (0 destroys it, S_OK), the query answers whether it is open
    // (E_POINTER for a null out pointer). A window whose view cannot be made here (no UI
    // module, no QApplication, another thread) is not shown: E_NOT_VALID_STATE.
    HRESULT ShowHandlerWindow(WindowKind kind, LONG show, void* parent);
    HRESULT IsHandlerWindowShown(WindowKind kind, LONG* shown);
    // What a window of the kind reads of this handler; null for a kind that reads nothing yet.
    monitoring::WindowSourcePtr WindowSource(WindowKind kind);
    HRESULT ShowDebugKivoDialog(LONG show, void* parent);
    HRESULT IsDebugKivoDialogShown(LONG* shown);
    HRESULT ShowCommunicationMeterWindow(LONG show, void* parent);
    HRESULT IsCommunicationMeterWindowShown(LONG* shown);
    HRESULT ShowDSPLoadWindow(LONG show, void* parent);
    HRESULT IsDSPLoadWindowShown(LONG* shown);
    HRESULT ShowDMALoadWindow(LONG show, void* parent);
    HRESULT IsDMALoadWindowShown(LONG* shown);
    HRESULT ShowMemoryUsageWindow(LONG show, void* parent);
    HRESULT IsMemoryUsageWindowShown(LONG* shown);
    HRESULT ShowDebugLogDialog(LONG show, void* parent);
    HRESULT IsDebugLogDialogShown(LONG* shown);
    HRESULT ShowInputCheckWindow(LONG show, void* parent);
    HRESULT IsInputCheckWindowShown(LONG* shown);
    HRESULT ShowBoardMonitoringWindow(LONG show, void* parent);
    HRESULT IsBoardMonitoringWindowShown(LONG* shown);

    // ---- daughter cards and property pages (kernel_handler_cards.cpp) ----
    // The first present card, asked in the order TDIF, ADAT, MADI, MADI2, DUAL, AES/EBU, SDIF,
    // AES/EBU II; TarnDCT_UNKNOWN for none.
    tagTarnDCType GetDCType();
    HRESULT IsMADI2Present(LONG* present);
    HRESULT GetDCName(LPWSTR* name);
    // The card's error code (command 1) as text.
    HRESULT GetDCErrorText(LPWSTR* text);
    HRESULT IsBoardMonitoringAvailableEx(LONG* available);
    HRESULT IsBoardMonitoringAvailableEx2(LONG* available);
    // The board's pages, from the registered page factory, in a task-allocated block sized for
    // the pages made (null when none). S_OK when the master, a card or the ASIO page was made,
    // S_FALSE otherwise.
    HRESULT CreateBoardPropertyPages(void* parentWindow, IPropertyPage*** pages, ULONG* count,
                                     IUnknown* formatsPage);
    CDaughterCards& DaughterCards() { return cards_; }

    // ---- studio kernel records ----
    // Builds a studio's graph on the back-end (studioType 0: the handler's default). S_OK;
    // E_OUTOFMEMORY with 64 records or when the build fails (nothing is kept); E_FAIL without a
    // back-end; E_POINTER for a null out pointer.
    HRESULT CreateStudioKernel(ULONG strips, ULONG buses, ULONG delayValue,
                               CStudioKernel** ppRecord, LONG studioType);
    // Takes the record out of the engine when it runs, undoes every patch with an end in it and
    // destroys it. E_INVALIDARG for a record not in the table.
    HRESULT DeleteStudioKernel(CStudioKernel* record);
    // The graph's first and second engine hooks. E_INVALIDARG for a record not in the table.
    HRESULT SetStudioKernelCallbackA(CStudioKernel* record, void* context, void* function);
    HRESULT SetStudioKernelCallbackB(CStudioKernel* record, void* context, void* function);
    // Attach and detach an effect through the record's kernel object. E_INVALIDARG for a record
    // not in the table; E_FAIL when the kernel refuses.
    HRESULT AddEffect(CStudioKernel* record, ITarnEffect* effect);
    HRESULT RemoveEffect(CStudioKernel* record, ITarnEffect* effect);
    // What the table holds at the moment of asking; a record found so may be deleted as soon
    // as the answer is out: calls into a record go through the handler's operations below.
    ULONG StudioKernelCount() const {
        const auto table = HoldTable();
        return studios_.Count();
    }
    CStudioKernel* StudioKernelAt(ULONG index) const {
        const auto table = HoldTable();
        return studios_.At(index);
    }
    bool HasStudioKernel(const CStudioKernel* record) const {
        const auto table = HoldTable();
        return studios_.Contains(record);
    }

    // ---- a studio record's place in the engine and its modules ----
    // Each takes a record of this handler's table (E_INVALIDARG otherwise) and answers S_OK
    // when the module's status is 0, E_FAIL for any other status or a missing module.
    // Puts the record's graph in the engine's processing list at `position`; E_FAIL without a
    // back-end or control, or when the control refuses.
    HRESULT RunStudio(CStudioKernel* record, ULONG position);
    HRESULT StopStudio(CStudioKernel* record);
    // Moves a running graph to `position`.
    HRESULT SetStudioPriority(CStudioKernel* record, ULONG position);
    HRESULT IsStudioRunning(CStudioKernel* record, LONG* running);
    HRESULT SetGain(CStudioKernel* record, ULONG strip, ULONG bus, FLOAT gain, ULONG ramp);
    HRESULT GetGain(CStudioKernel* record, ULONG strip, ULONG bus, FLOAT* gain);
    HRESULT SetDelay(CStudioKernel* record, ULONG strip, ULONG bus, ULONG delay);
    HRESULT GetDelay(CStudioKernel* record, ULONG strip, ULONG bus, ULONG* delay);
    // The longest delay SetDelay takes.
    HRESULT GetMaxDelay(CStudioKernel* record, ULONG* delay);
    HRESULT PurgeSilentCrosspoints(CStudioKernel* record);
    HRESULT UpdateActiveCrosspoint(CStudioKernel* record, ULONG strip, ULONG bus, LONG active);
    HRESULT IsCrosspointActive(CStudioKernel* record, ULONG strip, ULONG bus, LONG* active);
    HRESULT SetMixingMode(CStudioKernel* record, LONG mode);
    HRESULT GetMixingMode(CStudioKernel* record, LONG* mode);
    HRESULT SetRoutingMixing(CStudioKernel* record, ULONG strip, LONG bus);
    HRESULT GetRoutingMixing(CStudioKernel* record, ULONG strip, LONG* bus);
    HRESULT SetStripGroup(CStudioKernel* record, ULONG strip, LONG group);
    HRESULT GetStripGroup(CStudioKernel* record, ULONG strip, LONG* group);
    HRESULT SetMasterGain(CStudioKernel* record, ULONG bus, FLOAT gain, ULONG ramp);
    HRESULT GetMasterGain(CStudioKernel* record, ULONG bus, FLOAT* gain);
    HRESULT SetOutputSlotGain(CStudioKernel* record, ULONG bus, ULONG slot, FLOAT gain,
                              ULONG ramp);
    HRESULT GetOutputSlotGain(CStudioKernel* record, ULONG bus, ULONG slot, FLOAT* gain);
    // The mixer's answer; the post-mix modules follow it on the studio types that have them.
    HRESULT SetBusPartition(CStudioKernel* record, ULONG index);
    // S_FALSE without a dither module.
    HRESULT EnableDither(CStudioKernel* record, ULONG bus, LONG enable);
    HRESULT IsDitherEnabled(CStudioKernel* record, ULONG bus, LONG* enabled);
    // Runs `use` with the record's dither settings, whose calls answer for themselves, while
    // the record cannot be deleted; E_INVALIDARG for a record not in the table, S_FALSE without
    // a dither module.
    template <class Use>
    HRESULT WithStudioDither(CStudioKernel* record, Use&& use) {
        const auto table = HoldTable();
        if (!studios_.Contains(record)) return E_INVALIDARG;
        kivo::ITarnDitherEx* dither = record->Dither();
        return dither != nullptr ? use(dither) : S_FALSE;
    }
    // The record's first insert patch module when the low byte of `which` is non-zero, else
    // the second, set to pass (`value` 0) or insert.
    HRESULT SetInsertPatchValue(CStudioKernel* record, LONG which, LONG value);
    // Source types 3 (inputs), 4 (pre-mix taps), 5 (post-mix group 0), 6 and 7 (group 1; 7
    // after the bus master gain); E_INVALIDARG for another type.
    HRESULT SynchronizeLevels(CStudioKernel* record, LONG type);
    HRESULT GetLevel(CStudioKernel* record, LONG type, ULONG index, FLOAT* level);

    // ---- lists and patches beyond the manager's forwarders ----
    CResourceList* GetResourceList() const { return factory_ ? factory_->ResourceList() : nullptr; }
    HRESULT ListStudioResources(CStudioKernel* record, void* resources, SourceAdder onSource,
                                TargetAdder onTarget, LONG listFree, LONG listUsed);
    HRESULT UnPatchByHandle(CStudioKernel* record, LONG handle);
    HRESULT ResetPatches(CStudioKernel* record);

    // What the manager reads.
    LONG BoardPosition() const { return position_; }
    LONG PlatformType() const { return platform_; }
    LONG DefaultStudioType() const { return studioType_; }
    LONG ProcessingMode() const { return processingMode_; }
    void SetProcessingMode(LONG mode) { processingMode_ = mode; }
    tagTarnSamplingRate SamplingRate() const { return rate_; }
    tagTarnAudioMode AudioMode() const { return mode_; }
    bool IsTimeCodeRunning() const { return timeCodeRunning_; }
    // A number no other back-end of the process had: new with every Init, 0 after Uninit. A board
    // lease compares it to tell a rebuilt back-end from the one it was taken on.
    ULONGLONG BackEndSerial() const { return backEndSerial_.load(); }
    CAbstractFactory* Factory() const { return factory_.get(); }
    // The engine allocation memory for a window's reader thread, each output optional: the
    // back-end's bytes in use and in all. E_FAIL and 0 while no started back-end is there, also
    // while one is being replaced.
    HRESULT ReadEngineMemory(ULONG* used, ULONG* size) const;
    // Runs `read` with the started back-end (null while none is there, also while one is being
    // replaced) and answers what it answers: a window's reader reads the back-end so.
    template <class Read>
    auto ReadBackEnd(Read&& read) const {
        std::shared_lock readers(readersLock_);
        return read(readable_);
    }
    // The routing debug dialog's readings, from any thread: its studio kernels (the one at
    // `kernel` in full) under the studio-table lock, the card's counters and overload count;
    // empty, false and 0 without a started back-end.
    monitoring::KivoSnapshot ReadKivoSnapshot(int kernel) const;
    bool ReadKivoCounters(ULONG& host, ULONG& dsp) const;
    ULONG ReadOverloadCount() const;
    // The Tessel engine's I/O devices manager; null without a factory or on another platform.
    iodevices::CIODevicesManagerBase* GetIODevicesManager() const {
        return factory_ ? factory_->GetIODevicesManager() : nullptr;
    }
    ULONG InputCapacity() const { return inputCapacity_; }
    ULONG OutputCapacity() const { return outputCapacity_; }
    ULONG InputCount() const { return inputCount_; }
    ULONG OutputCount() const { return outputCount_; }

protected:
    // The format pair a mode uses (DSD128 and DSD256 give their own pair).
    std::pair<tagTarnAudioDataFormat, tagTarnAudioDataFormat> FormatsFor(
        tagTarnAudioMode mode) const;

private:
    struct Channel {
        std::u16string name;
        LONG bank = -1;
    };
    struct Formats {
        tagTarnAudioDataFormat pcm;
        tagTarnAudioDataFormat dxd;
        tagTarnAudioDataFormat dsd;
    };

    static HRESULT SetFormat(Formats& formats, tagTarnAudioMode mode,
                             tagTarnAudioDataFormat format);
    static HRESULT GetFormat(const Formats& formats, tagTarnAudioMode mode,
                             tagTarnAudioDataFormat* format);
    HRESULT ChannelName(const std::vector<Channel>& channels,
                        const std::array<std::u16string, 48>& banks, ULONG index,
                        LPWSTR* name, LPWSTR* bank) const;
    void FreeChannelArrays();
    // Rebuilds one direction's default names (kernel_handler_names.cpp).
    HRESULT ResetNames(bool input);
    void DestroyStudioKernel(CStudioKernel* record);
    // Held by every call that uses a record of the table (see CStudioTable).
    std::unique_lock<std::recursive_mutex> HoldTable() const {
        return std::unique_lock(studios_.Lock());
    }
    HRESULT SetEngineHook(CStudioKernel* record, int which, void* context, void* function);

    IUnknown* owner_ = nullptr;
    Formats inputFormats_{TarnADF_PCM, TarnADF_DSD64, TarnADF_DSD64};
    Formats outputFormats_ = inputFormats_;
    std::vector<Channel> inputChannels_, outputChannels_;
    std::array<std::u16string, 48> inputBanks_, outputBanks_;
    std::vector<std::u16string> inputNames_, outputNames_;
    ULONG inputCount_ = 0, outputCount_ = 0;
    ULONG inputCapacity_ = 0, outputCapacity_ = 0;
    std::vector<LONG> inputChannelFormats_, outputChannelFormats_;
    CDaughterCards cards_{
        *this, [this](ULONG c, ULONG a, ULONG* r) { return SendDCCommand(c, a, r); },
        [this](LPWSTR* text) { return GetDCErrorText(text); }};
    LONG position_ = 0;
    LONG studioType_ = 0;
    tagTarnAudioMode mode_ = TarnAM_PCM;
    bool timeCodeRunning_ = false;
    CKernelHandler* const* handlers_ = nullptr;
    ULONG handlerCount_ = 0;
    std::unique_ptr<CAbstractFactory> factory_;
    std::atomic<ULONGLONG> backEndSerial_{0};
    CStudioTable studios_;
    tagTarnSamplingRate rate_ = TarnSR_44100;
    LONG platform_ = 0;
    LONG processingMode_ = kProcessingFull;
    // The started back-end as the windows' readers see it: set once Init completed, cleared
    // before Uninit takes anything down.
    mutable std::shared_mutex readersLock_;
    CAbstractFactory* readable_ = nullptr;
    // Last: the windows read the handler, so they close before anything else of it goes.
    std::array<CWindowSlot, 8> windows_;
};

// The Tessel engine's handler: one engine per session, guarded by a named event.
class CRTXKernelHandler : public CKernelHandler {
public:
    CRTXKernelHandler();
    ~CRTXKernelHandler() override;

    // Init on the Tessel platform after taking "TARN_TESSEL_RUNNING"; E_ABORT when another
    // engine holds it. args.platform is ignored.
    HRESULT InitEngine(HandlerInitArgs args);

    // The names live on the boards and in Vorak: resets change nothing, sets and gets of
    // single names and banks are not offered.
    HRESULT ResetInputNames(LONG bVerbose) override;
    HRESULT ResetOutputNames(LONG bVerbose) override;
    HRESULT SetInputName(ULONG ulInputID, LPWSTR wcsName) override;
    HRESULT GetInputName(ULONG ulInputID, LPWSTR* pwcsName) override;
    HRESULT SetInputBankName(ULONG ulInputBankID, LPWSTR wcsName) override;
    HRESULT GetInputBankName(ULONG ulInputBankID, LPWSTR* pwcsName) override;
    HRESULT SetOutputName(ULONG ulOutputID, LPWSTR wcsName) override;
    HRESULT GetOutputName(ULONG ulOutputID, LPWSTR* pwcsName) override;
    HRESULT SetOutputBankName(ULONG ulOutputBankID, LPWSTR wcsName) override;
    HRESULT GetOutputBankName(ULONG ulOutputBankID, LPWSTR* pwcsName) override;
    // Channel n: the I/O board that holds it (boards in order, each as many channels as it
    // has), else Vorak's live record for the rest of the index. Short name, then long name.
    HRESULT GetInputChannelName(ULONG index, LPWSTR* shortName, LPWSTR* longName) override;
    HRESULT GetOutputChannelName(ULONG index, LPWSTR* shortName, LPWSTR* longName) override;
    // By the same board walk; E_FAIL beyond the boards.
    HRESULT GetInputChannelFormat(ULONG index, LONG* format) override;
    HRESULT GetOutputChannelFormat(ULONG index, LONG* format) override;
    // The host insert's peak load: E_FAIL without a back-end, S_FALSE without its control.
    HRESULT GetPeakLoad(FLOAT* load);
    // The stored byte becomes `set` | (byte & ~`clear`) and is written to port 0x37A.
    HRESULT SetParallelPortBits(BYTE set, BYTE clear);
    BYTE ParallelPortByte() const;
    HRESULT LogEvent(LONG a, LONG b, LONG c, LONG d);
    HRESULT LogEventValue(LONG a, LONG value);
    LONG IsHostInsertLoadWindowShown() const { return 0; }

private:
    std::unique_ptr<platform::NamedEvent> running_;
    mutable std::mutex portLock_;
    BYTE portByte_ = 0;
};

}  // namespace tarn::kernel
