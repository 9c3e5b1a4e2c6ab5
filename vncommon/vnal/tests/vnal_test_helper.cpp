// The second process of the engine library's VNAL tests. The first argument names what to do;
// every object name is scoped by the TARN_IPC_PREFIX it inherited.
//
//   ring-read <name|-> <buffer size> <output file>
//       reads the print buffer once and writes "<result> <size> <count>\n" and the text
//   ring-read-loop <name> <buffer size> <reads>
//       reads the buffer over and over while another process writes it
//   controller-target <instance> <full duplex 0|1>
//       answers the host's requests until the quit (see vnal_controller_test.cpp)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/wstring.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/wait.h"
#include "vncommon/vnal/tests/vnal_controller_commands.h"
#include "vncommon/vnal/vnal_controller.h"
#include "vncommon/vnal/vnal_dbgprintf.h"

using namespace std::chrono_literals;

namespace {

int RingRead(const std::string& name, DWORD bufferSize, const std::string& output) {
    const std::u16string wide = platform::Utf8ToUtf16(name);
    CVNAL_HostDbgPrintf reader;
    reader.Open(name == "-" ? nullptr : wide.c_str());
    std::vector<char> buffer(bufferSize);
    DWORD size = bufferSize;
    DWORD count = 0;
    const bool ok = reader.Read(bufferSize ? buffer.data() : nullptr, &size, &count);
    std::ofstream out(output, std::ios::binary);
    out << (ok ? 1 : 0) << ' ' << size << ' ' << count << '\n';
    if (bufferSize) out << std::string(buffer.data(), strnlen(buffer.data(), bufferSize));
    return out ? 0 : 2;
}

int RingReadLoop(const std::string& name, DWORD bufferSize, int reads) {
    const std::u16string wide = platform::Utf8ToUtf16(name);
    CVNAL_HostDbgPrintf reader;
    // The writer may not have made the buffer yet.
    for (int i = 0; i < 2000 && !reader.Open(wide.c_str()); ++i) usleep(1000);
    if (!reader.IsOpen()) return 3;
    std::vector<char> buffer(bufferSize + 1, 'z');
    for (int i = 0; i < reads; ++i) {
        DWORD size = bufferSize;
        DWORD count = 0;
        if (!reader.Read(buffer.data(), &size, &count)) return 4;
        if (count >= bufferSize || buffer[count] != 0 || buffer[bufferSize] != 'z') return 5;
        if (std::strlen(buffer.data()) != count) return 6;
    }
    return 0;
}

struct TargetChannel {
    std::unique_ptr<platform::SharedMemory> memory;
    std::unique_ptr<platform::NamedEvent> h2tGo, h2tDone, t2hGo, t2hDone;
    VNAL_ControllerMailbox* h2t = nullptr;
    VNAL_ControllerMailbox* t2h = nullptr;
};

std::unique_ptr<platform::NamedEvent> OpenEvent(const char16_t* base, DWORD instance) {
    return platform::NamedEvent::Open(VNAL_ControllerObjectName(base, instance));
}

// Sends one target-to-host request and waits for its answer.
bool AskHost(TargetChannel& channel, DWORD type, const char* text, HRESULT* result,
             std::string* answer) {
    channel.t2h->type = type;
    channel.t2h->subType = 0;
    channel.t2h->result = E_FAIL;
    std::strcpy(reinterpret_cast<char*>(channel.t2h->payload), text);
    channel.t2hGo->Set();
    if (platform::WaitOne(*channel.t2hDone, 20s).status != platform::WaitStatus::Signaled) return false;
    *result = channel.t2h->result;
    if (answer) *answer = reinterpret_cast<const char*>(channel.t2h->payload);
    return true;
}

int ControllerTarget(DWORD instance, bool fullDuplex) {
    TargetChannel channel;
    channel.memory = platform::SharedMemory::Open(VNAL_ControllerObjectName(u"VNAL_SM_Controller", instance));
    channel.h2tGo = OpenEvent(u"VNAL_E_H2T_GO_Controller", instance);
    channel.h2tDone = OpenEvent(u"VNAL_E_H2T_DONE_Controller", instance);
    if (!channel.memory || !channel.h2tGo || !channel.h2tDone) return 10;
    channel.h2t = static_cast<VNAL_ControllerMailbox*>(channel.memory->Data());
    if (fullDuplex) {
        channel.t2hGo = OpenEvent(u"VNAL_E_T2H_GO_Controller", instance);
        channel.t2hDone = OpenEvent(u"VNAL_E_T2H_DONE_Controller", instance);
        if (!channel.t2hGo || !channel.t2hDone || channel.memory->Size() < 2 * sizeof(VNAL_ControllerMailbox)) {
            return 11;
        }
        channel.t2h = channel.h2t + 1;
    }
    VNAL_ControllerMailbox& box = *channel.h2t;
    for (;;) {
        if (platform::WaitOne(*channel.h2tGo, 30s).status != platform::WaitStatus::Signaled) return 12;
        const DWORD type = box.type;
        if (type == VNAL_CONTROLLER_QUIT) {
            box.result = S_OK;
            channel.h2tDone->Set();
            break;
        }
        switch (type) {
            case vnal_test::kCommandEcho:
                // Each payload byte plus one; the result tells the words it was given.
                for (BYTE& b : box.payload) b = static_cast<BYTE>(b + 1);
                box.result = static_cast<HRESULT>(box.subType * 1000 + box.arg1 * 100 + box.arg2 * 10 + box.arg3);
                break;
            case vnal_test::kCommandNoResult:
                break;  // leaves the preset result
            case vnal_test::kCommandDie:
                _exit(0);  // never answers
            case vnal_test::kCommandAskHost: {
                HRESULT result = E_FAIL;
                std::string answer;
                if (!fullDuplex || !AskHost(channel, vnal_test::kRequestToHost, "from target", &result, &answer)) {
                    box.result = E_UNEXPECTED;
                    break;
                }
                std::strcpy(reinterpret_cast<char*>(box.payload), answer.c_str());
                box.result = result;
                break;
            }
            default:
                box.result = E_NOTIMPL;
        }
        channel.h2tDone->Set();
    }
    if (fullDuplex) {
        // Our own quit, which ends the host's serving thread.
        HRESULT result = E_FAIL;
        if (!AskHost(channel, VNAL_CONTROLLER_QUIT, "", &result, nullptr)) return 13;
        if (result != S_OK) return 14;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "ring-read") {
        return RingRead(args[1], static_cast<DWORD>(std::stoul(args[2])), args[3]);
    }
    if (args.size() == 4 && args[0] == "ring-read-loop") {
        return RingReadLoop(args[1], static_cast<DWORD>(std::stoul(args[2])), std::stoi(args[3]));
    }
    if (args.size() == 3 && args[0] == "controller-target") {
        return ControllerTarget(static_cast<DWORD>(std::stoul(args[1])), args[2] == "1");
    }
    std::fprintf(stderr, "vnal test helper: bad arguments\n");
    return 2;
}
