/*
 * Commands change the owning containers under a lock, then publish a fresh snapshot of raw stream
 * pointers that the packet, muting and send paths read without that lock. A received frame is
 * turned into a key, looked up in the sink table and handed to the matching sink. Sending is
 * claimed through one busy flag, so the outgoing thread, an inline call and the engine's catch-up
 * call can all try it and one wins. Removal takes a stream out of its container, publishes, waits
 * for readers, and then shuts the stream down.
 */
#include "ravenna/audio_streamer/rtp_streams_manager.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "platform/rtx/trace.h"
#include "platform/sync/affinity.h"
#include "platform/sync/lock_free_thread.h"
#include "platform/sync/thread_ref.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/vnal/vnal_print.h"

namespace ravenna {
namespace {

using platform::rtx::RtTraceEvent;

constexpr ULONG kSinkLockTrace = 753;
constexpr DWORD kPassCountdownReset = 750;

// The mask must be a power of two minus one, so that the result is a valid index. The product's
// upper half is used because the bits of every key byte have been mixed into it by then, whereas
// its lowest bits depend on the lowest key bits alone.
std::size_t SinkHash(ULONGLONG key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// Holds a snapshot announced in its slot for as long as it lives.
template <class Snapshots>
class Reading {
public:
    // A slot serves one reader at a time, so paths that can overlap need different slots. The
    // snapshot, and each stream it names, may be used until the destructor releases the slot.
    Reading(Snapshots& snapshots, std::size_t slot)
        : snapshots_(snapshots), slot_(slot), snapshot_(snapshots.Acquire(slot)) {}
    ~Reading() { snapshots_.Release(slot_); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    const auto& operator*() const { return *snapshot_; }
    const auto* operator->() const { return snapshot_; }

private:
    Snapshots& snapshots_;
    const std::size_t slot_;
    decltype(std::declval<Snapshots&>().Acquire(0)) snapshot_;
};

// Makes `next` current; with `awaitReaders`, returns only once no reader can hold the one it
// replaced. Frees what no reader holds any more.
template <class Snapshots, class T>
void PublishAndReclaim(Snapshots& snapshots, std::unique_ptr<T> next, bool awaitReaders) {
    // The number returned stands for the snapshot just replaced and is what the wait below is
    // keyed on. The wait is given Collect to run, since freeing is done by the publishing side and
    // not by the readers.
    const std::uint64_t replaced = snapshots.Publish(std::move(next));
    if (awaitReaders)
        snapshots.AwaitFreed(replaced, [&] { snapshots.Collect(); });
    else
        snapshots.Collect();
}

// The sink mutex with its trace marks: 1 waiting, 2 held, the stage, 2 released.
class SinkLock {
public:
    SinkLock(CVNAL_CriticalSectionBase& lock, ULONG_PTR stage) : lock_(lock) {
        RtTraceEvent(kSinkLockTrace, 1);
        lock_.Lock();
        RtTraceEvent(kSinkLockTrace, 2);
        RtTraceEvent(kSinkLockTrace, stage);
    }
    ~SinkLock() {
        lock_.Unlock();
        // Traced after the unlock, so the trace call does not lengthen the time the lock is held.
        RtTraceEvent(kSinkLockTrace, 2);
    }
    SinkLock(const SinkLock&) = delete;
    SinkLock& operator=(const SinkLock&) = delete;

private:
    CVNAL_CriticalSectionBase& lock_;
};

}  // namespace

void CRTPStreamsOutgoingThread::OnStart() {
    const DWORD id = platform::CurrentThreadId();
    VNAL_DebugPrintf("RTPStreamsOutgoingThread ID = %d(0x%x), priority %d, on Core %d\n",
                     static_cast<int>(id), static_cast<unsigned>(id), kPriority,
                     static_cast<int>(platform::GetCurrentProcessorNumber()));
}

void CRTPStreamsOutgoingThread::OnProcess() {
    // The period's send pass, on a thread of its own: marked as the period's threads are, so
    // that a lock or an allocation in it is counted. The wait for the next signal is not.
    platform::MarkLockFreeThread();
    m_pManager->SendPass();
    platform::MarkLockFreeThread(false);
}

CRTP_streams_manager::CRTP_streams_manager(iodevices::IRavennaLivesAccess* host,
                                           iodevices::CNICObject* adapter)
    : m_Sinks(8), m_pAdapter(adapter), m_pHost(host) {
    m_Sinks.max_load_factor(1.0f);
}

CRTP_streams_manager::~CRTP_streams_manager() {
    // The thread calls SendPass on this object, so it has to stop before the streams go and before
    // the members are destroyed.
    m_OutgoingThread.Stop();
    DeleteAll();
}

bool CRTP_streams_manager::Init() {
    VNAL_DebugPrintf("CRTP_streams_manager::Init\n");
    return m_OutgoingThread.StartWithEvent(CRTPStreamsOutgoingThread::kPriority, nullptr);
}

bool CRTP_streams_manager::Destroy() {
    VNAL_DebugPrintf("CRTP_streams_manager::Destroy\n");
    // Same order as in the destructor, which repeats both steps and then finds empty containers.
    m_OutgoingThread.Stop();
    DeleteAll();
    return true;
}

// Linear probing: start at the hashed entry and step forward, wrapping at the end, until the key
// or an empty entry turns up. The loop has no other exit; it ends because PublishSinks leaves at
// least half of the entries empty.
CRTP_audio_stream* CRTP_streams_manager::SinkTable::Find(ULONGLONG key) const {
    // With no sinks the table has no entries at all, and the mask below would wrap to all ones.
    if (entries.empty()) return nullptr;
    const std::size_t mask = entries.size() - 1;
    for (std::size_t at = SinkHash(key, mask);; at = (at + 1) & mask) {
        const Entry& entry = entries[at];
        if (entry.stream == nullptr) return nullptr;
        if (entry.key == key) return entry.stream;
    }
}

// The list holds raw pointers in the order of m_Sources, which is the send order. Ownership stays
// with m_Sources, so a stream must outlive every published list that names it.
void CRTP_streams_manager::PublishSources(bool awaitReaders) {
    auto next = std::make_unique<SourceList>();
    next->streams.reserve(m_Sources.size());
    for (auto& s : m_Sources) next->streams.push_back(s.get());
    PublishAndReclaim(m_SourceLists, std::move(next), awaitReaders);
}

void CRTP_streams_manager::PublishSinks(bool awaitReaders) {
    auto next = std::make_unique<SinkTable>();
    // The size doubles until it is at least twice the number of sinks: 4 sinks fit in 8 entries, 5
    // sinks need 16. A power of two is what lets the mask replace a division.
    std::size_t size = 8;
    while (size < 2 * m_Sinks.size()) size *= 2;
    next->entries.resize(m_Sinks.empty() ? 0 : size);
    next->streams.reserve(m_Sinks.size());
    DWORD delay = 0;
    for (auto& [key, s] : m_Sinks) {
        const std::size_t mask = size - 1;
        std::size_t at = SinkHash(key, mask);
        while (next->entries[at].stream != nullptr) at = (at + 1) & mask;
        next->entries[at] = SinkTable::Entry{key, s.get()};
        next->streams.push_back(s.get());
        // Recomputed from all sinks at each publication, so removing the sink with the longest
        // delay lowers the maximum again, and no sinks gives 0.
        delay = std::max<DWORD>(delay, s->Info().PlayOutDelay);
    }
    m_MaxPlayOutDelay.store(delay, std::memory_order_relaxed);
    PublishAndReclaim(m_SinkTables, std::move(next), awaitReaders);
}

void CRTP_streams_manager::DeleteAll() {
    {
        CVNAL_ScopedLock lock(m_csSources);
        // Declared after the lock, so the streams are destroyed before the lock is released, and
        // only after the publication below has waited for the readers.
        std::vector<std::unique_ptr<CRTP_audio_stream>> gone = std::move(m_Sources);
        m_Sources.clear();
        m_SourceCount = 0;
        PublishSources(true);
    }
    // The source lock was released with the block above; the two locks are not held together.
    SinkLock lock(m_csSinks, 0x501);
    std::unordered_map<ULONGLONG, std::unique_ptr<CRTP_audio_stream>> gone;
    gone.swap(m_Sinks);
    PublishSinks(true);
}

bool CRTP_streams_manager::AddRTPStream(const CRTP_stream_info* info, ULONGLONG* handle) {
    if (info == nullptr || handle == nullptr) {
        VNAL_DebugPrintf("CRTP_streams_manager::add_RTP_stream: invalid arguments\n");
        return false;
    }
    if (!info->IsValid()) return false;
    const bool source = info->IsSource();
    const ULONGLONG key = info->GetKey();
    // A second sink on a key would never be reached; refuse it before it touches any ring.
    if (!source) {
        // This early check saves creating and initialising a stream that would be refused. The
        // lock is dropped again for that work, so the insertion further down has to check the key
        // a second time.
        SinkLock lock(m_csSinks, 0x601);
        if (m_Sinks.count(key) != 0) {
            VNAL_DebugPrintf(
                "CRTP_streams_manager::AddRTPStream: a sink on this address and port exists\n");
            return false;
        }
    }
    std::unique_ptr<CRTP_audio_stream> stream(new (std::nothrow)
                                                  CRTP_audio_stream(m_pHost, m_pAdapter));
    if (!stream) {
        VNAL_DebugPrintf("CRTP_streams_manager::add_RTP_stream: out of memory\n");
        return false;
    }
    if (!stream->Init(*info)) {
        VNAL_DebugPrintf("CRTP_streams_manager::AddRTPStream: Failed to init RTPStream\n");
        return false;
    }
    // Taken only once Init has succeeded, so a stream that fails to start uses up no handle. The
    // counter is atomic because two adds can get here without a common lock.
    const ULONGLONG id = m_NextHandle++;
    stream->SetHandle(id);
    if (source) {
        CVNAL_ScopedLock lock(m_csSources);
        const BYTE channels = info->Channels;
        // The new source goes before the first one with fewer channels, which keeps the list
        // descending and equal counts in order of arrival. With sources of 8, 8 and 2 channels, a
        // new one of 8 lands third, ahead of the 2.
        const auto at = std::find_if(m_Sources.begin(), m_Sources.end(),
                                     [&](const auto& s) { return s->Info().Channels < channels; });
        m_Sources.insert(at, std::move(stream));
        m_SourceCount = static_cast<DWORD>(m_Sources.size());
        // No wait is needed when adding: a reader still on the old list sees only streams that are
        // still alive.
        PublishSources(false);
    } else {
        SinkLock lock(m_csSinks, 0x601);
        // Another add may have taken the key since the first check. The stream is then destroyed
        // on return, and the caller's handle is left unwritten.
        if (!m_Sinks.emplace(key, std::move(stream)).second) return false;
        PublishSinks(false);
    }
    *handle = id;
    return true;
}

bool CRTP_streams_manager::RemoveRTPStream(ULONGLONG handle) {
    VNAL_DebugPrintf("remove_RTP_stream\n");
    // Declared outside both locks, so the stream is destroyed after the lock is released, while
    // Uninit still runs under it.
    std::unique_ptr<CRTP_audio_stream> removed;
    {
        CVNAL_ScopedLock lock(m_csSources);
        const auto at = std::find_if(m_Sources.begin(), m_Sources.end(),
                                     [&](const auto& s) { return s->Handle() == handle; });
        if (at != m_Sources.end()) {
            // Ownership moves out before the erase; erasing the owning pointer itself would
            // destroy the stream while a send pass could still be reading it.
            removed = std::move(*at);
            m_Sources.erase(at);
            m_SourceCount = static_cast<DWORD>(m_Sources.size());
            // No send pass reads it once this returns.
            PublishSources(true);
            removed->Uninit();
            return true;
        }
    }
    SinkLock lock(m_csSinks, 0x701);
    // The map is keyed by address and port, not by handle, so this is a linear search. Erasing
    // inside the loop is fine because the function returns without using the iterator again.
    for (auto at = m_Sinks.begin(); at != m_Sinks.end(); ++at) {
        if (at->second->Handle() == handle) {
            removed = std::move(at->second);
            m_Sinks.erase(at);
            // Waits until neither dispatch nor muting can hold a table naming this sink; only then
            // may it be shut down.
            PublishSinks(true);
            removed->Uninit();
            return true;
        }
    }
    return false;
}

// The request holds the low half of the handle, the high half, then the name from byte 8. Nothing
// is published afterwards: snapshots point at the streams, and the name is changed in the stream
// itself.
bool CRTP_streams_manager::RenameRTPStream(const BYTE* request, DWORD size) {
    if (request == nullptr || size < kRenameRequestSize) return false;
    DWORD low = 0, high = 0;
    std::memcpy(&low, request, 4);
    std::memcpy(&high, request + 4, 4);
    // The high half is widened before the shift; low 5 and high 1 give 0x100000005.
    const ULONGLONG handle = static_cast<ULONGLONG>(high) << 32 | low;
    const char* name = reinterpret_cast<const char*>(request + 8);
    {
        CVNAL_ScopedLock lock(m_csSources);
        for (auto& s : m_Sources) {
            if (s->Handle() == handle) {
                s->Rename(name, CRTP_stream_info::kNameLength);
                return true;
            }
        }
    }
    SinkLock lock(m_csSinks, 0x701);
    for (auto& [key, s] : m_Sinks) {
        if (s->Handle() == handle) {
            s->Rename(name, CRTP_stream_info::kNameLength);
            return true;
        }
    }
    return false;
}

BYTE CRTP_streams_manager::GetSinkCount() {
    SinkLock lock(m_csSinks, 0x501);
    return static_cast<BYTE>(m_Sinks.size());
}

// The index is a position in the map's iteration order, not a handle, and can refer to another
// sink after an add or a remove. Past the end, the result is false and the output stays 0.
bool CRTP_streams_manager::GetSinkPeriodStatistic(BYTE index, DWORD* out) {
    if (out == nullptr) return false;
    *out = 0;
    SinkLock lock(m_csSinks, 0x101);
    DWORD position = 0;
    for (auto& [key, s] : m_Sinks) {
        if (position++ == index) return s->GetPeriodStatistic(out);
    }
    return false;
}

bool CRTP_streams_manager::GetMinSinkMargin(DWORD* out) {
    if (out == nullptr) return false;
    SinkLock lock(m_csSinks, 0x501);
    DWORD minimum = 0, seen = 0;
    for (auto& [key, s] : m_Sinks) {
        if (seen == kStatisticSinks) break;
        DWORD margin = 0;
        s->GetMinMargin(&margin);
        // The first sink seeds the minimum, as comparing with the initial 0 would always give 0.
        // Margins of 5, 3 and 8 yield 3; with no sinks the answer is 0 and the call still
        // succeeds.
        minimum = seen++ == 0 ? margin : std::min(minimum, margin);
    }
    *out = minimum;
    return true;
}

bool CRTP_streams_manager::GetArrivalJitterRange(DWORD* out) {
    if (out == nullptr) return false;
    SinkLock lock(m_csSinks, 0x501);
    DWORD smallest = 0, largest = 0, seen = 0;
    for (auto& [key, s] : m_Sinks) {
        if (seen == kStatisticSinks) break;
        const DWORD jitter = s->GetArrivalJitter();
        // Both ends are seeded from the first sink, for the same reason as the margin. At most
        // kStatisticSinks sinks are looked at, in map order.
        smallest = seen == 0 ? jitter : std::min(smallest, jitter);
        largest = seen == 0 ? jitter : std::max(largest, jitter);
        ++seen;
    }
    out[0] = smallest;
    out[1] = largest;
    return true;
}

bool CRTP_streams_manager::GetSinkStatistics(DWORD* out) {
    if (out == nullptr) return false;
    SinkLock lock(m_csSinks, 0x101);
    if (m_Sinks.empty()) {
        out[0] = out[1] = 0;
        return false;
    }
    out[0] = m_SinkStatMin / 10;
    out[1] = m_SinkStatMax / 10;
    ++m_SinkStatGeneration;
    return true;
}

bool CRTP_streams_manager::GetSinkLosses(channel::SinkLossRecord* out) {
    if (out == nullptr) return false;
    *out = channel::SinkLossRecord{};
    SinkLock lock(m_csSinks, 0x101);
    // The total is reported even when the entries run out, so a reader can tell from sinks being
    // larger than count that the list was cut short.
    out->sinks = static_cast<std::uint32_t>(m_Sinks.size());
    for (auto& [key, s] : m_Sinks) {
        if (out->count == channel::kMaxSinkLossEntries) break;
        const CRTP_audio_stream::Losses losses = s->GetLosses();
        out->entries[out->count++] = channel::SinkLossEntry{
            s->Handle(), losses.late, losses.missing, losses.outOfOrder, losses.duplicated};
    }
    return true;
}

bool CRTP_streams_manager::GetSendPassTimes(DWORD* out) {
    if (out == nullptr) return false;
    CVNAL_ScopedLock lock(m_csSources);
    out[0] = m_SendTimeMin.load(std::memory_order_relaxed) / 10;
    out[1] = m_SendTimeMax.load(std::memory_order_relaxed) / 10;
    // Asks for a new measuring window instead of clearing the values here, so the send pass stays
    // their only writer. Until the next pass has run, a second read returns the same times.
    m_SendStatGeneration.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

// Returns 2 when a sink took the frame and 1 when it was not taken, whether too short, without a
// matching sink or refused by the sink.
int CRTP_streams_manager::DispatchPacket(const BYTE* frame, DWORD size) {
    // 54 bytes is the least that holds Ethernet, IPv4, UDP and RTP headers without options: 14 +
    // 20 + 8 + 12. The check also covers the fixed offsets read below.
    if (frame == nullptr || size <= 53) {
        VNAL_DebugPrintf("Wrong RTP packet size %u\n", static_cast<unsigned>(size));
        return 1;
    }
    // The port's bytes, then the destination's, as the frame holds them.
    ULONGLONG key = 0;
    const BYTE* bytes[6] = {frame + 36, frame + 37, frame + 30, frame + 31, frame + 32, frame + 33};
    // Running from the last byte to the first puts frame[36] in the lowest byte, so port bytes
    // 0x13, 0x8C give low bits 0x8C13. The layout must agree with CRTP_stream_info::GetKey, under
    // which the sinks are stored.
    for (int i = 5; i >= 0; --i) key = key << 8 | *bytes[i];
    // Stays alive through Receive, so a command removing this sink waits until the frame has been
    // dealt with.
    Reading sinks(m_SinkTables, kDispatchSlot);
    CRTP_audio_stream* const sink = sinks->Find(key);
    if (sink == nullptr) return 1;
    return sink->Receive(frame, size) ? 2 : 1;
}

void CRTP_streams_manager::MuteStarvedSinks() {
    // Sources have nothing to mute.
    Reading sinks(m_SinkTables, kMuteSlot);
    for (CRTP_audio_stream* s : sinks->streams) s->MuteIfStarved();
}

void CRTP_streams_manager::SinksGoOnAt(ULONGLONG sac) {
    // The period's thread, like the muting: the same read slot.
    Reading sinks(m_SinkTables, kMuteSlot);
    for (CRTP_audio_stream* s : sinks->streams) s->GoOnAt(sac);
}

void CRTP_streams_manager::SendPass() {
    if (m_pAdapter == nullptr || !m_pAdapter->LinkState()) return;
    // A pass that overlaps one under way (the outgoing thread ending while the period sends
    // inline) leaves the sending to it: that one sends every period not yet sent.
    TrySendPass();
}

bool CRTP_streams_manager::SourcesBehind(ULONGLONG position) {
    // Uses a slot of its own, because a send pass on another thread may be holding kSendSlot at
    // this moment.
    Reading sources(m_SourceLists, kKeepSlot);
    for (CRTP_audio_stream* s : sources->streams) {
        const ULONGLONG sent = s->SentTo();
        // A source whose SentTo is 0 is left out of the check. For position 1000, a source at 960
        // is behind and one at 1000 is not.
        if (sent != 0 && sent < position) return true;
    }
    return false;
}

// True means the caller may go on; false means the wait ran out with a source still behind.
bool CRTP_streams_manager::SendBefore(ULONGLONG position) {
    // Without a link there is no sending to wait for, so the caller is not held up.
    if (m_pAdapter == nullptr || !m_pAdapter->LinkState()) return true;
    timespec deadline{};
    bool haveDeadline = false;
    while (SourcesBehind(position)) {
        // The engine is about to write over what a source has not sent (its thread fell behind
        // a burst of late periods): it is sent now, or the burst waits for the pass under way.
        if (TrySendPass()) {
            m_PassesKept.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The deadline is set at the first failed attempt, so a call that finds nothing behind, or
        // can send at once, never reads the clock. Later rounds keep the same deadline.
        if (!haveDeadline) {
            deadline = now;
            deadline.tv_sec += static_cast<time_t>(m_SendBeforeWait / 1'000'000'000);
            deadline.tv_nsec += static_cast<long>(m_SendBeforeWait % 1'000'000'000);
            // Carries into the seconds, since the comparison below expects nanoseconds under one
            // billion: 5 s 990 ms plus 20 ms becomes 6 s 10 ms.
            if (deadline.tv_nsec >= 1'000'000'000L) {
                deadline.tv_nsec -= 1'000'000'000L;
                ++deadline.tv_sec;
            }
            haveDeadline = true;
        } else if (now.tv_sec > deadline.tv_sec ||
                   (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            return false;
        }
        // A sleep, not a spin: the pass under way may be on this processor at a lower priority.
        const timespec pause{0, 50'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

iodevices::IRTPStreamsManager::SourceDeviations CRTP_streams_manager::GetSourceDeviations() {
    SourceDeviations d;
    {
        CVNAL_ScopedLock lock(m_csSources);
        for (auto& source : m_Sources) {
            // The sums cover the sources present now, so removing one takes its counts out of the
            // totals. passesKept belongs to the manager and is unaffected.
            d.spans += source->SpansNotSent();
            d.frames += source->FramesNotSent();
            d.packets += source->PacketsNotSent();
            d.packetFrames += source->PacketFramesNotSent();
        }
    }
    d.passesKept = m_PassesKept.load(std::memory_order_relaxed);
    return d;
}

bool CRTP_streams_manager::TrySendPass() {
    // Whoever sets the flag owns the pass; anyone else leaves without waiting. The acquire here
    // pairs with the release at the end, which is what lets the plain statistics fields pass from
    // one sending thread to the next.
    if (m_SendBusy.test_and_set(std::memory_order_acquire)) return false;
    platform::rtx::TraceTimeScope stamp;
    {
        Reading sources(m_SourceLists, kSendSlot);
        // One wait for the whole pass, whatever its sources.
        DWORD wait = m_SendWait.load(std::memory_order_relaxed);
        // All sources draw on the same wait variable through the pointer, so their order in the
        // list decides who gets at it first.
        for (CRTP_audio_stream* s : sources->streams) s->SendPeriod(&wait);
    }
    const ULONGLONG now = VNAL_GetClockTime();
    // Time is counted from the start of the period, not of this pass, so a late wake-up of the
    // thread is included. Without a host the elapsed time is 0.
    const ULONGLONG start = m_pHost ? m_pHost->get_period_start_time() : now;
    // The operands are unsigned: a start later than now would wrap to a huge value, hence the
    // clamp to 0.
    const DWORD elapsed = static_cast<DWORD>(now > start ? now - start : 0);
    const DWORD generation = m_SendStatGeneration.load(std::memory_order_acquire);
    // The times were read since the last pass, or this is the first one ever (0 against 1), so
    // this pass opens a new window as both minimum and maximum. Passes of 2500, 3100 and 1900 then
    // leave 1900 and 3100.
    if (m_SendStatSeen != generation) {
        m_SendTimeMin.store(elapsed, std::memory_order_relaxed);
        m_SendTimeMax.store(elapsed, std::memory_order_relaxed);
        m_SendStatSeen = generation;
        // The count therefore covers the passes since the window opened, this one included through
        // the increment below.
        m_SendCount.store(0, std::memory_order_relaxed);
        m_SendTimeSum = 0;
    } else {
        if (elapsed < m_SendTimeMin.load(std::memory_order_relaxed))
            m_SendTimeMin.store(elapsed, std::memory_order_relaxed);
        if (elapsed > m_SendTimeMax.load(std::memory_order_relaxed))
            m_SendTimeMax.store(elapsed, std::memory_order_relaxed);
    }
    m_SendCount.fetch_add(1, std::memory_order_relaxed);
    m_SendTimeSum += elapsed;
    if (m_PassCountdown == 0)
        m_PassCountdown = kPassCountdownReset;
    else
        --m_PassCountdown;
    m_SendBusy.clear(std::memory_order_release);
    return true;
}

// False means no pass was handed to the thread, so the caller has to send inline.
bool CRTP_streams_manager::SignalOutgoing() {
    if (!m_OutgoingThread.IsRunning()) return false;
    return m_OutgoingThread.Signal();
}

HRESULT CRTP_streams_manager::GetLiveInName(DWORD live, BYTE* record) {
    if (record == nullptr) return E_FAIL;
    SinkLock lock(m_csSinks, 0x401);
    for (auto& [key, s] : m_Sinks) {
        // The first sink that knows the live fills the record and ends the search.
        if (s->GetLiveInName(live, record)) return 0;
    }
    // Only the valid mark is cleared; the other bytes of the record are not reset here. The return
    // value 1 is not a failure code, so callers must compare with 0 to know whether a name was
    // found.
    record[channel::kLiveInfoValidOffset] = 0;
    return 1;
}

HRESULT CRTP_streams_manager::GetLiveOutName(DWORD live, BYTE* record) {
    if (record == nullptr) return E_FAIL;
    std::memset(record, 0, channel::kLiveInfoRecordSize);
    bool named = false;
    CVNAL_ScopedLock lock(m_csSources);
    // The call stands on the left of the || so that it runs for every source; the other way round,
    // the first hit would keep later sources from adding to the record.
    for (auto& s : m_Sources) named = s->GetLiveOutName(live, record) || named;
    return named ? 0 : 1;
}

DWORD CRTP_streams_manager::SourceCount() {
    CVNAL_ScopedLock lock(m_csSources);
    return m_SourceCount;
}

std::vector<ULONGLONG> CRTP_streams_manager::SourceHandles() {
    CVNAL_ScopedLock lock(m_csSources);
    std::vector<ULONGLONG> handles;
    // Handles come out in send order, by descending channel count, not in the order they were
    // given out.
    for (auto& s : m_Sources) handles.push_back(s->Handle());
    return handles;
}

}  // namespace ravenna
