/*
 * Base for GoogleTest cases that need a simulated board machine. SetUp puts recording sinks in
 * place of the message box and event sinks; a test then installs its boards and writes the library
 * path to the registry, and Boxes and Events hand back what was recorded. TearDown unloads the
 * wrapper, drops the machine and restores the earlier sinks. The recorded lists share one lock.
 */
#pragma once
// A machine of simulated DSP boards with its manager libraries named in the registry, and the
// message boxes and event-log reports it leads to.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/devices/dspcard/trimedia_machine.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/kernel/dspcard/tm_wrapper.h"
#include "vncommon/messages/message.h"

namespace tarn::kernel::testing {

using platform::devices::dspcard::BoardModel;
using platform::devices::dspcard::BoardSetup;
using platform::devices::dspcard::TriMediaMachine;

class TriMediaFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink records the text and answers IDOK, so code that shows a box gets its reply
        // without a person at the screen.
        previousBoxes_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& r) {
                std::lock_guard guard(lock_);
                boxes_.push_back(platform::Utf16ToUtf8(r.text));
                return platform::IDOK;
            },
            false);
        previousEvents_ = platform::SetEventSink([this](const platform::EventRecord& r) {
            std::lock_guard guard(lock_);
            events_.push_back(r);
        });
    }
    // The order matters: the wrapper gives up its library while the machine still exists, and the
    // sinks, which capture this fixture, are replaced before its members are destroyed.
    void TearDown() override {
        while (TMWrapper::Users() > 0) TMWrapper::Unload();
        machine_.reset();
        // A box still being shown calls this fixture's sink: it ends before the sink goes.
        CMessage::Instance().WaitForMessageBoxes(std::chrono::seconds(5));
        platform::SetMessageBoxSink(std::move(previousBoxes_), false);
        platform::SetEventSink(std::move(previousEvents_));
    }

    void Install(std::vector<BoardSetup> boards) {
        machine_ = TriMediaMachine::Install(std::move(boards));
        ASSERT_NE(machine_, nullptr);
    }
    void SetDllPath(const std::string& path) {
        auto key = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Trimedia");
        ASSERT_TRUE(key);
        ASSERT_EQ(key.value.SetString(u"DllPath", platform::Utf8ToUtf16(path)), 0u);
    }
    void RemoveDllPath() {
        auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Trimedia",
                                                              platform::KEY_ALL_ACCESS);
        if (key) key.value.DeleteValue(u"DllPath");
    }
    // Whether the process holds the library now (without loading it).
    static bool Resident(const std::string& file) {
        // RTLD_NOLOAD gives a handle just when the library is already resident. A successful call
        // adds a reference, so dlclose must give it back or the probe itself would keep the
        // library loaded.
        void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return false;
        ::dlclose(handle);
        return true;
    }
    // Returns a copy made under the lock, because the sink may run on another thread while the
    // test reads.
    std::vector<std::string> Boxes() {
        std::lock_guard guard(lock_);
        return boxes_;
    }
    std::vector<platform::EventRecord> Events() {
        std::lock_guard guard(lock_);
        return events_;
    }

    platform::testing::TempRegistry registry_;
    std::unique_ptr<TriMediaMachine> machine_;

private:
    std::mutex lock_;
    std::vector<std::string> boxes_;
    std::vector<platform::EventRecord> events_;
    platform::MessageBoxSink previousBoxes_;
    platform::EventSink previousEvents_;
};

}  // namespace tarn::kernel::testing
