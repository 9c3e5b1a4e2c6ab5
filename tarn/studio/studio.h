#pragma once
// CStudio, the object behind "Tarn.Studio": one mixing and streaming context. The manager makes
// it, gives it its handle and attaches it; the host holds it through its interfaces. It reaches
// its kernel only through the manager, with its handle.
//
// Teardown order matters: the studio leaves the manager's map and waits out any interrupt that
// is inside it before its streaming threads stop, so that no interrupt posts to a thread that is
// gone.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/object.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"
#include "tarn/studio/pid_servo.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/studio/studio_manager.h"
#include "tarn/studio/studio_settings.h"
#include "vncommon/threads/msg_thread.h"

namespace tarn::studio {

class CStudio;

// One of the studio's two streaming threads (send and receive); their work is posted to them.
class CStudioStreamThread : public CVNMsgThread {
public:
    explicit CStudioStreamThread(CStudio& owner) : owner_(owner) {}
    ~CStudioStreamThread() override { Stop(); }
    CStudio& Owner() const { return owner_; }

private:
    CStudio& owner_;
};

class CStudio : public platform::com::ObjectRoot,
                public ITarnStudio,
                public ITarnSyncClient,
                public ITarnMemoryManager,
                public ITarnPlaybackClient,
                public ITarnPellixLoggerServer,
                public ITarnEffectAdviseSink,
                public ITarnStudioTransport {
public:
    static constexpr int kServoCount = 4;
    enum Servo { kVariServo = 0, kPositionServo = 1, kJogServo = 2, kJogTcServo = 3 };
    // Messages of the streaming threads.
    enum : DWORD { kMsgSyncInterrupt = 100 };

    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<ITarnStudio>, platform::com::InterfaceEntry<ITarnSyncClient>,
        platform::com::InterfaceEntry<ITarnMemoryManager>,
        platform::com::InterfaceEntry<ITarnPlaybackClient>,
        platform::com::InterfaceEntry<ITarnPellixLoggerServer>,
        platform::com::InterfaceEntry<ITarnEffectAdviseSink>,
        platform::com::InterfaceEntry<ITarnStudioTransport>, platform::com::MarshalerEntry>;

    // Binds the studio to its manager under the handle set before (SetData).
    HRESULT Attach(IStudioManager* manager);

    // ITarnStudio
    HRESULT IsRunning(LONG*) override { return E_NOTIMPL; }
    HRESULT SetPriority(ULONG) override { return E_NOTIMPL; }
    HRESULT GetPriority(ULONG*) override { return E_NOTIMPL; }
    HRESULT LoadRouting(IStorage*) override { return E_NOTIMPL; }
    HRESULT SaveRouting(IStorage*) override { return E_NOTIMPL; }
    HRESULT LoadState(IStorage*) override { return E_NOTIMPL; }
    HRESULT SaveState(IStorage*) override { return E_NOTIMPL; }
    HRESULT GetSources(ITarnSources**) override { return E_NOTIMPL; }
    HRESULT GetTargets(ITarnTargets**) override { return E_NOTIMPL; }
    HRESULT GetFreeSources(ITarnSources**) override { return E_NOTIMPL; }
    HRESULT GetFreeTargets(ITarnTargets**) override { return E_NOTIMPL; }
    HRESULT GetUsedSources(ITarnSources**) override { return E_NOTIMPL; }
    HRESULT GetUsedTargets(ITarnTargets**) override { return E_NOTIMPL; }
    HRESULT AcquireSource(tagTarnSOURCE*, ULONG_PTR*) override { return E_NOTIMPL; }
    HRESULT AcquireTarget(tagTarnTARGET*, ULONG_PTR*) override { return E_NOTIMPL; }
    HRESULT ReleaseSource(ULONG_PTR) override { return E_NOTIMPL; }
    HRESULT ReleaseTarget(ULONG_PTR) override { return E_NOTIMPL; }
    HRESULT PlaybackRecordPrePatch(ULONG_PTR, ULONG_PTR, LONG) override { return E_NOTIMPL; }
    HRESULT Patch(ULONG_PTR, ULONG_PTR) override { return E_NOTIMPL; }
    HRESULT UnPatch(ULONG_PTR, ULONG_PTR) override { return E_NOTIMPL; }
    HRESULT UnPatchSource(ULONG_PTR) override { return E_NOTIMPL; }
    HRESULT UnPatchTarget(ULONG_PTR) override { return E_NOTIMPL; }
    HRESULT ResetPatches() override { return E_NOTIMPL; }
    HRESULT RegisterPlaybackStream(ULONG stream) override;
    HRESULT RegisterRecordStream(ULONG stream) override;
    HRESULT RevokePlaybackStreams() override;
    HRESULT RevokeRecordStreams() override;
    HRESULT GetNbPlaybackStreams(ULONG* count) override;
    HRESULT GetNbRecordStreams(ULONG* count) override;
    HRESULT AddEffect(ITarnEffect* effect) override;
    HRESULT RemoveEffect(ITarnEffect* effect) override;
    HRESULT RemoveAllEffects() override;
    HRESULT GetEstimatedLoad(FLOAT*) override { return E_NOTIMPL; }
    HRESULT GetPeakLoad(LONG, FLOAT*) override { return E_NOTIMPL; }
    HRESULT SetData(ULONG_PTR handle) override;
    HRESULT GetData(ULONG_PTR* handle) override;
    HRESULT RegisterPlaybackExtraProcess(ULONG stream, ITarnExtraProcess* process) override;
    HRESULT RegisterPlaybackExtraProcess2(ULONG stream1, ULONG stream2,
                                          ITarnExtraProcess* process) override;
    HRESULT RevokePlaybackExtraProcesses() override;
    HRESULT SetRecordAlignmentDelay(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT GetRecordAlignmentDelay(ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetMaxRecordAlignmentDelay(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT GetMaxRecordAlignmentDelay(ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT EnableLTCLock(LONG enable) override;
    HRESULT IsLTCLockEnabled(LONG* enabled) override;
    HRESULT GetCurrentRecordStreamAudioDataFormat(ULONG, tagTarnAudioDataFormat*) override {
        return E_NOTIMPL;
    }

    // ITarnSyncClient
    HRESULT OnSyncInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc,
                            ULONG count) override;
    HRESULT OnIdle() override { return S_OK; }

    // ITarnMemoryManager: the manager's shared one.
    HRESULT GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                              ITarnAudioData2** out) override;
    HRESULT GetTarnGainSegments(ULONG count, ITarnGainSegments** out) override;

    // ITarnPlaybackClient
    HRESULT OnPlaybackInterrupt(ULONG periodCount, LONGLONG position) override;

    // ITarnPellixLoggerServer
    HRESULT RegisterLogger(ITarnPellixLogger* logger) override;
    HRESULT UnregisterLogger(ITarnPellixLogger* logger) override;
    HRESULT ReinitLoggers() override;

    // ITarnEffectAdviseSink
    HRESULT OnEffectChanged() override;

    // ITarnStudioTransport
    HRESULT GetTransportMode(tagTarnSyncMode* mode) override;

    // The host object held for the host (the studio only holds it).
    HRESULT SetHostObject(IUnknown* object);

    // The transport mode; stored by the transport.
    tagTarnSyncMode Mode() const { return static_cast<tagTarnSyncMode>(mode_.load()); }
    void StoreMode(tagTarnSyncMode mode) { mode_.store(mode); }

    // Read by the transport, the chase and tests.
    const StudioSettings& Settings() const { return settings_; }
    CVNPID& ServoAt(int index) { return servos_[static_cast<std::size_t>(index)]; }
    ULONG OutputTimeHistorySize() const { return static_cast<ULONG>(outputTimeHistory_.size()); }
    ULONG LatencyExtraFrames() const { return latencyExtraFrames_; }
    LONG EffectChangedFlag() const { return effectChanged_.load(); }
    std::vector<ULONG> PlaybackStreams() const;
    std::vector<ULONG> RecordStreams() const;
    struct ExtraProcessEntry {
        LONG first;
        LONG second;
        std::vector<ITarnExtraProcess*> processes;
    };
    // (first, second, process count) of each entry.
    std::vector<std::array<LONG, 3>> ExtraProcessEntries() const;
    std::size_t EffectCount() const;
    std::size_t LoggerCount() const;
    CStudioStreamThread* SendThread() { return sendThread_.get(); }
    CStudioStreamThread* ReceiveThread() { return receiveThread_.get(); }

protected:
    CStudio() = default;
    ~CStudio() = default;
    HRESULT FinalConstruct();
    void FinalRelease();

private:
    ULONG_PTR Handle() const;
    bool HasPlayOrRecord() const { return (mode_.load() & (TarnSM_PLAY | TarnSM_RECORD)) != 0; }
    // Clears the links an effect got at add and releases the list's reference.
    void UnlinkEffect(ITarnEffect* effect);
    HRESULT InitLogger(ITarnPellixLogger* logger);

    StudioSettings settings_;
    std::array<CVNPID, kServoCount> servos_;

    IStudioManager* manager_ = nullptr;  // set at attach, with a reference on its unknown
    mutable platform::CriticalSection handleLock_;
    ULONG_PTR handle_ = 0;  // handleLock_

    // Main lock: the stream, effect and logger lists.
    mutable std::recursive_mutex mainLock_;
    std::vector<ULONG> playbackStreams_;
    std::vector<ULONG> recordStreams_;
    std::vector<ITarnEffect*> effects_;        // one reference each
    std::vector<ITarnPellixLogger*> loggers_;  // one reference each
    bool loggingOn_ = false;

    mutable std::mutex extraProcessLock_;
    std::vector<ExtraProcessEntry> extraProcesses_;  // one reference per process

    // Taken by every sync interrupt; teardown passes through it once.
    std::mutex interruptLock_;

    std::mutex hostObjectLock_;
    IUnknown* hostObject_ = nullptr;  // hostObjectLock_

    std::atomic<LONG> mode_{TarnSM_STOP};
    std::atomic<LONG> ltcLock_{0};
    std::atomic<LONG> effectChanged_{0};

    std::vector<LONGLONG> outputTimeHistory_;
    ULONG latencyExtraFrames_ = 0;
    ULONG latencyFrames_ = 0;

    std::unique_ptr<platform::Event> stopWaitEvent_;
    std::unique_ptr<CStudioStreamThread> sendThread_;
    std::unique_ptr<CStudioStreamThread> receiveThread_;
};

// The class factory entry of "Tarn.Studio".
HRESULT CreateStudioInstance(IUnknown* outer, REFIID iid, void** out);

}  // namespace tarn::studio
