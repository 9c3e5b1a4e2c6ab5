// The far end of the controller benchmark: answers every request with its payload read and
// written back (arg1 bytes), until the quit, then sends its own quit. With "pingpong" it is
// the bare peer instead: it hands every turn straight back on the shared word.

#include <chrono>
#include <cstring>
#include <string>

#include "bench/futex_pingpong.h"

#include "platform/core/hresult.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/wait.h"
#include "vncommon/vnal/vnal_controller.h"

using namespace std::chrono_literals;

namespace {

// Takes the odd turns: it waits for 1, answers 2, waits for 3, answers 4. The other side must
// therefore open with turn 1. The loop ends with 0 once AwaitTurn returns false, and 20 means the
// shared word could not be opened or is too small.
int PingPong() {
    auto memory = platform::SharedMemory::Open(u"bench_pingpong");
    if (!memory || memory->Size() < sizeof(bench::PingPongWord)) return 20;
    auto& word = *static_cast<bench::PingPongWord*>(memory->Data());
    for (std::uint32_t turn = 1;; turn += 2) {
        if (!bench::AwaitTurn(word, turn)) return 0;
        bench::GiveTurn(word, turn + 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "pingpong") return PingPong();
    const DWORD instance = argc > 1 ? static_cast<DWORD>(std::stoul(argv[1])) : 0;
    auto memory = platform::SharedMemory::Open(VNAL_ControllerObjectName(u"VNAL_SM_Controller", instance));
    auto h2tGo = platform::NamedEvent::Open(VNAL_ControllerObjectName(u"VNAL_E_H2T_GO_Controller", instance));
    auto h2tDone = platform::NamedEvent::Open(VNAL_ControllerObjectName(u"VNAL_E_H2T_DONE_Controller", instance));
    auto t2hGo = platform::NamedEvent::Open(VNAL_ControllerObjectName(u"VNAL_E_T2H_GO_Controller", instance));
    auto t2hDone = platform::NamedEvent::Open(VNAL_ControllerObjectName(u"VNAL_E_T2H_DONE_Controller", instance));
    // The memory holds two mailboxes back to back, host-to-target first, so anything smaller would
    // put t2h past its end.
    if (!memory || !h2tGo || !h2tDone || !t2hGo || !t2hDone ||
        memory->Size() < 2 * sizeof(VNAL_ControllerMailbox)) {
        return 10;
    }
    auto* h2t = static_cast<VNAL_ControllerMailbox*>(memory->Data());
    VNAL_ControllerMailbox* t2h = h2t + 1;
    BYTE scratch[VNAL_CONTROLLER_PAYLOAD_SIZE];
    for (;;) {
        if (platform::WaitOne(*h2tGo, 60s).status != platform::WaitStatus::Signaled) return 11;
        // Kept in a local because the mailbox belongs to the host again once h2tDone is set, and
        // the loop still has to test for the quit after that.
        const DWORD type = h2t->type;
        if (type != VNAL_CONTROLLER_QUIT) {
            // A length above the payload size copies nothing, yet the request is still answered
            // with S_OK.
            const DWORD length = h2t->arg1 <= sizeof scratch ? h2t->arg1 : 0;
            std::memcpy(scratch, h2t->payload, length);
            std::memcpy(h2t->payload, scratch, length);
        }
        // The result has to be in place before h2tDone wakes the host to read it.
        h2t->result = S_OK;
        h2tDone->Set();
        if (type == VNAL_CONTROLLER_QUIT) break;
    }
    // The type goes in before t2hGo announces it. Exit code 0 needs the host's acknowledgement
    // within 60 seconds; otherwise it is 12.
    t2h->type = VNAL_CONTROLLER_QUIT;
    t2hGo->Set();
    return platform::WaitOne(*t2hDone, 60s).status == platform::WaitStatus::Signaled ? 0 : 12;
}
