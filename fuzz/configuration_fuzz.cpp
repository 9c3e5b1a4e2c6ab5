// The node's configuration file as a start reads it: whatever the file holds, loading it
// (sessions, rate, names and the extra settings included) and saving it again never faults.
#include "fuzz/device_world.h"

#include <cstdint>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::DeviceWorld w("configuration_fuzz");
    w.Renew();
    const std::string path = w.folder + "/input.cfg";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const bool keep = size > 0 && (data[0] & 1);
    if (w.dev->LoadConfiguration(path, keep, !keep)) w.dev->SaveConfiguration(w.folder + "/saved.cfg");
    return 0;
}
