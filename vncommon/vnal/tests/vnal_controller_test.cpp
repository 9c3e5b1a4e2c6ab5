/*
 * Tests a command channel between a host and a target process, built from named shared memory with
 * a mailbox for each direction in use and a go and a done event for each mailbox. The host side
 * runs here as a RecordingController, and a helper program plays the target. A request goes from
 * SendCommand through the mailbox to the helper, and the answer comes back as a result and a
 * payload. In full duplex a serving thread also takes requests from the target and hands them to
 * ProcessMessage. The target serves until the quit that Stop(true) sends, so Finish follows that
 * call except where the target was told to die.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/message_box.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"
#include "platform/registry/registry.h"
#include "vncommon/vnal/tests/vnal_controller_commands.h"
#include "vncommon/vnal/tests/vnal_test_support.h"
#include "vncommon/vnal/vnal_controller.h"

namespace {

using namespace std::chrono_literals;
using vnal_test::PrintCapture;

// Notes what the serving thread does while the test thread looks on. The plain values are atomics
// for that reason, and the text is guarded by the mutex.
class RecordingController : public CVNAL_RTXFullDuplexController {
public:
    using CVNAL_RTXFullDuplexController::CVNAL_RTXFullDuplexController;
    // The thread calls the overrides below and uses these members, so it has to end before they
    // are destroyed; the base destructor would be too late. Stop(false) sends no quit, so this
    // does not wait for a target.
    ~RecordingController() override { Stop(false); }

    void OnThreadStart() override { threadStarted = true; }
    void OnThreadEnd() override { threadEnded = true; }
    // Runs while the test thread is still blocked in its own SendCommand. The text and result
    // written here go back to the target, which passes them on as the answer to that outer
    // command.
    void ProcessMessage(VNAL_ControllerMailbox* mailbox) override {
        ++messages;
        lastType = mailbox->type;
        resultOnEntry = mailbox->result;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Copies up to the first zero byte, so the target has to send terminated text.
            lastText = reinterpret_cast<const char*>(mailbox->payload);
        }
        std::strcpy(reinterpret_cast<char*>(mailbox->payload), "from host");
        mailbox->result = 0x1234;
    }

    std::atomic<bool> threadStarted{false}, threadEnded{false};
    std::atomic<int> messages{0};
    std::atomic<DWORD> lastType{0};
    // Starts at -1 so that the 0 expected later can only come from a mailbox.
    std::atomic<HRESULT> resultOnEntry{-1};
    std::mutex mutex;
    std::string lastText;
};

class VnalControllerTest : public vnal_test::VnalTest {
protected:
    static std::unique_ptr<platform::Process> StartTarget(DWORD instance, bool fullDuplex) {
        // The instance number and the duplex mode must match the controller's: the number is part
        // of the object names, and the mode decides which objects exist.
        auto target = platform::Process::Start(
            VNAL_TEST_HELPER, {"controller-target", std::to_string(instance), fullDuplex ? "1" : "0"});
        // An ASSERT cannot be used in a function that returns a value, so callers check the
        // pointer again before they use it.
        EXPECT_NE(target, nullptr);
        return target;
    }
};

TEST_F(VnalControllerTest, ObjectNamesCarryTheInstanceNumber) {
    EXPECT_EQ(VNAL_ControllerObjectName(u"VNAL_SM_Controller", 12), u"VNAL_SM_Controller_12");
    {
        RecordingController full(true, 2, 0);
        ASSERT_TRUE(full.Start());
        // A second Start on a running controller is refused and leaves the first channel in place,
        // as the objects opened next show.
        EXPECT_FALSE(full.Start());
        auto memory = platform::SharedMemory::Open(u"VNAL_SM_Controller_2");
        ASSERT_NE(memory, nullptr);
        // Two mailboxes of 2072 bytes, one for each direction. A mailbox is the 2048 byte payload
        // plus 24 bytes for the type, the sub-type, three arguments and the result.
        EXPECT_EQ(memory->Size(), 4144u);
        for (const char16_t* name : {u"VNAL_E_H2T_GO_Controller_2", u"VNAL_E_H2T_DONE_Controller_2",
                                     u"VNAL_E_T2H_GO_Controller_2", u"VNAL_E_T2H_DONE_Controller_2"}) {
            EXPECT_NE(platform::NamedEvent::Open(name), nullptr);
        }
        // No target is attached here, so a quit would find nobody to answer it.
        EXPECT_TRUE(full.Stop(false));
        EXPECT_FALSE(full.IsStarted());
    }
    RecordingController half(false, 3, 0);
    ASSERT_TRUE(half.Start());
    auto memory = platform::SharedMemory::Open(u"VNAL_SM_Controller_3");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->Size(), 2072u);
    EXPECT_NE(platform::NamedEvent::Open(u"VNAL_E_H2T_GO_Controller_3"), nullptr);
    // Half duplex has no target-to-host direction, so its two events must not exist and no serving
    // thread starts.
    EXPECT_EQ(platform::NamedEvent::Open(u"VNAL_E_T2H_GO_Controller_3"), nullptr);
    EXPECT_EQ(platform::NamedEvent::Open(u"VNAL_E_T2H_DONE_Controller_3"), nullptr);
    EXPECT_FALSE(half.threadStarted.load());
}

TEST_F(VnalControllerTest, ExchangesCommandsWithATargetProcessAndQuitsWithItsHandshake) {
    RecordingController controller(true, 1, 0);
    ASSERT_TRUE(controller.Start());
    auto target = StartTarget(1, true);
    ASSERT_NE(target, nullptr);

    // The words reach the target; payloads of 0 and 2048 bytes go both ways.
    EXPECT_EQ(controller.ExchangeCommand(vnal_test::kCommandEcho, 2, 3, 4, 5, nullptr, 0, nullptr, 0), 2345);
    // The echo result is subType * 1000 + arg1 * 100 + arg2 * 10 + arg3. The words 2, 3, 4, 5 gave
    // 2345 above, and 1 and 7 give 1700 here.
    EXPECT_EQ(controller.SendCommandArg(vnal_test::kCommandEcho, 1, 7), 1700);
    std::vector<BYTE> input(VNAL_CONTROLLER_PAYLOAD_SIZE), output(VNAL_CONTROLLER_PAYLOAD_SIZE);
    // The pattern repeats after 251 bytes, not after 256, so a block copied to the wrong place
    // shows up. The highest value is 250, so adding 1 does not overflow a byte.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<BYTE>(i % 251);
    EXPECT_EQ(controller.SendCommand(vnal_test::kCommandEcho, 3, input.data(), 2048, output.data(), 2048), 3000);
    for (std::size_t i = 0; i < output.size(); ++i) {
        ASSERT_EQ(output[i], static_cast<BYTE>(input[i] + 1)) << i;
    }
    EXPECT_EQ(controller.SendCommand(vnal_test::kCommandEcho, 0, input.data(), 0, output.data(), 0), 0);

    // Above 2048 bytes the mailbox is not touched.
    auto memory = platform::SharedMemory::Open(u"VNAL_SM_Controller_1");
    ASSERT_NE(memory, nullptr);
    const auto* mailbox = static_cast<const VNAL_ControllerMailbox*>(memory->Data());
    std::vector<BYTE> big(2049);
    EXPECT_EQ(controller.SendCommand(99, 9, big.data(), 2049), VNAL_CONTROLLER_BAD_LENGTH);
    EXPECT_EQ(controller.SendCommand(99, 9, nullptr, 0, big.data(), 2049), VNAL_CONTROLLER_BAD_LENGTH);
    // The mailbox still holds the echo with sub-type 0 sent just before, not the 99 and 9 of the
    // refused requests.
    EXPECT_EQ(mailbox->type, vnal_test::kCommandEcho);
    EXPECT_EQ(mailbox->subType, 0u);

    // A target that answers without a result leaves the preset failure.
    EXPECT_EQ(controller.SendCommand(vnal_test::kCommandNoResult, 0), E_FAIL);
    EXPECT_EQ(controller.SendCommand(50, 0), E_NOTIMPL);

    // While the host waits, the target asks the host through the other mailbox.
    char answer[32] = {};
    EXPECT_EQ(controller.SendCommand(vnal_test::kCommandAskHost, 0, nullptr, 0, answer, sizeof answer), 0x1234);
    EXPECT_STREQ(answer, "from host");
    EXPECT_EQ(controller.messages.load(), 1);
    EXPECT_EQ(controller.lastType.load(), vnal_test::kRequestToHost);
    // A request from the target arrives with result 0, unlike the host's own requests, which start
    // out as E_FAIL.
    EXPECT_EQ(controller.resultOnEntry.load(), 0);
    {
        std::lock_guard<std::mutex> lock(controller.mutex);
        EXPECT_EQ(controller.lastText, "from target");
    }

    // Sends the quit and waits for the handshake, after which the helper ends with exit code 0.
    EXPECT_TRUE(controller.Stop(true));
    EXPECT_TRUE(controller.threadStarted.load());
    EXPECT_TRUE(controller.threadEnded.load());
    EXPECT_EQ(controller.messages.load(), 1);  // the target's quit is not a message
    EXPECT_EQ(Finish(*target), 0u);
    EXPECT_EQ(controller.SendCommand(vnal_test::kCommandEcho, 0), E_FAIL);
}

// A host died in the middle of an exchange (its request answered but not taken, or not yet
// served because the target was held still); the next host on the same channel gets the
// answers to its own requests, each in turn, and the target serves on.
TEST_F(VnalControllerTest, AHostThatAttachesAfterAnotherDiedMidExchangeGetsItsOwnAnswers) {
    // Both turns use channel 4, and the same target process outlives the first host.
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered, not taken" : "not yet served");
        std::unique_ptr<platform::Process> target;
        {
            RecordingController first(true, 4, 0);
            ASSERT_TRUE(first.Start());
            target = StartTarget(4, true);
            ASSERT_NE(target, nullptr);
            ASSERT_EQ(first.SendCommandArg(vnal_test::kCommandEcho, 1, 7), 1700);
            if (!answered) {
                // A stopped process cannot take the request, so it is still pending when the first
                // host goes away.
                ASSERT_EQ(kill(static_cast<pid_t>(target->Id()), SIGSTOP), 0);
            }
            auto memory = platform::SharedMemory::Open(u"VNAL_SM_Controller_4");
            auto go = platform::NamedEvent::Open(u"VNAL_E_H2T_GO_Controller_4");
            auto done = platform::NamedEvent::Open(u"VNAL_E_H2T_DONE_Controller_4");
            ASSERT_TRUE(memory && go && done);
            auto* mailbox = static_cast<VNAL_ControllerMailbox*>(memory->Data());
            // Plays the host by hand, because SendCommand would wait for the answer and take it.
            // These words echo as 9999, which matches none of the results expected later, so a
            // stale answer cannot pass for a right one.
            mailbox->type = vnal_test::kCommandEcho;
            mailbox->subType = 9;
            mailbox->arg1 = mailbox->arg2 = mailbox->arg3 = 9;
            mailbox->result = E_FAIL;
            // Set last: the target may read the mailbox as soon as it sees this event.
            go->Set();
            if (answered) {
                // Proves that the target has written its answer before the first host leaves.
                ASSERT_EQ(platform::WaitOne(*done, 10s).status, platform::WaitStatus::Signaled);
                done->Set();  // the answer stays where the dead host left it
            }
            // Without a quit, so that the target stays alive for the next host.
            EXPECT_TRUE(first.Stop(false));
        }
        RecordingController next(true, 4, 0);
        // Comes before SIGCONT, so that the target wakes with the old request behind it and the
        // new host already attached.
        ASSERT_TRUE(next.Start());
        if (!answered) {
            ASSERT_EQ(kill(static_cast<pid_t>(target->Id()), SIGCONT), 0);
        }
        struct Exchange {
            DWORD subType, arg1, arg2, arg3;
            HRESULT result;
        };
        // Several different requests in a row, because one leftover signal would shift the
        // answers: the first would get 9999 and the second 2345.
        for (const Exchange& e :
             {Exchange{2, 3, 4, 5, 2345}, Exchange{1, 7, 0, 0, 1700}, Exchange{3, 0, 0, 1, 3001}}) {
            EXPECT_EQ(next.ExchangeCommand(vnal_test::kCommandEcho, e.subType, e.arg1, e.arg2, e.arg3, nullptr,
                                           0, nullptr, 0),
                      e.result);
        }
        EXPECT_TRUE(next.Stop(true));
        EXPECT_EQ(Finish(*target), 0u);
    }
}

TEST_F(VnalControllerTest, ADeadTargetNeverHangsTheHost) {
    PrintCapture capture;
    RecordingController controller(true, 5, 0);
    ASSERT_TRUE(controller.Start());
    auto target = StartTarget(5, true);
    ASSERT_NE(target, nullptr);
    // A target just started may wait for its turn on a busy machine: the short time-out is only
    // for the dead one.
    ASSERT_EQ(controller.SendCommand(vnal_test::kCommandEcho, 1), 1000);
    // Set after the first echo has shown that the target is up and serving.
    controller.SetRequestTimeout(300ms);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(controller.SendCommand(vnal_test::kCommandDie, 0), E_FAIL);
    // The host waits out the whole time-out even though the target has already ended.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(Finish(*target), 0u);
    EXPECT_THAT(capture.Messages(), ::testing::HasSubstr("VNAL controller 5: command 4.0 not answered (time-out)\n"));

    // The request lock was given back: requests from two threads each fail in their turn.
    start = std::chrono::steady_clock::now();
    // The lock lets one request through at a time, so two time-outs of 300 ms add up to at least
    // 600 ms. Side by side they would take about 300 ms.
    std::thread other([&] { EXPECT_EQ(controller.SendCommand(vnal_test::kCommandEcho, 0), E_FAIL); });
    EXPECT_EQ(controller.SendCommand(vnal_test::kCommandEcho, 0), E_FAIL);
    other.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);

    // Stopping reports the failed quit and still closes everything.
    EXPECT_FALSE(controller.Stop(true));
    EXPECT_FALSE(controller.IsStarted());
    EXPECT_TRUE(controller.threadEnded.load());
}

TEST_F(VnalControllerTest, AHalfDuplexChannelStopsWithItsQuitWithoutWaitingForAnother) {
    RecordingController controller(false, 4, 0);
    // Far above the 15 s limit checked below, so a Stop that waited for a second quit would run
    // into the time-out and fail that check.
    controller.SetRequestTimeout(20s);
    ASSERT_TRUE(controller.Start());
    auto target = StartTarget(4, false);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(controller.SendCommandArg(vnal_test::kCommandEcho, 0, 1), 100);
    // No serving thread: the target cannot ask the host anything.
    EXPECT_EQ(controller.SendCommand(vnal_test::kCommandAskHost, 0), E_UNEXPECTED);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(controller.Stop(true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(Finish(*target), 0u);
    EXPECT_FALSE(controller.threadStarted.load());
}

TEST_F(VnalControllerTest, RequestsWithoutAChannelFail) {
    RecordingController controller(true, 8, 0);
    EXPECT_EQ(controller.SendCommand(vnal_test::kCommandEcho, 0), E_FAIL);
    std::vector<BYTE> big(2049);
    // The length is checked before the channel, so a request that is too long gets its own error
    // even when nothing was started.
    EXPECT_EQ(controller.SendCommand(1, 0, big.data(), 2049), VNAL_CONTROLLER_BAD_LENGTH);
    EXPECT_FALSE(controller.WaitForTermination(0ms));
    EXPECT_TRUE(controller.Stop(true));  // nothing to stop
}

// Gives the memory error tests a registry folder of their own and keeps the message boxes in a
// list instead of showing them.
class VnalControllerMemoryErrorTest : public VnalControllerTest {
protected:
    void SetUp() override {
        VnalControllerTest::SetUp();
        // The process number keeps test programs that run at the same time out of each other's
        // folder.
        registry_ = std::filesystem::path(::testing::TempDir()) /
                    ("vnal_registry_" + std::to_string(getpid()));
        std::filesystem::create_directories(registry_);
        setenv("TARN_REGISTRY_DIR", registry_.c_str(), 1);
        previousBox_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& request) {
                boxes_.push_back(request);
                return platform::IDOK;
            },
            false);
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it has to be replaced before the fixture is
        // destroyed.
        platform::SetMessageBoxSink(std::move(previousBox_), false);
        unsetenv("TARN_REGISTRY_DIR");
        std::filesystem::remove_all(registry_);
        VnalControllerTest::TearDown();
    }

    std::filesystem::path registry_;
    platform::MessageBoxSink previousBox_;
    std::vector<platform::MessageBoxRequest> boxes_;
};

TEST_F(VnalControllerMemoryErrorTest, ReportsWhenItsMemoryCannotBeHad) {
    PrintCapture capture;
    // Another kind of object holds the name.
    auto squatter = platform::NamedEvent::Create(u"VNAL_SM_Controller_6", platform::ResetMode::Auto, false);
    ASSERT_NE(squatter, nullptr);
    RecordingController controller(true, 6, 0);
    EXPECT_FALSE(controller.Start());
    EXPECT_FALSE(controller.IsStarted());
    // 4144 is the full duplex size, two mailboxes of 2072 bytes.
    EXPECT_EQ(capture.Messages(), "RtCreateSharedMemory 4144 VNAL_SM_Controller_6 failed\n");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, u"Tarn");
    EXPECT_EQ(boxes_[0].text, u"Tessel: Controller memory error\n");

    // With a fixed non-paged pool the box says what to change.
    auto key = platform::RegistryKey::LocalMachine().Create(
        u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
    ASSERT_TRUE(key);
    // A value other than zero brings the longer text. The first Start ran before the key existed
    // and so gave the short one.
    ASSERT_EQ(key.value.SetDword(u"NonPagedPoolSize", 1), ERROR_SUCCESS);
    EXPECT_FALSE(controller.Start());
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text,
              u"Tessel: Controller memory error\nThe following key should be set to zero:\n"
              u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory "
              u"Management:NonPagedPoolSize\n");
}

}  // namespace
