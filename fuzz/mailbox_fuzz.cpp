// The controller mailbox as the host process fills it: a run of command blocks of every type
// the table serves, whatever their words, dispatched in process to a started engine over the
// paced fake I/O devices manager.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/rtx/console.h"
#include "vorak/command_table.h"
#include "vorak/rtx_controller.h"
#include "vorak/tests/fake_io_devices_manager.h"

namespace {

struct World {
    World() {
        fuzz::ScopeNamedObjects("mailbox");
        platform::rtx::SetConsoleSink([](std::string_view) {});
        controller = std::make_unique<vorak::CRTXController>(0, vorak::test::FakeIODevicesFactory(log));
        Start();
    }
    void Start() {
        channel::RtxCommandBlock block{};
        block.type = channel::RTX_MSG_CONTROLLER_INIT;
        const DWORD frameSize = 32;
        std::memcpy(block.payload + 56, &frameSize, 4);
        (void)vorak::DispatchCommand(controller->Context(), block);
    }
    vorak::test::FakeIODevicesLog log;
    std::unique_ptr<vorak::CRTXController> controller;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    const auto entries = vorak::CommandEntries();
    fuzz::Input in(data, size);
    // Up to four commands, each a type chosen from the table and the block's bytes after it.
    for (int i = 0; i < 4 && in.size() > 0; ++i) {
        const auto& entry = entries[in.Take<uint8_t>() % entries.size()];
        if (entry.type == channel::RTX_MSG_CONTROLLER_EXIT) continue;
        channel::RtxCommandBlock block{};
        const auto length = in.Take<uint16_t>() % (sizeof(block) - sizeof(block.type) + 1);
        const std::size_t n = std::min<std::size_t>(length, in.size());
        std::memcpy(reinterpret_cast<std::uint8_t*>(&block) + sizeof(block.type), in.data(), n);
        in = fuzz::Input(in.data() + n, in.size() - n);
        block.type = entry.type;
        (void)vorak::DispatchCommand(w.controller->Context(), block);
    }
    // An engine the input stopped is started again for the next one.
    if (w.controller->Context().engine == nullptr) w.Start();
    return 0;
}
