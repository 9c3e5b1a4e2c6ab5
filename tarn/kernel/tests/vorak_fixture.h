#pragma once
// Vorak as Tarn starts it: the real program, launched beside a host end of the channel, and
// stopped (or killed) whatever the test did.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/sync/wait.h"
#include "vncommon/channel/rtx_command_block.h"

namespace tarn::kernel::testing {

using namespace std::chrono_literals;

template <class Host>
class VorakFixture : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        ready_ = platform::NamedEvent::Create(::channel::kReadyEventName, platform::ResetMode::Auto, false);
        ASSERT_NE(ready_, nullptr);
        host_.SetAllocatorSize(4u << 20);
        host_.SetExchangeTimeout(10s);
    }
    void TearDown() override {
        if (vorak_ && !vorak_->HasEnded()) {
            vorak_->Terminate(1);
            vorak_->Wait(10s);
        }
        host_.Stop();
        ready_.reset();
        IpcTest::TearDown();
    }

    // Starts Vorak as the launcher does and waits until it says it is ready.
    bool Launch(bool withAllocator) {
        if (!host_.Start(withAllocator)) return false;
        vorak_ = platform::Process::Start(VORAK_BINARY);
        if (!vorak_) return false;
        host_.SetPeerCheck([this] { return !vorak_->HasEnded(); });
        return platform::WaitOne(*ready_, 10s).status == platform::WaitStatus::Signaled;
    }

    std::unique_ptr<platform::NamedEvent> ready_;
    Host host_{0};
    std::unique_ptr<platform::Process> vorak_;
};

}  // namespace tarn::kernel::testing
