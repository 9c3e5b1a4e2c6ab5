#include "tarn/streaming/timecode_generator.h"

#include <algorithm>
#include <limits>

#include "platform/sync/event.h"
#include "platform/sync/priority.h"
#include "platform/sync/thread.h"
#include "platform/sync/wait.h"
#include "platform/sync/waitable_timer.h"
#include "vncommon/time/rate_helpers.h"
#include "vncommon/time/time_value.h"

namespace tarn::studio {

namespace {

constexpr LONGLONG kNoFrame = std::numeric_limits<LONGLONG>::max();

// Created by the first generator only; a later one keeps no handle to an event it found.
std::unique_ptr<platform::NamedEvent> CreateOwnEvent(const char16_t* name) {
    bool existed = false;
    auto event = platform::NamedEvent::Create(name, platform::ResetMode::Manual, false, &existed);
    if (existed) event.reset();
    return event;
}

bool IsDropFrameRate(LONG rate) {
    return rate == TarnFR_NTSCDROP || rate == TarnFR_SMPTEDROP || rate == TarnFR_FILM_2398DROP;
}

}  // namespace

// What one running timer shares with its thread, which may outlive the generator by the end of
// a tick that destroyed it.
struct CTarnTimeCode::Run {
    explicit Run(CHalfFrameSchedule s) : schedule(s) {}
    const CHalfFrameSchedule schedule;
    platform::Event stop{platform::ResetMode::Manual};
    platform::WaitableTimer timer{platform::ResetMode::Auto};
};

HRESULT CreateTimeCodeInstance(IUnknown* outer, REFIID iid, void** out) {
    return platform::com::CreateInstance<CTarnTimeCode>(outer, iid, out);
}

HRESULT CTarnTimeCode::FinalConstruct() {
    const HRESULT hr = CreateFreeThreadedMarshaler();
    if (FAILED(hr)) return hr;
    frameEvent_ = CreateOwnEvent(kFrameTimeCodeEventName);
    midFrameEvent_ = CreateOwnEvent(kMidFrameTimeCodeEventName);
    return S_OK;
}

void CTarnTimeCode::FinalRelease() {
    Stop();
    std::vector<ITarnSyncClient*> clients;
    {
        std::lock_guard lock(clientLock_);
        clients.swap(clients_);
        frameEvent_.reset();
        midFrameEvent_.reset();
    }
    for (ITarnSyncClient* client : clients)
        if (client != nullptr) client->Release();
}

// ---- timer

HRESULT CTarnTimeCode::Start() {
    std::lock_guard lock(timerLock_);
    if (timer_.run) return S_OK;
    const auto period = HalfFramePeriodOf(frameRate_.load());
    if (!period) return S_OK;
    auto run = std::make_shared<Run>(CHalfFrameSchedule(Clock::now(), *period));
    auto thread =
        platform::Thread::Start([this, run] { return TimerLoop(this, run); },
                                platform::ThreadOptions().Suspended().Name("TarnTimeCode"));
    // A timer that cannot run leaves the generator stopped; Start still succeeds.
    if (!thread) return S_OK;
    thread->SetPriority(THREAD_PRIORITY_TIME_CRITICAL);
    thread->Resume();
    timer_ = Timer{std::move(run), std::move(thread)};
    return S_OK;
}

HRESULT CTarnTimeCode::Stop() {
    Timer stopping;
    {
        std::lock_guard lock(timerLock_);
        stopping = std::move(timer_);
        timer_ = Timer{};
    }
    if (!stopping.run) return S_OK;
    stopping.run->stop.Set();
    // From inside a tick the timer thread ends once the tick returns.
    if (stopping.thread->Id() == platform::CurrentThreadId())
        stopping.thread->Detach();
    else
        stopping.thread->Join();
    return S_OK;
}

DWORD CTarnTimeCode::TimerLoop(CTarnTimeCode* self, const std::shared_ptr<Run>& run) {
    std::uint64_t tick = 1;
    std::uint64_t skipped = 0;
    for (;;) {
        if (!run->timer.Set(run->schedule.Deadline(tick))) return 1;
        const platform::WaitResult woken = platform::WaitAny({&run->stop, &run->timer});
        if (woken.status != platform::WaitStatus::Signaled || woken.index == 0) return 0;
        // Held through the tick: a client may drop the generator's last reference inside it.
        // After the release only `run` is touched.
        IUnknown* keep = self->ControllingUnknown();
        keep->AddRef();
        self->Tick(skipped);
        keep->Release();
        if (run->stop.IsSet()) return 0;
        tick = run->schedule.Next(tick, Clock::now(), skipped);
    }
}

void CTarnTimeCode::Tick(std::uint64_t framesSkipped) {
    std::lock_guard lock(clientLock_);
    // Frames passed over still count: the studio moves by the growth of this count. Like the
    // platforms' counters it runs 1..0xFFFFFFFF and skips 0 when it wraps.
    constexpr std::uint64_t kCycle = 0xFFFFFFFF;
    const std::uint64_t frames = (midFrameNext_ ? 0 : 1) + framesSkipped % kCycle;
    if (frames != 0) count_ = static_cast<ULONG>((count_ + frames - 1) % kCycle + 1);
    if (midFrameNext_) {
        if (frameEvent_) frameEvent_->Reset();
        if (midFrameEvent_) midFrameEvent_->Set();
        midFrameNext_ = false;
        return;
    }
    if (midFrameEvent_) midFrameEvent_->Reset();
    if (frameEvent_) frameEvent_->Set();
    ticking_ = true;
    // Indexed: a client may register another (appended) or revoke one (nulled) meanwhile.
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        if (ITarnSyncClient* client = clients_[i])
            client->OnSyncInterrupt(0, 0, 0, nullptr, nullptr, count_);
    }
    ticking_ = false;
    std::erase(clients_, nullptr);
    midFrameNext_ = true;
}

std::optional<CTarnTimeCode::Clock::time_point> CTarnTimeCode::ScheduleStart() const {
    std::lock_guard lock(timerLock_);
    if (!timer_.run) return std::nullopt;
    return timer_.run->schedule.Start();
}

HRESULT CTarnTimeCode::IsTimeCodePresent(LONG* present) {
    if (present == nullptr) return E_POINTER;
    std::lock_guard lock(timerLock_);
    // A timer thread that could not arm its timer has ended: nothing ticks.
    *present = timer_.run && !timer_.thread->HasEnded() ? 1 : 0;
    return S_OK;
}

HRESULT CTarnTimeCode::SetFrameRate(tagTarnFrameRate rate) {
    if (frameRate_.exchange(rate) == rate) return S_OK;
    Stop();
    return Start();
}

// ---- settings

HRESULT CTarnTimeCode::GetFrameRate(tagTarnFrameRate* rate) {
    if (rate == nullptr) return E_POINTER;
    *rate = static_cast<tagTarnFrameRate>(frameRate_.load());
    return S_OK;
}

HRESULT CTarnTimeCode::SetVideoFormat(tagTarnVideoFormat format) {
    videoFormat_.store(format);
    return S_OK;
}

HRESULT CTarnTimeCode::GetVideoFormat(tagTarnVideoFormat* format) {
    if (format == nullptr) return E_POINTER;
    *format = static_cast<tagTarnVideoFormat>(videoFormat_.load());
    return S_OK;
}

HRESULT CTarnTimeCode::SetReferenceSource(tagTarnReferenceSource source) {
    referenceSource_.store(source);
    return S_OK;
}

HRESULT CTarnTimeCode::GetReferenceSource(tagTarnReferenceSource* source) {
    if (source == nullptr) return E_POINTER;
    *source = static_cast<tagTarnReferenceSource>(referenceSource_.load());
    return S_OK;
}

HRESULT CTarnTimeCode::SetTimeCodeSource(tagTarnTimeCodeSource source) {
    timeCodeSource_.store(source);
    realTimeCodeSource_.store(source == TarnTCS_AUTO ? TarnTCS_LTC : source);
    return S_OK;
}

HRESULT CTarnTimeCode::GetTimeCodeSource(tagTarnTimeCodeSource* source) {
    if (source == nullptr) return E_POINTER;
    *source = static_cast<tagTarnTimeCodeSource>(timeCodeSource_.load());
    return S_OK;
}

HRESULT CTarnTimeCode::GetRealTimeCodeSource(tagTarnTimeCodeSource* source) {
    if (source == nullptr) return E_POINTER;
    *source = static_cast<tagTarnTimeCodeSource>(realTimeCodeSource_.load());
    return S_OK;
}

HRESULT CTarnTimeCode::SetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink* sink) {
    adviseSink_.store(sink);
    return S_OK;
}

HRESULT CTarnTimeCode::GetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink** sink) {
    if (sink == nullptr) return E_POINTER;
    // The generator keeps no reference of its own; the one handed out is the caller's.
    *sink = adviseSink_.load();
    if (*sink != nullptr) (*sink)->AddRef();
    return S_OK;
}

// ---- the stored timecode

HRESULT CTarnTimeCode::Frames(Stored which, LONGLONG* frames) const {
    if (frames == nullptr) return E_POINTER;
    const LONGLONG ticks = Slot(which).load();
    if (ticks == CTimeValue::Invalid.GetTicks()) {
        *frames = kNoFrame;
        return S_FALSE;
    }
    *frames = ticks / TimeCodeTypeRow(FrameRateToTimeCodeType(frameRate_.load())).ticksPerUnit;
    return S_OK;
}

HRESULT CTarnTimeCode::Ticks(Stored which, LONGLONG* ticks) const {
    if (ticks == nullptr) return E_POINTER;
    *ticks = Slot(which).load();
    return S_OK;
}

HRESULT CTarnTimeCode::NoFrameRate(tagTarnFrameRate* rate) {
    if (rate == nullptr) return E_POINTER;
    *rate = TarnFR_PAL;
    return E_NOTIMPL;
}

HRESULT CTarnTimeCode::NoDropFrame(LONG* drop) {
    if (drop == nullptr) return E_POINTER;
    *drop = 0;
    return E_NOTIMPL;
}

// What the generator runs at is the real frame rate, with its drop-frame flag.
HRESULT CTarnTimeCode::GetRealCurrentFrameRate(tagTarnFrameRate* rate) {
    return GetFrameRate(rate);
}

HRESULT CTarnTimeCode::GetRealCurrentDropFrame(LONG* drop) {
    if (drop == nullptr) return E_POINTER;
    *drop = IsDropFrameRate(frameRate_.load()) ? 1 : 0;
    return S_OK;
}

// ---- clients

HRESULT CTarnTimeCode::RegisterClient(ITarnSyncClient* client) {
    if (client == nullptr) return E_POINTER;
    std::lock_guard lock(clientLock_);
    clients_.push_back(client);
    client->AddRef();
    return S_OK;
}

HRESULT CTarnTimeCode::RevokeClient(ITarnSyncClient* client) {
    if (client == nullptr) return S_OK;
    {
        std::lock_guard lock(clientLock_);
        const auto it = std::find(clients_.begin(), clients_.end(), client);
        if (it == clients_.end()) return S_OK;
        // Inside a tick (its own thread) the slot is emptied and dropped once the tick ends.
        if (ticking_)
            *it = nullptr;
        else
            clients_.erase(it);
    }
    client->Release();
    return S_OK;
}

std::size_t CTarnTimeCode::ClientCount() const {
    std::lock_guard lock(clientLock_);
    return static_cast<std::size_t>(
        std::count_if(clients_.begin(), clients_.end(), [](auto* c) { return c != nullptr; }));
}

}  // namespace tarn::studio
