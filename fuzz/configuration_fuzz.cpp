// The node's configuration file as a start reads it: whatever the file holds, loading it
// (sessions, rate, names and the extra settings included) and saving it again never faults.
#include "ravenna/device/tests/device_fixture.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace {

using namespace device::testing;

struct world {
    world() {
        char pattern[] = "/tmp/configuration_fuzz_XXXXXX";
        if (::mkdtemp(pattern)) folder = pattern;
        reset();
    }
    ~world() {
        if (dev) handler->remove_service(dev);
        std::filesystem::remove_all(folder);
    }
    void reset() {
        if (dev) handler->remove_service(dev);
        device::standard_device::reset_session_ids_for_tests();
        dev = std::make_shared<test_device>(folder + "/Tessel_RAVENNA.cfg", "", handler, ads,
                                            nullptr, network);
        dev->start();
        handler->add_service(dev);
        runs = 0;
    }
    std::shared_ptr<cometd::handler> handler = std::make_shared<cometd::handler>();
    std::shared_ptr<recording_adservice> ads = std::make_shared<recording_adservice>();
    std::shared_ptr<recording_network> network = std::make_shared<recording_network>(handler);
    std::shared_ptr<test_device> dev;
    std::string folder;
    int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world w;
    if (++w.runs > 256) w.reset();
    const std::string path = w.folder + "/input.cfg";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const bool keep = size > 0 && (data[0] & 1);
    if (w.dev->LoadConfiguration(path, keep, !keep)) w.dev->SaveConfiguration(w.folder + "/saved.cfg");
    return 0;
}
