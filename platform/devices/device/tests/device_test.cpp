// The device layer: opening "\\.\Name", I/O controls synchronous and overlapped, the faults a
// test injects, and the version reader on files that are no PE file.

#include "platform/devices/device/device.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/devices/device/version_resource.h"
#include "platform/sync/wait.h"

namespace platform::devices {
namespace {

using namespace std::chrono_literals;

// Answers code 1 with the input doubled, code 2 only after the test lets it.
class EchoDevice : public SimulatedDevice {
public:
    // The gate is borrowed and must outlive the device. With a null gate, code 2 is answered
    // without waiting.
    explicit EchoDevice(platform::Event* gate) : gate_(gate) {}
    DWORD IoControl(DWORD code, const void* input, DWORD inputLength, void* output,
                    DWORD outputLength, DWORD& returned) override {
        // The gate is passed before the cancellation check, so a request cancelled while it waits
        // sees the mark as soon as it wakes.
        if (code == 2 && gate_ != nullptr) platform::WaitOne(*gate_);
        if (code == 2 && cancelled_ == output) return 995;  // ERROR_OPERATION_ABORTED
        if (code != 1 && code != 2) return ERROR_INVALID_FUNCTION;
        // The output holds the input twice: 7 8 9 needs six bytes and becomes 7 8 9 7 8 9. The
        // failing paths leave returned alone, and it stays at the 0 DeviceIoControl gave it.
        if (outputLength < 2 * inputLength) return ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(output, input, inputLength);
        std::memcpy(static_cast<BYTE*>(output) + inputLength, input, inputLength);
        returned = 2 * inputLength;
        return 0;
    }

    void CancelRequest(void* output) override {
        // The mark is stored before the gate opens; the other way round, a woken request could
        // miss it and succeed. The mark is matched by output buffer, the only thing that
        // identifies a request here.
        cancelled_ = output;
        gate_->Set();
    }

private:
    platform::Event* gate_;
    std::atomic<void*> cancelled_{nullptr};
};

// Registers a fresh EchoDevice for each test. The factory captures the fixture, and the devices
// borrow its gate, so handles are locals of the test body and are closed, with their workers
// joined, before the fixture goes.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        registration_ = RegisterDevice(u"EchoDevice", [this] {
            ++opened_;
            return std::make_shared<EchoDevice>(&gate_);
        });
        ASSERT_NE(registration_, nullptr);
    }
    // Manual reset keeps the gate open once set, so a request that reaches it late still passes.
    platform::Event gate_{platform::ResetMode::Manual};
    // Counts factory calls, which shows whether an open got as far as building a device.
    int opened_ = 0;
    std::unique_ptr<DeviceRegistration> registration_;
};

TEST_F(DeviceTest, OpensByTheDevicePathOnly) {
    struct Case {
        std::u16string_view path;
        bool opens;
    };
    // The two spellings of the name succeed because lookup ignores case. The others fail for an
    // unknown name, a missing prefix, a prefix with nothing after it, and a drive path.
    for (const Case c : {Case{u"\\\\.\\EchoDevice", true}, Case{u"\\\\.\\ECHODEVICE", true},
                         Case{u"\\\\.\\Other", false}, Case{u"EchoDevice", false},
                         Case{u"\\\\.\\", false}, Case{u"C:\\EchoDevice", false}}) {
        auto file = CreateFileW(c.path, 0, 0, 4, 0);
        EXPECT_EQ(file != nullptr, c.opens);
        if (!c.opens) {
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        }
    }
    // Only the two successful opens ran the factory; refused paths stop before it.
    EXPECT_EQ(opened_, 2);
    // The null-returning factory is not called: the name differs only in case from the registered
    // one, so registration is refused first.
    EXPECT_EQ(RegisterDevice(u"echodevice", [] { return nullptr; }), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    registration_->FailOpens(ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFileW(u"\\\\.\\EchoDevice", 0, 0, 4, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    registration_->FailOpens(0);
    auto kept = CreateFileW(u"\\\\.\\EchoDevice", 0, 0, 4, 0);
    ASSERT_NE(kept, nullptr);
    // Gone from the table, but an open handle keeps its device.
    registration_.reset();
    EXPECT_EQ(CreateFileW(u"\\\\.\\EchoDevice", 0, 0, 4, 0), nullptr);
    const BYTE in[2] = {1, 2};
    BYTE out[4] = {};
    DWORD returned = 0;
    // The handle holds both the entry and the device, so two input bytes still come back as four
    // after the registration is gone.
    EXPECT_TRUE(DeviceIoControl(kept.get(), 1, in, 2, out, 4, &returned, nullptr));
    EXPECT_EQ(returned, 4u);
}

TEST_F(DeviceTest, SynchronousControlsAnswerAndFailAsTheDeviceOrAFaultSays) {
    auto file = CreateFileW(u"\\\\.\\EchoDevice", 0, 0, 4, 0);
    ASSERT_NE(file, nullptr);
    const BYTE in[3] = {7, 8, 9};
    BYTE out[6] = {};
    // Starts at a value no answer here gives, so the check below proves the count was written.
    DWORD returned = 99;
    ASSERT_TRUE(DeviceIoControl(file.get(), 1, in, 3, out, 6, &returned, nullptr));
    EXPECT_EQ(returned, 6u);
    EXPECT_EQ(out[5], 9);
    // Three bytes doubled need six, one more than offered. The count falls back from 6 to 0
    // because DeviceIoControl clears it before running the request.
    EXPECT_FALSE(DeviceIoControl(file.get(), 1, in, 3, out, 5, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 0u);

    // A count of 1 fails only the next matching control; the same call then succeeds without the
    // fault being cleared.
    registration_->FailIoControl(1, ERROR_NOT_SUPPORTED, 1);
    EXPECT_FALSE(DeviceIoControl(file.get(), 1, in, 3, out, 6, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(DeviceIoControl(file.get(), 1, in, 3, out, 6, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(nullptr, 1, in, 3, out, 6, &returned, nullptr));
}

TEST_F(DeviceTest, OverlappedControlsCompleteOnTheCallersEvent) {
    auto file = CreateFileW(u"\\\\.\\EchoDevice", 0, 0, 4, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(file, nullptr);
    const BYTE in[1] = {5};
    BYTE out[2] = {};
    DWORD returned = 0;
    platform::Event done(platform::ResetMode::Manual);
    Overlapped request;
    request.event = &done;
    // Held by the device until the test opens the gate.
    EXPECT_FALSE(DeviceIoControl(file.get(), 2, in, 1, out, 2, &returned, &request));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(GetOverlappedResult(file.get(), &request, &returned, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    gate_.Set();
    // The time limit turns a completion that never comes into a test failure instead of a hang.
    ASSERT_EQ(platform::WaitOne(done, 10s).status, platform::WaitStatus::Signaled);
    // The record is already done, so this returns without waiting even though it asks to.
    EXPECT_TRUE(GetOverlappedResult(file.get(), &request, &returned, TRUE));
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(out[1], 5);

    // A failure arrives the same way.
    registration_->FailIoControl(kAnyIoControl, ERROR_NOT_SUPPORTED, 1);
    // EchoDevice keeps the default MayPend, so code 1 pends as well, and the fault is taken on the
    // worker. This call therefore reports only that the request is pending, and the injected error
    // appears in GetOverlappedResult. Waiting there also ensures the single fault is used up
    // before the next request.
    EXPECT_FALSE(DeviceIoControl(file.get(), 1, in, 1, out, 2, &returned, &request));
    EXPECT_FALSE(GetOverlappedResult(file.get(), &request, &returned, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    registration_->CompleteAtOnce(true);
    // Completed on this thread: the result is TRUE, and the count arrives directly instead of
    // through GetOverlappedResult. The event is set all the same, so a caller that waits on it
    // works either way.
    EXPECT_TRUE(DeviceIoControl(file.get(), 1, in, 1, out, 2, &returned, &request));
    EXPECT_TRUE(done.IsSet());
    EXPECT_EQ(returned, 2u);
    // An overlapped handle needs the record even when requests complete at once; the check comes
    // before the device is called.
    EXPECT_FALSE(DeviceIoControl(file.get(), 1, in, 1, out, 2, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DeviceTest, CancelEndsTheHandlesPendingRequests) {
    auto file = CreateFileW(u"\\\\.\\EchoDevice", 0, 0, 4, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(file, nullptr);
    const BYTE in[1] = {5};
    BYTE out[2] = {};
    DWORD returned = 0;
    platform::Event done(platform::ResetMode::Manual);
    Overlapped request;
    request.event = &done;
    EXPECT_FALSE(DeviceIoControl(file.get(), 2, in, 1, out, 2, &returned, &request));
    // Works whether or not the worker has reached the gate. The buffer was listed before
    // DeviceIoControl returned, and both the mark and the open gate persist, so a late worker
    // passes the gate and still finds itself cancelled.
    EXPECT_TRUE(CancelIo(file.get()));
    ASSERT_EQ(platform::WaitOne(done, 10s).status, platform::WaitStatus::Signaled);
    EXPECT_FALSE(GetOverlappedResult(file.get(), &request, &returned, TRUE));
    EXPECT_EQ(GetLastError(), 995u);
    // Nothing pending: nothing to do.
    EXPECT_TRUE(CancelIo(file.get()));
    EXPECT_FALSE(CancelIo(nullptr));
}

// A loaded image with its own hidden copy of the device layer opens the devices this one
// registers, and the other way round: the process has one device table.
TEST_F(DeviceTest, AnotherImageOfTheProcessSharesTheDeviceTable) {
    // RTLD_LOCAL keeps the image's symbols out of the global scope, so its entry points are
    // fetched by name with dlsym.
    void* image = ::dlopen(DEVICE_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(image, nullptr) << ::dlerror();
    auto open = reinterpret_cast<DWORD (*)(const char16_t*)>(::dlsym(image, "DeviceImageOpen"));
    auto reg = reinterpret_cast<bool (*)(bool)>(::dlsym(image, "DeviceImageRegister"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(open(u"ECHODEVICE"), 0u);
    // The open made in the other image ran this fixture's factory, so the shared entry carries the
    // callable across images.
    EXPECT_EQ(opened_, 1);
    EXPECT_EQ(open(u"Missing"), ERROR_FILE_NOT_FOUND);

    ASSERT_TRUE(reg(true));
    // The handle is a temporary closed at the end of this statement, so no device built by the
    // image's code is left when it is unloaded.
    EXPECT_NE(CreateFileW(u"\\\\.\\ImageDevice", 0, 0, 0, 0), nullptr);
    // A name taken in one image is taken in the other.
    EXPECT_EQ(RegisterDevice(u"ImageDevice", [] { return std::make_shared<EchoDevice>(nullptr); }),
              nullptr);
    // Drops the registration while the image is still loaded, since its factory is code inside
    // that image.
    reg(false);
    EXPECT_EQ(CreateFileW(u"\\\\.\\ImageDevice", 0, 0, 0, 0), nullptr);
    registration_.reset();
    EXPECT_EQ(open(u"EchoDevice"), ERROR_FILE_NOT_FOUND);
    ::dlclose(image);
}

// The environment belongs to the whole process, so the steps run from set to empty to unset and
// leave the variable unset for later tests.
TEST(WindowsDirectoryTest, IsTheFolderTheEnvironmentNames) {
    ASSERT_EQ(setenv("TARN_WINDOWS_DIR", "/tmp/windows-folder", 1), 0);
    EXPECT_EQ(WindowsDirectory(), std::filesystem::path("/tmp/windows-folder"));
    ASSERT_EQ(setenv("TARN_WINDOWS_DIR", "", 1), 0);
    EXPECT_EQ(WindowsDirectory(), std::nullopt);
    ASSERT_EQ(unsetenv("TARN_WINDOWS_DIR"), 0);
    EXPECT_EQ(WindowsDirectory(), std::nullopt);
}

// The buffer is built up step by step, starting from 512 zero bytes without even the MZ signature.
// Each stage expects an empty result, not an exception or a read past the end.
TEST(VersionResourceTest, BytesThatAreNoPeFileHaveNoVersion) {
    std::vector<std::uint8_t> bytes(512, 0);
    EXPECT_EQ(FileVersionTextOf(bytes), std::nullopt);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Read as little-endian, the two bytes give offset 0xFFF0, or 65520, far beyond the 512 bytes
    // there are.
    bytes[0x3C] = 0xF0;  // the PE header would lie past the end
    bytes[0x3D] = 0xFF;
    EXPECT_EQ(FileVersionTextOf(bytes), std::nullopt);
    // The offset is now 0x80, or 128, which lies inside the buffer, so the PE signature written
    // there can be found.
    bytes[0x3C] = 0x80;
    bytes[0x3D] = 0;
    std::memcpy(&bytes[0x80], "PE\0\0", 4);
    bytes[0x80 + 20] = 0xFF;  // an optional header longer than the file
    EXPECT_EQ(FileVersionTextOf(bytes), std::nullopt);
    // A file that cannot be opened gives the same empty result as one without a version.
    EXPECT_EQ(ReadFileVersionText("/nonexistent/driver.sys"), std::nullopt);
}

}  // namespace
}  // namespace platform::devices
