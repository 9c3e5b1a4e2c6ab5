/*
 * Carries data requests, notifications and recorded buffers to the host's clients through a
 * message queue. The Post functions queue work, and the handlers pass it to the client registered
 * at that moment or drop it when none is set. A data request first becomes a ticketed entry in the
 * owner's list, so that the answer can find it; a refused one is posted to the receive thread for
 * deletion. A queued payload belongs to its message, so handlers, purge and stop each have to free
 * it. Each client has its own lock, which is held during the call into it.
 */
#include "tarn/streaming/playback_send_thread.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include "tarn/streaming/playback_data_request.h"
#include "tarn/streaming/playback_receive_thread.h"
#include "tarn/streaming/playback_streaming.h"
#include "tarn/streaming/playback_streaming_owner.h"
#include "tarn/streaming/playback_threads.h"
#include "vncommon/utilities/event_logger.h"

namespace tarn::studio {

namespace {

// Fills the 16 bytes from two 64-bit draws, then marks them as a random (version 4) GUID. The
// engine is per thread and seeded on first use, so no lock is needed.
GUID NewTicket() {
    // A pointer, not the 2.5 KB engine: the library's thread storage must fit the static block
    // that a host's loader keeps for it.
    thread_local std::unique_ptr<std::mt19937_64> random;
    if (!random) random = std::make_unique<std::mt19937_64>(std::random_device{}());
    GUID g{};
    const std::uint64_t a = (*random)(), b = (*random)();
    std::memcpy(&g, &a, 8);
    std::memcpy(reinterpret_cast<char*>(&g) + 8, &b, 8);
    // The top digit of Data3 becomes 4, so 0xABCD turns into 0x4BCD. The next line sets the top
    // two bits of Data4[0] to 10, so 0xFF turns into 0xBF.
    g.Data3 = static_cast<WORD>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

struct RequestPayload {
    ULONG stream;
    LONGLONG start;
    ULONG length;
    ULONG reverse;
    ULONG sequence;
};

// What the send thread's own messages carry.
void FreeSendPayload(DWORD id, DWORD_PTR data) {
    switch (id) {
        case CTarnPlaybackSendThread::MSG_REQUEST_DATA:
            delete reinterpret_cast<RequestPayload*>(data);
            break;
        case CTarnPlaybackSendThread::MSG_DELIVER_RECORD_DATA:
            // Here the message word is the interface pointer itself, carrying the reference given
            // to PostDeliverRecordData, and it may be null.
            if (data != 0) reinterpret_cast<ITarnAudioData2*>(data)->Release();
            break;
        case CTarnPlaybackSendThread::MSG_RECORD_REQUEST_DONE:
            delete reinterpret_cast<GUID*>(data);
            break;
        default:
            break;
    }
}

}  // namespace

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
    // The thread goes first: its handlers use the clients and this class's members, which must
    // outlive it.
    Stop();
    SetPlaybackDataClient(nullptr);
    SetRecordDataClient(nullptr);
}

bool CTarnPlaybackSendThread::Stop() {
    if (IsRunning()) Post(MSG_STOP);
    const bool stopped = CVNMsgThread::Stop();
    // Only a stopped thread leaves the queue to this caller; while it still runs, its handlers own
    // the payloads.
    if (stopped) DiscardQueued(*this, FreeSendPayload);
    return stopped;
}

// Removes queued data requests only; notifications and record messages keep their place. Requests
// already handed to the client are not touched.
int CTarnPlaybackSendThread::PurgeRequests() {
    // A queued request owns its payload.
    return RemoveMessages(MSG_REQUEST_DATA, MSG_REQUEST_DATA, [](const CVNMessageData& message) {
        FreeSendPayload(message.id, message.data);
    });
}

// True means the request is queued and its payload belongs to the message. On false nothing was
// queued and nothing is left to free.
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

void CTarnPlaybackSendThread::PostDeliverRecordData(ITarnAudioData2* data) {
    if (!Post(MSG_DELIVER_RECORD_DATA, reinterpret_cast<DWORD_PTR>(data)) && data != nullptr)
        data->Release();
}

void CTarnPlaybackSendThread::PostRecordRequestDone(const GUID& ticket) {
    auto* payload = new (std::nothrow) GUID(ticket);
    if (payload != nullptr && !Post(MSG_RECORD_REQUEST_DONE, reinterpret_cast<DWORD_PTR>(payload)))
        delete payload;
}

// The new client is referenced before it is published, so setting the same client again cannot
// drop its last reference. The old one is released outside the lock, because a final release may
// run host code. A caller on another thread waits here while a call into the client is running.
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

// The payload is copied and freed first, so the early returns below cannot leak it.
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
    // The request is listed before the client is asked, because the answer may arrive before
    // RequestData returns. From here on the receive thread may complete and delete it, so the code
    // below uses only the ticket copy and the payload.
    owner_.AddRequest(request);
    const HRESULT asked = client_->RequestData(ticket, payload.stream, payload.start, payload.length);
    if (CTraceFile* trace = playbackTrace.load())
        trace->Write(CTraceFile::TicketLine("TARNPLAYBACK_ONREQUESTDATA", ticket,
                                            static_cast<LONG>(payload.stream), payload.start,
                                            static_cast<LONG>(payload.length),
                                            static_cast<LONG>(payload.sequence)));
    // Anything but S_OK counts as a refusal, including other success codes. The ticket is posted
    // rather than the pointer, so a request that is already gone is simply not found.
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
    // Gives back the reference the message carried, whether or not a client took the buffer.
    if (buffer != nullptr) buffer->Release();
}

void CTarnPlaybackSendThread::OnRecordRequestDone(DWORD_PTR data, DWORD) {
    const GUID ticket = *reinterpret_cast<GUID*>(data);
    delete reinterpret_cast<GUID*>(data);
    std::lock_guard lock(recordClientLock_);
    if (recordClient_ != nullptr) recordClient_->RecordRequestDone(ticket);
}

}  // namespace tarn::studio
