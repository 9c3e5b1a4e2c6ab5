#pragma once
// What the playback streaming's send and receive threads share: the message by which the send
// thread has the receive thread drop a request, and the discard of what a stopped thread left
// queued. Each thread frees the payloads of its own messages.

#include "vncommon/threads/msg_thread.h"

namespace tarn::studio {

// Posted to the receive thread with a GUID of the ticket, which the receive thread frees: a
// request the host refused leaves the list on the receive thread, the only thread that deletes
// requests while streaming runs.
inline constexpr DWORD kMsgDropRequest = 1040;

// Frees what a message of one thread carries; nothing is called.
using PayloadFree = void (*)(DWORD id, DWORD_PTR data);

// What is left queued when a thread stops: its payloads are freed, nothing is called.
void DiscardQueued(CVNMsgThread& thread, PayloadFree freePayload);

}  // namespace tarn::studio
