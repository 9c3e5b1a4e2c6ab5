// The second process of the platform/rtx tests.
//
//   shutdown FILE READY attach|release
// attaches two shutdown handlers (or attaches and releases them), says so through the named
// event READY and waits to be stopped. Each handler that runs appends a line to FILE.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/core/wstring.h"
#include "platform/ipc/named_event.h"
#include "platform/rtx/shutdown.h"

namespace {

std::string g_file;

void Append(const char* name, LONG reason) {
    // Off the main thread, which sits in pause(): not in signal context.
    const bool onMain = syscall(SYS_gettid) == getpid();
    if (FILE* file = std::fopen(g_file.c_str(), "a")) {
        std::fprintf(file, "%s %d %s\n", name, static_cast<int>(reason), onMain ? "main" : "service");
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "shutdown") return 100;
    g_file = argv[2];
    auto low = platform::rtx::ShutdownHandler::Attach([](LONG r) { Append("low", r); }, 10);
    auto high = platform::rtx::ShutdownHandler::Attach([](LONG r) { Append("high", r); }, 125);
    if (!low || !high) return 101;
    if (std::string(argv[4]) == "release") {
        low.reset();
        high.reset();
    }
    auto ready = platform::NamedEvent::Open(platform::W(argv[3]));
    if (!ready) return 102;
    ready->Set();
    for (;;) pause();
}
