// The far process of virtualasio_bench: a host VirtualASIO client whose buffer-switch callback
// stamps its entry, and a bare named-event responder at the same level that stamps its wake.
#include <time.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "kivo/virtualasio/bridge_client.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/priority.h"
#include "platform/sync/wait.h"
#include "vncommon/threads/thread_priority.h"

namespace {

// The same monotonic clock as in the bench process, which subtracts its own reading from these
// stamps.
std::int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Set in main before the callback is registered, because Stamp writes through it without a check.
volatile std::int64_t* g_stamps = nullptr;

// Stores the time as its first action, so the stamp marks the entry of the callback.
void Stamp(void*, DWORD, ULONGLONG) {
    g_stamps[0] = Now();
}

}  // namespace

int main() {
    auto stamps = platform::SharedMemory::Open(u"Bench_VirtualASIO_Stamps");
    auto ready = platform::NamedEvent::Open(u"Bench_VirtualASIO_Ready");
    auto quit = platform::NamedEvent::Open(u"Bench_VirtualASIO_Quit");
    auto ping = platform::NamedEvent::Open(u"Bench_VirtualASIO_Ping");
    auto pong = platform::NamedEvent::Open(u"Bench_VirtualASIO_Pong");
    // The bench creates these objects before it starts this process, so a missing one ends the
    // run. The early returns leave ready unset, which the bench sees as a timeout.
    if (!stamps || !ready || !quit || !ping || !pong) return 1;
    g_stamps = static_cast<volatile std::int64_t*>(stamps->Data());
    kivo::virtualasio::CWin32VNASIOBridgeEngineClient client;
    if (client.Open() != S_OK) return 2;
    client.SetBufferSwitchCallback(nullptr, &Stamp);
    if (client.Start() != S_OK) return 3;
    std::thread bare([&] {
        SetThreadAbsolutePriority(THREAD_PRIORITY_NORMAL,
                                  kivo::virtualasio::kClientProcessThreadLevel);
        for (;;) {
            // Quit is listed first, so index 0 means leave and index 1 is a ping.
            const platform::WaitResult woken = platform::WaitAny({quit.get(), ping.get()});
            if (woken.status != platform::WaitStatus::Signaled || woken.index == 0) return;
            // Stamped before pong is set, because the bench reads the slot as soon as pong wakes
            // it.
            g_stamps[1] = Now();
            pong->Set();
        }
    });
    // A ping sent before the thread above reaches its wait is not lost, since the event stays
    // signalled until a wait takes it.
    ready->Set();
    platform::WaitOne(*quit);
    bare.join();
    client.Stop();
    client.Close();
    return 0;
}
