// A VirtualASIO client in its own process, for the tests and the benchmark.
//   bridge_client_peer echo <buffers> <ready event>  copies inputs to outputs for that many
//       buffers, then stops and closes (exit 0; 2 when it could not attach).
//   bridge_client_peer hang <ready event>            takes the first buffer and never lets go.
//   bridge_client_peer start <ready event>           exit 0 when Start succeeds, 3 when refused;
//       a started client stays until it is killed.
// The ready event (named, made by the test) is set once the client is started or refused.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kivo/virtualasio/bridge_client.h"
#include "platform/ipc/named_event.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"

using namespace kivo::virtualasio;

namespace {

struct Echo {
    CVirtualASIOEngineClient* client = nullptr;
    long remaining = 0;
    platform::Event done{platform::ResetMode::Manual};
    bool failed = false;
};

void EchoBuffer(void* context, DWORD toggle, ULONGLONG) {
    auto& echo = *static_cast<Echo*>(context);
    DWORD inputs = 0;
    DWORD outputs = 0;
    DWORD samples = 0;
    if (echo.client->GetChannelCounts(&inputs, &outputs) != S_OK ||
        echo.client->GetBufferSize(&samples) != S_OK) {
        echo.failed = true;
    }
    for (DWORD c = 0; c < inputs; ++c) {
        float* in = nullptr;
        float* out = nullptr;
        if (echo.client->GetInputBuffer(c, toggle, &in) != S_OK ||
            echo.client->GetOutputBuffer(c, toggle, &out) != S_OK) {
            echo.failed = true;
            continue;
        }
        std::memcpy(out, in, samples * sizeof(float));
    }
    if (--echo.remaining == 0) echo.done.Set();
}

platform::Event never{platform::ResetMode::Manual};

void Hang(void*, DWORD, ULONGLONG) {
    platform::WaitOne(never);
}

std::u16string Wide(const char* text) {
    return std::u16string(text, text + std::strlen(text));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::string mode = argv[1];
    auto ready = platform::NamedEvent::Open(Wide(argv[argc - 1]));
    if (!ready) return 65;
    CWin32VNASIOBridgeEngineClient client;
    if (client.Open() != S_OK) {
        ready->Set();
        return 2;
    }
    if (mode == "echo") {
        Echo echo;
        echo.client = &client;
        echo.remaining = std::strtol(argv[2], nullptr, 10);
        client.SetBufferSwitchCallback(&echo, &EchoBuffer);
        if (client.Start() != S_OK) return 3;
        ready->Set();
        platform::WaitOne(echo.done);
        client.Stop();
        client.Close();
        return echo.failed ? 4 : 0;
    }
    if (mode == "hang") {
        client.SetBufferSwitchCallback(nullptr, &Hang);
        if (client.Start() != S_OK) return 3;
        ready->Set();
        platform::WaitOne(never);
        return 0;
    }
    if (mode == "start") {
        const HRESULT started = client.Start();
        ready->Set();
        if (started != S_OK) return 3;
        platform::WaitOne(never);
        return 0;
    }
    return 64;
}
