/*
 * Finds a device library, binds its exported functions to typed pointers and wraps the calls in
 * thin methods. Load reads the path from the registry and hands it to LoadFrom, which returns
 * either an object with every entry bound or nothing, so the wrappers use their pointers without a
 * null check. The wrappers pass the library's own result code through, and the Prepare functions
 * set up the drive records before a caller fills them in.
 */
#include "platform/devices/rewire/mixer_library.h"

#include <cstring>

#include "platform/core/wstring.h"
#include "platform/registry/registry.h"

namespace platform::rewire {

std::unique_ptr<MixerLibrary> MixerLibrary::Load(std::string* error) {
    auto key = RegistryKey::LocalMachine().Open(kLibraryKey);
    if (!key) {
        if (error != nullptr) *error = "no device library is registered";
        return nullptr;
    }
    auto path = key.value.QueryString(kLibraryValue);
    if (!path || path.value.empty()) {
        if (error != nullptr) *error = "no device library is registered";
        return nullptr;
    }
    const std::string file = Utf16ToUtf8(path.value);
    // Only a file named in full: a bare name would be looked for along the search path.
    if (file.front() != '/') {
        if (error != nullptr) *error = "the registered device library is not an absolute path";
        return nullptr;
    }
    return LoadFrom(file, error);
}

std::unique_ptr<MixerLibrary> MixerLibrary::LoadFrom(const std::string& path, std::string* error) {
    auto library = rtx::Library::Load(path, error);
    if (!library) return nullptr;
    // The constructor is private, so std::make_unique cannot be used here. From now on the mixer
    // owns the library, and an early return below releases both.
    std::unique_ptr<MixerLibrary> mixer(new MixerLibrary(std::move(library)));
    bool complete = true;
    // Function is taken from the pointer being filled, so each lookup gets its declared signature.
    // Lookups go on after a miss, but only the first is reported: with MixerClose and MixerIdle
    // both absent, the error names MixerClose.
    const auto find = [&](auto*& entry, const char* name) {
        using Function = std::remove_pointer_t<std::remove_reference_t<decltype(entry)>>;
        entry = mixer->library_->Find<Function>(name);
        if (entry == nullptr && complete) {
            complete = false;
            if (error != nullptr) *error = std::string("the device library lacks ") + name;
        }
    };
    find(mixer->open_, kOpenName);
    find(mixer->isCloseOK_, kIsCloseOKName);
    find(mixer->close_, kCloseName);
    find(mixer->deviceCount_, kDeviceCountName);
    find(mixer->deviceInfo_, kDeviceInfoName);
    find(mixer->openDevice_, kOpenDeviceName);
    find(mixer->isCloseDeviceOK_, kIsCloseDeviceOKName);
    find(mixer->closeDevice_, kCloseDeviceName);
    find(mixer->drive_, kDriveAudioName);
    find(mixer->idle_, kIdleName);
    find(mixer->setAudioInfo_, kSetAudioInfoName);
    if (!complete) return nullptr;
    return mixer;
}

std::int32_t MixerLibrary::Open(std::uint32_t sampleRate, std::uint32_t maxBufferSize) const {
    const OpenInfo info{sizeof(OpenInfo), sampleRate, maxBufferSize};
    return open_(&info);
}

std::int32_t MixerLibrary::IsCloseOK(bool* closeOK) const {
    // The protocol answers with a 32-bit integer, turned into a bool here. A failed call reads as
    // false, whatever it wrote to answer.
    std::int32_t answer = 0;
    const std::int32_t result = isCloseOK_(&answer);
    if (closeOK != nullptr) *closeOK = result == kResultSuccess && answer != 0;
    return result;
}

std::int32_t MixerLibrary::Close() const {
    return close_();
}

std::int32_t MixerLibrary::DeviceCount(std::int32_t* count) const {
    return deviceCount_(count);
}

std::int32_t MixerLibrary::GetDeviceInfo(std::int32_t device, DeviceInfo* info) const {
    // Fields the library leaves alone then read as zero and unused names as empty strings. The
    // size has to be set after the clear, and info must not be null.
    std::memset(info, 0, sizeof(DeviceInfo));
    info->size = sizeof(DeviceInfo);
    return deviceInfo_(device, info);
}

std::int32_t MixerLibrary::OpenDevice(std::int32_t device, std::uint32_t* handle) const {
    return openDevice_(device, handle);
}

std::int32_t MixerLibrary::IsCloseDeviceOK(std::uint32_t handle, bool* closeOK) const {
    std::int32_t answer = 0;
    const std::int32_t result = isCloseDeviceOK_(handle, &answer);
    if (closeOK != nullptr) *closeOK = result == kResultSuccess && answer != 0;
    return result;
}

std::int32_t MixerLibrary::CloseDevice(std::uint32_t handle) const {
    return closeDevice_(handle);
}

std::int32_t MixerLibrary::Idle() const {
    return idle_();
}

std::int32_t MixerLibrary::SetAudioInfo(std::uint32_t sampleRate,
                                        std::uint32_t maxBufferSize) const {
    const AudioInfo info{sizeof(AudioInfo), sampleRate, maxBufferSize};
    return setAudioInfo_(&info);
}

void MixerLibrary::PrepareDriveInput(DriveInput& input, Event* storage, std::uint32_t capacity) {
    // Clearing leaves no channel requested and every channel pointer null. With null storage the
    // capacity becomes 0, so a library that respects it writes no events.
    std::memset(&input, 0, sizeof(input));
    input.size = sizeof(DriveInput);
    input.events = {sizeof(EventBuffer), storage != nullptr ? capacity : 0, 0, 0, storage};
}

void MixerLibrary::PrepareDriveOutput(DriveOutput& output, Event* storage, std::uint32_t capacity) {
    std::memset(&output, 0, sizeof(output));
    output.size = sizeof(DriveOutput);
    output.events = {sizeof(EventBuffer), storage != nullptr ? capacity : 0, 0, 0, storage};
}

}  // namespace platform::rewire
