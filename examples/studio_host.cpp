/*
 * Takes an example host from the component runtime to a patched studio and back. WithManager lends
 * a manager to a callback, StartEngine brings up platform, rate and timecode, and StudioHost
 * creates a studio, queries its faces and gives its transport a sink. EndStudio cuts the callbacks
 * off before it releases the objects. StallClock passes playback calls on to the player and keeps
 * the stalls under its own lock.
 */
#include "examples/studio_host.h"

#include "platform/com/runtime.h"

namespace demo {

using platform::com::ComPtr;
using tessel_machine::Check;

// `use` must not keep a reference past its return: the library would stay loaded and the unload
// check fail. When no manager is made, `use` is not called.
void WithManager(const std::string& library, const std::function<void(ITarnManager9&)>& use) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(u"Tarn.Manager", &clsid);
        Check(hr == S_OK, "the ProgID names the manager's class", hr);
        ComPtr<ITarnManager9> manager;
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITarnManager9,
                                  manager.ReleaseAndGetVoidAddressOf());
        Check(hr == S_OK && manager, "the manager is created in process", hr);
        if (manager) {
            Say("manager: created from %s\n", library.c_str());
            use(*manager);
        }
    }
    // A delay of 0 asks for the unload at once, after the block above has released the manager.
    // The check stands before CoUninitialize, which unloads libraries itself and would hide a
    // reference still held.
    CoFreeUnusedLibrariesEx(0, 0);
    Check(!tessel_machine::IsLoaded(library.c_str()), "the library unloads after the last release");
    CoUninitialize();
}

// Stops at the first checked step that does not return S_OK, so other success codes count as
// failures too. `period` stays unwritten when the platform or the rate fails.
bool StartEngine(ITarnManager9& manager, tagTarnPlateformType type, const char* what,
                 platform::RegistryKey& config, platform::RegistryKey& home,
                 ComPtr<ITarnTimeCode>* timeCode, ULONG* period) {
    HRESULT hr = manager.InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, what, hr);
    if (hr != S_OK) return false;
    hr = manager.SetSamplingRate(TarnSR_48000);
    Check(hr == S_OK, "the engine runs at 48 kHz", hr);
    if (hr != S_OK) return false;
    manager.GetFrameSize(period);
    hr = manager.QueryInterface(IID_ITarnTimeCode,
                                reinterpret_cast<void**>(timeCode->ReleaseAndGetAddressOf()));
    if (hr == S_OK) hr = (*timeCode)->Start();
    Check(hr == S_OK, "the timecode starts", hr);
    return hr == S_OK;
}

bool StudioHost::CreateStudio(ULONG inputs, ULONG buses) {
    HRESULT hr = manager_->CreateStudio(inputs, buses, studio_.ReleaseAndGetAddressOf());
    if (hr == S_OK)
        hr = studio_->QueryInterface(tarn::studio::IID_ITarnPlayback,
                                     reinterpret_cast<void**>(playback_.ReleaseAndGetAddressOf()));
    if (hr == S_OK)
        hr = studio_->QueryInterface(IID_ITarnSynchro,
                                     reinterpret_cast<void**>(synchro_.ReleaseAndGetAddressOf()));
    if (hr == S_OK)
        hr = studio_->QueryInterface(tarn::studio::IID_ITarnRecord,
                                     reinterpret_cast<void**>(record_.ReleaseAndGetAddressOf()));
    Check(hr == S_OK, Format("a studio of %lu inputs and %lu buses is created",
                             static_cast<unsigned long>(inputs), static_cast<unsigned long>(buses))
                          .c_str(),
          hr);
    if (hr != S_OK) return false;
    // The clock is given its transport and cleared before it is advised, so the first notification
    // finds it ready.
    clock_.synchro = synchro_.Get();
    clock_.Clear();
    hr = synchro_->SetSynchroAdviseSink(&clock_);
    Check(hr == S_OK, "the studio takes the host's transport sink", hr);
    progress_.synchro = synchro_.Get();
    progress_.lostPeriods = &lostPeriods_;
    return hr == S_OK;
}

// The pointers are tested, so this also ends a studio made only in part, and a second call finds
// nothing left to stop. Progress loses its transport and meters first, as a later Poll must not
// reach them once they go.
void StudioHost::EndStudio() {
    progress_.synchro = nullptr;
    progress_.meters = nullptr;
    if (playback_) playback_->SetPlaybackDataClient(nullptr);
    if (record_) record_->SetRecordDataClient(nullptr);
    if (studio_ && manager_) {
        if (synchro_) {
            synchro_->SetMode(TarnSM_STOP);
            synchro_->SetSynchroAdviseSink(nullptr);
        }
        manager_->StopStudio(studio_.Get());
    }
    synchro_.Reset();
    playback_.Reset();
    record_.Reset();
    studio_.Reset();
}

ULONG_PTR AcquireSource(ITarnStudio& studio, tagTarnSourceType type, ULONG id) {
    tagTarnSOURCE source{type, id, TarnOM_EXCLUSIVE};
    ULONG_PTR handle = 0;
    const HRESULT hr = studio.AcquireSource(&source, &handle);
    Check(hr == S_OK, Format("source %d/%lu is acquired", type, static_cast<unsigned long>(id)).c_str(),
          hr);
    return handle;
}

ULONG_PTR AcquireTarget(ITarnStudio& studio, tagTarnTargetType type, ULONG id) {
    tagTarnTARGET target{type, id, TarnOM_EXCLUSIVE};
    ULONG_PTR handle = 0;
    const HRESULT hr = studio.AcquireTarget(&target, &handle);
    Check(hr == S_OK, Format("target %d/%lu is acquired", type, static_cast<unsigned long>(id)).c_str(),
          hr);
    return handle;
}

// With 4 strips and 4 buses 16 gains are written, 4 of them 1. The zeros are written too, so that
// no earlier gain feeds a bus from another strip. After a refusal `ok` skips the calls that
// remain.
bool UnityMixer(ITarnStudio& studio) {
    ComPtr<ITarnMixer> mixer;
    ULONG strips = 0, buses = 0;
    bool ok = studio.QueryInterface(IID_ITarnMixer,
                                    reinterpret_cast<void**>(mixer.ReleaseAndGetAddressOf())) ==
                  S_OK &&
              mixer->GetMixerType(&strips, &buses) == S_OK;
    for (ULONG bus = 0; ok && bus < buses; ++bus) {
        for (ULONG strip = 0; strip < strips; ++strip)
            ok = ok && mixer->SetGain(strip, bus, strip == bus ? 1.0f : 0.0f) == S_OK;
        ok = ok && mixer->SetMasterGain(bus, 1.0f) == S_OK && mixer->EnableDither(bus, FALSE) == S_OK;
    }
    Check(ok, "the mixer is set to unity without dither");
    return ok;
}

// For channel 1, playback stream 1 goes by strip 1 and master 1 to live out 1, and live in 1 by
// strip 3 and master 3 to record stream 1. The way from strip n to master n is what UnityMixer
// sets.
bool PatchPlayAndRecord(ITarnManager9& manager, ITarnStudio& studio) {
    bool patched = true;
    for (ULONG channel = 0; patched && channel < 2; ++channel) {
        // A record stream is the manager's: its patch gives it to this studio.
        tagTarnTARGET stream{TarnTT_RECORDSTREAM, channel, TarnOM_EXCLUSIVE};
        ULONG_PTR recordStream = 0;
        patched = studio.Patch(AcquireSource(studio, TarnST_PLAYSTREAM, channel),
                               AcquireTarget(studio, TarnTT_MIXER, channel)) == S_OK &&
                  studio.Patch(AcquireSource(studio, TarnST_MASTER, channel),
                               AcquireTarget(studio, TarnTT_LIVEOUT, channel)) == S_OK &&
                  studio.RegisterPlaybackStream(channel) == S_OK &&
                  studio.Patch(AcquireSource(studio, TarnST_LIVEIN, channel),
                               AcquireTarget(studio, TarnTT_MIXER, channel + 2)) == S_OK &&
                  manager.AcquireTarget(&stream, &recordStream) == S_OK &&
                  studio.PlaybackRecordPrePatch(AcquireSource(studio, TarnST_MASTER, channel + 2),
                                                recordStream, TRUE) == S_OK &&
                  studio.RegisterRecordStream(channel) == S_OK;
    }
    Check(patched,
          "playback streams 1-2 go through the mixer to lives out 1-2, lives in 1-2 to record "
          "streams 1-2");
    return patched;
}

// `out` is nulled for an unknown interface, as COM asks. References are only counted: Release
// never deletes, so the client must outlive its users.
HRESULT StallClock::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == tarn::studio::IID_ITarnPlaybackDataClient) {
        *out = static_cast<tarn::studio::ITarnPlaybackDataClient*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT StallClock::NotifyStall(LONGLONG samples) {
    {
        // The lock covers the list alone and is let go before the player is called, so the
        // player's work cannot hold up Stalls.
        std::lock_guard hold(lock_);
        stalls_.push_back(samples);
    }
    return player_.NotifyStall(samples);
}

std::vector<LONGLONG> StallClock::Stalls() const {
    std::lock_guard hold(lock_);
    return stalls_;
}

// One call adds at most one, however many of the bits in lost_ are set: against a mask of 2, a
// status of 6 counts once and a status of 4 not at all.
void StudioHost::PollDrops() {
    tagTarnHardwareStatus status = TarnHS_NOERROR;
    if (manager_ != nullptr && manager_->GetHardwareStatus(&status) == S_OK && (status & lost_) != 0)
        ++lostPeriods_;
}

// Samples are interleaved in pairs, and a frame sounds when either is not 0: 0, 0, 0, 5 gives
// frame 1. An empty or silent programme gives ProgrammeFrames(), one past the last frame.
LONGLONG StudioHost::FirstSounding() const {
    LONGLONG n = 0;
    while (n < ProgrammeFrames() && programme_[2 * n] == 0 && programme_[2 * n + 1] == 0) ++n;
    return n;
}

}  // namespace demo
