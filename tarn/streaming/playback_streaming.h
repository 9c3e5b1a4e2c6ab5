#pragma once
// The playback streaming as its two threads see it (playback_send_thread.h,
// playback_receive_thread.h): the request list, the packet pool, the ordered hand-off and the
// studio it streams for. CStudioPlayback (studio_playback.h) is it.
//
// Every host call runs on the send thread, every conversion and extra process on the receive
// thread. The request-list lock is never held across a call into the host.

#include "platform/core/types.h"
#include "tarn/streaming/studio_kernel.h"

namespace tarn::studio {

class CTarnFreeKernelAudioPacketList;
class CTarnPlaybackReceiveThread;
class IPlaybackStreamingOwner;
struct CTarnPlaybackDataRequest;

class IPlaybackStreaming {
public:
    virtual IPlaybackStreamingOwner& Owner() = 0;
    virtual CTarnFreeKernelAudioPacketList& Pool() = 0;
    virtual CTarnPlaybackReceiveThread& ReceiveThread() = 0;
    virtual void AddRequest(CTarnPlaybackDataRequest* request) = 0;
    // Removes and answers the request of the ticket, or null; `remove` false leaves it listed.
    virtual CTarnPlaybackDataRequest* FindRequest(const GUID& ticket, bool remove) = 0;
    virtual void DeleteRequest(CTarnPlaybackDataRequest* request) = 0;
    // Every listed request goes, its packet back to the pool.
    virtual void DropRequests() = 0;
    virtual void CountRefusedPart() = 0;
    // The ordered hand-off of a finished packet.
    virtual void SubmitKernelAudioPacket(KernelAudioPacket* packet) = 0;

protected:
    ~IPlaybackStreaming() = default;
};

}  // namespace tarn::studio
