#pragma once
// The ReWire mixer host: a VirtualASIO client whose every buffer drives the open ReWire devices
// and sums their channels into the client's output half, which the engine hears as VirtualASIO
// live inputs. The devices follow the host's studio and tempo source; what they ask of the
// transport, tempo, signature and loop is handed to the host at the next sync interrupt.
//
// Threads: the client's process thread drives; a housekeeping thread idles the library and
// re-sizes the buffers off the audio path; the manager's interrupt thread runs OnSyncInterrupt
// and UpdateTransport; COM callers set the studio and the tempo source. The words the drive and
// the interrupt share are atomics each written by one side; the studio set is guarded by one
// lock, the tempo source by a second that the drive only tries.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kivo/virtualasio/bridge_client.h"
#include "kivo/virtualasio/bridge_common.h"
#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/devices/rewire/mixer_library.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "tarn/studio/studio_surfaces.h"
#include "tarn/typelib/tarnlib.h"
#include "vncommon/time/time_value.h"

namespace tarn::com {

// The host's transport requests, found on the studio's synchro advise sink. Slots 3 and 5 are
// the host's own.
class IReWireTransportRequest : public IUnknown {
public:
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT RequestTransport(LONG play, FLOAT speed) = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT OnLoopStartChanged(LONGLONG sample) = 0;
    virtual HRESULT OnLoopEndChanged(LONGLONG sample) = 0;

protected:
    ~IReWireTransportRequest() = default;
};
inline constexpr IID IID_IReWireTransportRequest{
    0x3CD07966, 0x339E, 0x45A3, {0x8E, 0x1F, 0x9F, 0x9B, 0x15, 0x23, 0x59, 0x70}};

// The host's tempo map, as handed to SetTempoSource. Tempi in BPM; slots 5 and 8 are the host's.
class IReWireTempoSource : public IUnknown {
public:
    virtual HRESULT IsTempoLocked(LONG* locked) = 0;
    virtual HRESULT IsSignatureLocked(LONG* locked) = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT GetTempo(LONGLONG sample, double* bpm) = 0;
    virtual HRESULT GetConversionTempo(LONGLONG sample, double* bpm) = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT GetSignature(LONGLONG sample, LONG* numerator, LONG* denominator) = 0;
    virtual HRESULT SetTempo(double bpm) = 0;
    virtual HRESULT SetSignature(LONG numerator, LONG denominator) = 0;

protected:
    ~IReWireTempoSource() = default;
};

}  // namespace tarn::com

TARN_DECLARE_IID(tarn::com::IReWireTransportRequest, tarn::com::IID_IReWireTransportRequest);

namespace tarn::com {

class CRewire {
public:
    struct Settings {
        DWORD housekeepingMilliseconds = 50;
    };
    // Rate and maximum buffer the library is opened with.
    static constexpr DWORD kOpenRate = 48000;
    static constexpr DWORD kOpenMaxBuffer = 2048;
    static constexpr DWORD kInputEvents = 1000;

    CRewire() : CRewire(Settings{}) {}
    explicit CRewire(Settings settings);
    virtual ~CRewire();
    CRewire(const CRewire&) = delete;
    CRewire& operator=(const CRewire&) = delete;

    // Platform 1 (native host) or 0x20000 to 0x2FFFF (real-time core); else E_INVALIDARG.
    virtual HRESULT Open(LONG platformType);
    virtual HRESULT Close();
    // E_FAIL without a client or a device library; E_UNEXPECTED after any later failure, with
    // everything closed again.
    virtual HRESULT OpenReWire();
    virtual HRESULT CloseReWire();
    virtual LONG IsCloseOK();
    virtual HRESULT SetStudio(IUnknown* studio);
    virtual HRESULT SetTempoSource(IUnknown* source);

    void UpdateTransport(LONG stopped, LONG, LONG, LONGLONG start);
    void OnSyncInterrupt(LONG, LONG);

    // The client, null before Open.
    kivo::virtualasio::CVirtualASIOEngineClient* Client() const { return client_.get(); }
    bool IsReWireOpen() const { return open_.load(std::memory_order_acquire) != 0; }
    // One housekeeping pass, as the thread makes it every period.
    void Housekeep();
    // Buffers the drive left out because the buffers were being re-sized.
    DWORD SuspendedBuffers() const { return suspended_.load(std::memory_order_relaxed); }
    DWORD DrivenBuffers() const { return driven_.load(std::memory_order_relaxed); }
    LONG Tempo() const { return tempo_.load(std::memory_order_relaxed); }
    LONG SongPosition() const { return songPosition_.load(std::memory_order_relaxed); }

    // Conversions at rate `rate` and tempo `tempo` (BPM x 1000), truncated. Zero for a rate or
    // tempo that is not positive.
    static LONG PpqFromSamples(LONGLONG samples, double tempo, DWORD rate);
    static LONGLONG SamplesFromPpq(LONG ppq, double tempo, DWORD rate);
    // The position with the loop folded in; an empty or reversed loop is no loop.
    static LONGLONG FoldIntoLoop(LONGLONG position, bool loopOn, LONGLONG start, LONGLONG end);

private:
    static void Drive(void* context, DWORD toggle, ULONGLONG position);
    void DriveBuffer(DWORD toggle, ULONGLONG position);
    void ZeroHalf(DWORD toggle, DWORD channels, DWORD frames);
    void ReleaseStudioSet();
    void StopHousekeeping();
    void CloseDevices();
    platform::com::ComPtr<IReWireTempoSource> TakeTempoSource(bool tryOnly);
    LONG PpqAt(LONGLONG samples, IReWireTempoSource* source) const;

    const Settings settings_;

    platform::com::ComPtr<IUnknown> studio_;
    platform::com::ComPtr<ITarnSynchro> synchro_;
    platform::com::ComPtr<studio::ITarnPlayback> playback_;
    platform::com::ComPtr<IReWireTransportRequest> transport_;
    platform::com::ComPtr<IReWireTempoSource> tempoSource_;
    std::unique_ptr<kivo::virtualasio::CVirtualASIOEngineClient> client_;
    // Guards the studio set and orders OnSyncInterrupt with SetStudio.
    std::mutex lock_;
    // Guards only the tempo source pointer: held for a swap or a reference, never for a call.
    std::mutex tempoLock_;
    // Keeps the drive off the devices and buffers while they are opened, closed or re-sized.
    kivo::BridgeFrameGate gate_;

    std::atomic<DWORD> rate_{48000};
    std::atomic<DWORD> bufferSize_{0};
    std::atomic<TimeCodeType> rateType_;
    std::atomic<LONG> reconfigure_{1};
    std::atomic<DWORD> channelCount_{0};
    float speedRatio_ = 0;
    std::atomic<LONGLONG> transportStart_{0};
    LONGLONG lastStart_ = 0;

    std::unique_ptr<platform::Event> housekeepingStop_;
    std::unique_ptr<platform::Thread> housekeeping_;

    std::unique_ptr<platform::rewire::MixerLibrary> library_;
    platform::rewire::DriveInput driveInput_{};
    platform::rewire::DriveOutput driveOutput_{};
    std::vector<platform::rewire::Event> inputEvents_;
    std::vector<platform::rewire::Event> outputEvents_;
    std::int32_t deviceCount_ = 0;
    std::vector<platform::rewire::DeviceInfo> deviceInfo_;
    std::vector<std::uint32_t> deviceHandles_;
    std::vector<LONG> wanted_;
    DWORD maxEventBuffer_ = 0;
    std::vector<float> scratch_;

    std::atomic<LONGLONG> currentPosition_{0};
    std::atomic<LONG> songPosition_{0};
    std::atomic<LONG> tempo_{120000};
    std::atomic<LONG> numerator_{4};
    std::atomic<LONG> denominator_{4};
    std::atomic<LONGLONG> loopStart_{0};
    std::atomic<LONGLONG> loopEnd_{0};
    std::atomic<LONG> requestedLoopStart_{0};
    std::atomic<LONG> requestedLoopEnd_{0};
    std::atomic<LONG> requestedPosition_{0};
    std::atomic<LONG> loopOn_{0};
    std::atomic<LONG> hostPlaying_{0};
    std::atomic<LONG> repositioned_{0};
    std::atomic<LONG> transportRequest_{0};
    std::atomic<LONG> requestedPlay_{0};
    std::atomic<LONG> repositionRequest_{0};
    std::atomic<LONG> loopRequest_{0};
    std::atomic<LONG> tempoRequest_{0};
    std::atomic<LONG> signatureRequest_{0};
    std::atomic<LONG> open_{0};

    std::atomic<DWORD> suspended_{0};
    std::atomic<DWORD> driven_{0};
};

}  // namespace tarn::com
