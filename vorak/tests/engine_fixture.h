#pragma once
// The engine with the paced fake I/O devices manager, over a host kernel whose stages record.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/console.h"
#include "vorak/engine_master.h"
#include "vorak/tests/fake_io_devices_manager.h"
#include "vorak/tests/host_kernel.h"

namespace vorak::test {

class EngineTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        Recorder().Reset();
        previousSink_ = platform::rtx::SetConsoleSink([this](std::string_view text) {
            std::lock_guard guard(consoleLock_);
            console_ += std::string(text);
        });
    }
    void TearDown() override {
        engine_.reset();
        devices_.reset();
        Recorder().Reset();
        platform::rtx::SetConsoleSink(previousSink_);
        IpcTest::TearDown();
    }

    // The engine over processors `mask` with the master on processor 0 (unless told otherwise), held before its first
    // period; the manager paces 32-sample frames at 48 kHz unless told otherwise. The working
    // threads' deadline is generous unless a test is about it: a loaded machine stalls threads.
    void StartEngine(DWORD_PTR mask, bool reserveCore = false, DWORD frameSize = 32,
                     std::uint32_t deadlinePeriods = 1500,
                     const dsp::KernelStageRoutines* stages = &RecordingStages()) {
        devices_ = std::make_unique<FakeIODevicesManager>(log_);
        const BYTE setup[kIODevicesSetupSize] = {};
        devices_->Init({}, setup, static_cast<WORD>(frameSize));
        devices_->reserveCore = reserveCore;
        devices_->HoldAfter(0);
        NativeAudioEngineOptions options;
        options.stages = stages;
        options.processorMask = mask;
        options.masterProcessor = masterProcessor_;
        options.workerDeadlinePeriods = deadlinePeriods;
        options.splitCostPerThread = splitCostPerThread_;
        engine_ = std::make_unique<CNativeAudioEngine>(options);
        ASSERT_EQ(engine_->Init(devices_.get()), S_OK);
        ASSERT_EQ(devices_->Start(), S_OK);
    }

    // Lets `periods` more periods run and returns once the master waits for the next one.
    void Run(std::uint64_t periods) {
        const std::uint64_t before = engine_->Periods();
        devices_->Allow(periods);
        ASSERT_TRUE(devices_->WaitHeld());
        ASSERT_EQ(engine_->Periods(), before + periods);
    }

    std::string Console() {
        engine_->DrainPrints();
        std::lock_guard guard(consoleLock_);
        return console_;
    }

    // The tests of the split's mechanics spread even the smallest kernel over every thread;
    // a test of what the engine does by default sets its own.
    std::uint32_t splitCostPerThread_ = 1;
    unsigned masterProcessor_ = 0;
    FakeIODevicesLog log_;
    std::unique_ptr<FakeIODevicesManager> devices_;
    std::unique_ptr<CNativeAudioEngine> engine_;
    HostMemory host_;
    std::mutex consoleLock_;
    std::string console_;
    platform::rtx::ConsoleSink previousSink_;
};

}  // namespace vorak::test
