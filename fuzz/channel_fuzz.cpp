// The host-to-target exchange as hosts that die, attach and break the rules drive it: Vorak's
// real controller thread over the named block and events, hosts written from the layout. An
// exchange that follows the rules must get its own answer, never one left by another host.
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/rtx/console.h"
#include "platform/sync/wait.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vorak/rtx_controller.h"
#include "vorak/tests/fake_io_devices_manager.h"

namespace {

using namespace channel;
using namespace std::chrono_literals;

// Answered without touching the payload: the marker written with them comes back.
constexpr LONG kUnknownTypes[] = {12, 241, 1000};

struct World {
    World() {
        fuzz::ScopeNamedObjects("channel");
        platform::rtx::SetConsoleSink([](std::string_view) {});
        memory = platform::SharedMemory::Create(kControllerMemoryName, sizeof(RtxControllerMemory));
        const auto make = [](const char16_t* name) {
            return platform::NamedEvent::Create(name, platform::ResetMode::Auto, false);
        };
        go = make(kH2TGoEventName);
        done = make(kH2TDoneEventName);
        t2hGo = make(kT2HGoEventName);
        t2hDone = make(kT2HDoneEventName);
        if (!memory || !go || !done || !t2hGo || !t2hDone) __builtin_trap();
        controller = std::make_unique<vorak::CRTXController>(
            0, vorak::test::FakeIODevicesFactory(log));
        if (!controller->Start(false)) __builtin_trap();
    }
    RtxControllerMemory& Mailboxes() {
        return *static_cast<RtxControllerMemory*>(memory->Data());
    }
    // Claims and writes a request; false when the mailbox could not be had.
    bool Write(LONG type, DWORD marker, bool publish, std::uint32_t& number) {
        for (int tries = 0; (number = TryClaimRequest(Mailboxes())) == 0; ++tries) {
            if (tries > 100000) return false;
            std::this_thread::yield();
        }
        RtxCommandBlock& block = Mailboxes().hostToTarget;
        block.type = type;
        block.subType = 0;
        block.result = E_FAIL;
        SetPayloadWord(block, 1, marker);
        if (publish) PublishRequest(Mailboxes(), number);
        return true;
    }
    // A whole exchange by the rules: its answer must be its own.
    void Exchange(LONG type, DWORD marker) {
        std::uint32_t number = 0;
        if (!Write(type, marker, true, number)) __builtin_trap();
        go->Set();
        do {
            if (platform::WaitOne(*done, 5s).status != platform::WaitStatus::Signaled) {
                __builtin_trap();  // no answer: the channel is stuck
            }
        } while (!IsAnswerTo(Mailboxes(), number));
        const RtxCommandBlock& block = Mailboxes().hostToTarget;
        if (block.result != RTX_E_UNKNOWN_MESSAGE || PayloadWord(block, 1) != marker) {
            __builtin_trap();  // another request's answer
        }
    }

    vorak::test::FakeIODevicesLog log;
    std::unique_ptr<platform::SharedMemory> memory;
    std::unique_ptr<platform::NamedEvent> go, done, t2hGo, t2hDone;
    std::unique_ptr<vorak::CRTXController> controller;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    fuzz::Input in(data, size);
    // Up to sixteen steps of hosts coming and going, then one exchange that must be answered.
    for (int i = 0; i < 16 && in.size() > 0; ++i) {
        const auto op = in.Take<uint8_t>();
        const LONG type = kUnknownTypes[(op >> 4) % std::size(kUnknownTypes)];
        const DWORD marker = in.Take<DWORD>();
        std::uint32_t number = 0;
        switch (op % 5) {
            case 0:
                w.Exchange(type, marker);
                break;
            case 1:  // a host that dies waiting for its answer
                if (w.Write(type, marker, true, number)) w.go->Set();
                break;
            case 2:  // a host that dies while writing its request
                w.Write(type, marker, false, number);
                break;
            case 3:  // a done event nobody took
                w.done->Set();
                break;
            case 4:  // a second go, as a dead host's taken late
                w.go->Set();
                break;
        }
    }
    w.Exchange(kUnknownTypes[0], 0x5EED);
    return 0;
}
