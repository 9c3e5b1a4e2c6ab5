/*
 * Empties a thread's message queue, freeing each payload before its message.
 */
#include "tarn/streaming/playback_threads.h"

namespace tarn::studio {

void DiscardQueued(CVNMsgThread& thread, PayloadFree freePayload) {
    CVNMessageQueue* queue = thread.GetQueue();
    if (queue == nullptr) return;
    while (CVNMessageData* message = queue->RemoveHead()) {
        // Sync messages are discarded separately, so freePayload never receives their id.
        if (message->id == MSG_THREAD_SYNC)
            vn_threads_detail::DiscardSyncMessage(message->data);
        else
            freePayload(message->id, message->data);
        // Comes last because the branches above still read the message.
        FreeMessageData(message);
    }
}

}  // namespace tarn::studio
