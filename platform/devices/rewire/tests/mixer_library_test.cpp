// The device library as the mixer finds and calls it, over the test peer.
#include "platform/devices/rewire/mixer_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/devices/rewire/test_peer.h"
#include "platform/registry/registry.h"

namespace platform::rewire {
namespace {

namespace fs = std::filesystem;

// Each test gets its own registry directory and a peer put back to its starting state. Tests
// script the peer through control_ and then call it through MixerLibrary, which works because both
// load the file at TARN_REWIRE_PEER.
class MixerLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // The process id keeps parallel test runs apart and the counter keeps tests within one run
        // apart, as in rwlib4242_0 and then rwlib4242_1.
        registry_ = fs::temp_directory_path() /
                    ("rwlib" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(registry_);
        ::setenv("TARN_REGISTRY_DIR", registry_.c_str(), 1);
        control_ = rtx::Library::Load(TARN_REWIRE_PEER);
        ASSERT_TRUE(control_);
        // Devices added by an earlier test must not remain, since a test may count on its own
        // device having index 0.
        control_->Find<peer::ResetFunction>(peer::kResetName)();
    }
    void TearDown() override {
        ::unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(registry_);
    }
    // Writes the path the loader will look up; a second call replaces the first value. A failed
    // ASSERT leaves only this helper, so the calling test still runs on.
    void Register(std::u16string_view path) {
        auto key = RegistryKey::LocalMachine().Create(kLibraryKey);
        ASSERT_TRUE(key);
        ASSERT_EQ(key.value.SetString(kLibraryValue, path), ERROR_SUCCESS);
    }

    fs::path registry_;
    std::unique_ptr<rtx::Library> control_;
};

// Walks the loader's refusals in order, from no value through a relative path, an absent file and
// a foreign library, and ends with the one path that loads.
TEST_F(MixerLibraryTest, OnlyAFullyNamedRegisteredLibraryLoads) {
    std::string error;
    EXPECT_EQ(MixerLibrary::Load(&error), nullptr);
    EXPECT_EQ(error, "no device library is registered");
    Register(u"rewire_test_peer.so");
    EXPECT_EQ(MixerLibrary::Load(&error), nullptr);
    EXPECT_EQ(error, "the registered device library is not an absolute path");
    Register(u"/nonexistent/peer.so");
    EXPECT_EQ(MixerLibrary::Load(&error), nullptr);
    // A library without the protocol's entries is refused.
    EXPECT_EQ(MixerLibrary::LoadFrom("/lib/x86_64-linux-gnu/libm.so.6", &error), nullptr);
    EXPECT_EQ(error, "the device library lacks MixerOpen");
    const std::string peer = TARN_REWIRE_PEER;
    // Widens the path one char at a time, which fits ASCII paths.
    Register(std::u16string(peer.begin(), peer.end()));
    EXPECT_NE(MixerLibrary::Load(&error), nullptr) << error;
}

TEST_F(MixerLibraryTest, DevicesRenderTheirSignalsAndHandBackEvents) {
    control_->Find<peer::AddDeviceFunction>(peer::kAddDeviceName)(3, peer::kConstant, 4);
    auto mixer = MixerLibrary::LoadFrom(TARN_REWIRE_PEER);
    ASSERT_TRUE(mixer);
    ASSERT_EQ(mixer->Open(48000, 2048), kResultSuccess);
    // A second open is refused even with the same rate and buffer size.
    EXPECT_EQ(mixer->Open(48000, 2048), kResultAlreadyOpen);
    std::int32_t count = 0;
    ASSERT_EQ(mixer->DeviceCount(&count), kResultSuccess);
    ASSERT_EQ(count, 1);
    DeviceInfo info;
    ASSERT_EQ(mixer->GetDeviceInfo(0, &info), kResultSuccess);
    EXPECT_EQ(info.channelCount, 3u);
    EXPECT_EQ(info.maxEventOutputBufferSize, 4u);
    // With one device, index 1 is the first one out of range.
    EXPECT_EQ(mixer->GetDeviceInfo(1, &info), kResultBadArgument);
    std::uint32_t handle = 0;
    ASSERT_EQ(mixer->OpenDevice(0, &handle), kResultSuccess);

    Event tempo{};
    tempo.type = kEventTempo;
    const std::uint32_t bpm = 140000;
    std::memcpy(tempo.payload, &bpm, 4);
    // Queued before the drive, so that this event is the one DriveAudio hands back in out[0].
    control_->Find<peer::QueueEventFunction>(peer::kQueueEventName)(0, &tempo);

    float buffers[3][16] = {};
    Event in[4];
    Event out[4];
    DriveInput input;
    DriveOutput output;
    MixerLibrary::PrepareDriveInput(input, in, 4);
    MixerLibrary::PrepareDriveOutput(output, out, 4);
    input.frames = 16;
    input.tempo = 120000;
    // Channel 1 is not asked for.
    SetChannelBit(input.requestedChannels, 0);
    SetChannelBit(input.requestedChannels, 2);
    // Channel 1 gets a buffer although it is not requested, so a stray write to it would show as a
    // nonzero sample below.
    for (int c = 0; c < 3; ++c) input.channels[c] = buffers[c];
    ASSERT_EQ(mixer->DriveAudio(handle, &input, &output), kResultSuccess);
    EXPECT_TRUE(ChannelBit(output.servedChannels, 0));
    EXPECT_FALSE(ChannelBit(output.servedChannels, 1));
    EXPECT_TRUE(ChannelBit(output.servedChannels, 2));
    // Channel k renders k + 1, so channel 0 holds 1 up to its last frame, 15, and channel 2 holds
    // 3.
    EXPECT_EQ(buffers[0][15], 1.0f);
    EXPECT_EQ(buffers[1][15], 0.0f);
    EXPECT_EQ(buffers[2][0], 3.0f);
    ASSERT_EQ(output.events.count, 1u);
    EXPECT_EQ(out[0].type, kEventTempo);

    bool closeOK = false;
    EXPECT_EQ(mixer->IsCloseDeviceOK(handle, &closeOK), kResultSuccess);
    EXPECT_TRUE(closeOK);
    EXPECT_EQ(mixer->CloseDevice(handle), kResultSuccess);
    // The handle is dead once its device is closed, while the mixer itself stays open until Close.
    EXPECT_EQ(mixer->DriveAudio(handle, &input, &output), kResultBadArgument);
    EXPECT_EQ(mixer->IsCloseOK(&closeOK), kResultSuccess);
    EXPECT_TRUE(closeOK);
    EXPECT_EQ(mixer->Close(), kResultSuccess);
}

}  // namespace
}  // namespace platform::rewire
