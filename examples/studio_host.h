// What the example host does with a studio on any platform: the manager made through the
// component runtime, a studio with its playback, transport and record faces, sources and
// targets, a unity mixer, the engine's lost periods and the waits that say how things go.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "examples/demo_host.h"
#include "platform/com/com_ptr.h"
#include "platform/registry/registry.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/tests/host_steps.h"
#include "tarn/com/tests/road_ramp.h"
#include "tarn/typelib/tarnlib.h"

namespace demo {

// Registers nothing: creates "Tarn.Manager" in process, hands it to `use` and releases it;
// then checks that the library unloads.
void WithManager(const std::string& library, const std::function<void(ITarnManager9&)>& use);

// InitPlatforms of `type` with the host's keys, 48 kHz, and the timecode started: its ticks move
// the transport. Each step is checked; `what` says which platform starts.
bool StartEngine(ITarnManager9& manager, tagTarnPlateformType type, const char* what,
                 platform::RegistryKey& config, platform::RegistryKey& home,
                 platform::com::ComPtr<ITarnTimeCode>* timeCode, ULONG* period);

// A studio's source or target, acquired exclusively and checked; 0 when refused.
ULONG_PTR AcquireSource(ITarnStudio& studio, tagTarnSourceType type, ULONG id);
ULONG_PTR AcquireTarget(ITarnStudio& studio, tagTarnTargetType type, ULONG id);
// Strip n on bus n alone, at unity, and every bus's master at unity without dither.
bool UnityMixer(ITarnStudio& studio);
// On a studio of 4 buses: playback streams 1-2 through strips and masters 1-2 to lives out 1-2,
// lives in 1-2 through strips and masters 3-4 to record streams 1-2, both pairs registered.
bool PatchPlayAndRecord(ITarnManager9& manager, ITarnStudio& studio);

// The host's playback client: answers as `player` does, and keeps the transport's position at
// each stall the studio reports (as it says "Playback stall at" in engine.log), in order.
class StallClock final : public tarn::studio::ITarnPlaybackDataClient {
public:
    explicit StallClock(tarn::com::road::RampPlayer& player) : player_(player) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }
    HRESULT RequestData(GUID ticket, ULONG stream, LONGLONG start, ULONG length) override {
        return player_.RequestData(ticket, stream, start, length);
    }
    HRESULT NotifyStall(LONGLONG samples) override;
    HRESULT NotifyValue(LONGLONG value) override { return player_.NotifyValue(value); }
    HRESULT NotifyPosition(LONGLONG samples) override { return player_.NotifyPosition(samples); }
    HRESULT NotifyCacheRequest() override { return player_.NotifyCacheRequest(); }
    std::vector<LONGLONG> Stalls() const;

private:
    tarn::com::road::RampPlayer& player_;
    std::atomic<ULONG> references_{1};
    mutable std::mutex lock_;
    std::vector<LONGLONG> stalls_;
};

class StudioHost {
protected:
    // `lost`: the hardware status bits that count as lost periods on this platform.
    StudioHost(const Samples& programme, ULONG lost) : programme_(programme), lost_(lost) {}
    ~StudioHost() = default;

    // Waits for `condition` within `limit`, polling the lost periods and saying how things go
    // once a second; false at once on an interrupt.
    template <class F>
    bool Until(F condition, std::chrono::milliseconds limit) {
        return tarn::com::road::Eventually(
                   [&] {
                       PollDrops();
                       progress_.Poll();
                       return tessel_machine::Interrupted().load() || condition();
                   },
                   limit) &&
               !tessel_machine::Interrupted().load();
    }

    // A studio of `inputs` strips and `buses` buses with its faces; the transport's clock and the
    // progress line follow it.
    bool CreateStudio(ULONG inputs, ULONG buses);
    void EndStudio();
    ULONG_PTR Source(tagTarnSourceType type, ULONG id) { return AcquireSource(*studio_, type, id); }
    ULONG_PTR Target(tagTarnTargetType type, ULONG id) { return AcquireTarget(*studio_, type, id); }
    bool UnityMixer() { return demo::UnityMixer(*studio_); }
    // The lost periods since the last call (the status is read and cleared by each).
    void PollDrops();
    LONGLONG ProgrammeFrames() const { return static_cast<LONGLONG>(programme_.size() / 2); }
    // The programme's first frame that is not silence: the one whose arrival is timed.
    LONGLONG FirstSounding() const;

    const Samples& programme_;
    const ULONG lost_;
    ITarnManager9* manager_ = nullptr;
    platform::com::ComPtr<ITarnStudio> studio_;
    platform::com::ComPtr<tarn::studio::ITarnPlayback> playback_;
    platform::com::ComPtr<tarn::studio::ITarnRecord> record_;
    platform::com::ComPtr<ITarnSynchro> synchro_;
    tarn::com::road::RampPlayer player_;
    StallClock stallClock_{player_};
    tarn::com::road::RampRecorder recorder_;
    Meters meters_;
    TransportClock clock_;
    Progress progress_;
    std::atomic<int> lostPeriods_{0};
};

}  // namespace demo
