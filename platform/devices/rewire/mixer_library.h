#pragma once
// A device library as the mixer sees it: found through the registry, loaded from the file that
// names, with every entry of the protocol looked up once. A library missing any entry is not
// loaded.

#include <memory>
#include <string>

#include "platform/devices/rewire/mixer_protocol.h"
#include "platform/rtx/library.h"

namespace platform::rewire {

// Machine key and string value naming the device library's file (an absolute path).
inline constexpr char16_t kLibraryKey[] = u"Software\\ReWire";
inline constexpr char16_t kLibraryValue[] = u"MixerLibrary";

class MixerLibrary {
public:
    // Nothing, with the reason in `error`, when the registry names no library, the file does not
    // load or lacks an entry.
    static std::unique_ptr<MixerLibrary> Load(std::string* error = nullptr);
    static std::unique_ptr<MixerLibrary> LoadFrom(const std::string& path,
                                                  std::string* error = nullptr);

    std::int32_t Open(std::uint32_t sampleRate, std::uint32_t maxBufferSize) const;
    // Result of the call; `closeOK` gets the library's answer.
    std::int32_t IsCloseOK(bool* closeOK) const;
    std::int32_t Close() const;
    std::int32_t DeviceCount(std::int32_t* count) const;
    std::int32_t GetDeviceInfo(std::int32_t device, DeviceInfo* info) const;
    std::int32_t OpenDevice(std::int32_t device, std::uint32_t* handle) const;
    std::int32_t IsCloseDeviceOK(std::uint32_t handle, bool* closeOK) const;
    std::int32_t CloseDevice(std::uint32_t handle) const;
    std::int32_t DriveAudio(std::uint32_t handle, const DriveInput* input,
                            DriveOutput* output) const {
        return drive_(handle, input, output);
    }
    std::int32_t Idle() const;
    std::int32_t SetAudioInfo(std::uint32_t sampleRate, std::uint32_t maxBufferSize) const;

    // The records a drive hands over, sized and with their event buffers over `storage`.
    static void PrepareDriveInput(DriveInput& input, Event* storage, std::uint32_t capacity);
    static void PrepareDriveOutput(DriveOutput& output, Event* storage, std::uint32_t capacity);

    const std::string& Path() const { return library_->Path(); }

private:
    explicit MixerLibrary(std::unique_ptr<rtx::Library> library) : library_(std::move(library)) {}

    std::unique_ptr<rtx::Library> library_;
    OpenFunction* open_ = nullptr;
    IsCloseOKFunction* isCloseOK_ = nullptr;
    CloseFunction* close_ = nullptr;
    DeviceCountFunction* deviceCount_ = nullptr;
    DeviceInfoFunction* deviceInfo_ = nullptr;
    OpenDeviceFunction* openDevice_ = nullptr;
    IsCloseDeviceOKFunction* isCloseDeviceOK_ = nullptr;
    CloseDeviceFunction* closeDevice_ = nullptr;
    DriveAudioFunction* drive_ = nullptr;
    IdleFunction* idle_ = nullptr;
    SetAudioInfoFunction* setAudioInfo_ = nullptr;
};

}  // namespace platform::rewire
