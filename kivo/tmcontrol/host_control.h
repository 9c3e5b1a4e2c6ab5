#pragma once
// The native host platform's kernel control: one DSP kernel engine instance on one core, the
// ordered list of studio kernel states it runs each period, 384 internal lives (host buses), and
// the live module and host playback it drives. The period runs on the control's engine thread,
// or inside the callback of a live module that clocks itself.
//
// Threads: the back-end's calls come from any command thread; the period runs on the engine
// thread or the module's callback thread. The kernel-list lock covers the kernel pass and the
// end-of-period pass, and every list change; the lives lock covers the usage words and the lives
// memory, so a frame-size or rate change lands between kernel passes. Locks are taken in the
// order: configuration, lives, kernel list. Nothing in the period allocates.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "kivo/tmcontrol/host_base_control.h"
#include "kivo/tmcontrol/host_control_playback.h"
#include "kivo/tmcontrol/host_live_base.h"
#include "kivo/tmcontrol/host_memory_allocation.h"
#include "platform/sync/thread.h"
#include "vncommon/vnal/vnal_synchronization.h"

namespace platform {
class RegistryKey;
}

namespace kivo::virtualasio {
class CWin32VNASIOBridgeEngineServer;
}

namespace kivo {

inline constexpr ULONG kHostLiveCount = 384;
inline constexpr char kHostKernelListName[] = "registred Host Kernel";
inline constexpr char kKernelProcEnding[] = "Kernel Proc Ending";
inline constexpr ULONG kResourceVirtualASIOIn = 24;
inline constexpr ULONG kResourceVirtualASIOOut = 25;
inline constexpr char16_t kVirtualASIOMisconfigured[] =
    u"This ASIO device is not properly configured (the buffer size must be a multiple of "
    u"16).\n\n\"Tarn ASIO Bridge\" will be disabled.";

// The highest rate live `index` serves once lives are joined at the higher rate families.
std::int32_t HostLiveMaxRate(ULONG index);
// The engine's mode code of an audio mode: 1 to 4 stay, anything else is PCM.
LONG EngineAudioMode(LONG mode);

// Called at every period with the user value and the period's 64-bit sample position.
using HostFrameCallback = void (*)(void* user, LONGLONG position);

class CHostControl final : public CHostBaseControl {
public:
    explicit CHostControl(ULONG frameSize);
    ~CHostControl() override;

    // ---- slots of the control interface
    LONG SetFrameSize(ULONG frameSize, LONG rateHz) override;
    LONG Attach(HostAttachCallback callback, void* context, ULONG inputLimit, ULONG outputLimit,
                ULONG withLiveIo, ULONG withExtraIo, ULONG withInserts, ULONG withBus,
                LONG processingMode) override;
    LONG SetSamplingRate(ULONG rateHz, tagTarnAudioMode mode, ULONG inputMode,
                         ULONG outputMode) override;
    LONG GetEntryPoint(ULONG moduleKind, ULONG* entryPoint) override;
    LONG AddModule(ULONG state, ULONG position) override;
    LONG RemoveModule(ULONG state) override;
    LONG GetModulePosition(ULONG state, ULONG* position) override;
    LONG ReplaceModule(ULONG state, ULONG position) override;
    LONG ConnectPatch(ULONG state, ULONG effect, LONG side, ULONG position) override;
    LONG DisconnectPatch(ULONG state, ULONG effect, LONG side) override;
    LONG ReconnectPatch(ULONG state, ULONG effect, LONG side, ULONG position) override;
    LONG GetLoad(ULONG processor, FLOAT* load, FLOAT* background) override;
    LONG GetCoreCount(ULONG* count) override;
    LONG IsInputSignalPresent(tagTarnInputSignal mask, ULONG* present) override;
    LONG SetSyncSource(tagTarnSyncSource source) override;
    LONG GetSyncStatus(tagTarnInputSignal* source, LONG* locked) override;
    LONG IsAudioInterfacePresent(tagTarnAudioInterface audioInterface, LONG* present) override;
    LONG GetMonitoringRange(ULONG* first, ULONG* last) override;
    LONG GetInputRange(tagTarnDCInputSelection selection, ULONG* first, ULONG* last) override;
    LONG GetOutputRange(tagTarnDCOutputSelection selection, ULONG* first, ULONG* last) override;
    LONG SetInputSelection(tagTarnDCInputSelection selection) override;
    LONG IsInputSupported(tagTarnDCInputSelection selection, LONG* supported) override;
    LONG SetOutputSelection(tagTarnDCOutputSelection selection) override;
    LONG IsOutputSupported(tagTarnDCOutputSelection selection, LONG* supported) override;
    // The timecode records of the VirtualASIO server's clients; E_FAIL in every case.
    LONG ConfigureControl(ULONG syncMode, ULONG lxiLow, ULONG lxiHigh, ULONG lriLow, ULONG lriHigh,
                          ULONG vliLow, ULONG vliHigh, ULONG ltcWord, const BYTE* ltcBytes,
                          ULONG vitcWord, const BYTE* vitcBytes, ULONG count) override;
    LONG ConfigureControl2(ULONG lxiLow, ULONG lxiHigh, ULONG count) override;

    // ---- the back-end's own operations
    // 68 when one is attached, 160 for a null module, 67 when the playback runs in render mode.
    LONG AttachLiveModule(CHostLiveBase* module, ULONG rateHz, LONG audioMode,
                          const platform::RegistryKey* deviceKey);
    // Closes the module and forgets it once no period can reach it; it is not deleted. 41 when
    // none is attached.
    LONG DetachLiveModule();
    // 67 when one is attached, 160 for a null one. In render mode starts the engine thread.
    LONG AttachPlayback(CHostControlPlayback* playback, ULONG rateHz, LONG audioMode);
    // -1 without a live module; else the module's start result, or 160 / 64 when the engine
    // thread could not be set up.
    LONG Start(const platform::RegistryKey* deviceKey);
    LONG SetEngineThreadPriority(int priority);
    // A null callback removes it.
    void SetFrameCallback(void* user, HostFrameCallback callback);
    void GetFrameCallback(HostFrameCallback* callback, void** user);
    // Host live i: kind 3; else the live module's answer, then the playback's. Always 0.
    LONG IdentifyBuffer(ULONG address, ULONG* kind, ULONG* index);
    LONG SendBoardAction(ULONG action, ULONG value, ULONG* result);

    // One period as a self-clocked module runs it, once the module is started.
    static void ProcessCallback(void* context, LONG skipKernels, LONG skipPlayback);
    // The same period on the calling thread, whoever clocks it.
    void RunPeriod(bool skipKernels = false, bool skipPlayback = false);

    // ---- for tests and tools
    // The engine thread's loop, run on the calling thread.
    DWORD RunEngineLoop() { return EngineThread(); }
    // The listed kernel states from the head, those at position 0 included.
    std::vector<ULONG> KernelOrder();
    const LiveRouterEntry* Live(ULONG index) const;
    ULONG LiveAddress(ULONG index) const;
    // The word every connected effect reads the engine's audio mode from.
    ULONG AudioModeContext() const { return modeContext_; }
    dsp::KernelEngineInstance* Instance() const { return instance_; }
    bool HasEngineThread();
    // The VirtualASIO server, once an ASIO module with the bridge enabled made one.
    virtualasio::CWin32VNASIOBridgeEngineServer* VirtualASIOServer() const { return bridge_.get(); }

private:
    struct LivesBlock {
        std::uint32_t handle = 0;
        float* samples = nullptr;
    };
    struct EffectBands {
        dsp::KernelEngineState* state = nullptr;
        std::uint32_t lower = 0;
        std::uint32_t upper = 0;
    };
    // Effect list nodes come from the control's arena; list headers are found anywhere in the
    // process's core address space.
    class EffectNodes final : public dsp::ListAllocator {
    public:
        explicit EffectNodes(CHostMemoryAllocation& arena) : arena_(arena) {}
        std::uint32_t Allocate(std::uint32_t size) override { return arena_.Alloc(size); }
        void Free(std::uint32_t handle) override { arena_.Free(handle); }
        void* Map(std::uint32_t handle, std::size_t bytes) override;

    private:
        CHostMemoryAllocation& arena_;
    };

    // Periods.
    LONGLONG BeginPeriod(CHostControlPlayback* playback);  // steps 1 and 2
    void RunKernels(LONGLONG position);                      // step 5
    void SilenceUnusedLives();                               // step 8
    void EndOfPeriod();                                      // step 9
    void CallFrameCallback(LONGLONG position);
    // Refuses further module callbacks and waits for the ones running.
    void AwaitCallbacks();
    DWORD EngineThread();

    // Lives.
    LivesBlock NewLivesBlock(ULONG frameSize);
    void PointLives(const LivesBlock& block, ULONG frameSize);
    std::uint8_t SilenceByte() const;

    // Steps 2 and 3 of attaching an ASIO module: the bridge's server when the device asks for it.
    LONG OpenVirtualASIO(CHostLiveBase* module, ULONG rateHz, const platform::RegistryKey* deviceKey);
    DWORD LiveLatency(bool output) const;
    // Closes the bridge for good, keeping the module: its block cannot take the engine period.
    void GiveUpVirtualASIO();

    bool FindKernel(std::uint32_t state, dsp::ListNode** node);
    bool ResolveBands(std::uint32_t state, LONG side, EffectBands& bands);
    void SetModeContext(std::uint32_t mode);
    // Joins an engine thread that has ended; true when none is left.
    bool ReapEngineThread();
    LONG StartEngineThread(int priority);
    void StopEngineThread();

    CHostMemoryAllocation arena_;
    EffectNodes effectNodes_{arena_};
    dsp::KernelEnvironment environment_{};
    dsp::KernelEngineInstance* instance_ = nullptr;
    dsp::List* kernels_ = nullptr;

    std::atomic<CHostLiveBase*> live_{nullptr};
    std::atomic<CHostControlPlayback*> playback_{nullptr};
    // Made before any period can see it and kept until the control goes; a bridge given up is
    // closed, which the period then leaves alone.
    std::unique_ptr<virtualasio::CWin32VNASIOBridgeEngineServer> bridge_;

    // Lives: the table is fixed, the samples move with the frame size.
    std::uint32_t livesTable_ = 0;
    LiveRouterEntry* lives_ = nullptr;
    LivesBlock livesBlock_{};
    // What the period works with, written under the lives lock.
    ULONG periodFrame_ = 0;
    ULONG periodEffective_ = 0;
    std::uint32_t periodMode_ = 0;
    std::uint32_t modeContext_ = 0;

    std::recursive_mutex configLock_;  // command threads: frame size and rate changes
    CVNAL_CriticalSection livesLock_{"lives"};
    CVNAL_CriticalSection kernelLock_{"registred Host Kernel"};
    std::mutex threadLock_;        // the engine thread's handle
    std::mutex callbackLock_;      // the frame callback pair
    void* callbackUser_ = nullptr;
    HostFrameCallback callback_ = nullptr;

    std::unique_ptr<platform::Thread> thread_;
    std::atomic<bool> stopThread_{false};
    std::atomic<bool> alive_{false};
    std::atomic<bool> acceptCallbacks_{false};
    std::atomic<int> activeCallbacks_{0};
};

}  // namespace kivo
