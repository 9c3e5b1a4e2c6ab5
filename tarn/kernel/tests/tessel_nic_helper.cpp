// The second process of the network driver launcher's tests.
//   hold-mutex <file>   takes the launcher's mutex, writes "held" to <file> and waits to be killed
//   start               Open and StartDriver; exit 0 when the driver runs, 1 when not, 2 when
//                       Open failed
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/ipc/named_mutex.h"
#include "tarn/kernel/network/tessel_nic.h"

int main(int argc, char** argv) {
    using namespace tarn::kernel;
    if (argc == 3 && std::strcmp(argv[1], "hold-mutex") == 0) {
        auto mutex = platform::NamedMutex::Create(kTesselNicMutexName, true);
        if (!mutex || !mutex->IsOwnedByCurrentThread()) return 3;
        if (FILE* file = std::fopen(argv[2], "w")) {
            std::fputs("held", file);
            std::fclose(file);
        }
        for (;;) pause();
    }
    if (argc == 2 && std::strcmp(argv[1], "start") == 0) {
        CTesselNICLauncher launcher;
        TesselNicSettings settings;
        settings.startTimeout = std::chrono::milliseconds(10000);
        settings.mutexMargin = std::chrono::milliseconds(10000);
        launcher.SetSettings(settings);
        launcher.SetMemoryReader([](TesselMemoryRecord*, bool* haveRecord) {
            *haveRecord = false;
            return S_OK;
        });
        if (launcher.Open() != S_OK) return 2;
        return launcher.StartDriver() ? 0 : 1;
    }
    return 4;
}
