// The second process of the real-time build's VNAL tests; object names are scoped by the
// TARN_IPC_PREFIX it inherited.
//
//   mutex-join <name> <tag> <console file>
//       joins the shared mutex, locks and unlocks it, sets "joined_<tag>", waits for "leave";
//       exit 0 when it joined, 1 when it was refused and its lock failed, 2 otherwise
//   mutex-hold <name>
//       holds the shared mutex from "held" until "release"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/ipc/named_event.h"
#include "platform/rtx/console.h"
#include "platform/sync/wait.h"
#include "vncommon/vnal/vnal_rtss.h"

using namespace std::chrono_literals;

namespace {

std::mutex g_consoleMutex;
std::string g_console;

bool SetEvent(const std::u16string& name) {
    auto event = platform::NamedEvent::Create(name, platform::ResetMode::Manual, false);
    if (!event) return false;
    event->Set();
    return true;
}

int Join(const std::string& name, const std::string& tag, const std::string& consoleFile) {
    platform::rtx::SetConsoleSink([](std::string_view text) {
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        g_console += text;
    });
    int code = 2;
    {
        auto mutex = CVNAL_RTSSDLLMutex::Open(platform::Utf8ToUtf16(name));
        if (!mutex) return 10;
        // Keep the events open until the end, or a set event could vanish before it is seen.
        auto leave = platform::NamedEvent::Create(u"leave", platform::ResetMode::Manual, false);
        if (mutex->AddCurrentProcess()) {
            code = mutex->Lock() && mutex->Unlock() && mutex->IsCurrentProcessAdded() ? 0 : 2;
        } else {
            code = mutex->Lock() ? 2 : 1;
        }
        SetEvent(platform::Utf8ToUtf16("joined_" + tag));
        if (!leave || platform::WaitOne(*leave, 30s).status != platform::WaitStatus::Signaled) code = 11;
    }
    std::ofstream(consoleFile) << g_console;
    return code;
}

int Hold(const std::string& name) {
    auto mutex = CVNAL_RTSSDLLMutex::Open(platform::Utf8ToUtf16(name));
    if (!mutex) return 10;
    auto release = platform::NamedEvent::Create(u"release", platform::ResetMode::Manual, false);
    if (!mutex->Lock()) return 11;
    SetEvent(u"held");
    if (!release || platform::WaitOne(*release, 30s).status != platform::WaitStatus::Signaled) return 12;
    return mutex->Unlock() ? 0 : 13;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "mutex-join") return Join(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "mutex-hold") return Hold(args[1]);
    std::fprintf(stderr, "vnal rt test helper: bad arguments\n");
    return 2;
}
