#pragma once
// CTarnTimeCode, the object behind "Tarn.TarnTimeCode": a software timecode source for hosts
// without one. Its timer ticks every half video frame on absolute deadlines of the monotonic
// clock; ticks alternately set "SorrelTimecodeEvent" and "SorrelMidFrameTimecodeEvent" for other
// programs, and every frame tick calls each registered ITarnSyncClient (a studio) with an
// interrupt that carries no timecode, only a count that grows by one a frame.
//
// Only the generator that created the two events signals them; a later one, here or in another
// process, finds them and leaves them alone.
//
// A tick runs whole under the client lock, so RegisterClient and RevokeClient wait for a running
// tick; a client may register, revoke, stop the generator or drop its last reference from inside
// its own interrupt.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/com/object.h"
#include "platform/ipc/named_event.h"
#include "platform/sync/critical_section.h"
#include "tarn/typelib/tarnlib_manager.h"
#include "tarn/streaming/timecode_schedule.h"

namespace platform {
class Thread;
}

namespace tarn::studio {

inline constexpr char16_t kFrameTimeCodeEventName[] = u"SorrelTimecodeEvent";
inline constexpr char16_t kMidFrameTimeCodeEventName[] = u"SorrelMidFrameTimecodeEvent";

class CTarnTimeCode : public platform::com::ObjectRoot,
                      public ITarnTimeCode,
                      public ITarnSyncServer {
public:
    static constexpr platform::com::Aggregation kAggregation = platform::com::Aggregation::Allowed;
    using Interfaces = platform::com::InterfaceMap<platform::com::InterfaceEntry<ITarnTimeCode>,
                                                   platform::com::InterfaceEntry<ITarnSyncServer>,
                                                   platform::com::MarshalerEntry>;
    using Clock = CHalfFrameSchedule::Clock;

    // The stored values of the timecode getters; nothing in the generator changes them.
    enum class Stored { Ltc, Vitc, External, Real };

    // ITarnTimeCode
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT IsTimeCodePresent(LONG* present) override;
    HRESULT SetFrameRate(tagTarnFrameRate rate) override;
    HRESULT GetFrameRate(tagTarnFrameRate* rate) override;
    HRESULT SetVideoFormat(tagTarnVideoFormat format) override;
    HRESULT GetVideoFormat(tagTarnVideoFormat* format) override;
    HRESULT SetReferenceSource(tagTarnReferenceSource source) override;
    HRESULT GetReferenceSource(tagTarnReferenceSource* source) override;
    HRESULT SetTimeCodeSource(tagTarnTimeCodeSource source) override;
    HRESULT GetTimeCodeSource(tagTarnTimeCodeSource* source) override;
    HRESULT GetRealTimeCodeSource(tagTarnTimeCodeSource* source) override;
    HRESULT GetCurrentLTC(LONGLONG* frames) override { return Frames(Stored::Ltc, frames); }
    HRESULT GetCurrentVITC(LONGLONG* frames) override { return Frames(Stored::Vitc, frames); }
    HRESULT GetCurrentExternalTC(LONGLONG* frames) override {
        return Frames(Stored::External, frames);
    }
    HRESULT GetRealCurrentTC(LONGLONG* frames) override { return Frames(Stored::Real, frames); }
    HRESULT SetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink* sink) override;
    HRESULT GetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink** sink) override;
    HRESULT GetCurrentLTCTics(LONGLONG* ticks) override { return Ticks(Stored::Ltc, ticks); }
    HRESULT GetCurrentVITCTics(LONGLONG* ticks) override { return Ticks(Stored::Vitc, ticks); }
    HRESULT GetCurrentExternalTCTics(LONGLONG* ticks) override {
        return Ticks(Stored::External, ticks);
    }
    HRESULT GetRealCurrentTCTics(LONGLONG* ticks) override { return Ticks(Stored::Real, ticks); }
    HRESULT GetCurrentLTCFrameRate(tagTarnFrameRate* rate) override { return NoFrameRate(rate); }
    HRESULT GetCurrentVITCFrameRate(tagTarnFrameRate* rate) override { return NoFrameRate(rate); }
    HRESULT GetCurrentExternalTCFrameRate(tagTarnFrameRate* rate) override {
        return NoFrameRate(rate);
    }
    HRESULT GetRealCurrentFrameRate(tagTarnFrameRate* rate) override;
    HRESULT GetCurrentLTCDropFrame(LONG* drop) override { return NoDropFrame(drop); }
    HRESULT GetCurrentVITCDropFrame(LONG* drop) override { return NoDropFrame(drop); }
    HRESULT GetCurrentExternalTCDropFrame(LONG* drop) override { return NoDropFrame(drop); }
    HRESULT GetRealCurrentDropFrame(LONG* drop) override;
    HRESULT GetRealFrameRate(FLOAT*, LONG*) override { return E_NOTIMPL; }

    // ITarnSyncServer
    HRESULT RegisterClient(ITarnSyncClient* client) override;
    HRESULT RevokeClient(ITarnSyncClient* client) override;

    // One timer tick, as the timer thread runs it; `framesSkipped` frames passed unticked since
    // the tick before (they still count).
    void Tick(std::uint64_t framesSkipped = 0);

    void StoreTicks(Stored which, LONGLONG ticks) { Slot(which).store(ticks); }
    // Whether this generator created the event and so signals it.
    bool OwnsFrameEvent() const { return frameEvent_ != nullptr; }
    bool OwnsMidFrameEvent() const { return midFrameEvent_ != nullptr; }
    // The start of the running timer's schedule; nothing while stopped.
    std::optional<Clock::time_point> ScheduleStart() const;
    std::size_t ClientCount() const;

protected:
    CTarnTimeCode() = default;
    ~CTarnTimeCode() = default;
    HRESULT FinalConstruct();
    void FinalRelease();

private:
    struct Run;
    struct Timer {
        std::shared_ptr<Run> run;
        std::unique_ptr<platform::Thread> thread;
    };

    static DWORD TimerLoop(CTarnTimeCode* self, const std::shared_ptr<Run>& run);

    HRESULT Frames(Stored which, LONGLONG* frames) const;
    HRESULT Ticks(Stored which, LONGLONG* ticks) const;
    static HRESULT NoFrameRate(tagTarnFrameRate* rate);
    static HRESULT NoDropFrame(LONG* drop);
    std::atomic<LONGLONG>& Slot(Stored which) { return stored_[static_cast<int>(which)]; }
    const std::atomic<LONGLONG>& Slot(Stored which) const {
        return stored_[static_cast<int>(which)];
    }

    std::atomic<LONG> frameRate_{TarnFR_PAL};
    std::atomic<LONG> videoFormat_{0};
    std::atomic<LONG> referenceSource_{0};
    std::atomic<LONG> timeCodeSource_{0};
    std::atomic<LONG> realTimeCodeSource_{0};
    std::atomic<LONGLONG> stored_[4]{};
    std::atomic<ITarnTimeCodeAdviseSink*> adviseSink_{nullptr};

    // Start and Stop; never held while a timer thread is joined.
    mutable std::mutex timerLock_;
    Timer timer_;  // timerLock_

    mutable platform::CriticalSection clientLock_;
    // --- clientLock_ ---
    std::vector<ITarnSyncClient*> clients_;  // a slot revoked during a tick is null until it ends
    bool ticking_ = false;
    bool midFrameNext_ = false;
    ULONG count_ = 0;
    std::unique_ptr<platform::NamedEvent> frameEvent_;
    std::unique_ptr<platform::NamedEvent> midFrameEvent_;
};

// The class factory's entry: aggregatable.
HRESULT CreateTimeCodeInstance(IUnknown* outer, REFIID iid, void** out);

}  // namespace tarn::studio
