// Tarn's side of host insert in a process of its own, as Tarn runs beside Vorak: it opens the
// block Vorak made, negates every input into its output at each buffer switch, says it is ready
// and runs until told to quit.
//
// Argument: the frame size. Exit code: the switches it refused (at most 100), or 101 for a bad
// argument, 102 when the block or the events cannot be had, 103 when never told to quit.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kivo/tmcontrol/host_host_insert.h"
#include "platform/ipc/named_event.h"
#include "platform/sync/wait.h"

using namespace std::chrono_literals;

namespace {

void Negate(void*, float* const* inputs, float* const* outputs, DWORD channels, DWORD samples,
            DWORD, DWORD) {
    for (DWORD n = 0; n < channels; ++n) {
        for (DWORD i = 0; i < samples; ++i) outputs[n][i] = -inputs[n][i];
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 101;
    const DWORD frameSize = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    auto ready = platform::NamedEvent::Open(u"EVT_HostInsertClient_Ready");
    auto quit = platform::NamedEvent::Open(u"EVT_HostInsertClient_Quit");
    if (!ready || !quit) return 102;
    kivo::CHostHostInsert insert;
    if (insert.Create(nullptr, 0, kivo::kHostInsertMaxChannels, frameSize) != S_OK) return 102;
    insert.SetSamplingRate(48000);
    insert.SetProcessCallback(nullptr, &Negate);
    ready->Set();
    const bool told = platform::WaitOne(*quit, 300s).status == platform::WaitStatus::Signaled;
    const DWORD channels = insert.ChannelCount();
    insert.Close();
    std::fprintf(stderr, "host insert client: %u switches served, %u refused, %u channels\n",
                 insert.ServedSwitches(), insert.RefusedSwitches(), channels);
    if (!told) return 103;
    return static_cast<int>(std::min<DWORD>(insert.RefusedSwitches(), 100));
}
