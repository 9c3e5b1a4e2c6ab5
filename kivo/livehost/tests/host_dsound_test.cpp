// The DirectSound module on the virtual-clock layer: geometry from the device key, rates, the
// engine's periods against the buffer's cursors, late engines, lost buffers and refused set-ups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "kivo/livehost/host_dsound.h"
#include "kivo/livehost/tests/owner_fixture.h"
#include "platform/devices/sound/direct_sound_fake.h"
#include "platform/registry/registry.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
namespace ds = platform::dsound;

// Fixture that runs the module against a fake DirectSound with no real time passing. The load, box
// and wait hooks replace the library, the message boxes and the blocking wait, so the device moves
// only when a test calls fake_.Advance, directly or through onWait_.
class DSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps the registry directories of test processes running side by side
        // apart.
        registry_ = fs::temp_directory_path() / ("dsound-" + std::to_string(getpid()));
        fs::create_directories(registry_);
        // Has to be set before CurrentUser() is used below, so that the key lands in the temporary
        // directory.
        setenv("TARN_REGISTRY_DIR", registry_.c_str(), 1);
        key_ = platform::RegistryKey::CurrentUser().Create(u"Software\\LiveTest").value;
    }
    void TearDown() override {
        // The module goes before its registry: it can still read the key after Create, as
        // GetOutputLatency does when UpdateOutputdelay is set.
        module_.reset();
        unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(registry_);
    }
    // Each call builds a fresh module and destroys the one before, so a reference from an earlier
    // call dangles. Counters and positions therefore start anew with each Create, while fake_,
    // key_, boxes_ and waits_ carry over within a test.
    CHostDSound& Module() {
        CHostDSound::Hooks hooks;
        hooks.load = [this](const platform::RegistryKey*) { return fake_.MakeLibrary(); };
        hooks.box = [this](const std::u16string& text, const std::u16string&, UINT) {
            boxes_.push_back(text);
        };
        // Answers as the real wait would, but at once: 0 for stop, 1 for a notification, 2 for a
        // time-out. Stop is looked at before onWait_, so a closing module no longer moves the
        // device. onWait_ runs before notify is tested, so a notification raised by its Advance
        // ends this same wait.
        hooks.wait = [this](platform::Event& stop, platform::Event& notify, ULONG ms) {
            waits_.push_back(ms);
            if (stop.IsSet()) return 0;
            if (onWait_) onWait_();
            if (notify.IsSet()) {
                // Consumes the signal; left set, it would end the next wait without the device
                // having moved.
                notify.Reset();
                return 1;
            }
            return 2;
        };
        module_ = std::make_unique<CHostDSound>(&owner_, hooks);
        // The fixture's address serves as the window. With none set, Create returns 41, as
        // RefusedSetUps checks.
        module_->SetCooperativeWindow(this);
        return *module_;
    }
    LONG Create(ULONG rate = 48000) { return Module().Create(rate, 0, &key_); }

    // One engine period: inputs copied to outputs.
    LONG Period() {
        // A result other than ready goes straight back and EndPeriod is skipped, which is how a
        // test sees kLiveStopping.
        const LONG waited = module_->WaitForPeriod();
        if (waited != kLivePeriodReady) return waited;
        CopyInputsToOutputs();
        return module_->EndPeriod();
    }
    // Plays the engine's part between WaitForPeriod and EndPeriod. The enumeration yields entry
    // addresses, not pointers, so both the entries and the sample buffers they name are resolved
    // through the core address space. Input c goes to output c in enumeration order.
    void CopyInputsToOutputs() {
        auto& space = dsp::ProcessCoreAddressSpace();
        std::vector<ULONG> in, out;
        struct Lists {
            std::vector<ULONG>* in;
            std::vector<ULONG>* out;
        } lists{&in, &out};
        module_->EnumerateLives(
            [](void* c, ULONG kind, ULONG, ULONG, ULONG address, ULONG, LONG) -> LONG {
                auto* l = static_cast<Lists*>(c);
                (kind == 0 ? l->in : l->out)->push_back(address);
                return 0;
            },
            &lists);
        // The length is in samples of four bytes, hence n * 4 below.
        const ULONG n = owner_.ScaledFrameSize();
        for (std::size_t c = 0; c < in.size() && c < out.size(); ++c) {
            const auto* src = space.ToObject<LiveRouterEntry>(in[c]);
            const auto* dst = space.ToObject<LiveRouterEntry>(out[c]);
            std::memcpy(space.ToPointer(dst->buffer, n * 4, 4), space.ToPointer(src->buffer, n * 4, 4),
                        n * 4);
        }
    }

    fs::path registry_;
    platform::RegistryKey key_;
    // A period of 64 frames makes 32 periods to a 2048-frame chunk; the loops below count in
    // multiples of 32 for this reason.
    asio_test::Owner owner_{64};
    ds::FakeDirectSound fake_;
    std::unique_ptr<CHostDSound> module_;
    std::vector<std::u16string> boxes_;
    std::vector<ULONG> waits_;
    // Moves the device while the module waits. Left empty, no time passes and the wait reports a
    // time-out.
    std::function<void()> onWait_;
};

TEST_F(DSoundTest, GeometryFromTheDeviceKey) {
    struct Case {
        DWORD buffers, size;
        DWORD usedBuffers, usedSize;
    };
    // Values outside the range are pulled to its nearest end: 3 buffers become 4 and 20 become 8,
    // size 0 becomes 1 and 9 becomes 8. The last case thus gives chunks of 8 * 4096 = 32768 bytes.
    for (const Case c : {Case{3, 2, 4, 2}, Case{20, 2, 8, 2}, Case{4, 0, 4, 1}, Case{6, 9, 6, 8}}) {
        key_.SetDword(u"NumberOfAudioBuffers", c.buffers);
        key_.SetDword(u"NumberOfBufferSize", c.size);
        ASSERT_EQ(Create(), 0);
        EXPECT_EQ(module_->AudioBuffers(), c.usedBuffers) << c.buffers;
        EXPECT_EQ(module_->BufferSize(), c.usedSize) << c.size;
        EXPECT_EQ(module_->ChunkBytes(), c.usedSize * 4096);
    }
    key_.SetDword(u"NumberOfAudioBuffers", 4);
    key_.SetDword(u"NumberOfBufferSize", 2);
    key_.SetDword(u"Outputdelay", 100);
    ASSERT_EQ(Create(), 0);
    EXPECT_EQ(module_->ChunkBytes(), 8192u);
    EXPECT_EQ(module_->NotificationTimeoutMs(), 64u);
    ULONG latency = 0;
    module_->GetOutputLatency(&latency);
    // The configured delay is added on top: 8192 + 100.
    EXPECT_EQ(latency, 8292u);
    key_.SetDword(u"UpdateOutputdelay", 1);
    key_.SetDword(u"Outputdelay", 10);
    ASSERT_EQ(Create(), 0);
    // Changed after Create on purpose. With UpdateOutputdelay set, the latency follows the key
    // without a new set-up: 8192 + 20, not 8192 + 10.
    key_.SetDword(u"Outputdelay", 20);
    module_->GetOutputLatency(&latency);
    EXPECT_EQ(latency, 8212u);
}

TEST_F(DSoundTest, RatesBetweenTheMinimumAndTheDeviceMaximum) {
    fake_.maxSecondaryRate = 96000;
    ASSERT_EQ(Create(), 0);
    // Starts at a value that is neither answer, so a call that leaves the flag unwritten fails.
    BYTE supported = 9;
    // Both ends belong to the range: 32000 and 96000 pass, one hertz outside either does not.
    for (const auto& [rate, expected] :
         {std::pair{31999u, 0}, {32000u, 1}, {96000u, 1}, {96001u, 0}}) {
        module_->IsSamplingRateSupported(rate, &supported);
        EXPECT_EQ(supported, expected) << rate;
    }
    fake_.maxSecondaryRate = 44100;  // never below 48000 as the maximum
    ASSERT_EQ(Create(44100), 0);
    module_->IsSamplingRateSupported(48000, &supported);
    EXPECT_EQ(supported, 1);
    module_->IsSamplingRateSupported(48001, &supported);
    EXPECT_EQ(supported, 0);
}

TEST_F(DSoundTest, RefusedSetUps) {
    // A good set-up first, so that each refusal below comes from the one thing changed.
    EXPECT_EQ(Module().Create(48000, 0, &key_), 0);
    module_ = std::make_unique<CHostDSound>(&owner_);
    EXPECT_EQ(module_->Create(48000, 0, &key_), 41);  // no window

    // A period longer than a chunk, or one that does not divide it.
    for (ULONG frame : {4096u, 96u}) {
        // With chunks of 2048 frames, 4096 is too long, and 96 fits 21 times with 32 frames left
        // over.
        asio_test::Owner owner(frame);
        CHostDSound::Hooks hooks;
        hooks.load = [this](const platform::RegistryKey*) { return fake_.MakeLibrary(); };
        CHostDSound module(&owner, hooks);
        module.SetCooperativeWindow(this);
        EXPECT_EQ(module.Create(48000, 0, &key_), 90) << frame;
    }
    // Fails one call at a time, so each step of the set-up is shown to be checked.
    for (const char* call : {"DirectSoundCreate", "DirectSoundCaptureCreate", "CreatePrimary",
                             "SetFormat", "CreateCaptureBuffer", "CreateSoundBuffer",
                             "QueryInterface", "SetCooperativeLevel"}) {
        fake_.Fail(call, ds::DSERR_GENERIC);
        EXPECT_EQ(Create(), 90) << call;
        // A set-up that fails part way leaves no secondary buffer behind.
        EXPECT_EQ(fake_.Secondary(), nullptr) << call;
        // Without this the next round would still stop at the earlier call.
        fake_.Fail(call, ds::DS_OK);
    }
    // boxes_ has gathered the text of all eight failures, so a single entry means the other seven
    // were refused silently.
    EXPECT_EQ(boxes_, std::vector<std::u16string>{u"Couldn't get PRIORITY cooperative level"});
    EXPECT_EQ(Create(192000), 90);  // above what the primary buffer takes
}

TEST_F(DSoundTest, MissingCaptureEnumerationIsShown) {
    CHostDSound::Hooks hooks;
    hooks.load = [this](const platform::RegistryKey*) {
        auto library = fake_.MakeLibrary();
        // The library still loads but lacks one function, which is a different failure from a call
        // returning an error.
        library->Remove(ds::kDirectSoundCaptureEnumerate);
        return library;
    };
    hooks.box = [this](const std::u16string& text, const std::u16string& caption, UINT) {
        boxes_.push_back(caption + u": " + text);
    };
    CHostDSound module(&owner_, hooks);
    module.SetCooperativeWindow(this);
    EXPECT_EQ(module.Create(48000, 0, &key_), 90);
    ASSERT_EQ(boxes_.size(), 1u);
    // rfind from position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(boxes_[0].rfind(u"CHostDSound module: DSOUND.DLL does not implement", 0), 0u);
}

TEST_F(DSoundTest, DeviceSelectionByGuid) {
    // The two GUIDs differ only in their first field, and only this one is added to the fake's
    // outputs.
    const GUID known{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID unknown{0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    fake_.outputs.push_back({known, u"Second output"});
    const auto* bytes = reinterpret_cast<const BYTE*>(&unknown);
    key_.SetBinary(u"HostOutputDevice", std::span<const BYTE>(bytes, sizeof(GUID)));
    ASSERT_EQ(Create(), 0);
    // A GUID that no output has is not an error: Create succeeds and the selection stays at
    // GUID{}.
    EXPECT_EQ(module_->SelectedOutput(), GUID{});
    EXPECT_EQ(fake_.OutputDevice(), GUID{});
    bytes = reinterpret_cast<const BYTE*>(&known);
    key_.SetBinary(u"HostOutputDevice", std::span<const BYTE>(bytes, sizeof(GUID)));
    ASSERT_EQ(Create(), 0);
    EXPECT_EQ(fake_.OutputDevice(), known);
}

// A counting pattern recorded, copied through the engine and played: each output chunk is an
// input chunk, in order, with silence only where capture had not caught up.
TEST_F(DSoundTest, ChunksFlowInOrderAndALateEngineDropsWholeChunks) {
    // Counts frames across callbacks, so a lost, repeated or swapped chunk breaks the sequence.
    // Left carries the low 14 bits and right their negative, which always fits 16 bits. The 16-bit
    // counter wraps at 65536, a multiple of 16384, so its wrap causes no jump in the pattern.
    std::uint16_t next = 0;
    fake_.source = [&](std::uint8_t* out, DWORD bytes) {
        auto* s = reinterpret_cast<std::int16_t*>(out);
        for (DWORD i = 0; i < bytes / 4; ++i, ++next) {
            s[2 * i] = static_cast<std::int16_t>(next & 0x3FFF);
            s[2 * i + 1] = static_cast<std::int16_t>(-(next & 0x3FFF));
        }
    };
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(module_->Start(), 0);
    const DWORD chunk = 2048;
    // The device plays one chunk while the engine makes one.
    onWait_ = [&] { fake_.Advance(chunk); };
    // Twelve chunks, 24576 frames, which is longer than the 16384-frame pattern.
    for (int i = 0; i < 32 * 12; ++i) ASSERT_EQ(Period(), 0);
    EXPECT_EQ(module_->DroppedChunks(), 0u);
    EXPECT_GE(module_->LateReads(), 1u);
    const auto played = fake_.Played();
    const auto* frames = reinterpret_cast<const std::int16_t*>(played.data());
    // Frame number 0 of the pattern is itself zero and is skipped with the silence, so the check
    // takes its start value from the first frame that sounds.
    std::size_t first = 0;
    while (first < played.size() / 4 && frames[2 * first] == 0) ++first;
    ASSERT_LT(first, played.size() / 4);
    std::int16_t expect = frames[2 * first];
    std::size_t checked = 0;
    for (std::size_t i = first; i < played.size() / 4; ++i, ++checked) {
        ASSERT_EQ(frames[2 * i], expect) << i;
        ASSERT_EQ(frames[2 * i + 1], -expect) << i;
        expect = static_cast<std::int16_t>((expect + 1) & 0x3FFF);
    }
    // Guards against passing on a few frames: more than half of the twelve chunks must have been
    // compared.
    EXPECT_GT(checked, 6u * chunk);

    // The device runs on while the engine stalls for two chunks: what it writes next would land
    // where the device plays, so whole chunks go until the engine is clear again.
    fake_.Advance(2 * chunk + 100);
    const auto before = module_->DroppedChunks();
    // Dropping is not reported to the engine as an error; each period still returns 0 and only the
    // counter tells.
    for (int i = 0; i < 32 * 2; ++i) ASSERT_EQ(Period(), 0);
    EXPECT_GT(module_->DroppedChunks(), before);
}

TEST_F(DSoundTest, LostBufferIsRestoredAndPlacedAgain) {
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(module_->Start(), 0);
    onWait_ = [&] { fake_.Advance(2048); };
    for (int i = 0; i < 32 * 2; ++i) ASSERT_EQ(Period(), 0);
    fake_.Secondary()->Lose();
    // One chunk's worth of periods is enough to meet the loss. The module restores the buffer and
    // carries on, and the engine sees no error.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Period(), 0);
    EXPECT_EQ(module_->RestoredBuffers(), 1u);
    // -1 means no write position is held. The old one is worthless after a loss, and a new one is
    // taken only during the next chunk.
    EXPECT_EQ(module_->WritePosition(), -1);
    DWORD status = 0;
    fake_.Secondary()->GetStatus(&status);
    EXPECT_EQ(status & ds::DSBSTATUS_PLAYING, ds::DSBSTATUS_PLAYING);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Period(), 0);
    EXPECT_NE(module_->WritePosition(), -1);
}

TEST_F(DSoundTest, CloseEndsTheWaitAndATimeOutPlacesAgain) {
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(module_->Start(), 0);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Period(), 0);  // no time moves: the wait times out
    // The braces make a list of one element with the value 64, not 64 elements: one wait in 32
    // periods, with a time-out of 64 ms.
    EXPECT_EQ(waits_, std::vector<ULONG>{64});
    // After a time-out the module no longer relies on its old place in the buffer, yet the periods
    // went on returning 0.
    EXPECT_EQ(module_->WritePosition(), -1);
    module_->Close();
    LONG last = 0;
    // Close is noticed only at the next wait, which may be up to a chunk away. The bound keeps a
    // module that never stops from hanging the test.
    for (int i = 0; i < 32 && last == 0; ++i) last = Period();
    EXPECT_EQ(last, kLiveStopping);
}

}  // namespace
}  // namespace kivo
