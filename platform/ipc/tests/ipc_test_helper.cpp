// The second process of the platform/ipc tests. The first argument names what to do; every
// object name it gets is scoped by the TARN_IPC_PREFIX it inherited.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/wait.h"

using namespace std::chrono_literals;
using platform::W;

namespace {

// Layout of the "counts" block of the signal exchange.
struct Counts {
    std::atomic<std::uint64_t> consumed[2];
};

[[noreturn]] void Hang() {
    for (;;) pause();
}

bool SetReady(const char* name) {
    auto ready = platform::NamedEvent::Open(W(name));
    if (!ready) return false;
    ready->Set();
    return true;
}

// Takes pings until told to stop, counting each in slot `slot`.
int Consume(int threads, int slot) {
    auto ping = platform::NamedEvent::Open(u"ping");
    auto pong = platform::NamedEvent::Open(u"pong");
    auto stop = platform::NamedEvent::Open(u"stop");
    auto counts = platform::SharedMemory::Open(u"counts");
    if (!ping || !pong || !stop || !counts) return 10;
    auto* shared = static_cast<Counts*>(counts->Data());
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            for (;;) {
                const auto result = platform::WaitAny({ping.get(), stop.get()});
                if (result.status != platform::WaitStatus::Signaled || result.index != 0) return;
                shared->consumed[slot].fetch_add(1);
                pong->Set();
            }
        });
    }
    for (auto& worker : workers) worker.join();
    return 0;
}

// Sends `rounds` pings, each answered by exactly one pong after exactly one consumption.
int Ping(int rounds) {
    auto ping = platform::NamedEvent::Open(u"ping");
    auto pong = platform::NamedEvent::Open(u"pong");
    auto counts = platform::SharedMemory::Open(u"counts");
    if (!ping || !pong || !counts) return 10;
    auto* shared = static_cast<Counts*>(counts->Data());
    for (int i = 0; i < rounds; ++i) {
        ping->Set();
        if (platform::WaitOne(*pong, 20s).status != platform::WaitStatus::Signaled) return 3;
        const std::uint64_t total = shared->consumed[0].load() + shared->consumed[1].load();
        if (total != static_cast<std::uint64_t>(i) + 1) {
            std::fprintf(stderr, "round %d: %llu pings consumed\n", i,
                         static_cast<unsigned long long>(total));
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string command = argv[1];
    if (command == "exit" && argc == 3) return std::atoi(argv[2]);
    if (command == "sleep") Hang();
    if (command == "write-args" && argc >= 3) {
        FILE* file = std::fopen(argv[2], "wb");
        if (!file) return 101;
        for (int i = 3; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
        std::fclose(file);
        return 0;
    }
    if (command == "consume" && argc == 4) return Consume(std::atoi(argv[2]), std::atoi(argv[3]));
    if (command == "ping" && argc == 3) return Ping(std::atoi(argv[2]));
    if (command == "hold-mutex" && argc == 4) {
        // Owns the mutex, says so, and never lets go.
        auto mutex = platform::NamedMutex::Create(W(argv[2]), false);
        if (!mutex || platform::WaitOne(*mutex).status != platform::WaitStatus::Signaled) return 102;
        if (!SetReady(argv[3])) return 103;
        Hang();
    }
    if (command == "take-mutex" && argc == 5) {
        // Says it is about to wait, waits for the mutex another process holds, says it has it.
        auto mutex = platform::NamedMutex::Open(W(argv[2]));
        if (!mutex || !SetReady(argv[3])) return 108;
        if (platform::WaitOne(*mutex, std::chrono::seconds(20)).status !=
            platform::WaitStatus::Signaled)
            return 109;
        if (!SetReady(argv[4])) return 110;
        return mutex->Release() ? 0 : 111;
    }
    if (command == "hold-memory" && argc == 5) {
        // Makes a block, fills it, says so, and waits to be killed.
        const auto size = static_cast<std::size_t>(std::atoll(argv[3]));
        auto memory = platform::SharedMemory::Create(W(argv[2]), size);
        if (!memory) return 104;
        std::memset(memory->Data(), 0x5A, size);
        if (!SetReady(argv[4])) return 105;
        Hang();
    }
    if (command == "write-memory" && argc == 4) {
        auto memory = platform::SharedMemory::Open(W(argv[2]));
        if (!memory) return 106;
        std::strcpy(static_cast<char*>(memory->Data()), argv[3]);
        return 0;
    }
    if (command == "set-event" && argc == 3) return SetReady(argv[2]) ? 0 : 107;
    return 100;
}
