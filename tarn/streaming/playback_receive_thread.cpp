/*
 * Assembles the parts the host provides into packets and submits them. The Post methods wrap their
 * arguments in heap payloads, which the handlers consume on the thread. Each part is written into
 * its request's packet by Fill and counted off; when the count reaches zero, Complete fills in the
 * header, applies scan fades, runs any extra processes and hands the packet off. A request for a
 * stream pair is parked in pairs_ until its partner is complete. A request leaves through HandOff
 * or is deleted when dropped, flushed or left without a packet.
 */
#include "tarn/streaming/playback_receive_thread.h"

#include <algorithm>
#include <new>

#include "platform/com/task_memory.h"
#include "platform/eventlog/message_box.h"
#include "tarn/streaming/free_kernel_audio_packet_list.h"
#include "tarn/streaming/playback_data_request.h"
#include "tarn/streaming/playback_streaming.h"
#include "tarn/streaming/playback_streaming_owner.h"
#include "tarn/streaming/playback_threads.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/utilities/event_logger.h"

namespace tarn::studio {

namespace {

struct PartCountPayload {
    GUID ticket;
    ULONG count;
};

// The message owns both task-memory blocks; FreeReceivePayload gives them back whether or not the
// message was handled.
struct ProvideDataPayload {
    GUID ticket;
    void* data;
    LONG type;
    LONGLONG start;
    ULONG length;
    tagTarnGainSegment* segments;
    ULONG segmentCount;
};

// Holds a reference on each non-null interface until the message has been handled or discarded.
struct ProvideAudioDataPayload {
    GUID ticket;
    ITarnAudioData* data;
    ITarnGainSegments* segments;
};

// What the receive thread's own messages carry, the send thread's drop requests among them.
void FreeReceivePayload(DWORD id, DWORD_PTR data) {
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

}  // namespace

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
    // After a successful Stop the pair list is empty and the flush below does nothing.
    Stop();
    FlushPairs();
}

bool CTarnPlaybackReceiveThread::Stop() {
    // Posted ahead of the base class's stop so that the thread itself drops its open requests.
    if (IsRunning()) Post(MSG_STOP);
    const bool stopped = CVNMsgThread::Stop();
    if (stopped) {
        // Messages left in the queue still own their payloads. They and the parked requests are
        // cleared here only after a successful stop, because a running thread would still be using
        // them.
        DiscardQueued(*this, FreeReceivePayload);
        FlushPairs();
    }
    return stopped;
}

void CTarnPlaybackReceiveThread::PostPartCount(const GUID& ticket, ULONG count) {
    auto* payload = new (std::nothrow) PartCountPayload{ticket, count};
    // A posted payload belongs to the handler; a refused one is still owned here.
    if (payload != nullptr && !Post(MSG_SET_PART_COUNT, reinterpret_cast<DWORD_PTR>(payload)))
        delete payload;
}

// Takes over both buffers whatever happens: they are freed here when the payload cannot be made,
// through FreeReceivePayload when the post is refused, and by the handler otherwise. The caller
// must not touch them afterwards.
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
        FreeReceivePayload(MSG_PROVIDE_DATA, reinterpret_cast<DWORD_PTR>(payload));
}

void CTarnPlaybackReceiveThread::PostProvideAudioData(const GUID& ticket, ITarnAudioData* data,
                                                      ITarnGainSegments* segments) {
    // The references are taken before posting, so the caller may release its own as soon as this
    // returns. Each failure path below gives them back.
    if (data != nullptr) data->AddRef();
    if (segments != nullptr) segments->AddRef();
    auto* payload = new (std::nothrow) ProvideAudioDataPayload{ticket, data, segments};
    if (payload == nullptr) {
        if (data != nullptr) data->Release();
        if (segments != nullptr) segments->Release();
        return;
    }
    if (!Post(MSG_PROVIDE_AUDIO_DATA, reinterpret_cast<DWORD_PTR>(payload)))
        FreeReceivePayload(MSG_PROVIDE_AUDIO_DATA, reinterpret_cast<DWORD_PTR>(payload));
}

void CTarnPlaybackReceiveThread::OnStopMessage(DWORD_PTR, DWORD) {
    owner_.DropRequests();
}

void CTarnPlaybackReceiveThread::OnFlush(DWORD_PTR, DWORD) {
    owner_.DropRequests();
    // Parked requests are complete and wait in pairs_, so they are deleted separately from the
    // open ones.
    FlushPairs();
}

void CTarnPlaybackReceiveThread::OnProcessRecord(DWORD_PTR all, DWORD) {
    owner_.Owner().ProcessRecord(all != 0);
}

void CTarnPlaybackReceiveThread::OnResetExtraProcesses(DWORD_PTR, DWORD) {
    owner_.Owner().ResetExtraProcesses();
}

void CTarnPlaybackReceiveThread::OnDropRequest(DWORD_PTR data, DWORD) {
    // The ticket is copied out before its heap block goes. A request that has already been
    // completed is no longer found, and the message then has no effect.
    const GUID ticket = *reinterpret_cast<GUID*>(data);
    delete reinterpret_cast<GUID*>(data);
    if (CTarnPlaybackDataRequest* request = owner_.FindRequest(ticket, true))
        owner_.DeleteRequest(request);
}

void CTarnPlaybackReceiveThread::OnSetPartCount(DWORD_PTR data, DWORD) {
    const PartCountPayload payload = *reinterpret_cast<PartCountPayload*>(data);
    delete reinterpret_cast<PartCountPayload*>(data);
    CTarnPlaybackDataRequest* request = owner_.FindRequest(payload.ticket, false);
    if (request == nullptr) return;
    // The count may arrive before, between or after the parts, because outstanding starts at
    // 1000000. If two parts came first it stands at 999998; a count of 3 then makes it 1, and the
    // third part completes the request. A count of 0 completes a request without parts at once.
    request->outstanding += static_cast<LONG>(payload.count) - CTarnPlaybackDataRequest::kPartsUnknown;
    if (request->outstanding <= 0) Complete(request);
}

void CTarnPlaybackReceiveThread::OnProvideData(DWORD_PTR data, DWORD) {
    CEventLogScope logged(kEventPlaybackReceive);
    auto* p = reinterpret_cast<ProvideDataPayload*>(data);
    Fill(p->ticket, p->data, p->type, p->start, p->length, p->segments, p->segmentCount);
    // Fill has copied what it needs into the packet, so the host's buffers can go now.
    FreeReceivePayload(MSG_PROVIDE_DATA, data);
}

void CTarnPlaybackReceiveThread::OnProvideAudioData(DWORD_PTR data, DWORD) {
    CEventLogScope logged(kEventPlaybackReceive);
    auto* p = reinterpret_cast<ProvideAudioDataPayload*>(data);
    tagTarnStreamDataType type = TarnSDT_32BIT;
    LONGLONG start = 0;
    ULONG length = 0;
    void* samples = nullptr;
    // Without a data object the samples stay null, and Fill still counts the part.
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
        // A count without an array must not reach PrepareGain.
        if (segments == nullptr) count = 0;
    }
    // The buffers belong to the interfaces, so the payload's references must last until Fill
    // returns.
    Fill(p->ticket, samples, type, start, length, segments, count);
    FreeReceivePayload(MSG_PROVIDE_AUDIO_DATA, data);
}

// Writes one part into its request's packet and counts it off. A part whose request is gone is
// ignored. Null data adds no samples but still counts, as do refused parts and failed allocations;
// otherwise the request would wait for good.
void CTarnPlaybackReceiveThread::Fill(const GUID& ticket, const void* data, LONG type,
                                      LONGLONG start, ULONG length,
                                      const tagTarnGainSegment* segments, ULONG segmentCount) {
    CTarnPlaybackDataRequest* request = owner_.FindRequest(ticket, false);
    if (request == nullptr) return;
    if (data != nullptr) {
        tagTarnAudioMode mode = TarnAM_PCM;
        if (IStudioKernel* m = owner_.Owner().StreamingKernel()) m->GetAudioMode(&mode);
        const bool dsd = vncommon::IsDsdMode(mode);
        // The packet is made by the first part with data, so a request that gets none reaches
        // Complete without a packet.
        const bool first = request->packet == nullptr;
        if (first) {
            // Four bytes for each float sample.
            request->packet = owner_.Pool().Allocate(request->length * 4);
            if (request->packet == nullptr) {
                // Shown once for a run of failures; a successful allocation arms it again.
                if (!oomShown_) {
                    oomShown_ = true;
                    platform::ShowMessageBox(nullptr,
                                             u"Playback(CreateTarnKernelAudioPacket): Out of Memory\n",
                                             u"", platform::MB_OK);
                }
                // The request has no packet yet, so the next part with data tries the allocation
                // again.
                if (--request->outstanding <= 0) Complete(request);
                return;
            }
            oomShown_ = false;
            request->samples = reinterpret_cast<float*>(reinterpret_cast<char*>(request->packet) +
                                                        channel::kPacketSamplesOffset);
        }
        // The host's slice is clipped to its request, in 64 bits.
        const LONGLONG offset = start - request->start;
        const LONGLONG lo = std::max<LONGLONG>(0, offset);
        const LONGLONG hi = std::min<LONGLONG>(request->length, offset + static_cast<LONGLONG>(length));
        if (first) {
            // Clear what the slice does not cover.
            if (hi <= lo) {
                FillSilence(request->samples, request->length, dsd);
            } else {
                FillSilence(request->samples, static_cast<std::size_t>(lo), dsd);
                FillSilence(request->samples + hi, static_cast<std::size_t>(request->length - hi), dsd);
            }
        }
        // An unknown sample type or a slice outside the request is tallied and adds no samples.
        if (ProvidedSampleBytes(type) == 0 || hi <= lo) {
            owner_.CountRefusedPart();
        } else {
            const GainPlan* plan = nullptr;
            // DSD samples are bit patterns, which scaling or adding would destroy; in that mode
            // gains are skipped and later parts overwrite.
            if (!dsd && segmentCount > 0) {
                // Prepared against the slice as provided, not as clipped, to match the index lo -
                // offset given to ConvertPart.
                PrepareGain(segments, segmentCount, start, length, plan_);
                plan = &plan_;
            }
            // The first part overwrites and later PCM parts are added, so overlapping parts mix.
            ConvertPart(data, type, static_cast<std::size_t>(lo - offset),
                        static_cast<std::size_t>(hi - lo), request->samples + lo,
                        !first && !dsd, plan);
        }
    }
    if (--request->outstanding <= 0) Complete(request);
}

// Turns a counted-off request into a finished packet. On return the request has been handed off,
// deleted or parked in pairs_, so callers must not use it again.
void CTarnPlaybackReceiveThread::Complete(CTarnPlaybackDataRequest* request) {
    owner_.FindRequest(request->ticket, true);
    if (request->packet != nullptr) {
        request->packet->content = channel::kPacketContentSamples;
    } else if (request->hasExtra) {
        // Extra processes need a real buffer even when the host sent no data, so this request gets
        // silent samples instead of an empty packet.
        request->packet = owner_.Pool().Allocate(request->length * 4);
        if (request->packet != nullptr) {
            request->packet->content = channel::kPacketContentSamples;
            request->samples = reinterpret_cast<float*>(reinterpret_cast<char*>(request->packet) +
                                                        channel::kPacketSamplesOffset);
            FillSilence(request->samples, request->length, false);
        }
    } else {
        // With nothing to play or process, an empty packet marked as silence stands for the whole
        // length.
        request->packet = owner_.Pool().Allocate(0);
        if (request->packet != nullptr) request->packet->content = channel::kPacketContentSilence;
    }
    if (request->packet == nullptr) {
        owner_.DeleteRequest(request);
        return;
    }
    KernelAudioPacket& p = *request->packet;
    p.headerSize = channel::kKernelAudioPacketHeaderSize;
    p.trackIndex = request->stream;
    p.start = request->start;
    // A silent packet carries the full request length here too, although it has no samples behind
    // it.
    p.byteLength = request->length * 4;
    p.recordCapacity = 0;
    p.direction = request->reverse;
    p.sequence = request->sequence;
    // The fades come before the extra processes, which therefore receive faded samples. A silent
    // packet has nothing to fade.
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
        // The record goes before the hand-off, which deletes the parked request it points to.
        pairs_.erase(it);
        // Channel order follows the stream numbers and not the order of arrival: for the pair 4
        // and 5, stream 4 is left even if 5 was complete first.
        const bool requestIsFirst = stream == request->extra.first;
        CTarnPlaybackDataRequest* left = requestIsFirst ? request : parked;
        CTarnPlaybackDataRequest* right = requestIsFirst ? parked : request;
        RunPair(*left, *right);
        HandOff(left);
        HandOff(right);
        return;
    }
    // No partner yet: the record now holds the request, and its packet is not submitted until the
    // partner arrives, the same stream comes again or a flush deletes it.
    pairs_.push_back({request->extra.first, request->extra.second, request->sequence,
                      request->reverse, request});
}

void CTarnPlaybackReceiveThread::RunSingle(CTarnPlaybackDataRequest& request) {
    float* samples = request.samples;
    const ULONG n = request.length;
    if (samples == nullptr) return;
    const bool reverse = request.reverse != 0;
    // For a reverse request the processes get the block turned round, and the result is turned
    // back before it is submitted. Both turns must cover the same samples.
    if (reverse) std::reverse(samples, samples + n);
    // Each process works in place on the result of the one before, so their order matters.
    for (ITarnExtraProcess* process : request.extra.processes) {
        LONG interleaved = 0;
        process->IsExtraProcessInterleaved(&interleaved);
        if (interleaved != 0) {
            // With a single channel the interleaved form is the plain buffer itself.
            process->ExtraProcess(samples, n);
        } else {
            float* block = samples;
            process->ExtraProcessByBlock(&block, n);
        }
    }
    if (reverse) std::reverse(samples, samples + n);
}

void CTarnPlaybackReceiveThread::RunPair(CTarnPlaybackDataRequest& left,
                                         CTarnPlaybackDataRequest& right) {
    if (left.samples == nullptr || right.samples == nullptr) return;
    // Only the length both channels have.
    const ULONG n = std::min(left.length, right.length);
    const bool reverse = left.reverse != 0;
    if (reverse) {
        std::reverse(left.samples, left.samples + n);
        std::reverse(right.samples, right.samples + n);
    }
    // The left request's list runs for both channels; running the right one's as well would
    // process the pair twice.
    for (ITarnExtraProcess* process : left.extra.processes) {
        LONG interleaved = 0;
        process->IsExtraProcessInterleaved(&interleaved);
        if (interleaved != 0) {
            // A member buffer, so its memory is reused between pairs. Two samples a channel are
            // laid out as left 0, right 0, left 1, right 1, and the process is told 4 samples, not
            // 2.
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
            // Separate blocks are worked on in place, so nothing needs copying back, and the
            // length is that of one channel.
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
    // Loaded once, so the pointer tested is the one used; the line is written while the request
    // still exists.
    if (CTraceFile* trace = playbackTrace.load())
        trace->Write(CTraceFile::RequestLine(
            "TARNPLAYBACK_PROVIDEREQUESTEDDATA", static_cast<LONG>(request->stream),
            request->start, static_cast<LONG>(request->length),
            static_cast<LONG>(request->sequence)));
    KernelAudioPacket* packet = request->packet;
    // The packet is detached first, so that the deleted request no longer carries what is about to
    // be submitted.
    request->packet = nullptr;
    request->samples = nullptr;
    owner_.DeleteRequest(request);
    owner_.SubmitKernelAudioPacket(packet);
}

void CTarnPlaybackReceiveThread::FlushPairs() {
    // Parked requests are deleted with their packets still attached; nothing is submitted for
    // them.
    for (PairRecord& record : pairs_) owner_.DeleteRequest(record.parked);
    pairs_.clear();
}

}  // namespace tarn::studio
