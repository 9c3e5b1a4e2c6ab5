#pragma once
// The looping-buffer sound layer on a virtual clock, for tests: the cursors move when the test
// moves time, what was played is kept, what is captured comes from the test, and any call can
// be made to fail.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/sound/direct_sound.h"
#include "platform/devices/sound/direct_sound_buffers.h"

namespace platform::dsound {

struct FakeDevice {
    GUID guid{};  // null: the default device
    std::u16string description;
};

class FakeDirectSound {
public:
    FakeDirectSound();
    ~FakeDirectSound();

    // A library exporting the four entry points over this fake (it must outlive the library's
    // objects).
    std::unique_ptr<Library> MakeLibrary();

    // ---- configuration
    std::vector<FakeDevice> outputs;
    std::vector<FakeDevice> inputs;
    DWORD maxSecondaryRate = 48000;
    // Bytes from the play cursor to the write cursor.
    DWORD writeLead = 0;
    // The named call answers `result` ("DirectSoundCreate", "DirectSoundCaptureCreate",
    // "SetCooperativeLevel", "CreatePrimary", "CreateSoundBuffer", "SetFormat",
    // "CreateCaptureBuffer", "QueryInterface", "GetCaps").
    void Fail(const std::string& call, HRESULT result);
    // What the capture device records: `bytes` into `out`. Default: silence.
    std::function<void(std::uint8_t* out, DWORD bytes)> source;

    // ---- time
    // Every playing buffer plays and every capturing buffer records `frames` frames.
    void Advance(DWORD frames);
    // The bytes every secondary buffer played, in order.
    std::vector<std::uint8_t> Played();
    RingBuffer* Secondary();
    CaptureRing* Capture();
    // The device GUIDs the last creations were asked for (null GUID for the default).
    GUID OutputDevice();
    GUID InputDevice();
    int Created() const { return created_; }

private:
    class Sound;
    class SoundCapture;
    HRESULT Failing(const std::string& call);

    std::mutex lock_;
    std::map<std::string, HRESULT> failures_;
    std::vector<RingBuffer*> secondaries_;
    std::vector<CaptureRing*> captures_;
    std::vector<std::uint8_t> played_;
    GUID outputDevice_{}, inputDevice_{};
    int created_ = 0;
};

}  // namespace platform::dsound
