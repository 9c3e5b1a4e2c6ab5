/*
 * Turns the float packets a kernel fills with recorded samples into host buffers of the requested
 * sample type, and reports a request's ticket once its last buffer is out. Check takes packets
 * round the loop: it queues empty ones, collects the filled ones in queue order into a process,
 * has that process converted, and posts finished buffers to the send thread. OnProcessRecord does
 * the converting, on the receive thread or, when rendering or when that thread is not running, in
 * the caller. Flush ends a recording within one deadline and answers the requests still listed.
 * recordLock_ guards requests and packets in flight, processLock_ the processes; where both are
 * held, recordLock_ comes first.
 */
#include "tarn/streaming/studio_record.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>

#include "platform/eventlog/message_box.h"
#include "tarn/streaming/reference_audio.h"

namespace tarn::studio {

namespace {

// The logger is looked up at the first call and kept, so nothing depends on log4cxx being ready
// while statics are constructed.
log4cxx::LoggerPtr ReceiveLogger() {
    static const log4cxx::LoggerPtr logger =
        log4cxx::Logger::getLogger("Tarn.Studio.PlaybackReceiveThread");
    return logger;
}

// The default branch stands for 8 bit: ValidRequest turns away types outside the known range
// before a request is made.
ULONG BytesPerSample(LONG type) {
    switch (type) {
        case TarnSDT_32BIT: return 4;
        case TarnSDT_24BIT: return 3;
        case TarnSDT_16BIT: return 2;
        default: return 1;
    }
}

// A GUID has no padding, so comparing its bytes is the same as comparing its fields.
bool SameTicket(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

const float* PacketSamples(const KernelAudioPacket* p) {
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(p) +
                                          channel::kPacketSamplesOffset);
}

// The two limits differ because signed integers reach one step further down than up. At 16 bit,
// 1.0 * 32768 would be 32768, which does not fit; with high at 32767/32768 it becomes 32767, while
// -1.0 still gives -32768.
float Clip(float x, float high) {
    return x < -1.0f ? -1.0f : (x > high ? high : x);
}

// Writes `count` samples of the kernel's floats into `out` as `type`, `stride` samples apart.
void StoreSamples(const float* in, ULONG count, LONG type, BYTE* out, ULONG stride) {
    // The stride counts samples, not bytes: 1 packs a single track, 2 fills one channel of an
    // interleaved pair and leaves the other channel's samples alone.
    switch (type) {
        case TarnSDT_32BIT: {
            auto* o = reinterpret_cast<float*>(out);
            // 32 bit output stays float and is not clipped, so values beyond 1.0 reach the host as
            // they are.
            for (ULONG i = 0; i < count; ++i) o[i * stride] = in[i];
            break;
        }
        case TarnSDT_24BIT:
            for (ULONG i = 0; i < count; ++i) {
                // Scales to the 24 bit range and cuts towards zero: 0.5 gives 4194304, or
                // 0x400000, stored below as the bytes 00 00 40.
                const auto v = static_cast<std::int32_t>(Clip(in[i], 8388607.0f / 8388608.0f) *
                                                         8388608.0f);
                BYTE* o = out + static_cast<std::size_t>(i) * stride * 3;
                // Three bytes per sample, lowest first, with no padding byte; that is why the
                // offset above is worked out in bytes.
                o[0] = static_cast<BYTE>(v);
                o[1] = static_cast<BYTE>(v >> 8);
                o[2] = static_cast<BYTE>(v >> 16);
            }
            break;
        case TarnSDT_16BIT: {
            auto* o = reinterpret_cast<std::int16_t*>(out);
            for (ULONG i = 0; i < count; ++i)
                o[i * stride] =
                    static_cast<std::int16_t>(Clip(in[i], 32767.0f / 32768.0f) * 32768.0f);
            break;
        }
        default: {
            auto* o = reinterpret_cast<std::int8_t*>(out);
            for (ULONG i = 0; i < count; ++i)
                o[i * stride] = static_cast<std::int8_t>(Clip(in[i], 127.0f / 128.0f) * 128.0f);
            break;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests

bool InsertRecordRequest(std::vector<CTarnRecordDataRequest*>& list,
                         CTarnRecordDataRequest* request) {
    // An empty list takes a request of either kind. On false the list is unchanged and the request
    // still belongs to the caller.
    if (list.empty()) {
        list.push_back(request);
        return true;
    }
    // A request without a range takes every packet of its stream, so it can share the list with no
    // other, whichever of them came first.
    if (!request->ranged) return false;
    for (const CTarnRecordDataRequest* r : list)
        if (!r->ranged) return false;
    // Ends are included: a request that starts where another ends shares that sample.
    auto at = list.begin();
    // The list is kept sorted by start and free of overlaps, which Current and FindRequest rely
    // on. With 0-99 and 200-299 listed, 100-199 passes the first (100 > 99), stops at the second
    // (200 > 199) and goes in between; 99-150 is refused, because it shares sample 99.
    while (at != list.end() && (*at)->start <= request->end) {
        if (request->start <= (*at)->end) return false;
        ++at;
    }
    list.insert(at, request);
    return true;
}

namespace {

// Made as the library loads, before any studio can record.
CVNFixedSizeAllocHeap g_recordObjects(kRecordObjectSize, u"CTarnRecordXXX");
// How many of the coming allocations are to fail; at zero they all go to the heap.
std::atomic<int> g_recordFailures{0};

}  // namespace

CVNFixedSizeAllocHeap& RecordObjectHeap() {
    return g_recordObjects;
}

namespace record_detail {

// The count replaces what was left of an earlier one; it is not added to it.
void FailRecordObjectAllocationsForTesting(int count) {
    g_recordFailures.store(count);
}

void* AllocRecordObject(std::size_t size) noexcept {
    int failures = g_recordFailures.load();
    // Takes one failure off the count only while it is positive, so threads racing here cannot
    // push it below zero. A failed exchange reloads `failures` and tries again.
    while (failures > 0 && !g_recordFailures.compare_exchange_weak(failures, failures - 1)) {
    }
    // `failures` holds the count before this call's decrement, so a positive value means this call
    // used one up. A count of 2 fails two calls, and the third reaches the heap.
    if (failures > 0) return nullptr;
    return g_recordObjects.Alloc(size);
}

// Only for objects that came from AllocRecordObject, since they go back to that same heap.
void FreeRecordObject(void* object) noexcept {
    g_recordObjects.Free(object);
}

}  // namespace record_detail

CStudioRecord::CStudioRecord(CStudioPlayback& streaming, ITarnMemoryManager& memory)
    : streaming_(streaming), memory_(memory) {
    // A stream has no position until its first samples are converted; DataReached leaves such
    // streams out.
    for (auto& n : next_) n.store(kNoPosition);
    // Room is made ahead so that queueing in the interrupt does not allocate until more than 4096
    // packets are in flight. Erasing and clearing keep the capacity.
    inFlight_.reserve(4096);
}

// Shutdown still uses the playback's pool and kernel, so the playback object has to outlive this
// one.
CStudioRecord::~CStudioRecord() {
    Shutdown();
}

// Takes ownership of the request, and deletes it when it clashes with one already listed. The
// stream indexes streams_ directly, so it must have passed ValidRequest.
HRESULT CStudioRecord::Insert(CTarnRecordDataRequest* request) {
    std::lock_guard lock(recordLock_);
    if (!InsertRecordRequest(streams_[request->stream].requests, request)) {
        delete request;
        return E_FAIL;
    }
    return S_OK;
}

namespace {

// Whether the host's values make a request the buffers can be built from.
bool ValidRequest(ULONG stream, LONG type, ULONG bufferSize) {
    // The type test needs the enum to run without gaps from 32 bit, the lowest value, to 8 bit,
    // the highest.
    return stream < CStudioRecord::kStreams && type >= TarnSDT_32BIT && type <= TarnSDT_8BIT &&
           bufferSize > 0;
}

}  // namespace

// Makes a request without a range: it has no last sample of its own and stays listed until Flush,
// RemoveRequests or Shutdown takes it away.
HRESULT CStudioRecord::AddRequest(const GUID& ticket, ULONG stream, LONG type, ULONG bufferSize) {
    if (!ValidRequest(stream, type, bufferSize)) return E_FAIL;
    auto* r = new (std::nothrow) CTarnRecordDataRequest{};
    if (r == nullptr) return E_OUTOFMEMORY;
    r->ticket = ticket;
    r->stream = stream;
    r->dataType = type;
    r->bufferSize = bufferSize;
    return Insert(r);
}

HRESULT CStudioRecord::AddRangedRequest(const GUID& ticket, ULONG stream, LONG type,
                                        LONGLONG start, LONGLONG end, ULONG bufferSize) {
    // An end equal to the start is valid and asks for a single sample.
    if (!ValidRequest(stream, type, bufferSize) || end < start) return E_FAIL;
    auto* r = new (std::nothrow) CTarnRecordDataRequest{};
    if (r == nullptr) return E_OUTOFMEMORY;
    r->ticket = ticket;
    r->stream = stream;
    r->dataType = type;
    r->ranged = true;
    r->start = start;
    r->end = end;
    r->bufferSize = bufferSize;
    // Both ends count: 1000 to 1999 is 1000 samples. `remaining` is what has still to be queued,
    // `outstanding` what has still to come back; the difference between them is in flight.
    r->remaining = r->outstanding = end - start + 1;
    return Insert(r);
}

HRESULT CStudioRecord::AddInterleavedRequest(const GUID& ticket, ULONG stream1, ULONG stream2,
                                             LONG type, bool ranged, LONGLONG start,
                                             LONGLONG end, ULONG bufferSize) {
    // The size given for a pair covers both channels, so each stream gets half. A size of 1 halves
    // to zero and is refused below.
    const ULONG half = bufferSize / 2;
    if (!ValidRequest(stream1, type, half) || !ValidRequest(stream2, type, half) ||
        stream1 == stream2 || (ranged && end < start))
        return E_FAIL;
    CTarnRecordDataRequest* made[2] = {};
    for (int i = 0; i < 2; ++i) {
        made[i] = new (std::nothrow) CTarnRecordDataRequest{};
        if (made[i] == nullptr) {
            // If the first allocation failed this deletes null, which does nothing; if the second
            // failed it frees the first.
            delete made[0];
            return E_OUTOFMEMORY;
        }
        CTarnRecordDataRequest& r = *made[i];
        r.ticket = ticket;
        r.stream = i == 0 ? stream1 : stream2;
        r.dataType = type;
        r.ranged = ranged;
        r.start = ranged ? start : 0;
        r.end = ranged ? end : 0;
        r.bufferSize = half;
        r.interleaved = true;
        // Both halves carry the first stream as their pair index, so they meet in the same
        // PairState, and a track equal to that index is known to be the left channel.
        r.pairIndex = stream1;
        r.secondStream = stream2;
        // Without a range there is no length to count down, and the code tests `ranged` before it
        // uses these counters.
        r.remaining = r.outstanding = ranged ? end - start + 1 : -1;
    }
    // One lock spans both insertions, so the interrupt cannot find a pair with only one of its
    // halves listed.
    std::lock_guard lock(recordLock_);
    if (!InsertRecordRequest(streams_[stream1].requests, made[0])) {
        delete made[0];
        delete made[1];
        return E_FAIL;
    }
    if (!InsertRecordRequest(streams_[stream2].requests, made[1])) {
        // This also deletes made[0], which the list owns by now; only the second half is left to
        // free here.
        RemoveFromStream(stream1, ticket);
        delete made[1];
        return E_FAIL;
    }
    return S_OK;
}

// Removes the first request with this ticket and no more. The caller holds recordLock_ and must
// not use its pointer to the request afterwards.
void CStudioRecord::RemoveFromStream(ULONG stream, const GUID& ticket) {
    auto& list = streams_[stream].requests;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!SameTicket((*it)->ticket, ticket)) continue;
        // `ticket` may be a reference into the very request deleted here, as it is when Collect
        // calls, so it must not be read again: hence the return straight after the erase.
        delete *it;
        list.erase(it);
        return;
    }
}

// Every stream is searched, because a pair has its ticket on two of them. Packets already in
// flight are left alone: when they come back and match no request, Collect returns them to the
// pool.
void CStudioRecord::RemoveRequests(const GUID& ticket) {
    std::lock_guard lock(recordLock_);
    for (StreamState& s : streams_) {
        auto& list = s.requests;
        for (auto it = list.begin(); it != list.end();) {
            if (SameTicket((*it)->ticket, ticket)) {
                delete *it;
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
}

std::size_t CStudioRecord::RequestCount(ULONG stream) const {
    std::lock_guard lock(recordLock_);
    return stream < kStreams ? streams_[stream].requests.size() : 0;
}

// Stale packets count too: the kernel had not given them back when they were last waited for.
std::size_t CStudioRecord::InFlight() const {
    std::lock_guard lock(recordLock_);
    return inFlight_.size() + stale_.size();
}

std::size_t CStudioRecord::Processes() const {
    std::lock_guard lock(processLock_);
    return processes_.size();
}

// ---------------------------------------------------------------------------------------------
// The interrupt's work

void CStudioRecord::RegisterSegments(const std::vector<ULONG>& streams) {
    IStudioKernel* m = streaming_.Owner().StreamingKernel();
    if (m == nullptr) return;
    std::lock_guard lock(recordLock_);
    for (ULONG stream : streams) {
        // A stream's segments are announced once per recording; Flush and Shutdown clear the mark
        // so that the next recording announces its own.
        if (stream >= kStreams || streams_[stream].registered) continue;
        for (const CTarnRecordDataRequest* r : streams_[stream].requests)
            m->StudioAddRecordSegment(stream, r->start, r->end, r->ranged ? 1 : 0);
        streams_[stream].registered = true;
    }
}

// The request that the next packet is queued for. Ranged requests come in position order, and one
// that is fully queued is passed over although it stays listed until its samples are back.
CTarnRecordDataRequest* CStudioRecord::Current(ULONG stream) {
    for (CTarnRecordDataRequest* r : streams_[stream].requests)
        if (!r->ranged || r->remaining > 0) return r;
    return nullptr;
}

// Matches on the packet's first sample only. As ranges do not overlap, at most one request can
// hold that position.
CTarnRecordDataRequest* CStudioRecord::FindRequest(const KernelAudioPacket& packet) {
    if (packet.trackIndex >= kStreams) return nullptr;
    for (CTarnRecordDataRequest* r : streams_[packet.trackIndex].requests) {
        if (!r->ranged) return r;
        if (r->start <= packet.start && packet.start <= r->end) return r;
    }
    return nullptr;
}

void CStudioRecord::Check(const RecordCheckContext& c) {
    std::lock_guard lock(recordLock_);
    // Runs first, so that packets freed here are back in the pool before QueueRounds asks it for
    // new ones.
    ReturnStale();
    if ((c.mode & TarnSM_RECORD) != 0 || c.dubbingPlay) QueueRounds(c);
    // Not tied to the record mode: packets queued before recording was switched off still have to
    // be taken back.
    if (!inFlight_.empty()) Collect();
    // Comes before Deliver so that buffers converted in this call go out in the same check. Those
    // the receive thread converts go out in this check or a later one, depending on when it is
    // done.
    AskProcessing(c.render);
    Deliver();
}

void CStudioRecord::QueueRounds(const RecordCheckContext& c) {
    IStudioKernel* m = streaming_.Owner().StreamingKernel();
    if (m == nullptr || c.streams == nullptr) return;
    const LONGLONG cache = static_cast<LONGLONG>(cacheLength_.load()) * std::max<LONG>(c.rateFactor, 1);

    // Demand: the packets it takes each stream to reach the cache length.
    std::size_t rounds = 0;
    for (ULONG stream : *c.streams) {
        if (stream >= kStreams) continue;
        const CTarnRecordDataRequest* r = Current(stream);
        if (r == nullptr) continue;
        ULONG available = 0;
        if (FAILED(m->StudioGetRecordTrackAvailableLength(stream, &available))) continue;
        if (c.statistics != nullptr) c.statistics->AddRecordSample(stream, available);
        // Works on copies, since nothing is queued yet. With a cache of 4096, 1024 available and a
        // buffer size of 1024, an open request needs 3 packets. A ranged one with 1500 samples
        // left needs 2, of 1024 and 476, and then stops at zero.
        LONGLONG k = available;
        LONGLONG remaining = r->remaining;
        std::size_t count = 0;
        while (k < cache) {
            LONGLONG h = r->bufferSize;
            if (r->ranged) h = std::min(h, remaining);
            if (h <= 0) break;
            if (r->ranged) remaining -= h;
            k += h;
            ++count;
        }
        // The neediest stream sets the number of rounds for all of them.
        rounds = std::max(rounds, count);
    }

    // Each round gives a stream at most one packet, so no stream takes all of its packets before
    // the next has had its first.
    for (std::size_t round = 0; round < rounds; ++round) {
        for (ULONG stream : *c.streams) {
            if (stream >= kStreams) continue;
            // Looked up again in every round, because an earlier round may have used up a ranged
            // request and the next one on the stream takes over.
            CTarnRecordDataRequest* r = Current(stream);
            if (r == nullptr) continue;
            LONGLONG h = r->bufferSize;
            if (r->ranged) h = std::min(h, r->remaining);
            if (h <= 0) continue;
            const auto samples = static_cast<ULONG>(h);
            // Four bytes per sample whatever the request's type: the kernel delivers floats, and
            // they are converted later.
            KernelAudioPacket* p = streaming_.Pool().Allocate(samples * 4);
            if (p == nullptr) {
                // Once per shortage: the interrupt would show it at every period.
                if (!oomShown_) {
                    oomShown_ = true;
                    platform::ShowMessageBox(
                        nullptr, u"Record(CreateTarnKernelAudioPacket): Out of Memory\n", u"",
                        platform::MB_OK);
                }
                continue;
            }
            // Memory is there again, so the next shortage will be shown anew.
            oomShown_ = false;
            p->headerSize = channel::kKernelAudioPacketHeaderSize;
            p->content = channel::kPacketContentSamples;
            p->trackIndex = stream;
            p->start = 0;
            p->byteLength = samples * 4;
            p->recordCapacity = 0;
            p->direction = 0;
            p->sequence = streams_[stream].sequence;
            if (m->StudioQueueRecordPacket(p) != S_OK) {
                streaming_.Pool().Return(p);
                continue;
            }
            // The sequence and the samples left move on only once the kernel has taken the packet.
            // A packet it turned down leaves no gap in the numbers, and its samples are asked for
            // again.
            ++streams_[stream].sequence;
            if (r->ranged) r->remaining -= h;
            inFlight_.push_back(p);
        }
    }
}

// Copies what the conversion needs from the request, since the request may be deleted before the
// item is processed. On null the packet is still the caller's to keep or return.
CTarnRecordPacketToProcess* CStudioRecord::NewItem(KernelAudioPacket* packet,
                                                   const CTarnRecordDataRequest& r, bool last) {
    auto* item = new (std::nothrow) CTarnRecordPacketToProcess;
    if (item == nullptr) return nullptr;
    item->packet = packet;
    item->ticket = r.ticket;
    item->dataType = r.dataType;
    item->interleaved = r.interleaved;
    item->pairIndex = r.pairIndex;
    item->secondStream = r.secondStream;
    item->last = last;
    // A packet closed early sends out the open buffer although its request may go on; that differs
    // from `last`, which also ends the request.
    item->flush = packet->content == channel::kPacketContentClosedEarly;
    item->bufferSize = r.bufferSize;
    return item;
}

void CStudioRecord::Collect() {
    IStudioKernel* m = streaming_.Owner().StreamingKernel();
    if (m == nullptr) return;
    // Without a process or an item the packets stay in flight for the next check.
    auto* process = new (std::nothrow) CTarnRecordProcess;
    if (process == nullptr) return;
    std::size_t taken = 0;
    // Packets are taken strictly in the order they were queued. The first one not ready ends the
    // loop, even if later ones are done, so a stream's samples cannot overtake each other.
    for (; taken < inFlight_.size(); ++taken) {
        KernelAudioPacket* p = inFlight_[taken];
        DWORD result = WAIT_TIMEOUT;
        // A timeout of zero only polls: this runs in the interrupt and must not wait.
        if (m->WaitKernelAudioPacket(p, 0, &result) != S_OK || result == WAIT_TIMEOUT) break;
        if (result == channel::kPacketContentRefused) {
            Refused(*p);
            continue;
        }
        // A length beyond what the packet holds is the kernel's fault, not ours to read.
        p->byteLength = std::min<ULONG>(p->byteLength,
                                        p->allocationSize - channel::kKernelAudioPacketOverhead);
        CTarnRecordDataRequest* r = FindRequest(*p);
        if (r == nullptr) {
            streaming_.Pool().Return(p);
            continue;
        }
        // Worked out before `outstanding` is changed: if the item cannot be made, the packet stays
        // in flight with the count untouched, and the next check repeats the step. With 476
        // outstanding, a packet of 1904 bytes holds 476 samples and is the last.
        const bool last = r->ranged && r->outstanding - p->byteLength / 4 <= 0;
        CTarnRecordPacketToProcess* item = NewItem(p, *r, last);
        if (item == nullptr) break;
        if (r->ranged) r->outstanding -= p->byteLength / 4;
        CheckReferenceAudio(*p);
        process->items.push_back(item);
        // The request is finished and leaves the list, so Flush will not answer its ticket as
        // well; Deliver does that from the mark on the last buffer. `r` is dangling from here on.
        if (last) RemoveFromStream(p->trackIndex, r->ticket);
    }
    // Drops all that was handled, including refused packets and those without a request, in one
    // step, as the loop above works by index.
    inFlight_.erase(inFlight_.begin(), inFlight_.begin() + static_cast<std::ptrdiff_t>(taken));
    AppendProcess(process);
}

void CStudioRecord::Refused(KernelAudioPacket& p) {
    // The engine never wrote it: what it holds is an older recording's, never this one's. Its
    // samples are asked for again; until they come the track stalls, which the engine counts.
    const ULONG track = p.trackIndex;
    if (CTarnRecordDataRequest* r = FindRequest(p); r != nullptr && r->ranged) {
        r->remaining += p.byteLength / 4;
    }
    ++refused_;
    LOG4CXX_WARN(ReceiveLogger(), "Record track " << track
                                                  << ": a packet the engine refused went back "
                                                     "unread");
    streaming_.Pool().Return(&p);
}

void CStudioRecord::ReturnStale() {
    IStudioKernel* m = streaming_.Owner().StreamingKernel();
    if (m == nullptr || stale_.empty()) return;
    // Packs the list in place: `kept` can never pass the element being read, so no entry is
    // overwritten before it has been looked at.
    std::size_t kept = 0;
    for (KernelAudioPacket* p : stale_) {
        DWORD result = WAIT_TIMEOUT;
        if (m->WaitKernelAudioPacket(p, 0, &result) == S_OK && result != WAIT_TIMEOUT)
            streaming_.Pool().Return(p);
        else
            stale_[kept++] = p;
    }
    stale_.resize(kept);
}

// Takes ownership of the process, and deletes one that collected nothing.
void CStudioRecord::AppendProcess(CTarnRecordProcess* process) {
    if (process->items.empty()) {
        delete process;
        return;
    }
    std::lock_guard lock(processLock_);
    processes_.push_back(process);
}

void CStudioRecord::AskProcessing(bool render) {
    {
        // The lock is held for the test alone, as OnProcessRecord takes it itself.
        std::lock_guard lock(processLock_);
        if (processes_.empty()) return;
    }
    if (render || !streaming_.ReceiveThread().IsRunning())
        OnProcessRecord(true);
    else
        streaming_.ReceiveThread().Post(CTarnPlaybackReceiveThread::MSG_PROCESS_RECORD, 0);
}

void CStudioRecord::CheckReferenceAudio(const KernelAudioPacket& packet) {
    if (!referenceCheck_.load() || packet.trackIndex != 0) return;
    CheckReferenceRamp("CheckTarnRecord", PacketSamples(&packet), packet.byteLength / 4,
                       packet.start);
}

void CStudioRecord::Deliver() {
    CTarnPlaybackSendThread& send = streaming_.SendThread();
    // Held for the whole loop, so no process can be added or picked up for conversion while
    // finished ones are taken off.
    std::lock_guard lock(processLock_);
    while (!processes_.empty()) {
        CTarnRecordProcess* process = processes_.front();
        // A process that is busy or still has items is not converted yet. Stopping there, rather
        // than skipping it, keeps the buffers in recording order.
        if (process->busy || !process->items.empty()) break;
        processes_.pop_front();
        for (ITarnAudioData2* buffer : process->finished) {
            ULONG_PTR last = 0;
            GUID ticket{};
            // Both values are read before the buffer is posted, because the reference is given
            // away with it. The ticket's done message is posted after the buffer, so the last data
            // goes ahead of it.
            buffer->GetUserParam(&last);
            buffer->GetTicket(&ticket);
            send.PostDeliverRecordData(buffer);  // takes the reference
            if (last != 0) send.PostRecordRequestDone(ticket);
        }
        // The send thread has these references now; left in the list, ReleaseProcess would release
        // them a second time.
        process->finished.clear();
        ReleaseProcess(process, streaming_.Pool());
    }
}

// After Deliver both lists are empty and only the process is freed. At shutdown this also returns
// packets that were not converted and releases buffers that were not sent.
void CStudioRecord::ReleaseProcess(CTarnRecordProcess* process,
                                   CTarnFreeKernelAudioPacketList& pool) {
    for (auto& item : process->items) pool.Return(item.packet);
    for (ITarnAudioData2* buffer : process->finished) buffer->Release();
    delete process;
}

void CStudioRecord::Flush(const std::vector<ULONG>& streams, bool render) {
    using Clock = std::chrono::steady_clock;
    // One deadline for all the waits below, not one for each. With 1000 ms allowed and 300 used,
    // the next wait gets at most 700; after that the waits only poll.
    const auto deadline = Clock::now() + flushTimeout_.load();
    auto remaining = [&]() -> DWORD {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Time overrun counts as zero; a negative number cast to DWORD would become a very long
        // wait.
        return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    };
    IStudioKernel* m = streaming_.Owner().StreamingKernel();
    std::unique_lock lock(recordLock_);
    if (m != nullptr) {
        for (ULONG s : streams) m->StudioFlushRecordTrack(s);
        m->StudioApplyTrackFlushes();
    }

    // Every released packet becomes an item; the last one of each request closes it. What the
    // kernel still holds when the deadline has passed stays with it, owned by no request.
    auto* process = new (std::nothrow) CTarnRecordProcess;
    std::vector<std::pair<KernelAudioPacket*, CTarnRecordDataRequest*>> released;
    for (KernelAudioPacket* p : inFlight_) {
        DWORD result = WAIT_TIMEOUT;
        if (m == nullptr || m->WaitKernelAudioPacket(p, remaining(), &result) != S_OK ||
            result == WAIT_TIMEOUT) {
            // Set aside rather than returned to the pool, since the kernel may still write to it.
            // ReturnStale asks for it again at later checks.
            stale_.push_back(p);
            continue;
        }
        if (result == channel::kPacketContentRefused) {
            Refused(*p);
            continue;
        }
        p->byteLength = std::min<ULONG>(p->byteLength,
                                        p->allocationSize - channel::kKernelAudioPacketOverhead);
        CTarnRecordDataRequest* r = p->byteLength == 0 ? nullptr : FindRequest(*p);
        if (r == nullptr || process == nullptr) {
            // With no process there is nothing to put an item in, so the samples are given up. The
            // request stays listed and its ticket is answered at the end.
            streaming_.Pool().Return(p);
            continue;
        }
        CheckReferenceAudio(*p);
        released.emplace_back(p, r);
    }
    inFlight_.clear();
    for (std::size_t i = 0; i < released.size(); ++i) {
        const auto [p, r] = released[i];
        if (r == nullptr) {  // a request given up below
            streaming_.Pool().Return(p);
            continue;
        }
        // Looks ahead for another packet of the same request. For packets of A, B, A in turn, the
        // first is not the last of A, the second is the last of B and the third the last of A.
        bool last = true;
        for (std::size_t j = i + 1; j < released.size() && last; ++j)
            if (released[j].second == r) last = false;
        CTarnRecordPacketToProcess* item = NewItem(p, *r, last);
        if (item != nullptr) {
            process->items.push_back(item);
            continue;
        }
        // Its samples are lost; its request stays listed, so that its ticket is answered below.
        streaming_.Pool().Return(p);
        // The request's other packets can no longer be closed by a last item, so their entries are
        // cleared and the loop returns them to the pool as it reaches them.
        for (auto& other : released)
            if (other.second == r) other.second = nullptr;
    }
    for (auto& [p, r] : released) {
        if (r != nullptr) RemoveFromStream(p->trackIndex, r->ticket);
        for (auto& other : released)
            if (other.second == r) other.second = nullptr;
    }
    if (process != nullptr) AppendProcess(process);

    // Conversion does not touch the requests, so recordLock_ is free while this waits for it; it
    // is taken again before streams_ is used.
    lock.unlock();
    bool idle = true;
    {
        std::lock_guard plock(processLock_);
        idle = processes_.empty();
    }
    if (!idle) {
        CTarnPlaybackReceiveThread& receive = streaming_.ReceiveThread();
        if (render || !receive.IsRunning()) {
            OnProcessRecord(true);
        } else {
            receive.Post(CTarnPlaybackReceiveThread::MSG_PROCESS_RECORD, 1);
            // Waits only for what is left of the deadline. A process not converted by then stays
            // in the list, and a later Deliver sends it.
            receive.Synchronize(remaining());
        }
    }
    // The data goes to the send thread before the done messages of the requests that are left.
    Deliver();
    lock.lock();

    CTarnPlaybackSendThread& send = streaming_.SendThread();
    std::vector<GUID> answered;
    for (StreamState& s : streams_) {
        for (CTarnRecordDataRequest* r : s.requests) {
            // The two requests of a pair share their ticket: it is done once.
            const bool twice = std::any_of(answered.begin(), answered.end(),
                                           [&](const GUID& t) { return SameTicket(t, r->ticket); });
            if (!twice) {
                send.PostRecordRequestDone(r->ticket);
                if (r->interleaved) answered.push_back(r->ticket);
            }
            delete r;
        }
        s.requests.clear();
        // The next recording announces its segments afresh and numbers its packets from zero
        // again.
        s.registered = false;
        s.sequence = 0;
    }
}

void CStudioRecord::ResetPositions() {
    for (auto& n : next_) n.store(kNoPosition);
}

bool CStudioRecord::DataReached(const std::vector<ULONG>& streams, LONGLONG samples) const {
    // Starting from the largest value means that streams without a position do not count, and that
    // the answer is true when none has one. With positions 5000 and 4096, 4096 samples are reached
    // and 4097 are not.
    LONGLONG smallest = std::numeric_limits<LONGLONG>::max();
    for (ULONG s : streams) {
        if (s >= kStreams) continue;
        const LONGLONG n = next_[s].load();
        if (n != kNoPosition) smallest = std::min(smallest, n);
    }
    return smallest >= samples;
}

// ---------------------------------------------------------------------------------------------
// Processing (receive thread)

void CStudioRecord::OnProcessRecord(bool all) {
    // Nothing here locks slots_ and pairs_, so only one thread may convert at a time. With `all`
    // false the work ends after the first process that had items.
    bool metItems = false;
    for (;;) {
        CTarnRecordProcess* process = nullptr;
        {
            std::lock_guard lock(processLock_);
            for (CTarnRecordProcess* p : processes_) {
                if (!p->busy && !p->items.empty()) {
                    process = p;
                    break;
                }
            }
            if (process == nullptr) return;
            // Marked under the lock: from here Deliver stops at this process and another search
            // passes it by. The conversion then runs unlocked, so the interrupt can go on adding
            // processes.
            process->busy = true;
        }
        for (CTarnRecordPacketToProcess& item : process->items) {
            if (item.interleaved)
                ProcessInterleaved(*process, item);
            else
                ProcessItem(*process, item);
            streaming_.Pool().Return(item.packet);
            item.packet = nullptr;
        }
        {
            std::lock_guard lock(processLock_);
            metItems = metItems || !process->items.empty();
            // Clearing the items and the busy mark under one lock is what tells Deliver that the
            // finished buffers are complete.
            process->items.clear();
            process->busy = false;
        }
        if (!all && metItems) return;
    }
}

// Changes the slot only on success, so a failure leaves the caller's open buffer in place.
// `samples` counts single samples, which for a pair means two per frame.
bool CStudioRecord::NewBuffer(Slot& slot, LONG type, LONGLONG sac, ULONG samples,
                              const GUID& ticket) {
    ITarnAudioData2* buffer = nullptr;
    void* data = nullptr;
    if (FAILED(memory_.GetTarnAudioData2(static_cast<tagTarnStreamDataType>(type), sac, samples,
                                         &buffer)) ||
        buffer == nullptr || FAILED(buffer->GetData(&data)) || data == nullptr) {
        // The buffer may have been made before its data pointer failed; its reference is given
        // back here.
        if (buffer != nullptr) buffer->Release();
        LOG4CXX_WARN(ReceiveLogger(), "Out of Memory");
        return false;
    }
    slot.buffer = buffer;
    slot.data = static_cast<BYTE*>(data);
    slot.capacity = samples;
    slot.filled = 0;
    slot.sac = sac;
    slot.ticket = ticket;
    return true;
}

void CStudioRecord::Finish(CTarnRecordProcess& process, Slot& slot, ULONG_PTR value) {
    // A buffer comes full; only a shorter one is told its length.
    if (slot.filled < slot.capacity) slot.buffer->SetLength(slot.filled);
    // Ticket and value travel with the buffer: Deliver reads them back, and a value other than 0
    // makes it report the ticket as done. The process now holds the reference, and the empty slot
    // makes the next samples start a new buffer.
    slot.buffer->SetTicket(slot.ticket);
    slot.buffer->SetUserParam(value);
    process.finished.push_back(slot.buffer);
    slot = Slot{};
}

void CStudioRecord::ProcessItem(CTarnRecordProcess& process, CTarnRecordPacketToProcess& item) {
    const KernelAudioPacket& p = *item.packet;
    if (p.trackIndex >= kStreams) return;
    Slot& slot = slots_[p.trackIndex];
    const ULONG n = p.byteLength / 4;
    const float* in = PacketSamples(item.packet);
    const ULONG bps = BytesPerSample(item.dataType);
    const bool closing = item.last || item.flush;

    // An open buffer can only grow by the sample that follows it, for the same request. One at
    // 1000 with 200 filled expects 1200; a packet at 1300 sends it out with its 200 samples and
    // starts another.
    if (slot.buffer != nullptr &&
        (!SameTicket(slot.ticket, item.ticket) || slot.sac + slot.filled != p.start))
        Finish(process, slot, 0);

    ULONG done = 0;
    while (done < n) {
        const ULONG left = n - done;
        const ULONG room = slot.buffer != nullptr ? slot.capacity - slot.filled : 0;
        // What is left of a closing packet must fit into one buffer, so a buffer too small for it
        // is replaced by a larger one. With capacity 1024, 1000 filled and 100 left, the room is
        // 24 and the new size 1024 + 76 = 1100; the 1000 are copied over and the 100 fill the
        // rest.
        if (closing && room < left) {
            // NewBuffer overwrites the slot, so this copy is what keeps the old buffer's data and
            // reference within reach.
            Slot old = slot;
            const ULONG size = old.buffer != nullptr ? old.capacity + (left - room) : left;
            const LONGLONG sac = old.buffer != nullptr ? old.sac : p.start + done;
            if (!NewBuffer(slot, item.dataType, sac, size, item.ticket)) {
                slot = old;
                break;
            }
            if (old.buffer != nullptr) {
                std::memcpy(slot.data, old.data, static_cast<std::size_t>(old.filled) * bps);
                slot.filled = old.filled;
                slot.ticket = old.ticket;
                old.buffer->Release();
            }
        } else if (room == 0) {
            const ULONG size = std::max<ULONG>(item.bufferSize / bps, 1);
            if (!NewBuffer(slot, item.dataType, p.start + done, size, item.ticket)) break;
        }
        const ULONG count = std::min(slot.capacity - slot.filled, left);
        StoreSamples(in + done, count, item.dataType,
                     slot.data + static_cast<std::size_t>(slot.filled) * bps, 1);
        slot.filled += count;
        done += count;
        next_[p.trackIndex].store(slot.sac + slot.filled);
        // When closing, the step above has made room for all that is left, so this pass is the
        // final one. A packet that only flushes passes 0, since its request goes on.
        if (closing || slot.filled == slot.capacity) Finish(process, slot, item.last ? 1 : 0);
    }
}

// Needs at least one open buffer. No length is set, because pair buffers are made at exactly the
// size of their frames.
void CStudioRecord::SendPairFront(CTarnRecordProcess& process, PairState& pair) {
    PairSlot& front = pair.open[0];
    front.buffer->SetTicket(front.ticket);
    front.buffer->SetUserParam(front.last ? 1 : 0);
    process.finished.push_back(front.buffer);
    // Frames before this position are with the host now; ProcessInterleaved reads it so as not to
    // send them twice.
    pair.sent = front.start + front.frames;
    std::move(pair.open.begin() + 1, pair.open.begin() + pair.count, pair.open.begin());
    pair.open[--pair.count] = PairSlot{};
}

// The two channels come in packets of their own, whose bounds need not agree. Open buffers are
// kept sorted and disjoint, and one goes out when both channels have passed its end. Left 0-1024
// opens 1024 frames; right 0-512 fills half of its side, and the buffer waits as the smaller reach
// is 512; right 512-1024 brings that to 1024 and the buffer goes.
void CStudioRecord::ProcessInterleaved(CTarnRecordProcess& process,
                                       CTarnRecordPacketToProcess& item) {
    const KernelAudioPacket& p = *item.packet;
    if (item.pairIndex >= kStreams || p.trackIndex >= kStreams) return;
    PairState& pair = pairs_[item.pairIndex];
    const ULONG n = p.byteLength / 4;
    // The second stream is the right channel whichever packet comes first.
    const ULONG channel = p.trackIndex == item.pairIndex ? 0 : 1;
    const ULONG bps = BytesPerSample(item.dataType);
    const float* in = PacketSamples(item.packet);
    // The packet's fields are packed: read its position once, never bind a reference to it.
    const LONGLONG start = p.start;
    const LONGLONG end = start + n;

    // Another request, or a run that begins again where this channel has been (a new record):
    // what is open goes out as it is, and the pair starts afresh.
    const bool otherTicket = pair.count > 0 && !SameTicket(pair.open[0].ticket, item.ticket);
    // (An empty packet only marks where a channel's recording ended; its position may be none.)
    if (otherTicket ||
        (n > 0 && pair.reach[channel] != kNoPosition && start < pair.reach[channel])) {
        while (pair.count > 0) SendPairFront(process, pair);
        // `sent` has to be forgotten too, or the new run's positions below it would be taken as
        // already handed over.
        pair.reach = {kNoPosition, kNoPosition};
        pair.sent = kNoPosition;
    }

    // Positions already handed over (the other channel was too far ahead to wait for) hold
    // this channel's silence there: they are not sent twice. What this channel had for them is
    // lost, and said.
    LONGLONG q = pair.sent != kNoPosition ? std::max(start, pair.sent) : start;
    // With `sent` at 2048, a packet of 1536-2560 loses 512 samples and goes on from 2048. One of
    // 1024-1536 loses all 512 of its own, and the loop below does not run.
    if (n > 0 && q > start) {
        const LONGLONG lost = std::min(q, end) - start;
        notDelivered_ += lost;
        LOG4CXX_WARN(ReceiveLogger(), "Record pair " << item.pairIndex << ": " << lost
                                                     << " samples of channel " << channel
                                                     << " from " << start
                                                     << " came after their frames had gone to "
                                                        "the host, which holds silence there");
    }
    while (q < end) {
        // Finds the first open buffer that ends after q. It either holds q or begins beyond it,
        // and in the second case its start limits the new buffer.
        std::size_t i = 0;
        while (i < pair.count && pair.open[i].start + pair.open[i].frames <= q) ++i;
        if (i == pair.count || pair.open[i].start > q) {
            // No buffer holds this position: a new one, up to where the next open one begins.
            // With all open, the oldest goes out alone (or the new one, when it is older).
            if (pair.count == kPairOpen && i > 0) {
                SendPairFront(process, pair);
                --i;
            }
            // A packet of 1000-2000 that meets an open buffer at 1500 gets a new one for 1000-1500
            // only; the next pass writes on into the existing one.
            const LONGLONG limit = i < pair.count ? std::min(end, pair.open[i].start) : end;
            const auto frames = static_cast<ULONG>(limit - q);
            Slot fresh;
            if (!NewBuffer(fresh, item.dataType, q, 2 * frames, item.ticket)) break;
            // Both channels start as silence, so if the other one never delivers these positions
            // the host hears nothing there.
            std::memset(fresh.data, 0, static_cast<std::size_t>(2 * frames) * bps);
            // When the pair is full and the new buffer is the oldest, kPairOpen + 1 are open until
            // the end of this pass, so the array needs that one place more.
            std::move_backward(pair.open.begin() + i, pair.open.begin() + pair.count,
                               pair.open.begin() + pair.count + 1);
            pair.open[i] = PairSlot{fresh.buffer, fresh.data, frames, q, false, item.ticket};
            ++pair.count;
        }
        PairSlot& slot = pair.open[i];
        const LONGLONG stop = std::min(end, slot.start + slot.frames);
        // Samples alternate between the channels: for q 1100 in a buffer that starts at 1000, the
        // right channel begins at sample 100 * 2 + 1 = 201 and writes every second one.
        StoreSamples(in + (q - start), static_cast<ULONG>(stop - q), item.dataType,
                     slot.data + (static_cast<std::size_t>(q - slot.start) * 2 + channel) * bps, 2);
        // Only the buffer that takes the packet's final sample is marked, not the earlier ones the
        // same packet is spread over.
        if (item.last && stop == end) slot.last = true;
        q = stop;
        while (pair.count > kPairOpen) SendPairFront(process, pair);
    }
    next_[p.trackIndex].store(end);
    // A channel that has ended has nothing more to add, so its reach is no longer a position and
    // open buffers wait for the other channel alone.
    if (item.last || item.flush)
        pair.reach[channel] = kEnded;
    else if (n > 0)
        pair.reach[channel] = end;

    // Out in position order once neither channel has anything more for a buffer.
    const LONGLONG both = std::min(pair.reach[0], pair.reach[1]);
    while (pair.count > 0 && both != kNoPosition &&
           pair.open[0].start + pair.open[0].frames <= both)
        SendPairFront(process, pair);
}

// Unlike Flush, this delivers nothing and answers no ticket; it only frees what is held. A second
// call, as from the destructor, finds the lists empty.
void CStudioRecord::Shutdown() {
    IStudioKernel* m = streaming_.Owner().StreamingKernel();
    {
        std::lock_guard lock(recordLock_);
        for (StreamState& s : streams_) {
            for (CTarnRecordDataRequest* r : s.requests) delete r;
            s.requests.clear();
            s.registered = false;
            s.sequence = 0;
        }
        // The studio and its kernel go together: what the kernel holds goes back with them.
        for (auto* list : {&inFlight_, &stale_}) {
            for (KernelAudioPacket* p : *list)
                if (m != nullptr) m->FreeKernelAudioPacket(p);
            list->clear();
        }
    }
    {
        std::lock_guard lock(processLock_);
        // These packets had already come back from the kernel, so they go to the pool and not to
        // FreeKernelAudioPacket.
        for (CTarnRecordProcess* p : processes_) ReleaseProcess(p, streaming_.Pool());
        processes_.clear();
    }
    // A partly filled buffer belongs to no process yet, so its slot holds the only record of the
    // reference. No conversion may be running by now, as slots_ and pairs_ are cleared without a
    // lock.
    for (Slot& s : slots_) {
        if (s.buffer != nullptr) s.buffer->Release();
        s = Slot{};
    }
    for (PairState& pair : pairs_) {
        for (std::size_t i = 0; i < pair.count; ++i) pair.open[i].buffer->Release();
        pair = PairState{};
    }
}

}  // namespace tarn::studio
