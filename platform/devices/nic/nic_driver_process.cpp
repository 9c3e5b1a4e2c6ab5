#include "platform/devices/nic/nic_driver_process.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/ipc/named_event.h"
#include "platform/rtx/objects.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "platform/sync/wait.h"

namespace platform::devices::nic {
namespace {

constexpr DWORD kQuit = 0;

// One line, appended whole, so that the host's own lines in the same file keep their order.
void Log(const std::string& line) {
    const char* path = getenv(kDriverLogVariable);
    if (path == nullptr || *path == '\0') return;
    if (FILE* file = fopen(path, "ae")) {
        fprintf(file, "%s\n", line.c_str());
        fclose(file);
    }
}

}  // namespace

int RunDriverProcess(int argc, char** argv) {
    // Termination requests arrive on a thread of their own, which ends the serving loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string start = "start";
    for (int i = 1; i < argc; ++i) start += std::string(" ") + argv[i];
    Log(start);

    void* location = nullptr;
    auto memory = rtx::RtCreateSharedMemoryW(rtx::PAGE_READWRITE, 0, sizeof(DriverMailbox),
                                             u"VNAL_SM_Controller_0", &location);
    auto go = rtx::RtCreateEventW(FALSE, FALSE, u"VNAL_E_H2T_GO_Controller_0");
    auto done = rtx::RtCreateEventW(FALSE, FALSE, u"VNAL_E_H2T_DONE_Controller_0");
    if (!memory || location == nullptr || !go || !done) {
        fprintf(stderr, "command channel 0 could not be opened\n");
        return 1;
    }
    auto* mailbox = static_cast<DriverMailbox*>(location);

    Event stop(ResetMode::Manual);
    auto watcher = Thread::Start(
        [&stop, stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            stop.Set();
            return DWORD{0};
        },
        ThreadOptions().Name("driver signals"));

    std::unique_ptr<NamedEvent> ready;
    const char* silent = getenv(kDriverSilentVariable);
    if (silent == nullptr || std::strcmp(silent, "1") != 0) {
        // Held open while the driver runs: whether it can be opened is how hosts tell.
        ready = rtx::RtOpenEventW(0, FALSE, kDriverReadyEvent);
        if (!ready) ready = rtx::RtCreateEventW(TRUE, FALSE, kDriverReadyEvent);
        if (ready) ready->Set();
    }

    for (;;) {
        const WaitResult wait = WaitAny({go.get(), &stop});
        if (wait.status != WaitStatus::Signaled || wait.index == 1) break;
        const DWORD type = mailbox->type;
        Log("command " + std::to_string(type) + " " + std::to_string(mailbox->subType));
        mailbox->result = S_OK;
        done->Set();
        if (type == kQuit) break;
    }

    ready.reset();
    Log("exit");
    if (auto exited = rtx::RtOpenEventW(0, FALSE, kDriverExitedEvent)) exited->Set();
    if (watcher) {
        // Wakes the signal thread if no signal ended the loop.
        kill(getpid(), SIGTERM);
        watcher->Join();
    }
    return 0;
}

}  // namespace platform::devices::nic
