// The far end of the host-insert benchmark, as Tarn runs beside Vorak: the host-insert client
// over the block the benchmark made, whose callback stamps the monotonic time at its entry and
// then negates its channels, and beside it a thread at the same level that stamps each wake of
// a bare named event and answers it. Runs until told to quit.

#include <time.h>

#include <chrono>
#include <cstdint>

#include "kivo/tmcontrol/host_host_insert.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/priority.h"
#include "platform/sync/thread.h"
#include "platform/sync/wait.h"
#include "vncommon/threads/thread_priority.h"

using namespace std::chrono_literals;

namespace {

std::int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

void StampAndNegate(void* context, float* const* inputs, float* const* outputs, DWORD channels,
                    DWORD samples, DWORD, DWORD) {
    static_cast<volatile std::int64_t*>(context)[0] = Now();
    for (DWORD n = 0; n < channels; ++n) {
        for (DWORD i = 0; i < samples; ++i) outputs[n][i] = -inputs[n][i];
    }
}

}  // namespace

int main() {
    auto stamps = platform::SharedMemory::Open(u"Bench_HostInsert_Stamps");
    auto ready = platform::NamedEvent::Open(u"Bench_HostInsert_Ready");
    auto quit = platform::NamedEvent::Open(u"Bench_HostInsert_Quit");
    auto ping = platform::NamedEvent::Open(u"Bench_HostInsert_Ping");
    auto pong = platform::NamedEvent::Open(u"Bench_HostInsert_Pong");
    if (!stamps || stamps->Size() < 16 || !ready || !quit || !ping || !pong) return 1;
    auto* stamp = static_cast<volatile std::int64_t*>(stamps->Data());

    kivo::CHostHostInsert insert;
    if (insert.Create(nullptr, 0, kivo::kHostInsertMaxChannels, 64) != S_OK) return 2;
    insert.SetSamplingRate(48000);
    insert.SetProcessCallback(const_cast<std::int64_t*>(stamp), &StampAndNegate);

    auto bare = platform::Thread::Start([&]() -> DWORD {
        SetThreadAbsolutePriority(THREAD_PRIORITY_NORMAL, kivo::kHostInsertThreadLevel);
        for (;;) {
            const platform::WaitResult woken = platform::WaitAny({ping.get(), quit.get()});
            if (woken.index != 0) return 0;
            stamp[1] = Now();
            pong->Set();
        }
    });
    if (!bare) return 3;
    ready->Set();
    platform::WaitOne(*quit, 600s);
    bare->Join();
    insert.Close();
    return 0;
}
