/*
 * Moves playback data between the host and the kernel packets through two message threads and a
 * packet pool. The send thread lists a ticketed request and asks the host for it; the host's
 * answer is posted to the receive thread, which finds the request by ticket and fills its packet.
 * When no part is outstanding, the request leaves the list, gets its extra processes, waits for
 * its partner if it belongs to a pair, and its packet is submitted. Queued payloads belong to
 * their messages and must be freed by whoever takes them off the queue. Packets are reused by size
 * through the pool, under its own lock.
 */
#include "tarn/streaming/playback_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "platform/com/task_memory.h"
#include "platform/eventlog/message_box.h"
#include "platform/sync/wait_result.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/utilities/event_logger.h"

namespace tarn::studio {

namespace {

// Private to the two threads: a request the host refused leaves the list on the receive
// thread, the only thread that deletes requests while streaming runs.
constexpr DWORD kMsgDropRequest = 1040;

// Two 64-bit draws give the 16 bytes of the ticket, which then get the version and variant bits of
// a random GUID. Each thread has its own engine, so tickets can be made without a lock.
GUID NewTicket() {
    // A pointer, not the 2.5 KB engine: the library's thread storage must fit the static block
    // that a host's loader keeps for it.
    thread_local std::unique_ptr<std::mt19937_64> random;
    if (!random) random = std::make_unique<std::mt19937_64>(std::random_device{}());
    GUID g{};
    const std::uint64_t a = (*random)(), b = (*random)();
    std::memcpy(&g, &a, 8);
    std::memcpy(reinterpret_cast<char*>(&g) + 8, &b, 8);
    // The low 12 bits stay and the top digit becomes 4: 0x1234 turns into 0x4234. In the next line
    // the low 6 bits stay under the bits 10: 0x12 turns into 0x92.
    g.Data3 = static_cast<WORD>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

// Allocated by PostRequest and freed by OnRequestData, or by FreePayload if the message is never
// handled.
struct RequestPayload {
    ULONG stream;
    LONGLONG start;
    ULONG length;
    ULONG reverse;
    ULONG sequence;
};

// Names the request by ticket, not by pointer, since the request may be gone when the message is
// handled.
struct PartCountPayload {
    GUID ticket;
    ULONG count;
};

// Owns both data and segments, which are task memory; FreePayload releases them together with the
// struct.
struct ProvideDataPayload {
    GUID ticket;
    void* data;
    LONG type;
    LONGLONG start;
    ULONG length;
    tagTarnGainSegment* segments;
    ULONG segmentCount;
};

// Holds one reference on each non-null object until FreePayload releases it.
struct ProvideAudioDataPayload {
    GUID ticket;
    ITarnAudioData* data;
    ITarnGainSegments* segments;
};

// Frees what a message owns without handling it. The flag is needed because the two threads number
// their messages independently: 1026 is a data request on the send thread but a part count on the
// receive thread, so a wrong flag would delete the wrong type. Identifiers that reach a default
// branch carry plain values and need no freeing.
void FreePayload(DWORD id, DWORD_PTR data, bool send) {
    if (send) {
        switch (id) {
            case CTarnPlaybackSendThread::MSG_REQUEST_DATA:
                delete reinterpret_cast<RequestPayload*>(data);
                break;
            case CTarnPlaybackSendThread::MSG_DELIVER_RECORD_DATA:
                if (data != 0) reinterpret_cast<ITarnAudioData2*>(data)->Release();
                break;
            case CTarnPlaybackSendThread::MSG_RECORD_REQUEST_DONE:
                delete reinterpret_cast<GUID*>(data);
                break;
            default:
                break;
        }
        return;
    }
    switch (id) {
        case CTarnPlaybackReceiveThread::MSG_SET_PART_COUNT:
            delete reinterpret_cast<PartCountPayload*>(data);
            break;
        case CTarnPlaybackReceiveThread::MSG_PROVIDE_DATA: {
            auto* p = reinterpret_cast<ProvideDataPayload*>(data);
            CoTaskMemFree(p->data);
            CoTaskMemFree(p->segments);
            delete p;
            break;
        }
        case CTarnPlaybackReceiveThread::MSG_PROVIDE_AUDIO_DATA: {
            auto* p = reinterpret_cast<ProvideAudioDataPayload*>(data);
            if (p->data != nullptr) p->data->Release();
            if (p->segments != nullptr) p->segments->Release();
            delete p;
            break;
        }
        case kMsgDropRequest:
            delete reinterpret_cast<GUID*>(data);
            break;
        default:
            break;
    }
}

// What is left queued when a thread stops: its payloads are freed, nothing is called.
void DiscardQueued(CVNMsgThread& thread, bool send) {
    CVNMessageQueue* queue = thread.GetQueue();
    if (queue == nullptr) return;
    while (CVNMessageData* message = queue->RemoveHead()) {
        // A sync message carries no payload of these threads, so it has its own discard routine
        // and must not reach FreePayload.
        if (message->id == MSG_THREAD_SYNC)
            vn_threads_detail::DiscardSyncMessage(message->data);
        else
            FreePayload(message->id, message->data, send);
        FreeMessageData(message);
    }
}

}  // namespace

// Drops one reference per process and empties the list, so a second call does nothing.
void ExtraProcessCopy::Release() {
    for (ITarnExtraProcess* p : processes) p->Release();
    processes.clear();
}

// ---------------------------------------------------------------------------------------------
// Packet pool

void CTarnFreeKernelAudioPacketList::Attach(IStreamingManager* manager, ULONG_PTR handle) {
    std::lock_guard lock(lock_);
    manager_ = manager;
    handle_ = handle;
}

// Hands out a packet with room for sampleBytes, from the pool if one of exactly that size is
// there, else from the manager. Returns null without a manager, when adding the overhead would
// overflow 32 bits, or when allocation fails twice. The caller sets the content type and header
// fields.
KernelAudioPacket* CTarnFreeKernelAudioPacketList::Allocate(ULONG sampleBytes) {
    std::lock_guard lock(lock_);
    if (manager_ == nullptr ||
        sampleBytes > 0xFFFFFFFFu - channel::kKernelAudioPacketOverhead)
        return nullptr;
    const ULONG size = sampleBytes + channel::kKernelAudioPacketOverhead;
    if (auto it = bySize_.find(size); it != bySize_.end() && !it->second.empty()) {
        // The packet returned last is reused first. It leaves the byte and packet totals here and
        // is reset before reuse; its allocationSize still holds, as the lists are keyed by it.
        KernelAudioPacket* p = it->second.back();
        it->second.pop_back();
        pooledBytes_ -= size;
        --count_;
        manager_->ResetKernelAudioPacket(handle_, p);
        return p;
    }
    KernelAudioPacket* p = nullptr;
    if (FAILED(manager_->AllocKernelAudioPacket(handle_, &p, sampleBytes)) || p == nullptr) {
        // Pooled packets of other sizes may be holding the memory that is needed, so the whole
        // pool is given back before the one retry.
        FreeAllLocked();
        p = nullptr;
        if (FAILED(manager_->AllocKernelAudioPacket(handle_, &p, sampleBytes)) || p == nullptr)
            return nullptr;
    }
    p->allocationSize = size;
    if (sampleBytes == 0) {
        auto& empties = bySize_[size];
        empties.reserve(empties.size() + kEmptyPrefill);
        // Counting starts at 1 because p is the first of the batch: kEmptyPrefill packets are
        // made, one returned and the rest pooled. A failure here only shortens the batch, since p
        // is already valid.
        for (std::size_t i = 1; i < kEmptyPrefill; ++i) {
            KernelAudioPacket* e = nullptr;
            if (FAILED(manager_->AllocKernelAudioPacket(handle_, &e, 0)) || e == nullptr) break;
            e->content = channel::kPacketContentSilence;
            e->allocationSize = size;
            e->byteLength = 0;
            empties.push_back(e);
            pooledBytes_ += size;
            ++count_;
        }
    }
    return p;
}

void CTarnFreeKernelAudioPacketList::Return(KernelAudioPacket* packet) {
    if (packet == nullptr) return;
    std::lock_guard lock(lock_);
    // Complete gives a silent packet the byte length of the stretch it stands for, although it has
    // no sample storage. That length is cleared before the packet can be used again.
    if (packet->content == channel::kPacketContentSilence) packet->byteLength = 0;
    bySize_[packet->allocationSize].push_back(packet);
    pooledBytes_ += packet->allocationSize;
    ++count_;
    TrimLocked();
}

void CTarnFreeKernelAudioPacketList::TrimLocked() {
    // Empty packets stay; the trim ends when only they are left.
    for (auto it = bySize_.begin(); pooledBytes_ > limit_ && it != bySize_.end(); ++it) {
        // A size equal to the overhead means no sample storage, so this list is skipped even if
        // the pool stays above its limit.
        if (it->first <= channel::kKernelAudioPacketOverhead) continue;
        auto& list = it->second;
        while (pooledBytes_ > limit_ && !list.empty()) {
            // Return appends and Allocate takes from the back, so the front is the packet that has
            // been idle longest.
            KernelAudioPacket* p = list.front();
            list.erase(list.begin());
            pooledBytes_ -= it->first;
            --count_;
            if (manager_ != nullptr) manager_->FreeKernelAudioPacket(handle_, p);
        }
    }
}

void CTarnFreeKernelAudioPacketList::FreeAll() {
    std::lock_guard lock(lock_);
    FreeAllLocked();
}

void CTarnFreeKernelAudioPacketList::FreeAllLocked() {
    for (auto& [size, list] : bySize_)
        for (KernelAudioPacket* p : list)
            if (manager_ != nullptr) manager_->FreeKernelAudioPacket(handle_, p);
    bySize_.clear();
    pooledBytes_ = 0;
    count_ = 0;
}

std::uint64_t CTarnFreeKernelAudioPacketList::PooledBytes() const {
    std::lock_guard lock(lock_);
    return pooledBytes_;
}

std::size_t CTarnFreeKernelAudioPacketList::PooledCount() const {
    std::lock_guard lock(lock_);
    return count_;
}

void CTarnFreeKernelAudioPacketList::SetByteLimit(std::uint64_t limit) {
    // A lower limit takes effect at once, not at the next return.
    std::lock_guard lock(lock_);
    limit_ = limit;
    TrimLocked();
}

// ---------------------------------------------------------------------------------------------
// Send thread

VN_BEGIN_MESSAGE_MAP(CTarnPlaybackSendThread, CVNMsgThread)
    VN_ON_MESSAGE(MSG_STOP, OnStopMessage)
    VN_ON_MESSAGE(MSG_REQUEST_DATA, OnRequestData)
    VN_ON_MESSAGE(MSG_NOTIFY_CACHE_REQUEST, OnNotifyCacheRequest)
    VN_ON_MESSAGE(MSG_NOTIFY_STALL, OnNotifyStall)
    VN_ON_MESSAGE(MSG_DELIVER_RECORD_DATA, OnDeliverRecordData)
    VN_ON_MESSAGE(MSG_RECORD_REQUEST_DONE, OnRecordRequestDone)
    VN_ON_MESSAGE(MSG_NOTIFY_POSITION, OnNotifyPosition)
VN_END_MESSAGE_MAP()

CTarnPlaybackSendThread::~CTarnPlaybackSendThread() {
    // The handlers use the clients and the members of this class, so the thread must be down
    // before either goes away.
    Stop();
    SetPlaybackDataClient(nullptr);
    SetRecordDataClient(nullptr);
}

bool CTarnPlaybackSendThread::Stop() {
    if (IsRunning()) Post(MSG_STOP);
    const bool stopped = CVNMsgThread::Stop();
    // The queue is emptied only once the thread has stopped; before that a handler could still be
    // taking messages from it.
    if (stopped) DiscardQueued(*this, true);
    return stopped;
}

int CTarnPlaybackSendThread::PurgeRequests() {
    // A queued request owns its payload.
    return RemoveMessages(MSG_REQUEST_DATA, MSG_REQUEST_DATA, [](const CVNMessageData& message) {
        FreePayload(message.id, message.data, true);
    });
}

// Takes no client lock, so posting does not wait for a call into the host. On false the payload is
// already freed and no request will be made.
bool CTarnPlaybackSendThread::PostRequest(ULONG stream, LONGLONG start, ULONG length,
                                          ULONG reverse, ULONG sequence) {
    auto* payload = new (std::nothrow) RequestPayload{stream, start, length, reverse, sequence};
    if (payload == nullptr) return false;
    if (!Post(MSG_REQUEST_DATA, reinterpret_cast<DWORD_PTR>(payload))) {
        delete payload;
        return false;
    }
    return true;
}

void CTarnPlaybackSendThread::PostNotifyStall(LONGLONG samples) {
    Post(MSG_NOTIFY_STALL, static_cast<DWORD_PTR>(samples));
}

void CTarnPlaybackSendThread::PostNotifyPosition(LONGLONG samples) {
    Post(MSG_NOTIFY_POSITION, static_cast<DWORD_PTR>(samples));
}

// The caller's reference travels with the message and is released by OnDeliverRecordData, or here
// if the post fails. A null buffer may be posted too.
void CTarnPlaybackSendThread::PostDeliverRecordData(ITarnAudioData2* data) {
    if (!Post(MSG_DELIVER_RECORD_DATA, reinterpret_cast<DWORD_PTR>(data)) && data != nullptr)
        data->Release();
}

void CTarnPlaybackSendThread::PostRecordRequestDone(const GUID& ticket) {
    auto* payload = new (std::nothrow) GUID(ticket);
    if (payload != nullptr && !Post(MSG_RECORD_REQUEST_DONE, reinterpret_cast<DWORD_PTR>(payload)))
        delete payload;
}

// AddRef comes before the swap, so that passing the current client again keeps it alive. The lock
// is the one held during calls into the client, so a caller on another thread returns only after a
// running call has ended. The old client is released after unlocking, as its last release may run
// host code.
void CTarnPlaybackSendThread::SetPlaybackDataClient(ITarnPlaybackDataClient* client) {
    if (client != nullptr) client->AddRef();
    ITarnPlaybackDataClient* old = nullptr;
    {
        std::lock_guard lock(clientLock_);
        old = client_;
        client_ = client;
    }
    if (old != nullptr) old->Release();
}

bool CTarnPlaybackSendThread::HasPlaybackDataClient() const {
    std::lock_guard lock(clientLock_);
    return client_ != nullptr;
}

void CTarnPlaybackSendThread::SetRecordDataClient(ITarnRecordDataClient* client) {
    if (client != nullptr) client->AddRef();
    ITarnRecordDataClient* old = nullptr;
    {
        std::lock_guard lock(recordClientLock_);
        old = recordClient_;
        recordClient_ = client;
    }
    if (old != nullptr) old->Release();
}

bool CTarnPlaybackSendThread::HasRecordDataClient() const {
    std::lock_guard lock(recordClientLock_);
    return recordClient_ != nullptr;
}

// Turns a queued request into a listed one and asks the host to fill it. The client lock is held
// throughout, so the client cannot be swapped by another thread between the check and the call.
// With no client the request is dropped and nothing is listed.
void CTarnPlaybackSendThread::OnRequestData(DWORD_PTR data, DWORD) {
    CEventLogScope logged(kEventPlaybackSend);
    const RequestPayload payload = *reinterpret_cast<RequestPayload*>(data);
    delete reinterpret_cast<RequestPayload*>(data);
    std::lock_guard lock(clientLock_);
    if (client_ == nullptr) return;
    auto* request = new (std::nothrow) CTarnPlaybackDataRequest;
    if (request == nullptr) return;
    request->ticket = NewTicket();
    request->stream = payload.stream;
    request->start = payload.start;
    request->length = payload.length;
    request->reverse = payload.reverse;
    request->sequence = payload.sequence;
    request->hasExtra = owner_.Owner().CopyExtraProcessEntry(payload.stream, request->extra);
    const GUID ticket = request->ticket;
    // Listing must precede asking: the host may provide the data before RequestData returns, and
    // the receive thread would not find the ticket. After this line the request may be deleted at
    // any time, so only the copied ticket is used.
    owner_.AddRequest(request);
    const HRESULT asked = client_->RequestData(ticket, payload.stream, payload.start, payload.length);
    if (CTraceFile* trace = playbackTrace.load())
        trace->Write(CTraceFile::TicketLine("TARNPLAYBACK_ONREQUESTDATA", ticket,
                                            static_cast<LONG>(payload.stream), payload.start,
                                            static_cast<LONG>(payload.length),
                                            static_cast<LONG>(payload.sequence)));
    // A refused request is not deleted here, as the receive thread may be working on it. The
    // ticket is sent over instead; if the request has been completed meanwhile, OnDropRequest
    // finds nothing and does nothing.
    if (asked != S_OK) {
        auto* drop = new (std::nothrow) GUID(ticket);
        if (drop != nullptr &&
            !owner_.ReceiveThread().Post(kMsgDropRequest, reinterpret_cast<DWORD_PTR>(drop)))
            delete drop;
    }
}

void CTarnPlaybackSendThread::OnNotifyCacheRequest(DWORD_PTR, DWORD) {
    std::lock_guard lock(clientLock_);
    if (client_ != nullptr) client_->NotifyCacheRequest();
}

void CTarnPlaybackSendThread::OnNotifyStall(DWORD_PTR data, DWORD) {
    std::lock_guard lock(clientLock_);
    if (client_ != nullptr) client_->NotifyStall(static_cast<LONGLONG>(data));
}

void CTarnPlaybackSendThread::OnNotifyPosition(DWORD_PTR data, DWORD) {
    std::lock_guard lock(clientLock_);
    if (client_ != nullptr) client_->NotifyPosition(static_cast<LONGLONG>(data));
}

void CTarnPlaybackSendThread::OnDeliverRecordData(DWORD_PTR data, DWORD) {
    auto* buffer = reinterpret_cast<ITarnAudioData2*>(data);
    {
        std::lock_guard lock(recordClientLock_);
        if (recordClient_ != nullptr) recordClient_->DeliverRecordData(buffer);
    }
    // The reference came with the message, so it is released even when no client is set.
    if (buffer != nullptr) buffer->Release();
}

void CTarnPlaybackSendThread::OnRecordRequestDone(DWORD_PTR data, DWORD) {
    const GUID ticket = *reinterpret_cast<GUID*>(data);
    delete reinterpret_cast<GUID*>(data);
    std::lock_guard lock(recordClientLock_);
    if (recordClient_ != nullptr) recordClient_->RecordRequestDone(ticket);
}

// ---------------------------------------------------------------------------------------------
// Receive thread

VN_BEGIN_MESSAGE_MAP(CTarnPlaybackReceiveThread, CVNMsgThread)
    VN_ON_MESSAGE(MSG_STOP, OnStopMessage)
    VN_ON_MESSAGE(MSG_SET_PART_COUNT, OnSetPartCount)
    VN_ON_MESSAGE(MSG_PROVIDE_DATA, OnProvideData)
    VN_ON_MESSAGE(MSG_PROVIDE_AUDIO_DATA, OnProvideAudioData)
    VN_ON_MESSAGE(MSG_FLUSH, OnFlush)
    VN_ON_MESSAGE(MSG_RESET_EXTRA_PROCESSES, OnResetExtraProcesses)
    VN_ON_MESSAGE(kMsgDropRequest, OnDropRequest)
    VN_ON_MESSAGE(MSG_PROCESS_RECORD, OnProcessRecord)
VN_END_MESSAGE_MAP()

CTarnPlaybackReceiveThread::~CTarnPlaybackReceiveThread() {
    // After a successful Stop the pairs are already flushed and the second call finds an empty
    // list.
    Stop();
    FlushPairs();
}

bool CTarnPlaybackReceiveThread::Stop() {
    if (IsRunning()) Post(MSG_STOP);
    const bool stopped = CVNMsgThread::Stop();
    if (stopped) {
        // With the thread stopped, this caller may touch the queue and the parked pairs, which
        // otherwise belong to the receive thread.
        DiscardQueued(*this, false);
        FlushPairs();
    }
    return stopped;
}

void CTarnPlaybackReceiveThread::PostPartCount(const GUID& ticket, ULONG count) {
    auto* payload = new (std::nothrow) PartCountPayload{ticket, count};
    if (payload != nullptr && !Post(MSG_SET_PART_COUNT, reinterpret_cast<DWORD_PTR>(payload)))
        delete payload;
}

// Ownership of both buffers passes in here whatever happens: the payload carries them, and either
// failure path frees them. The caller must not use them afterwards.
void CTarnPlaybackReceiveThread::PostProvideData(const GUID& ticket, void* data, LONG type,
                                                 LONGLONG start, ULONG length,
                                                 tagTarnGainSegment* segments,
                                                 ULONG segmentCount) {
    auto* payload = new (std::nothrow)
        ProvideDataPayload{ticket, data, type, start, length, segments, segmentCount};
    if (payload == nullptr) {
        CoTaskMemFree(data);
        CoTaskMemFree(segments);
        return;
    }
    if (!Post(MSG_PROVIDE_DATA, reinterpret_cast<DWORD_PTR>(payload)))
        FreePayload(MSG_PROVIDE_DATA, reinterpret_cast<DWORD_PTR>(payload), false);
}

void CTarnPlaybackReceiveThread::PostProvideAudioData(const GUID& ticket, ITarnAudioData* data,
                                                      ITarnGainSegments* segments) {
    // The message holds references of its own, so the caller keeps the ones it has.
    if (data != nullptr) data->AddRef();
    if (segments != nullptr) segments->AddRef();
    auto* payload = new (std::nothrow) ProvideAudioDataPayload{ticket, data, segments};
    if (payload == nullptr) {
        if (data != nullptr) data->Release();
        if (segments != nullptr) segments->Release();
        return;
    }
    if (!Post(MSG_PROVIDE_AUDIO_DATA, reinterpret_cast<DWORD_PTR>(payload)))
        FreePayload(MSG_PROVIDE_AUDIO_DATA, reinterpret_cast<DWORD_PTR>(payload), false);
}

// Runs on the receive thread, so listed requests are dropped by the thread that works on them.
// Parked pairs are left to Stop.
void CTarnPlaybackReceiveThread::OnStopMessage(DWORD_PTR, DWORD) {
    owner_.DropRequests();
}

void CTarnPlaybackReceiveThread::OnFlush(DWORD_PTR, DWORD) {
    // Both steps are needed: Complete has taken parked requests off the owner's list, so
    // DropRequests cannot reach them.
    owner_.DropRequests();
    FlushPairs();
}

void CTarnPlaybackReceiveThread::OnProcessRecord(DWORD_PTR all, DWORD) {
    owner_.Owner().ProcessRecord(all != 0);
}

void CTarnPlaybackReceiveThread::OnResetExtraProcesses(DWORD_PTR, DWORD) {
    owner_.Owner().ResetExtraProcesses();
}

void CTarnPlaybackReceiveThread::OnDropRequest(DWORD_PTR data, DWORD) {
    const GUID ticket = *reinterpret_cast<GUID*>(data);
    delete reinterpret_cast<GUID*>(data);
    // The request may have been completed or flushed before this message came; then there is
    // nothing to delete.
    if (CTarnPlaybackDataRequest* request = owner_.FindRequest(ticket, true))
        owner_.DeleteRequest(request);
}

void CTarnPlaybackReceiveThread::OnSetPartCount(DWORD_PTR data, DWORD) {
    const PartCountPayload payload = *reinterpret_cast<PartCountPayload*>(data);
    delete reinterpret_cast<PartCountPayload*>(data);
    CTarnPlaybackDataRequest* request = owner_.FindRequest(payload.ticket, false);
    if (request == nullptr) return;
    // Parts may arrive before their count does. Each one lowers outstanding by one, and the
    // placeholder is exchanged for the real count here: at kPartsUnknown - 2, a count of 3 leaves
    // 1. From kPartsUnknown itself, a count of 0 gives 0 and completes the request without data.
    request->outstanding += static_cast<LONG>(payload.count) - CTarnPlaybackDataRequest::kPartsUnknown;
    if (request->outstanding <= 0) Complete(request);
}

void CTarnPlaybackReceiveThread::OnProvideData(DWORD_PTR data, DWORD) {
    CEventLogScope logged(kEventPlaybackReceive);
    auto* p = reinterpret_cast<ProvideDataPayload*>(data);
    Fill(p->ticket, p->data, p->type, p->start, p->length, p->segments, p->segmentCount);
    // Fill reads the buffers in place, so they are freed only after it returns.
    FreePayload(MSG_PROVIDE_DATA, data, false);
}

void CTarnPlaybackReceiveThread::OnProvideAudioData(DWORD_PTR data, DWORD) {
    CEventLogScope logged(kEventPlaybackReceive);
    auto* p = reinterpret_cast<ProvideAudioDataPayload*>(data);
    // The getters' results are not checked, so each value starts with a default. Without a data
    // object samples stays null, and Fill counts the part without converting anything.
    tagTarnStreamDataType type = TarnSDT_32BIT;
    LONGLONG start = 0;
    ULONG length = 0;
    void* samples = nullptr;
    if (p->data != nullptr) {
        p->data->GetDataType(&type);
        p->data->GetSAC(&start);
        p->data->GetLength(&length);
        p->data->GetData(&samples);
    }
    ULONG count = 0;
    tagTarnGainSegment* segments = nullptr;
    if (p->segments != nullptr) {
        p->segments->GetNbGainSegments(&count);
        p->segments->GetGainSegments(&segments);
        if (segments == nullptr) count = 0;
    }
    Fill(p->ticket, samples, type, start, length, segments, count);
    // The sample and segment pointers come from these objects, so the references are kept until
    // Fill is done.
    FreePayload(MSG_PROVIDE_AUDIO_DATA, data, false);
}

// Places one part into the request's packet, which the first part with data allocates, and
// completes the request once no part is outstanding. An unknown ticket is ignored, so data that
// comes after a flush or a drop has no effect. Null data is still a part.
void CTarnPlaybackReceiveThread::Fill(const GUID& ticket, const void* data, LONG type,
                                      LONGLONG start, ULONG length,
                                      const tagTarnGainSegment* segments, ULONG segmentCount) {
    CTarnPlaybackDataRequest* request = owner_.FindRequest(ticket, false);
    if (request == nullptr) return;
    if (data != nullptr) {
        tagTarnAudioMode mode = TarnAM_PCM;
        if (IStreamingManager* m = owner_.Owner().StreamingManager()) m->GetAudioMode(&mode);
        const bool dsd = vncommon::IsDsdMode(mode);
        const bool first = request->packet == nullptr;
        if (first) {
            request->packet = owner_.Pool().Allocate(request->length * 4);
            if (request->packet == nullptr) {
                // One message box per shortage: the flag is cleared by the next successful
                // allocation, so a run of failures does not stack up boxes.
                if (!oomShown_) {
                    oomShown_ = true;
                    platform::ShowMessageBox(nullptr,
                                             u"Playback(CreateTarnKernelAudioPacket): Out of Memory\n",
                                             u"", platform::MB_OK);
                }
                // The part counts although it could not be stored; otherwise the request would
                // wait for it forever.
                if (--request->outstanding <= 0) Complete(request);
                return;
            }
            oomShown_ = false;
            request->samples = reinterpret_cast<float*>(reinterpret_cast<char*>(request->packet) +
                                                        channel::kPacketSamplesOffset);
        }
        // The part is clipped to its request, in 64 bits.
        const LONGLONG offset = start - request->start;
        // The range lo to hi is the part's overlap with the request, counted in samples from the
        // request's start. For a request at 1000 of length 512 and a part at 900 of length 300,
        // offset is -100, lo is 0 and hi is 200. The first 100 source samples are then skipped,
        // 200 are converted, and the remaining 312 are cleared if this is the first part.
        const LONGLONG lo = std::max<LONGLONG>(0, offset);
        const LONGLONG hi = std::min<LONGLONG>(request->length, offset + static_cast<LONGLONG>(length));
        if (first) {
            // Clear what the part does not cover.
            if (hi <= lo) {
                FillSilence(request->samples, request->length, dsd);
            } else {
                FillSilence(request->samples, static_cast<std::size_t>(lo), dsd);
                FillSilence(request->samples + hi, static_cast<std::size_t>(request->length - hi), dsd);
            }
        }
        if (ProvidedSampleBytes(type) == 0 || hi <= lo) {
            owner_.CountRefusedPart();
        } else {
            const GainPlan* plan = nullptr;
            // Gain is left out for DSD. The plan is built from the part's full start and length,
            // not from the clipped range.
            if (!dsd && segmentCount > 0) {
                PrepareGain(segments, segmentCount, start, length, plan_);
                plan = &plan_;
            }
            // The source index is lo - offset, because a part that starts early has samples to
            // skip. The flag before the plan is true only for later parts outside DSD, where
            // earlier parts have already written to the packet.
            ConvertPart(data, type, static_cast<std::size_t>(lo - offset),
                        static_cast<std::size_t>(hi - lo), request->samples + lo,
                        !first && !dsd, plan);
        }
    }
    // Reached for null data and refused parts as well, so the count follows the parts received and
    // not the samples stored. Complete may delete the request, so it must not be used after this.
    if (--request->outstanding <= 0) Complete(request);
}

// Takes a request whose parts are all in through to submission. It leaves the owner's list first,
// so a late part with the same ticket can no longer find it. From there this function owns it and
// ends by deleting it, handing it off or parking it.
void CTarnPlaybackReceiveThread::Complete(CTarnPlaybackDataRequest* request) {
    owner_.FindRequest(request->ticket, true);
    if (request->packet != nullptr) {
        request->packet->content = channel::kPacketContentSamples;
    } else if (request->hasExtra) {
        // No data came, but the extra processes need samples to work on, so they get a full packet
        // of silence instead of an empty one.
        request->packet = owner_.Pool().Allocate(request->length * 4);
        if (request->packet != nullptr) {
            request->packet->content = channel::kPacketContentSamples;
            request->samples = reinterpret_cast<float*>(reinterpret_cast<char*>(request->packet) +
                                                        channel::kPacketSamplesOffset);
            FillSilence(request->samples, request->length, false);
        }
    } else {
        // With no data and no processes an empty packet marked as silence is enough, and no sample
        // storage is used.
        request->packet = owner_.Pool().Allocate(0);
        if (request->packet != nullptr) request->packet->content = channel::kPacketContentSilence;
    }
    if (request->packet == nullptr) {
        // No packet could be had, so nothing is submitted for this request.
        owner_.DeleteRequest(request);
        return;
    }
    KernelAudioPacket& p = *request->packet;
    p.headerSize = channel::kKernelAudioPacketHeaderSize;
    p.trackIndex = request->stream;
    p.start = request->start;
    // Four bytes per sample, so 512 samples give 2048. Silent packets get this length as well,
    // although they hold no samples; the pool clears it on return.
    p.byteLength = request->length * 4;
    p.recordCapacity = 0;
    p.direction = request->reverse;
    p.sequence = request->sequence;
    // The fades are applied before the extra processes run. A silent packet has no samples and is
    // skipped.
    if ((owner_.Owner().StreamingMode() & TarnSM_SCAN) != 0 && request->samples != nullptr)
        ApplyScanFades(request->samples, request->length);
    if (!request->hasExtra) {
        HandOff(request);
        return;
    }
    if (!request->extra.IsPair()) {
        RunSingle(*request);
        HandOff(request);
        return;
    }
    // Pairs meet by sequence within one direction.
    const auto stream = static_cast<LONG>(request->stream);
    // Looks for a parked request with the same sequence, direction and pair of streams. If the
    // same stream is parked there, it is handed off unprocessed and the new request takes its
    // place. If it is the partner, both are processed and submitted. If there is no match, the
    // request is parked after the loop.
    for (auto it = pairs_.begin(); it != pairs_.end(); ++it) {
        if (it->sequence != request->sequence || it->reverse != request->reverse ||
            it->first != request->extra.first || it->second != request->extra.second)
            continue;
        CTarnPlaybackDataRequest* parked = it->parked;
        if (static_cast<LONG>(parked->stream) == stream) {
            // The same stream again: the parked one goes on alone, the new one waits.
            it->parked = request;
            HandOff(parked);
            return;
        }
        pairs_.erase(it);
        // The two may complete in either order, so the sides are set by stream number. For a pair
        // of streams 4 and 5 where 5 was parked first, 4 still becomes left and is handed off
        // first.
        const bool requestIsFirst = stream == request->extra.first;
        CTarnPlaybackDataRequest* left = requestIsFirst ? request : parked;
        CTarnPlaybackDataRequest* right = requestIsFirst ? parked : request;
        RunPair(*left, *right);
        HandOff(left);
        HandOff(right);
        return;
    }
    // The record now holds the request until its partner comes, the same stream comes again, or
    // FlushPairs deletes it.
    pairs_.push_back({request->extra.first, request->extra.second, request->sequence,
                      request->reverse, request});
}

// Runs the processes in list order, each on the output of the one before, directly in the packet.
// For reverse playback the samples are turned round before the first process and turned back after
// the last, so the packet keeps its own order.
void CTarnPlaybackReceiveThread::RunSingle(CTarnPlaybackDataRequest& request) {
    float* samples = request.samples;
    const ULONG n = request.length;
    if (samples == nullptr) return;
    const bool reverse = request.reverse != 0;
    if (reverse) std::reverse(samples, samples + n);
    for (ITarnExtraProcess* process : request.extra.processes) {
        LONG interleaved = 0;
        process->IsExtraProcessInterleaved(&interleaved);
        if (interleaved != 0) {
            process->ExtraProcess(samples, n);
        } else {
            // The block form takes an array of channel pointers; with one channel, the address of
            // a single pointer serves as that array.
            float* block = samples;
            process->ExtraProcessByBlock(&block, n);
        }
    }
    if (reverse) std::reverse(samples, samples + n);
}

// Runs both channels through the processes held by the left request; the right one's list is not
// used. If either side has no samples, both stay as they are and are still handed off by Complete.
void CTarnPlaybackReceiveThread::RunPair(CTarnPlaybackDataRequest& left,
                                         CTarnPlaybackDataRequest& right) {
    if (left.samples == nullptr || right.samples == nullptr) return;
    // Only the length both channels have.
    const ULONG n = std::min(left.length, right.length);
    // One flag serves both sides, because Complete pairs only requests of the same direction.
    const bool reverse = left.reverse != 0;
    if (reverse) {
        std::reverse(left.samples, left.samples + n);
        std::reverse(right.samples, right.samples + n);
    }
    for (ITarnExtraProcess* process : left.extra.processes) {
        LONG interleaved = 0;
        process->IsExtraProcessInterleaved(&interleaved);
        if (interleaved != 0) {
            // Left goes to even places and right to odd ones: L0 R0 L1 R1. The process gets the
            // total of n * 2 values, and the result is split back afterwards. The buffer is a
            // member, so its storage is reused between calls.
            interleaved_.resize(std::size_t{n} * 2);
            for (ULONG i = 0; i < n; ++i) {
                interleaved_[2 * i] = left.samples[i];
                interleaved_[2 * i + 1] = right.samples[i];
            }
            process->ExtraProcess(interleaved_.data(), n * 2);
            for (ULONG i = 0; i < n; ++i) {
                left.samples[i] = interleaved_[2 * i];
                right.samples[i] = interleaved_[2 * i + 1];
            }
        } else {
            float* blocks[2] = {left.samples, right.samples};
            process->ExtraProcessByBlock(blocks, n);
        }
    }
    if (reverse) {
        std::reverse(left.samples, left.samples + n);
        std::reverse(right.samples, right.samples + n);
    }
}

void CTarnPlaybackReceiveThread::HandOff(CTarnPlaybackDataRequest* request) {
    if (CTraceFile* trace = playbackTrace.load())
        trace->Write(CTraceFile::RequestLine(
            "TARNPLAYBACK_PROVIDEREQUESTEDDATA", static_cast<LONG>(request->stream),
            request->start, static_cast<LONG>(request->length),
            static_cast<LONG>(request->sequence)));
    KernelAudioPacket* packet = request->packet;
    // The packet is taken out before the request is deleted, so that it passes on to the submit
    // call alone. The trace above has to come first, as it reads the request.
    request->packet = nullptr;
    request->samples = nullptr;
    owner_.DeleteRequest(request);
    owner_.SubmitKernelAudioPacket(packet);
}

void CTarnPlaybackReceiveThread::FlushPairs() {
    // Parked requests are held only by these records, so they must be deleted before the list is
    // cleared. Their packets are not submitted.
    for (PairRecord& record : pairs_) owner_.DeleteRequest(record.parked);
    pairs_.clear();
}

}  // namespace tarn::studio
